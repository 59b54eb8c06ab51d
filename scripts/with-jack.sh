#!/usr/bin/env bash
# Runs a command with a JACK server available. When no server answers, starts jackd with its
# dummy backend (no sound card needed) for the duration of the command and stops it afterwards;
# a server that was already running is left alone. The command's exit status is returned.
#
#   scripts/with-jack.sh ctest --output-on-failure
set -uo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi

server_answers() {
    timeout 5 jack_lsp >/dev/null 2>&1
}

jack_pid=""
log="$(mktemp "${TMPDIR:-/tmp}/with-jack.XXXXXX.log")"

stop_jack() {
    if [[ -n "$jack_pid" ]]; then
        kill "$jack_pid" 2>/dev/null || true
        wait "$jack_pid" 2>/dev/null || true
        jack_pid=""
    fi
    rm -f "$log"
}
trap stop_jack EXIT
trap 'exit 130' INT TERM

if ! server_answers; then
    if ! command -v jackd >/dev/null 2>&1; then
        echo "with-jack: jackd is not installed (package jackd2); running without JACK" >&2
    else
        # No audio-device reservation over D-Bus: the dummy backend owns no device. Synchronous mode (-S)
        # lets each cycle finish the whole graph: without real-time scheduling the dummy backend's timer
        # wakes late now and then, and in asynchronous mode such a late cycle drops the clients' audio.
        JACK_NO_AUDIO_RESERVATION=1 jackd -S --no-realtime -d dummy -r 48000 -p 256 >"$log" 2>&1 &
        jack_pid=$!
        for _ in $(seq 100); do
            server_answers && break
            if ! kill -0 "$jack_pid" 2>/dev/null; then
                echo "with-jack: jackd did not start:" >&2
                cat "$log" >&2
                jack_pid=""
                break
            fi
            sleep 0.1
        done
    fi
fi

"$@"
status=$?
exit "$status"
