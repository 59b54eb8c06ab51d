#!/usr/bin/env bash
# The idle cost (bench/desktop/idle_cpu.sh) side by side: without any sound server, then with a JACK dummy server
# (scripts/with-jack.sh; the chain runs on its silent capture ports), each on an X server and window manager of its
# own (Xvfb, openbox). Use a Release build without sanitizers.
#
#   bench/desktop/idle_side_by_side.sh PROGRAM [SECONDS]
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
program="$1"; seconds="${2:-30}"

desktop() { # the idle measurement under openbox on the X server of with-xvfb.sh
    openbox >/dev/null 2>&1 &
    local wm=$!
    sleep 1 # the window manager's atoms exist before the program asks for them
    bash "$here/idle_cpu.sh" "$program" "$seconds"
    kill "$wm"
}
export -f desktop
export here program seconds

echo "without a sound server:"
JACK_DEFAULT_SERVER="vlp-idle-none-$$" "$root/scripts/with-xvfb.sh" bash -c desktop
echo "with a JACK dummy server:"
JACK_DEFAULT_SERVER="vlp-idle-$$" "$root/scripts/with-jack.sh" "$root/scripts/with-xvfb.sh" bash -c desktop
