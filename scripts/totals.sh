# Sourced by scripts/test: a suite's line in the summary and its part of the closing totals, read
# from its log (the caller's `logs`/NAME.log), added to the caller's total_passed, total_failed
# and total_skipped.
#
#   summarise NAME STATUS    sets `line`, "linux: 12 passed, 0 failed, 1 skipped"; returns
#                            non-zero when the suite counts as failed
#
# Counted: the tests of every ctest summary in the log, and every scripted check
# (scripts/checks.sh). A suite that failed without a failed test or check counts as one failure
# itself; one that passed without anything counted fails, since nothing it did would show.
summarise() {
    local name=$1 status=$2 log=$logs/$1.log passed failed skipped note=""
    read -r passed failed skipped < <(awk '
        /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ {
            failed += $4; passed += $NF - $4
        }
        /\(Skipped\)$/ {skipped++; passed--}
        /^check passed: / {passed++}
        /^check FAILED: / {failed++}
        /^check skipped: / {skipped++}
        END {print passed + 0, failed + 0, skipped + 0}' "$log")
    if ((status != 0 && failed == 0)); then
        failed=1
        note=" (the suite itself FAILED, see $log)"
    elif ((status == 0 && passed + failed + skipped == 0)); then
        failed=1
        status=1
        note=" (FAILED: the suite reported no test or check, see $log)"
    fi
    line="$name: $passed passed, $failed failed"
    if ((skipped > 0)); then line+=", $skipped skipped"; fi
    line+=$note
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
    return "$status"
}
