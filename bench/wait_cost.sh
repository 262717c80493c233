#!/usr/bin/env bash
# What waiting costs: mtimewait idle on 1 to 10,000 files beside the floor poller on the same files.
#
#   cmake --workflow --preset release && bench/wait_cost.sh [-d SECONDS] [-n "1 100 1000 10000"]
#                                                           [-b BUILD_DIR] [-s]
#
#   -d  how long each program is watched once it is idle (default 5 s)
#   -n  the numbers of files (default 1 100 1000 10000)
#   -b  the build tree holding app/mtimewait and bench/floor_poller (default build/release)
#   -s  skip the start-up measurement (it needs strace)
#
# Each program watches N existing empty files, named relative to the data directory, either all
# in one directory or spread round-robin over 100 directories. Once the program has begun sleeping
# between passes the script samples it, waits, and samples again:
#   CPU        the tasks' summed run time from /proc/PID/task/*/schedstat (nanoseconds; the
#              tick-based utime/stime of /proc/PID/stat read 0 on this kind of virtual machine)
#   passes     the tasks' summed voluntary context switches: the polling thread gives up the CPU
#              once per pass, in its 100 ms sleep, while mtimewait's main thread stays blocked in
#              its wait. Printed beside the estimate (window - CPU) / 0.1 s, which takes each pass
#              to run for as long as it uses the CPU and the sleep to last exactly 100 ms.
#   per name   CPU / counted passes / N
#   peak RSS   VmHWM from /proc/PID/status just before the program is killed
# Start-up is timed under `strace -f --seccomp-bpf` tracing only execve and the sleep calls, so
# the rest of the program runs untraced: wall time from execve to the first sleep (the baseline
# pass and one comparing pass are done by then), and the CPU read from schedstat while the program
# sits in that first 100 ms sleep (a sample taken after a second sleep began is discarded).
set -euo pipefail

# One compound command, read whole before it runs: editing the file meanwhile cannot derail a run.
{

duration=5
counts="1 100 1000 10000"
build=""
measureStartUp=1
while getopts "d:n:b:s" option; do
    case $option in
    d) duration=$OPTARG ;;
    n) counts=$OPTARG ;;
    b) build=$OPTARG ;;
    s) measureStartUp=0 ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
    esac
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${build:-$here/../build/release}" && pwd)
mtimewait=$build/app/mtimewait
floor=$build/bench/floor_poller
for program in "$mtimewait" "$floor"; do
    [[ -x $program ]] || { echo "wait_cost: $program is not built" >&2; exit 1; }
