#!/usr/bin/env bash
# The program's idle cost on the X server in $DISPLAY: CPU time over a while with the window shown, then with it
# minimised (a window manager must run), as a share of one core. A fresh home and runtime folder each run.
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
share() { # ticks over seconds as a percentage of one core
    awk -v t="$1" -v s="$seconds" -v hz="$ticks" 'BEGIN { printf "%.2f %%\n", 100 * t / hz / s }'
}

sleep 5 # start-up done, devices open
window=$(xwininfo -root -tree | grep '"Vellora Pro": ("Vellora Pro"' | awk '{print $1}' | head -1)

before=$(cpu); sleep "$seconds"; after=$(cpu)
echo "shown:     $(share $((after - before)))"

xdotool windowminimize "$window"; sleep 2
before=$(cpu); sleep "$seconds"; after=$(cpu)
echo "minimised: $(share $((after - before)))"

kill -TERM "$pid"; wait "$pid"
