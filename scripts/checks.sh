# Sourced by the scripted suites (scripts/package-check, scripts/fuzz, scripts/memcheck,
# scripts/limits-check, scripts/test's own): each check prints one line that scripts/test counts
# in its totals, as it counts ctest's tests. A check's label says what was checked.
#
#   check_passed LABEL...     check_failed LABEL...     check_skipped LABEL: REASON...

check_passed() { echo "check passed: $*"; }
check_failed() { echo "check FAILED: $*"; }
check_skipped() { echo "check skipped: $*"; }