done
if ((measureStartUp)) && ! command -v strace >/dev/null; then
    echo "wait_cost: strace not found; start-up not measured" >&2
    measureStartUp=0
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
cleanUp() {
    ((${#running[@]} == 0)) || finish "${!running[@]}"
    rm -rf "$data"
}
trap cleanUp EXIT
trap 'exit 130' INT TERM

# names LAYOUT N: fills the array `names` with N files made under $data (relative to it).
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

cpuNanoseconds() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
voluntarySwitches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^voluntary_ctxt_switches/ {s += $2} END {printf "%.0f\n", s}'
}
# Whether a task of PID is in nanosleep or clock_nanosleep. The numbers are x86-64's; elsewhere
# two voluntary switches stand in (mtimewait's start-up blocks too, so a little start-up may then
# fall inside the window).
sleeping() {
    if [[ $(uname -m) == x86_64 ]]; then
        cat /proc/"$1"/task/*/syscall 2>/dev/null | awk '$1 == 35 || $1 == 230 {f = 1} END {exit !f}'
    else
        (($(voluntarySwitches "$1") >= 2))
    fi
}
statusField() { awk -v f="$2:" '$1 == f {print $2}' /proc/"$1"/status; }
now() { date +%s%N; }

# idle PROGRAM: runs PROGRAM on `names` and sets cpu, passes, window, hwm.
idle() {
    local program=$1 pid t0 t1 c0 c1 v0 v1 waited=0
    (cd "$data" && exec "$program" "${names[@]}") &
    pid=$!
    running[$pid]=1
    # Idle means that the first pass is over: some task is in its sleep between passes.
    until sleeping "$pid"; do
        sleep 0.02
        ((++waited < 3000)) || { echo "wait_cost: $program never slept" >&2; exit 1; }
    done
    t0=$(now) c0=$(cpuNanoseconds "$pid") v0=$(voluntarySwitches "$pid")
    sleep "$duration"
    t1=$(now) c1=$(cpuNanoseconds "$pid") v1=$(voluntarySwitches "$pid")
    hwm=$(statusField "$pid" VmHWM)
    finish "$pid"
    cpu=$((c1 - c0)) passes=$((v1 - v0)) window=$((t1 - t0))
}

# startUp PROGRAM: runs PROGRAM on `names` under strace and sets startWall and startCpu (ns).
startUp() {
    local program=$1 log=$data/.strace.log tracer pid="" sleeps sample waited=0
    : >"$log"
    (cd "$data" && exec strace -f --seccomp-bpf -ttt -qq -o "$log" \
        -e trace=execve,nanosleep,clock_nanosleep -- "$program" "${names[@]}") &
    tracer=$!
    running[$tracer]=1
    startWall="" startCpu=""
    while :; do
        # The tracer's one child is the program; the log's first execve names the same pid.
        [[ -n $pid ]] || pid=$(awk '/execve\(/ {print $1; exit}' "$log")
        sleeps=$(grep -c 'nanosleep(' "$log" || true)
        if ((sleeps == 1)) && [[ -n $pid ]]; then
            sample=$(cpuNanoseconds "$pid")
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
        kill -KILL $pid 2>/dev/null || true
        wait "$tracer" 2>/dev/null || true
        unset "running[$tracer]"
    else
        finish "$tracer"
    fi
    startWall=$(awk '/execve\(/ && !e {e = $2} /nanosleep\(/ && e {printf "%.0f", ($2 - e) * 1e9; exit}' "$log")
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "-"}'; }

echo "idle window ${duration} s per program; data in $data"
printf '\n%-7s %-6s %-10s %10s %7s %7s %12s %8s %9s %10s\n' layout names program "CPU us/s" \
    passes "est." "ns/name/pass" "x floor" "RSS KiB" "+floor KiB"
declare -A perPass hwmOf added grown
programs=(floor mtimewait)
for layout in one spread; do
    for count in $counts; do
        [[ $layout == spread && $count -lt 100 ]] && continue # 100 directories need 100 names
        makeNames "$layout" "$count"
        for program in "${programs[@]}"; do
            [[ $program == floor ]] && binary=$floor || binary=$mtimewait
            idle "$binary"
            key=$layout/$count
            perPass[$program/$key]=$(awk -v c="$cpu" -v p="$passes" 'BEGIN {if (p > 0) print c / p}')
            hwmOf[$program/$key]=$hwm
            perName=$(awk -v t="${perPass[$program/$key]}" -v n="$count" 'BEGIN {printf "%.0f", t / n}')
            versus="-" rssVersus="-"
            if [[ $program != floor ]]; then
                versus=$(ratio "${perPass[$program/$key]}" "${perPass[floor/$key]}")
                rssVersus=$((hwm - ${hwmOf[floor/$key]}))
            fi
            printf '%-7s %-6s %-10s %10.1f %7s %7.1f %12s %8s %9s %10s\n' "$layout" "$count" \
                "$program" "$(awk -v c="$cpu" -v w="$window" 'BEGIN {print c / w * 1e6}')" \
                "$passes" "$(awk -v c="$cpu" -v w="$window" 'BEGIN {print (w - c) / 1e8}')" \
                "$perName" "$versus" "$hwm" "$rssVersus"
        done
    done
done

# Each pass also pays a fixed price (the wake-up from the sleep above all), which the figures per
# name above share out; the cost of one more name is the growth from the one-name run.
if [[ -n ${perPass[floor/one/1]:-} ]]; then
    echo
    echo "per added name, from the one-name run (RSS moves in 4 KiB pages and by some 100 KiB from run to
run, so it is left out below 1,000 names)"
    printf '%-7s %-6s %13s %13s %8s %13s %13s %11s\n' layout names "floor ns" "mtimewait ns" \
        "x floor" "floor B" "mtimewait B" "name bytes"
    for layout in one spread; do
        for count in $counts; do
            [[ $count -le 1 || ($layout == spread && $count -lt 100) ]] && continue
            makeNames "$layout" "$count"
            bytes=$(printf '%s\n' "${names[@]}" | awk '{s += length($0) + 1} END {print s / NR}')
            for program in "${programs[@]}"; do
                key=$program/$layout/$count
                added[$program]=$(awk -v t="${perPass[$key]}" -v b="${perPass[$program/one/1]}" \
                    -v n="$count" 'BEGIN {printf "%.1f", (t - b) / (n - 1)}')
                grown[$program]=$(awk -v h="${hwmOf[$key]}" -v b="${hwmOf[$program/one/1]}" \
                    -v n="$count" 'BEGIN {if (n < 1000) print "-"; else printf "%.1f", (h - b) * 1024 / (n - 1)}')
            done
            printf '%-7s %-6s %13s %13s %8s %13s %13s %11.1f\n' "$layout" "$count" \
                "${added[floor]}" "${added[mtimewait]}" "$(ratio "${added[mtimewait]}" "${added[floor]}")" \
                "${grown[floor]}" "${grown[mtimewait]}" "$bytes"
        done
    done
fi

if ((measureStartUp)); then
    echo
    echo "start-up: execve to the first sleep (baseline pass and one comparing pass included)"
    printf '%-6s %-11s %12s %12s\n' names program "wall ms" "CPU ms"
    for count in $counts; do
        makeNames one "$count"
        for program in "${programs[@]}"; do
            [[ $program == floor ]] && binary=$floor || binary=$mtimewait
            startUp "$binary"
            printf '%-6s %-11s %12s %12s\n' "$count" "$program" \
                "$(awk -v t="${startWall:-0}" 'BEGIN {printf "%.2f", t / 1e6}')" \
                "$([[ -n $startCpu ]] && awk -v t="$startCpu" 'BEGIN {printf "%.2f", t / 1e6}' || echo missed)"
        done
    done
fi

exit 0
}
