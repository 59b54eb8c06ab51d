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
        # Xvfb picks a free display number itself and writes it to a file: two runs started at once can never
        # settle on the same number (each would otherwise see the other's server answer and take it for its own).
        number_file=$(mktemp)
        Xvfb -displayfd 9 -screen 0 2800x1900x24 -nolisten tcp 9>"$number_file" >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 100); do
            [[ -s "$number_file" ]] && grep -q '^[0-9][0-9]*$' "$number_file" && break
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done
        if grep -q '^[0-9][0-9]*$' "$number_file" 2>/dev/null; then
            export DISPLAY=":$(head -n 1 "$number_file")"
            for _ in $(seq 100); do
                server_answers && break
                kill -0 "$xvfb_pid" 2>/dev/null || break
                sleep 0.1
            done
        fi
        rm -f "$number_file"
        if ! server_answers || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
            xvfb_pid=""
            unset DISPLAY
        fi
        [[ -n "$xvfb_pid" ]] || echo "with-xvfb: Xvfb did not start; running without an X server" >&2
    fi
fi

"$@"
exit $?
