#!/usr/bin/env bash
# The program's CPU with the voice flowing: a private sound server (PipeWire with its pulse server, or PulseAudio)
# whose test microphone "Test Mic" plays German speech over noise in a loop, the cable made as the README makes it,
# and the program started on it (the chain runs on every block, the cable and the meters move). Measured as
# bench/desktop/idle_cpu.sh measures: window shown (pointer elsewhere and resting on it), minimised, and started with
# "--minimized" (no window, the tray icon only), each under openbox on an X server of its own. The log names the
# route the program took (device type). Where EasyEffects is installed it runs beside, on the same microphone with
# an RNNoise input chain, and its CPU over the same time is printed. Use a Release build without sanitizers.
#
#   bench/desktop/voice_cpu.sh PROGRAM [SECONDS] [pipewire|pulseaudio]
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
program="$1"; seconds="${2:-30}"; server="${3:-pipewire}"

base="$(mktemp -d)"; runtime="$base/runtime"; home="$base/home"; mkdir -p "$runtime" "$home"; chmod 700 "$runtime"
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$base"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$runtime" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.state"
export JACK_DEFAULT_SERVER="vlp-voice-none-$$" # a JACK server running elsewhere would take the voice's route
waitFor() { for _ in $(seq 200); do [[ -e "$1" ]] && return 0; sleep 0.05; done; echo "voice_cpu: $2 did not start" >&2; exit 1; }

if [[ "$server" == pipewire ]]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
    dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >/dev/null 2>&1 & pids+=($!)
    waitFor "$runtime/bus" dbus-daemon
    pipewire >/dev/null 2>&1 & pids+=($!)
    waitFor "$runtime/pipewire-0" pipewire
    wireplumber >/dev/null 2>&1 & pids+=($!)
    pipewire-pulse >/dev/null 2>&1 & pids+=($!)
else
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        -L "module-native-protocol-unix auth-anonymous=1" -L module-null-sink >/dev/null 2>&1 & pids+=($!)
fi
waitFor "$runtime/pulse/native" "the pulse server"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done

# The microphone: a sink that the speech plays into, remapped as a source (the device type hides monitors).
pactl load-module module-null-sink sink_name=vlp_feed rate=48000 \
    "sink_properties='device.description=\"Test Feed\"'" >/dev/null
pactl load-module module-remap-source master=vlp_feed.monitor source_name=vlp_test_mic rate=48000 \
    "source_properties='device.description=\"Test Mic\"'" >/dev/null
pactl set-default-source vlp_test_mic
# The cable, as the README makes it.
pactl load-module module-null-sink sink_name=vellora_cable rate=48000 channels=1 channel_map=mono \
    "sink_properties='device.description=\"CABLE Input\"'" >/dev/null
pactl load-module module-remap-source master=vellora_cable.monitor source_name=vellora_cable_output rate=48000 \
    channels=1 channel_map=mono "source_properties='device.description=\"CABLE Output\"'" >/dev/null

# Speech over brown noise at -40 dBFS, played in a loop.
espeak-ng -v de -s 150 -w "$base/voice.wav" \
    "Guten Morgen. Heute sprechen wir über die neue Aufnahme und darüber, wie die Stimme klingt." 2>/dev/null
sox "$base/voice.wav" -r 48000 -c 1 "$base/voice48.wav" pad 0 1
sox -n -r 48000 -c 1 "$base/noise.wav" synth "$(soxi -D "$base/voice48.wav")" brownnoise vol 0.01
sox -m "$base/voice48.wav" "$base/noise.wav" "$base/take.wav"
( while :; do paplay --device=vlp_feed "$base/take.wav" || sleep 1; done ) >/dev/null 2>&1 & pids+=($!)

desktop() { # one measurement of the program under openbox (and trayer, where installed) on with-xvfb.sh's server
    openbox >/dev/null 2>&1 &
    local wm=$! tray=""
    if command -v trayer >/dev/null; then # a notification area: "--minimized" then leaves the tray icon only
        trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
        tray=$!
    fi
    sleep 1
    VLP_RUNTIME_DIR="$runtime" bash "$here/idle_cpu.sh" "$program" "$seconds"
    kill "$wm" $tray
}
export -f desktop
export here program seconds runtime

easyEffects() { # EasyEffects with an RNNoise input chain on the same microphone, measured over the same time
    command -v easyeffects >/dev/null || return 0
    [[ "$server" == pipewire ]] || { echo "EasyEffects: runs on PipeWire only"; return 0; }
    mkdir -p "$XDG_CONFIG_HOME/easyeffects/input"
    cat > "$XDG_CONFIG_HOME/easyeffects/input/vlp-rnnoise.json" <<'JSON'
{ "input": { "blocklist": [], "plugins_order": ["rnnoise#0"], "rnnoise#0": { "bypass": false, "input-gain": 0.0,
  "output-gain": 0.0, "model-path": "", "enable-vad": false, "vad-thres": 50.0, "wet": 0.0, "release": 20.0 } } }
JSON
    easyeffects --gapplication-service -l vlp-rnnoise >/dev/null 2>&1 &
    local ee=$!
    sleep 5
    local ticks before after
    ticks=$(getconf CLK_TCK)
    before=$(sed 's/.*) //' "/proc/$ee/stat" | awk '{print $12 + $13}')
    sleep "$seconds"
    after=$(sed 's/.*) //' "/proc/$ee/stat" | awk '{print $12 + $13}')
    awk -v t="$((after - before))" -v s="$seconds" -v hz="$ticks" \
        'BEGIN { printf "EasyEffects (RNNoise input chain), running beside: %.2f %%\n", 100 * t / hz / s }'
    kill "$ee"
}

echo "voice flowing through $server ($(pactl info | sed -n 's/^Server Name: //p')):"
# EasyEffects is a GTK program: it needs an X server of its own (with-xvfb.sh's), and stays off the program's.
export -f easyEffects
export server
"$root/scripts/with-xvfb.sh" bash -c easyEffects &
ee=$!
# The program reads its folders from HOME (idle_cpu.sh gives it a fresh one), not from the servers' settings.
unset XDG_CONFIG_HOME XDG_STATE_HOME
"$root/scripts/with-xvfb.sh" bash -c desktop
VLP_ARGS=--minimized "$root/scripts/with-xvfb.sh" bash -c desktop
wait "$ee"
