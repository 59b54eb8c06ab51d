#!/usr/bin/env bash
# The program's idle cost on the X server in $DISPLAY: CPU time over a while with the window shown, then with it
# minimised (a window manager must run), as a share of one core, and how it splits over the threads (the message
# thread first; with a sound server the busiest other thread is the one that runs the voice chain). The shown window
# is measured twice: with the mouse off the window (the user works elsewhere) and with the pointer resting on it
# (tooltips and hover are watched then). A fresh home and runtime folder each run.
#
#   bench/desktop/idle_cpu.sh PROGRAM [SECONDS]
set -uo pipefail

# VLP_RUNTIME_DIR names a runtime folder to use instead (a sound server's, so that the program reaches it); it is
# left as it is. VLP_ARGS holds options for the program: with "--minimized" it starts with no window (the tray icon
# only), and that one state is measured. VLP_BESIDE names other processes ("NAME:PID NAME:PID ...", a sound server's)
# whose CPU over the same time is printed after each figure.
program="$1"; seconds="${2:-30}"
home="$(mktemp -d)"
if [[ -n "${VLP_RUNTIME_DIR:-}" ]]; then
    runtime="$VLP_RUNTIME_DIR"
    trap 'rm -rf "$home"' EXIT
else
    runtime="$(mktemp -d)"; chmod 700 "$runtime"
    trap 'rm -rf "$home" "$runtime"' EXIT
fi

# shellcheck disable=SC2086 # the options are words
HOME="$home" XDG_RUNTIME_DIR="$runtime" "$program" ${VLP_ARGS:-} >/dev/null 2>&1 &
pid=$!
ticks=$(getconf CLK_TCK)
# utime and stime are fields 14 and 15 of /proc/PID/stat, counted after the name in parentheses: the name
# "(Vellora Pro)" holds a blank, so the fields are counted from the last ")" on (state is the first after it).
cpu() { sed 's/.*) //' "/proc/${1:-$pid}/stat" 2>/dev/null | awk '{print $12 + $13}'; }
threads() { # tid and nanoseconds on a CPU, one line per thread (schedstat: exact, where the ticks are coarse)
    for task in /proc/"$pid"/task/*; do
        echo "${task##*/} $(awk '{print $1}' "$task/schedstat" 2>/dev/null || echo 0)"
    done
}
share() { # ticks over seconds as a percentage of one core
    awk -v t="$1" -v s="$seconds" -v hz="$ticks" 'BEGIN { printf "%.2f %%", 100 * t / hz / s }'
}
showRoute() { # the devices the program opened, from its log
    grep -a "geöffnet" "$home/.config/Vellora Pro/vellora.log" 2>/dev/null | sed 's/^/    log: /'
}
besideTicks() { # "NAME:TICKS ..." of the processes in VLP_BESIDE
    local entry
    for entry in ${VLP_BESIDE:-}; do echo -n "${entry%%:*}:$(cpu "${entry##*:}") "; done
}
besideShares() { # before after: "NAME x %, ..." over the measured time, and their sum
    [[ -n "$1" ]] || return 0
    join -t: <(tr ' ' '\n' <<<"$1" | grep . | sort) <(tr ' ' '\n' <<<"$2" | grep . | sort) \
        | awk -F: -v s="$seconds" -v hz="$ticks" '
            { p = 100 * ($3 - $2) / hz / s; sum += p; text = text sprintf("%s%s %.2f %%", sep, $1, p); sep = ", " }
            END { printf "    beside it: %s; together %.2f %%\n", text, sum }'
}
measure() { # label
    local before after t0 t1 b0 b1
    before=$(cpu); t0=$(threads); b0=$(besideTicks); sleep "$seconds"; after=$(cpu); t1=$(threads); b1=$(besideTicks)
    local split
    split=$(join <(sort <<<"$t0") <(sort <<<"$t1") | awk -v main="$pid" -v s="$seconds" '
        { d = $3 - $2; if ($1 == main) m = d; else { rest += d; if (d > top) top = d } }
        END { printf "message thread %.2f %%, busiest other thread %.2f %%, all others %.2f %%",
                     m / s / 1e7, top / s / 1e7, rest / s / 1e7 }')
    echo "$1 $(share $((after - before)))  ($split; load $(cut -d' ' -f1 /proc/loadavg))"
    besideShares "$b0" "$b1"
}

sleep 5 # start-up done, devices open
xdotool mousemove 0 0 # the user works elsewhere: no tooltips to watch for
sleep 5 # the pages' refresh settles to its idle pace (the mouse leaving the window woke it)
window=$(xwininfo -root -tree | grep '"Vellora Pro": ("Vellora Pro"' | awk '{print $1}' | head -1)
if [[ -z "$window" ]]; then
    measure "no window (tray icon only):   "
    kill -TERM "$pid"; wait "$pid"
    showRoute
    exit 0
fi

measure "shown, pointer elsewhere:     "

# The pointer resting in the middle of the window (on the page, not moving).
# (xwininfo gives the absolute place; xdotool's is relative to the window manager's frame.)
read -r x y w h < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                                                /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
xdotool mousemove "$((x + w / 2))" "$((y + h / 2))"
sleep 5
measure "shown, pointer on the window: "
xdotool mousemove 0 0
sleep 5

xdotool windowminimize "$window"; sleep 2
measure "minimised:                    "

kill -TERM "$pid"; wait "$pid"
showRoute
