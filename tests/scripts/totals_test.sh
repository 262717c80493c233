#!/usr/bin/env bash
# The test command's totals (scripts/totals.sh) against suite logs of each kind: every ctest test
# and every scripted check is counted, and a suite that ran never totals nothing.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/totals.sh"
source "$here/../../scripts/checks.sh"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failures=0

# name, the suite's exit status, the expected line, expected totals "passed failed skipped";
# the log is read from standard input.
expect() {
    local name=$1 status=$2 want_line=$3 want_totals=$4 returned=0
    cat >"$logs/$name.log"
    total_passed=0 total_failed=0 total_skipped=0
    summarise "$name" "$status" || returned=$?
    local got_totals="$total_passed $total_failed $total_skipped"
    if [[ $line != "$want_line" || $got_totals != "$want_totals" ]]; then
        echo "FAILED: $name: line '$line', totals $got_totals;" \
            "expected '$want_line', totals $want_totals"
        failures=$((failures + 1))
    fi
    # A suite counts as failed exactly when something in it failed.
    if (((returned != 0) != (total_failed > 0))); then
        echo "FAILED: $name: summarise returned $returned with $total_failed failed"
        failures=$((failures + 1))
    fi
}

expect ctest 0 "ctest: 9 passed, 0 failed, 1 skipped" "9 0 1" <<'LOG'
        Start  1: A.B
100% tests passed, 0 tests failed out of 10
The following tests did not run:
	  7 - A.Skipped (Skipped)
skip reason: A.Skipped: the machine cannot make that setting
LOG

expect scripted 1 "scripted: 1 passed, 1 failed, 1 skipped" "1 1 1" < <(
    echo "building (log: build.log)"
    check_passed "the program ended with 0"
    check_failed "the .deb declares no dependencies"
    check_skipped "the thread limit: needs root"
    echo "ok: not a check line"
    echo "  FAILED: nor is this"
)

# A ctest suite followed by scripted checks, as the emulated suites are.
expect mixed 0 "mixed: 4 passed, 0 failed" "4 0 0" < <(
    echo "100% tests passed, 0 tests failed out of 3"
    check_passed "the release program on a name in another case"
)

expect ctest-failing 8 "ctest-failing: 58 passed, 2 failed" "58 2 0" <<'LOG'
97% tests passed, 2 tests failed out of 60
LOG

# Nothing counted: a suite that passed so fails, one that failed counts itself.
expect silent 0 "silent: 0 passed, 1 failed (FAILED: the suite reported no test or check, see $logs/silent.log)" "0 1 0" </dev/null
expect crashed 2 "crashed: 3 passed, 1 failed (the suite itself FAILED, see $logs/crashed.log)" "3 1 0" < <(
    for _ in 1 2 3; do check_passed "a step"; done
    echo "Segmentation fault"
)

if ((failures > 0)); then exit 1; fi
echo "the totals count every test and check in the 6 logs"
