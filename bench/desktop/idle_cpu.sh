#!/usr/bin/env bash
# The program's idle cost on the X server in $DISPLAY: CPU time over a while with the window shown, then with it
# minimised (a window manager must run), as a share of one core, and how it splits over the threads (the message
# thread first; with a sound server the busiest other thread is the one that runs the voice chain). The mouse is
# moved off the window first (the user works elsewhere). A fresh home and runtime folder each run.
#
#   bench/desktop/idle_cpu.sh PROGRAM [SECONDS]
set -uo pipefail

program="$1"; seconds="${2:-30}"
home="$(mktemp -d)"; runtime="$(mktemp -d)"; chmod 700 "$runtime"
trap 'rm -rf "$home" "$runtime"' EXIT

HOME="$home" XDG_RUNTIME_DIR="$runtime" "$program" >/dev/null 2>&1 &
pid=$!
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
threads() { # tid and nanoseconds on a CPU, one line per thread (schedstat: exact, where the ticks are coarse)
    for task in /proc/"$pid"/task/*; do
        echo "${task##*/} $(awk '{print $1}' "$task/schedstat" 2>/dev/null || echo 0)"
    done
}
share() { # ticks over seconds as a percentage of one core
    awk -v t="$1" -v s="$seconds" -v hz="$ticks" 'BEGIN { printf "%.2f %%", 100 * t / hz / s }'
}
measure() { # label
    local before after t0 t1
    before=$(cpu); t0=$(threads); sleep "$seconds"; after=$(cpu); t1=$(threads)
    local split
    split=$(join <(sort <<<"$t0") <(sort <<<"$t1") | awk -v main="$pid" -v s="$seconds" '
        { d = $3 - $2; if ($1 == main) m = d; else { rest += d; if (d > top) top = d } }
        END { printf "message thread %.2f %%, busiest other thread %.2f %%, all others %.2f %%",
                     m / s / 1e7, top / s / 1e7, rest / s / 1e7 }')
    echo "$1 $(share $((after - before)))  ($split)"
}

sleep 5 # start-up done, devices open
xdotool mousemove 0 0 # the user works elsewhere: no tooltips to watch for
sleep 5 # the pages' refresh settles to its idle pace (the mouse leaving the window woke it)
window=$(xwininfo -root -tree | grep '"Vellora Pro": ("Vellora Pro"' | awk '{print $1}' | head -1)

measure "shown:    "

xdotool windowminimize "$window"; sleep 2
measure "minimised:"

kill -TERM "$pid"; wait "$pid"
