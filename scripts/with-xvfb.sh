#!/usr/bin/env bash
# Runs a command with an X server for the interface tests. When DISPLAY names no server that answers,
# starts Xvfb on a free display number for the duration of the command and stops it afterwards.
# The command's exit status is returned.
#
#   scripts/with-xvfb.sh ctest --output-on-failure
set -uo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi

server_answers() {
    [[ -n "${DISPLAY:-}" ]] && timeout 5 xdpyinfo >/dev/null 2>&1
}

xvfb_pid=""
stop_xvfb() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap stop_xvfb EXIT
trap 'exit 130' INT TERM

if ! server_answers; then
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "with-xvfb: Xvfb is not installed (package xvfb); running without an X server" >&2
    else
        for number in $(seq 90 140); do
            [[ -e "/tmp/.X${number}-lock" || -e "/tmp/.X11-unix/X${number}" ]] && continue
            Xvfb ":$number" -screen 0 2800x1900x24 -nolisten tcp >/dev/null 2>&1 &
            xvfb_pid=$!
            export DISPLAY=":$number"
            for _ in $(seq 100); do
                server_answers && break
                kill -0 "$xvfb_pid" 2>/dev/null || break
                sleep 0.1
            done
            server_answers && break
            kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
            xvfb_pid=""
            unset DISPLAY
        done
        [[ -n "$xvfb_pid" ]] || echo "with-xvfb: Xvfb did not start; running without an X server" >&2
    fi
fi

"$@"
exit $?
