#!/usr/bin/env bash
# What waiting costs: mtimewait idle on 1 to 10,000 files beside the floor poller on the same
# files, on Linux and (the Windows build against a mingw-built floor poller) under Wine.
#
#   cmake --workflow --preset release && cmake --workflow --preset windows-x86-release &&
#   bench/wait_cost.sh [-d SECONDS] [-r RUNS] [-n "1 1000 10000"] [-b BUILD] [-w BUILD]
#                      [-l LAUNCHES] [-s] [-c] [-W]
#
#   -d  how long each program is watched once it is idle (default 3 s)
#   -r  runs of each program per row, taken in turn with the floor's (default 3)
#   -n  the numbers of files (default 1 1000 10000; under Wine only those up to 1,000, since a
#       Windows command line holds at most 32,767 characters)
#   -b  the Linux build tree holding app/mtimewait and bench/floor_poller (default build/release)
#   -w  the Windows build tree (default build/windows-x86-release)
#   -l  launches per delay in the start-up race (default 20)
#   -s  skip the start-up measurements, -c the system-call counts (strace), -W Wine
#
# Needs perf, run as root (Debian: linux-perf): the passes and the CPU are the kernel's counts.
# With valgrind present, the user-space instructions per name per pass are counted too
# (instructions.sh, callgrind over whole idle passes).
#
# Each program watches N existing empty files, named relative to the data directory, either all
# in one directory or spread round-robin over 100 directories. Once the program's first thread
# has begun sleeping between passes, `perf stat -p` counts for the window (in the kernel, without
# stopping the program; a counted task pays a little on each switch, both programs alike):
#   CPU        the task-clock of the program's threads; under Wine the wineserver's task-clock
#              over the same window is added, since the program's requests are served there
#   passes     the program's sleep calls, counted at the system-call tracepoint: every pass ends
#              in one 100 ms sleep (nanosleep or clock_nanosleep on Linux, pselect6 under Wine)
#   per name   CPU / passes / N; the row shows the median of the runs and their range, and the
#              ratio to the floor is the ratio of the medians, with the range of the runs' ratios
# System calls are counted by attaching `strace -f -c` to the idle program for a window: the
# passes are its sleeps (nanosleep on Linux, pselect6 under Wine), and under Wine the wineserver
# is counted in the same window, beside the program.
# Start-up is timed twice. Without a tracer (bench/change_after_launch): the first watched file
# is given a later time N ms after the spawn call, LAUNCHES times per N, and a launch counts as
# seen when the program ends on it, which it does only if it had already looked at the file:
# the share seen at each N is how soon the baseline pass reaches its first name. Then under
# `strace -f --seccomp-bpf` tracing execve, the calls that take a file name, the process calls
# and the sleeps (the rest runs untraced): from execve to the first call
# naming the first watched file (the baseline pass begins), and to the first sleep (the baseline
# pass and one comparing pass done); the CPU is read while the program sits in that first sleep,
# its children's included (those still running from schedstat, those already reaped in clock
# ticks), so a child started at start-up is counted.
set -euo pipefail

# One compound command, read whole before it runs: editing the file meanwhile cannot derail a run.
{

duration=3
runs=3
counts="1 1000 10000"
build=""
winBuild=""
measureStartUp=1
countCalls=1
measureWine=1
launches=20
# The start-up race's delays, in microseconds after the spawn call.
delays="500 1000 1500 2000 2500 3000 4000 6000 10000"
while getopts "d:r:n:b:w:scWl:" option; do
    case $option in
    d) duration=$OPTARG ;;
    r) runs=$OPTARG ;;
    n) counts=$OPTARG ;;
    b) build=$OPTARG ;;
    w) winBuild=$OPTARG ;;
    s) measureStartUp=0 ;;
    c) countCalls=0 ;;
    W) measureWine=0 ;;
    l) launches=$OPTARG ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
    esac
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${build:-$here/../build/release}" && pwd)
mtimewait=$build/app/mtimewait
floor=$build/bench/floor_poller
racer=$build/bench/change_after_launch
for program in "$mtimewait" "$floor" "$racer"; do
    [[ -x $program ]] || { echo "wait_cost: $program is not built" >&2; exit 1; }
done
if ! perf stat -x, -e raw_syscalls:sys_enter -- true >/dev/null 2>&1; then
    echo "wait_cost: perf cannot count system calls here (install linux-perf; run as root)" >&2
    exit 1
