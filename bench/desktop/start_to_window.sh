#!/usr/bin/env bash
# Starts the program as a user does (a fresh home and runtime folder) on the X server in $DISPLAY, waits until
# its main window is mapped, prints the milliseconds from the start to the mapped window, and ends the program.
# Whole-process timings of this script over several runs give the start-up figure.
#
#   bench/desktop/start_to_window.sh "build/bench/src/VelloraPro_artefacts/Release/Vellora Pro"
set -uo pipefail

program="$1"
home="$(mktemp -d)"; runtime="$(mktemp -d)"; chmod 700 "$runtime"
trap 'rm -rf "$home" "$runtime"' EXIT

start=$(date +%s%N)
HOME="$home" XDG_RUNTIME_DIR="$runtime" "$program" >/dev/null 2>&1 &
pid=$!

mapped() {
    local id
    id=$(xwininfo -root -tree 2>/dev/null | grep '"Vellora Pro": ("Vellora Pro"' | awk '{print $1}' | head -1)
    [[ -n "$id" ]] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable
}
for _ in $(seq 3000); do
    mapped && break
    sleep 0.005
done
end=$(date +%s%N)
echo "start to mapped window: $(( (end - start) / 1000000 )) ms"

kill -TERM "$pid"; wait "$pid"
