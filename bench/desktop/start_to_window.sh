#!/usr/bin/env bash
# Starts the program as a user does (a fresh home and runtime folder) on the X server in $DISPLAY, waits until
# its main window is mapped, prints the milliseconds from the start to the mapped window, and ends the program.
# The map is seen as the X server's own notice (xev on the root window), not by polling; the times are the
# shell's own clock, so that no helper process's start counts. With a home folder as second argument the program
# starts in that home (kept afterwards): the second and later runs time a start with settings, not a first start.
#
# VLP_WINDOW_NAME names another program's window (default "Vellora Pro"), so that a desktop audio program can be
# timed beside it in the same run.
#
#   bench/desktop/start_to_window.sh "build/bench/src/VelloraPro_artefacts/Release/Vellora Pro" [HOME]
set -uo pipefail

program="$1"
name="${VLP_WINDOW_NAME:-Vellora Pro}"
home="${2:-}"; keepHome=1
[[ -n "$home" ]] || { home="$(mktemp -d)"; keepHome=0; }
runtime="$(mktemp -d)"; chmod 700 "$runtime"
pid=""; xev_pid=""
cleanup() {
    [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    [[ -n "$xev_pid" ]] && kill "$xev_pid" 2>/dev/null
    (( keepHome )) || rm -rf "$home"
    rm -rf "$runtime"
}
trap cleanup EXIT

ms() { local t="${1/./}"; echo $(( 10#$t / 1000 )); } # $EPOCHREALTIME in milliseconds

# Every window mapped on the screen, as it happens.
coproc XEV { exec xev -root -event substructure; }
xev_pid=$XEV_PID
sleep 0.3 # xev listens

start=$(ms "$EPOCHREALTIME")
HOME="$home" XDG_RUNTIME_DIR="$runtime" "$program" >/dev/null 2>&1 &
pid=$!

# A reparenting window manager maps its frame on the root window (the client's own map goes to the frame), a bare
# X server the client itself: so each window mapped on the root is looked into for the program's window, and that
# window must be viewable (mapped itself, inside a mapped frame).
holdsViewableWindow() { # window id
    local id
    id=$(xwininfo -tree -id "$1" 2>/dev/null | grep -o "^ *0x[0-9a-f]* \"$name\"\|Window id: 0x[0-9a-f]* \"$name\"" \
             | grep -o '0x[0-9a-f]*' | head -1)
    [[ -n "$id" ]] && xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'
}

end=""
mapNotice=0
while IFS= read -r -t 60 line <&"${XEV[0]}"; do
    if [[ "$line" == MapNotify* ]]; then
        mapNotice=1
        mappedAt=$(ms "$EPOCHREALTIME")
    elif (( mapNotice )) && [[ "$line" =~ window\ (0x[0-9a-f]+) ]]; then
        mapNotice=0
        if holdsViewableWindow "${BASH_REMATCH[1]}"; then
            end=$mappedAt
            break
        fi
    fi
done

if [[ -z "$end" ]]; then
    echo "start to mapped window: no window" >&2
    exit 1
fi
echo "start to mapped window: $(( end - start )) ms"
