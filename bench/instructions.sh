#!/usr/bin/env bash
# User-space instructions per name per pass of an idle poller, counted by callgrind over whole
# passes: unlike a time, the count does not move with the machine's load.
#
#   bench/instructions.sh [-p PASSES] [-a] DIRECTORY PROGRAM NAME...
#
#   -p  how many idle passes are counted (default 3)
#   -a  also print the functions that cost most in one pass, per name (callgrind_annotate)
#
# PROGRAM runs under callgrind in DIRECTORY on the NAMEs, with a dump of the counters each time
# it enters the C library's nanosleep: mtimewait (in Sleep) and the floor poller both sleep once
# per pass, so each dump after the first (start-up and the baseline pass) holds one whole idle
# pass, the sleep's own user-space part included. Prints "passes lowest highest" in
# instructions per name per pass; the two differ only when the passes do different work.
set -euo pipefail

passes=3
annotate=0
while getopts "p:a" option; do
    case $option in
    p) passes=$OPTARG ;;
    a) annotate=1 ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
(($# >= 3)) || { sed -n '2,14p' "$0" >&2; exit 2; }
directory=$1 program=$2
shift 2
count=$#
command -v valgrind >/dev/null || { echo "instructions: valgrind not found" >&2; exit 1; }

out=$(mktemp -d "${TMPDIR:-/tmp}/mtimewait-instructions-XXXXXX")
pid=""
# The program is killed once its passes are counted. Disowned, so that the shell reports no
# "Killed" for it whenever it happens to reap it; it is gone once a signal can no longer reach it.
stopProgram() {
    kill -KILL "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
    pid=""
}
cleanUp() {
    if [[ -n $pid ]]; then stopProgram; fi
    rm -rf "$out"
}
trap cleanUp EXIT
trap 'exit 130' INT TERM

(cd "$directory" && exec valgrind --tool=callgrind --dump-before=nanosleep \
    --callgrind-out-file="$out/pass" "$program" "$@" </dev/null >"$out/valgrind.log" 2>&1) &
pid=$!
disown "$pid"

# Dump N is complete once dump N+1 has begun: wait for the one after the last pass counted.
last=$((passes + 1))
for ((waited = 0; ; ++waited)); do
    [[ -e $out/pass.$((last + 1)) ]] && break
    kill -0 "$pid" 2>/dev/null || { echo "instructions: $program ended" >&2; exit 1; }
    ((waited < 12000)) || { echo "instructions: $program made no $passes passes" >&2; exit 1; }
    sleep 0.05
done
stopProgram

for ((k = 2; k <= last; ++k)); do awk '/^totals:/ {print $2}' "$out/pass.$k"; done |
    awk -v n="$count" 'NR == 1 || $1 < lo {lo = $1} NR == 1 || $1 > hi {hi = $1}
        END {printf "%d %.0f %.0f\n", NR, lo / n, hi / n}'

if ((annotate)); then
    # Each function's own cost in the second idle pass, per name; the frames already on the stack
    # when the pass began (main and below) carry the whole total and are left out.
    callgrind_annotate --inclusive=no --threshold=100 "$out/pass.3" 2>/dev/null |
        awk -v n="$count" '
            /^-+$/ {++rule; next}
            rule == 6 && /^$/ && listed {exit}
            rule == 6 && match($0, /^ *[0-9,]+ \( *[0-9.]+%\)  /) {
                listed = 1
                v = $1; gsub(",", "", v)
                name = substr($0, RLENGTH + 1); sub(/ \[.*\]$/, "", name)
                if (index($0, "(100.0%)") == 0 && v / n >= 1) printf "%9.1f  %s\n", v / n, name
            }'
fi