fi
if ! command -v strace >/dev/null && ((countCalls)); then
    echo "wait_cost: strace not found; system calls not listed" >&2
    countCalls=0
fi
traceStartUp=$measureStartUp
if ! command -v strace >/dev/null; then traceStartUp=0; fi
winBuild=${winBuild:-$here/../build/windows-x86-release}
if ((measureWine)); then
    if ! command -v wine >/dev/null || [[ ! -f $winBuild/app/mtimewait.exe ||
        ! -f $winBuild/bench/floor_poller.exe ]]; then
        echo "wait_cost: wine or the Windows release build is missing; Wine not measured" >&2
        measureWine=0
    else
        winBuild=$(cd "$winBuild" && pwd)
    fi
fi

data=$(mktemp -d "${TMPDIR:-/tmp}/mtimewait-wait-XXXXXX")
# The pids this script started and has not reaped yet: only those may be killed on the way out
# (a reaped pid may already belong to someone else).
declare -A running=()
finish() { # finish PID...: ends and reaps each, then forgets it
    local pid
    for pid; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        unset "running[$pid]"
    done
}
wineServer=""
cleanUp() {
    ((${#running[@]} == 0)) || finish "${!running[@]}"
    if [[ -n $wineServer ]]; then
        wineserver -k </dev/null >/dev/null 2>&1 || true
        wait "$wineServer" 2>/dev/null || true
    fi
    rm -rf "$data"
}
trap cleanUp EXIT
trap 'exit 130' INT TERM

# makeNames LAYOUT N: fills the array `names` with N files made under $data (relative to it).
names=()
makeNames() {
    local layout=$1 count=$2 i directory
    names=()
    for ((i = 0; i < count; ++i)); do
        if [[ $layout == one ]]; then
            directory=one-$count
        else
            directory=$(printf 'spread-%d/d%02d' "$count" $((i % 100)))
        fi
        names+=("$directory/$(printf 'file%05d.txt' "$i")")
    done
    local made=$data/.made-$layout-$count
    if [[ ! -e $made ]]; then
        (cd "$data" && printf '%s\n' "${names[@]}" | sed 's|/[^/]*$||' | sort -u | xargs mkdir -p &&
            printf '%s\0' "${names[@]}" | xargs -0 touch)
        : >"$made"
    fi
}

# Reads 0 for a process that has gone.
cpuNanoseconds() {
    { cat /proc/"$1"/task/*/schedstat 2>/dev/null || true; } | awk '{s += $1} END {printf "%.0f\n", s}'
}
# Sleep calls by number: x86-64's nanosleep and clock_nanosleep, and for Wine's 32-bit processes
# i386's nanosleep, clock_nanosleep, pselect6 and clock_nanosleep_time64.
linuxSleeps="35 230"
wineSleeps="162 267 308 407"
# "id == A || id == B ...": a tracepoint filter for the calls NUMBERS.
callFilter() { awk '{for (i = 1; i <= NF; ++i) printf "%sid == %s", (i > 1 ? " || " : ""), $i}' <<<"$1"; }
# sleeping PID NUMBERS: whether PID's first thread is in one of the calls NUMBERS.
sleeping() {
    awk -v calls=" $2 " '{f = index(calls, " " $1 " ") > 0} END {exit !f}' \
        /proc/"$1"/task/"$1"/syscall 2>/dev/null
}
statusField() { awk -v f="$2:" '$1 == f {print $2}' /proc/"$1"/status; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
range() { # range DIGITS VALUES...: "lowest-highest"
    local digits=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v f="$digits" 'NR == 1 {lo = $1} {hi = $1} END {printf "%.*f-%.*f", f, lo, f, hi}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "-"}'; }

# launch KIND PROGRAM: starts PROGRAM on `names` in $data and sets `pid`. KIND is linux or wine.
launch() {
    if [[ $1 == wine ]]; then
        (cd "$data" && exec wine "$2" "${names[@]}" </dev/null >>"$data/.wine.log" 2>&1) &
    else
        (cd "$data" && exec "$2" "${names[@]}") &
    fi
    pid=$!
    running[$pid]=1
}

# waitIdle KIND PROGRAM: until `pid`'s first thread sleeps between passes (the first pass is over).
waitIdle() {
    local waited=0 calls=$linuxSleeps
    [[ $1 == wine ]] && calls=$wineSleeps
    until sleeping "$pid" "$calls"; do
        sleep 0.02
        ((++waited < 3000)) || { echo "wait_cost: $2 never slept" >&2; exit 1; }
    done
    # Wine's start-up sleeps too; a little longer and its last work is over.
    if [[ $1 == wine ]]; then sleep 1; fi
}

# The counters of one window, in the order `countWindow` reads them back; a further counter
# is one more -e here and one more name in `counterNames`.
counterNames=(cpu sleeps calls)
counterEvents() { # counterEvents KIND
    local sleeps=$linuxSleeps
    [[ $1 == wine ]] && sleeps=$wineSleeps
    printf '%s\n' -e task-clock -e raw_syscalls:sys_enter --filter "$(callFilter "$sleeps")" \
        -e raw_syscalls:sys_enter
}
# readCounters FILE: the values of a `perf stat -x,` log in the order of its lines, CPU in ns.
readCounters() {
    awk -F, '/^#/ || NF < 3 {next} {v = ($1 ~ /^[0-9.]+$/) ? $1 : 0; if ($2 == "msec") v *= 1e6
        printf "%.0f ", v} END {print ""}' "$1"
}
# countWindow KIND PID: counts PID for `duration` seconds; sets counted[NAME] for counterNames.
declare -A counted
countWindow() {
    local kind=$1 target=$2 log=$data/.perf.log values i events
    mapfile -t events < <(counterEvents "$kind")
    perf stat -x, -o "$log" "${events[@]}" -p "$target" -- sleep "$duration" 2>/dev/null
    read -r -a values <<<"$(readCounters "$log")"
    for i in "${!counterNames[@]}"; do counted[${counterNames[$i]}]=${values[$i]:-0}; done
}

# idle KIND PROGRAM: runs PROGRAM on `names` and sets cpu, passes, hwm.
idle() {
    local kind=$1 program=$2 serverCounter="" serverCpu=0
    launch "$kind" "$program"
    waitIdle "$kind" "$program"
    if [[ $kind == wine ]]; then
        perf stat -x, -o "$data/.perf-server.log" -e task-clock -p "$wineServer" -- \
            sleep "$duration" 2>/dev/null &
        serverCounter=$!
        running[$serverCounter]=1
    fi
    countWindow "$kind" "$pid"
    if [[ -n $serverCounter ]]; then
        wait "$serverCounter" 2>/dev/null || true
        unset "running[$serverCounter]"
        read -r serverCpu _ <<<"$(readCounters "$data/.perf-server.log")"
    fi
    hwm=$(statusField "$pid" VmHWM)
    finish "$pid"
    cpu=$((counted[cpu] + ${serverCpu:-0})) passes=${counted[sleeps]}
}

# compare KIND LAYOUT N FLOOR PROGRAM: `runs` idle runs of each, in turn, on `names`; prints the
# two rows and leaves the medians in perPass[floor|mtimewait/KIND/LAYOUT/N].
declare -A perPass hwmOf
compare() {
    local kind=$1 layout=$2 count=$3 run which key
    local -A samples=() hwms=()
    local ratios=()
    for ((run = 0; run < runs; ++run)); do
        for which in floor mtimewait; do
            [[ $which == floor ]] && idle "$kind" "$4" || idle "$kind" "$5"
            samples[$which]+=" $(awk -v c="$cpu" -v p="$passes" -v n="$count" 'BEGIN {if (p > 0) printf "%.2f", c / p / n}')"
            hwms[$which]+=" $hwm"
            lastPasses[$which]=$passes
        done
        local f m
        f=$(awk '{print $NF}' <<<"${samples[floor]}") m=$(awk '{print $NF}' <<<"${samples[mtimewait]}")
        ratios+=("$(ratio "$m" "$f")")
    done
    for which in floor mtimewait; do
        key=$which/$kind/$layout/$count
        # shellcheck disable=SC2086
        perPass[$key]=$(median ${samples[$which]})
        # shellcheck disable=SC2086
        hwmOf[$key]=$(median ${hwms[$which]})
        local versus="-" spread="-"
        if [[ $which == mtimewait ]]; then
            versus=$(ratio "${perPass[$key]}" "${perPass[floor/$kind/$layout/$count]}")
            spread=$(range 2 "${ratios[@]}")
        fi
        # shellcheck disable=SC2086
        printf '%-7s %-6s %-10s %12.0f %15s %8s %11s %8s %9s\n' "$layout" "$count" "$which" \
            "${perPass[$key]}" "$(range 0 ${samples[$which]})" "$versus" "$spread" \
            "${lastPasses[$which]}" "${hwmOf[$key]}"
    done
}
declare -A lastPasses
header() {
    printf '%-7s %-6s %-10s %12s %15s %8s %11s %8s %9s\n' layout names program "ns/name/pass" \
        "range" "x floor" "x range" passes "RSS KiB"
}

echo "idle window ${duration} s, ${runs} runs of each program per row; data in $data"
echo
echo "Linux: CPU per name per pass (median of the runs)"
header
for layout in one spread; do
    for count in $counts; do
        [[ $layout == spread && $count -lt 100 ]] && continue # 100 directories need 100 names
        makeNames "$layout" "$count"
        compare linux "$layout" "$count" "$floor" "$mtimewait"
    done
done

# Each pass also pays a fixed price (the wake-up from the sleep above all), which the figures per
# name above share out; the cost of one more name is the growth from the one-name run.
if [[ -n ${perPass[floor/linux/one/1]:-} ]]; then
    echo
    echo "Linux: per added name, from the one-name run's medians"
    printf '%-7s %-6s %13s %13s %8s\n' layout names "floor ns" "mtimewait ns" "x floor"
    for layout in one spread; do
        for count in $counts; do
            [[ $count -le 1 || ($layout == spread && $count -lt 100) ]] && continue
            declare -A added=()
            for which in floor mtimewait; do
                added[$which]=$(awk -v t="${perPass[$which/linux/$layout/$count]}" \
                    -v b="${perPass[$which/linux/one/1]}" -v n="$count" \
                    'BEGIN {printf "%.1f", (t * n - b) / (n - 1)}')
            done
            printf '%-7s %-6s %13s %13s %8s\n' "$layout" "$count" "${added[floor]}" \
                "${added[mtimewait]}" "$(ratio "${added[mtimewait]}" "${added[floor]}")"
        done
    done
fi

# User-space instructions per name per pass, counted over whole idle passes by instructions.sh.
countInstructions() {
    local layout count which binary row
    echo
    echo "Linux: user-space instructions per name per pass (callgrind, whole idle passes)"
    printf '%-7s %-6s %-10s %12s %8s\n' layout names program "instr/name" "x floor"
    for layout in one spread; do
        for count in $counts; do
            [[ $layout == spread && $count -lt 100 ]] && continue
            makeNames "$layout" "$count"
            local -A instructions=()
            for which in floor mtimewait; do
                [[ $which == floor ]] && binary=$floor || binary=$mtimewait
                row=$("$here/instructions.sh" -p 2 "$data" "$binary" "${names[@]}") || row="- - -"
                instructions[$which]=$(awk '{print $2}' <<<"$row")
                printf '%-7s %-6s %-10s %12s %8s\n' "$layout" "$count" "$which" \
                    "${instructions[$which]}" \
                    "$([[ $which == floor ]] && echo - || ratio "${instructions[mtimewait]}" "${instructions[floor]}")"
            done
        done
    done
}
if command -v valgrind >/dev/null; then
    countInstructions
else
    echo "wait_cost: valgrind not found; instructions not counted" >&2
fi

# traceCalls KIND PROGRAM N: counts the idle program's system calls for a window; prints a row.
traceCalls() {
    local kind=$1 program=$2 count=$3 log=$data/.calls.log serverLog=$data/.server-calls.log
    local window=$((count >= 10000 ? 6 : 3)) tracer serverTracer="" sleepsRe='^(nanosleep|clock_nanosleep)$'
    [[ $kind == wine ]] && sleepsRe='^pselect6$'
    launch "$kind" "$program"
    waitIdle "$kind" "$program"
    timeout -s INT "$window" strace -f -c -o "$log" -p "$pid" 2>/dev/null &
    tracer=$!
    running[$tracer]=1
    if [[ $kind == wine ]]; then
        timeout -s INT "$window" strace -c -o "$serverLog" -p "$wineServer" 2>/dev/null &
        serverTracer=$!
        running[$serverTracer]=1
    fi
    wait "$tracer" 2>/dev/null || true
    unset "running[$tracer]"
    if [[ -n $serverTracer ]]; then
        wait "$serverTracer" 2>/dev/null || true
        unset "running[$serverTracer]"
    fi
    finish "$pid"
    # "% time seconds usecs/call calls [errors] syscall": calls are the fourth field.

    summary() {
        awk -v re="$sleepsRe" -v n="$count" -v lookups=" stat lstat newfstatat fstatat64 statx open openat openat2 readlink readlinkat access faccessat faccessat2 " '
            NF >= 5 && $1 !~ /^[%-]/ && $NF != "total" {calls[$NF] += $4}
            END {
                for (c in calls) if (c ~ re) passes += calls[c]
                if (passes == 0) {print "- - - -"; exit}
                for (c in calls) {
                    total += calls[c]
                    if (index(lookups, " " c " ")) found += calls[c]
                }
                top = ""
                for (k = 0; k < 4; ++k) {
                    best = ""
                    for (c in calls) if (!(c in shown) && (best == "" || calls[c] > calls[best])) best = c
                    if (best == "") break
                    shown[best] = 1
                    top = top (top == "" ? "" : ", ") sprintf("%s %.2g", best, calls[best] / passes / n)
                }
                printf "%d %.2f %.2f %s\n", passes, total / passes / n, found / passes / n, top
            }' "$1"
    }
    local row passes perName lookups top
    row=$(summary "$log")
    read -r passes perName lookups top <<<"$row"
    local server="-"
    if [[ -n $serverTracer && $passes != "-" ]]; then
        server=$(awk -v p="$passes" -v n="$count" 'NF >= 5 && $1 !~ /^[%-]/ && $NF != "total" {s += $4}
            END {printf "%.2f", s / p / n}' "$serverLog")
    fi
    printf '%-6s %-10s %6s %12s %12s %12s  %s\n' "$count" "$(basename "$program")" "$passes" \
        "$perName" "$lookups" "$server" "$top"
}
callsHeader() {
    printf '%-6s %-10s %6s %12s %12s %12s  %s\n' names program passes "calls/name" \
        "lookups/name" "server/name" "most frequent, per name per pass"
}

if ((countCalls)); then
    echo
    echo "Linux: system calls per name per pass (strace -f -c attached to the idle program)"
    callsHeader
    for count in $counts; do
        makeNames one "$count"
        traceCalls linux "$floor" "$count"
        traceCalls linux "$mtimewait" "$count"
    done
fi

# startUp PROGRAM: runs PROGRAM on `names` under strace and sets startBaseline, startWall,
# startCpu (ns) and startChildren.
startUp() {
    local program=$1 log=$data/.strace.log tracer pid="" sleeps sample child waited=0 first=${names[0]:-}
    : >"$log"
    (cd "$data" && exec strace -f --seccomp-bpf -ttt -qq -o "$log" \
        -e trace=execve,%file,%process,nanosleep,clock_nanosleep -- "$program" "${names[@]}") &
    tracer=$!
    running[$tracer]=1
    startCpu=""
    while :; do
        # The tracer's one child is the program; the log's first execve names the same pid.
        if [[ -z $pid ]]; then
            pid=$(awk '/execve\(/ {print $1; exit}' "$log")
            # Killed with the tracer if the script ends early: left untraced, the filter that
            # strace installed would fail its sleeps and leave it spinning.
            [[ -z $pid ]] || running[$pid]=1
        fi
        sleeps=$(grep -c 'nanosleep(' "$log" || true)
        if ((sleeps == 1)) && [[ -n $pid ]]; then
            # The program's own tasks, and any child process it has started (a thread's clone
            # carries CLONE_THREAD; the new id is what the call returns).
            sample=$(cpuNanoseconds "$pid")
            for child in $(awk '/(clone3?|v?fork)\(/ && !/CLONE_THREAD/ && $NF ~ /^[0-9]+$/ {print $NF}' "$log"); do
                sample=$((sample + $(cpuNanoseconds "$child")))
            done
            # Children already reaped: their time in clock ticks, all the kernel keeps of it.
            sample=$(awk -v s="$sample" -v hz="$(getconf CLK_TCK)" '{print s + ($16 + $17) * 1e9 / hz}' \
                /proc/"$pid"/stat 2>/dev/null || echo "$sample")
            # Still inside the first sleep, so the sample holds start-up and nothing after it.
            if (($(grep -c 'nanosleep(' "$log" || true) == 1)); then
                startCpu=$sample
                break
            fi
        fi
        ((sleeps > 1)) && break
        sleep 0.002
        ((++waited < 30000)) || break
    done
    # The program is the tracer's child, started for this script; once it is killed the tracer
    # exits by itself. Killing the tracer first would leave the program running untraced.
    [[ -n $pid ]] || pid=$(cat /proc/"$tracer"/task/"$tracer"/children 2>/dev/null || true)
    if [[ -n $pid ]]; then
        kill -KILL "$pid" 2>/dev/null || true
        wait "$tracer" 2>/dev/null || true
        unset "running[$tracer]" "running[$pid]"
    else
        finish "$tracer"
    fi
    startBaseline=$(awk -v name="$first" '/execve\(/ && !e {e = $2}
        e && name != "" && index($0, name) && !/execve\(/ {printf "%.0f", ($2 - e) * 1e9; exit}' "$log")
    startWall=$(awk '/execve\(/ && !e {e = $2} /nanosleep\(/ && e {printf "%.0f", ($2 - e) * 1e9; exit}' "$log")
    startChildren=$(awk '/nanosleep\(/ {exit} /(clone3?|v?fork)\(/ && !/CLONE_THREAD/ {n++} END {print n + 0}' "$log")
}

if ((measureStartUp)); then
    echo
    echo "Linux start-up without a tracer: launches of ${launches} that end on a change made to the"
    echo "first name so many ms after the spawn call (the program had looked at it by then)"
    # shellcheck disable=SC2086
    printf '%-6s %-10s' names program
    for delay in $delays; do printf ' %6s' "$(awk -v d="$delay" 'BEGIN {printf "%g", d / 1000}')"; done
    echo
    for count in $counts; do
        makeNames one "$count"
        for which in floor mtimewait; do
            [[ $which == floor ]] && binary=$floor || binary=$mtimewait
            printf '%-6s %-10s' "$count" "$which"
            # shellcheck disable=SC2086
            (cd "$data" && "$racer" "${names[0]}" "$launches" $delays -- "$binary" "${names[@]}") |
                while read -r _ seen; do printf ' %6s' "$seen"; done
            echo
        done
    done
fi

if ((traceStartUp)); then
    echo
    echo "Linux start-up under strace: execve to the baseline pass's first look at a watched name, and to the"
    echo "first sleep (baseline pass and one comparing pass done); median of ${runs} runs, range"
    printf '%-6s %-10s %10s %13s %10s %13s %10s %8s\n' names program "to pass ms" range \
        "to sleep ms" range "CPU ms" children
    for count in $counts; do
        makeNames one "$count"
        for which in floor mtimewait; do
            [[ $which == floor ]] && binary=$floor || binary=$mtimewait
            toPass=() toSleep=() cpus=() children=0
            for ((run = 0; run < runs; ++run)); do
                startUp "$binary"
                toPass+=("$(awk -v t="${startBaseline:-0}" 'BEGIN {printf "%.3f", t / 1e6}')")
                toSleep+=("$(awk -v t="${startWall:-0}" 'BEGIN {printf "%.3f", t / 1e6}')")
                [[ -n $startCpu ]] && cpus+=("$(awk -v t="$startCpu" 'BEGIN {printf "%.3f", t / 1e6}')")
                children=$startChildren
            done
            printf '%-6s %-10s %10.2f %13s %10.2f %13s %10s %8s\n' "$count" "$which" \
                "$(median "${toPass[@]}")" "$(range 2 "${toPass[@]}")" "$(median "${toSleep[@]}")" \
                "$(range 2 "${toSleep[@]}")" \
                "$( ((${#cpus[@]})) && printf '%.2f' "$(median "${cpus[@]}")" || echo missed)" \
                "$children"
        done
    done
fi

if ((measureWine)); then
    export WINEPREFIX=$winBuild/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i </dev/null >"$data/.wine.log" 2>&1
        wineserver -w </dev/null >>"$data/.wine.log" 2>&1
    fi
    # A server of this prefix's own, in the foreground so that its pid is known, kept running
    # between programs; the first program of the session starts Wine's background services.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    (exec wineserver -f -p </dev/null >>"$data/.wine.log" 2>&1) &
    wineServer=$!
    wine cmd /c exit </dev/null >>"$data/.wine.log" 2>&1 || true
    winFloor=$winBuild/bench/floor_poller.exe
    winMtimewait=$winBuild/app/mtimewait.exe
    echo
    echo "Wine: CPU per name per pass, the program's and the wineserver's (passes counted)"
    header
    for count in $counts; do
        ((count <= 1000)) || continue
        makeNames one "$count"
        compare wine one "$count" "$winFloor" "$winMtimewait"
    done
    if ((countCalls)); then
        echo
        echo "Wine: system calls per name per pass, the program's (calls/name) and the wineserver's"
        echo "(server/name, mostly one request read and one reply write per round trip)"
        callsHeader
        for count in $counts; do
            ((count <= 1000)) || continue
            makeNames one "$count"
            traceCalls wine "$winFloor" "$count"
            traceCalls wine "$winMtimewait" "$count"
        done
    fi
fi

exit 0
}
