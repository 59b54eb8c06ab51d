#!/usr/bin/env bash
# The program's CPU with the voice flowing, and the sound server's beside it: a private sound server (PipeWire with
# its pulse server and WirePlumber, or PulseAudio) whose test microphone "Test Mic" plays German speech over brown
# noise in a loop, the cable made as the README makes it, a recorder on "CABLE Output" (parecord, as a voice chat
# records), and the program started on it (the chain runs on every block, the cable and the meters move). Measured
# as bench/desktop/idle_cpu.sh measures: window shown (pointer elsewhere and resting on it), minimised, and started
# with "--minimized" (no window, the tray icon only), each under openbox on an X server of its own; after each
# figure the sound server's processes over the same time. The log names the route the program took (device type).
#
# Then, in the same run, on PipeWire, the in-graph peer: PipeWire's own filter-chain as a virtual source on the same
# microphone, running the SWH LADSPA chain that bench/side_by_side.py runs through sox (high-pass, four hum notches,
# gate, compressor, three bells, look-ahead limiter; Debian's swh-plugins), at the quantum the program's graph ran
# at, with the same recorder on its source, over the same time: its own process and the sound server beside it.
# Beside it our RNNoise suppressor's own cost, measured alone (vlp_render rnnoise-suppressor on the same feed):
# the peer has no neural suppressor, the program's chain runs one. Both recordings are checked for sound (RMS).
# Use a Release build without sanitizers.
#
#   bench/desktop/voice_cpu.sh PROGRAM [SECONDS] [pipewire|pulseaudio]
#
# On PipeWire the graph runs at the least quantum its nodes ask for (the program asks for none; the feed and the
# recorder, as pulse clients, ask for large ones): VLP_QUANTUM holds the graph at that many samples for the program
# and the peer alike, as pw-metadata's clock.force-quantum holds it (1024 is Debian's default quantum).
# VLP_RENDER names vlp_render (default: bench/vlp_render in the program's build folder).
# VLP_LOADS (default "0 1") runs every figure idle (0) and then again with a busy thread on every core (1), in the one
# run on the same servers; the 1-minute load average is printed beside each figure.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
program="$1"; seconds="${2:-30}"; server="${3:-pipewire}"
render="${VLP_RENDER:-}"
if [[ -z "$render" ]]; then # bench/vlp_render in the build folder that holds the program
    for dir in "$(dirname "$program")"{,/..,/../..,/../../..}; do
        [[ -x "$dir/bench/vlp_render" ]] && { render="$dir/bench/vlp_render"; break; }
    done
fi
ladspa=/usr/lib/ladspa

base="$(mktemp -d)"; runtime="$base/runtime"; home="$base/home"; mkdir -p "$runtime" "$home"; chmod 700 "$runtime"
pids=() busy=()
loadOn() { for _ in $(seq "$(nproc)"); do ( while :; do :; done ) & busy+=($!); done; }
loadOff() { ((${#busy[@]})) || return 0; kill "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null; busy=(); }
cleanup() {
    loadOff
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$base"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$runtime" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.state"
export JACK_DEFAULT_SERVER="vlp-voice-none-$$" # a JACK server running elsewhere would take the voice's route
waitFor() { for _ in $(seq 200); do [[ -e "$1" ]] && return 0; sleep 0.05; done; echo "voice_cpu: $2 did not start" >&2; exit 1; }

beside=""
if [[ "$server" == pipewire ]]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
    dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >/dev/null 2>&1 & pids+=($!)
    waitFor "$runtime/bus" dbus-daemon
    pipewire >/dev/null 2>&1 & pids+=($!); beside+="pipewire:$! "
    waitFor "$runtime/pipewire-0" pipewire
    wireplumber >/dev/null 2>&1 & pids+=($!); beside+="wireplumber:$! "
    pipewire-pulse >/dev/null 2>&1 & pids+=($!); beside+="pipewire-pulse:$! "
else
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        -L "module-native-protocol-unix auth-anonymous=1" -L module-null-sink >/dev/null 2>&1 & pids+=($!)
    beside+="pulseaudio:$! "
fi
waitFor "$runtime/pulse/native" "the pulse server"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
if [[ "$server" == pipewire && -n "${VLP_QUANTUM:-}" ]]; then
    for _ in $(seq 100); do pw-metadata -n settings 0 clock.force-quantum "$VLP_QUANTUM" >/dev/null 2>&1 && break; sleep 0.1; done
fi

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

recorder() { # SOURCE FILE: records the source as a voice chat does, as floats, until killed
    parecord --device="$1" --raw --format=float32le --channels=1 --rate=48000 "$2" >/dev/null 2>&1
}
loudness() { # FILE: RMS of a float recording in dBFS ("silent" for digital silence)
    sox -t f32 -r 48000 -c 1 "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ {
        if ($3 > 0) printf "%.1f dBFS", 20 * log($3) / log(10); else print "silent" }'
}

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
export VLP_BESIDE="$beside"

echo "voice flowing through $server ($(pactl info | sed -n 's/^Server Name: //p')), ${seconds} s per figure:"
programFigures() { # the program shown, minimised and in the tray, the sound server beside each
    recorder vellora_cable_output "$base/cable.f32" & rec=$!
    # The quantum the graph runs at while the program plays: the smallest latency a node asks for.
    if [[ "$server" == pipewire ]]; then
        ( sleep 8; pw-dump > "$base/graph.json" 2>/dev/null ) & pids+=($!)
    fi
    # The program reads its folders from HOME (idle_cpu.sh gives it a fresh one), not from the servers' settings.
    ( unset XDG_CONFIG_HOME XDG_STATE_HOME
      "$root/scripts/with-xvfb.sh" bash -c desktop
      VLP_ARGS=--minimized "$root/scripts/with-xvfb.sh" bash -c desktop )
    kill "$rec"; wait "$rec" 2>/dev/null
    echo "  the recording of \"CABLE Output\": $(loudness "$base/cable.f32")"
}

graphQuantum() { # the quantum of the graph that the program ran in (the peer runs at the same)
    quantum=$(python3 - "$base/graph.json" <<'PY'
import json, sys
try:
    graph = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    graph = []
asked = []
for item in graph:
    props = (item.get("info") or {}).get("props") or {}
    latency = str(props.get("node.latency", ""))
    if item.get("type", "").endswith(":Node") and "/" in latency:
        frames, rate = latency.split("/")
        asked.append(round(int(frames) * 48000 / int(rate)))
print(min(asked) if asked else 1024)
PY
    )
    setting() { pw-metadata -n settings 2>/dev/null | sed -n "s/.*key:'$1' value:'\([0-9]*\)'.*/\1/p" | head -1; }
    least=$(setting clock.min-quantum); most=$(setting clock.max-quantum) # the server holds the quantum within these
    (( quantum > ${most:-8192} )) && quantum=$most
    (( quantum < ${least:-16} )) && quantum=$least
    if [[ -n "${VLP_QUANTUM:-}" ]]; then
        quantum="$VLP_QUANTUM"
        echo "  the graph's quantum, held: $quantum"
    else
        echo "  the graph's quantum while the program played (the least a node asked for): $quantum"
    fi

    # The peer: the SWH chain of bench/side_by_side.py as a filter-chain virtual source on the same microphone.
    plugin() { # NAME FILE LABEL CONTROLS
        echo "{ type = ladspa name = $1 plugin = \"$ladspa/$2.so\" label = $3 control = { $4 } }"
    }
    {
        echo 'context.properties = { log.level = 0 }'
        echo 'context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }'
        echo 'context.modules = ['
        echo '  { name = libpipewire-module-rt args = { } flags = [ ifexists nofail ] }'
        echo '  { name = libpipewire-module-protocol-native } { name = libpipewire-module-client-node }'
        echo '  { name = libpipewire-module-adapter }'
        echo '  { name = libpipewire-module-filter-chain args = {'
        echo '    node.description = "SWH LADSPA chain" media.name = "SWH LADSPA chain"'
        echo '    filter.graph = { nodes = ['
        plugin hp highpass_iir_1890 highpass_iir '"Cutoff Frequency" = 80 "Stages(2 poles per stage)" = 2'
        for f in 50 100 150 200; do
            plugin "n$f" notch_iir_1894 notch_iir \
                "\"Center Frequency (Hz)\" = $f \"Bandwidth (Hz)\" = 5 \"Stages(2 poles per stage)\" = 2"
        done
        plugin gate gate_1410 gate '"LF key filter (Hz)" = 180 "HF key filter (Hz)" = 3800 "Threshold (dB)" = -45
            "Attack (ms)" = 1 "Hold (ms)" = 100 "Decay (ms)" = 100 "Range (dB)" = -60'
        plugin comp sc4m_1916 sc4m '"RMS/peak" = 0.5 "Attack time (ms)" = 5 "Release time (ms)" = 80
            "Threshold level (dB)" = -18 "Ratio (1:n)" = 3 "Knee radius (dB)" = 3 "Makeup gain (dB)" = 3'
        plugin b1 single_para_1203 singlePara '"Gain (dB)" = 2 "Frequency (Hz)" = 120 "Bandwidth (octaves)" = 1'
        plugin b2 single_para_1203 singlePara '"Gain (dB)" = -1.5 "Frequency (Hz)" = 1200 "Bandwidth (octaves)" = 1'
        plugin b3 single_para_1203 singlePara '"Gain (dB)" = 1.5 "Frequency (Hz)" = 3500 "Bandwidth (octaves)" = 1.5'
        plugin limit fast_lookahead_limiter_1913 fastLookaheadLimiter '"Input gain (dB)" = 0 "Limit (dB)" = -1.5
            "Release time (s)" = 0.05'
        echo '    ] links = ['
        previous=hp:Output
        for node in n50 n100 n150 n200 gate comp b1 b2 b3; do
            echo "      { output = \"$previous\" input = \"$node:Input\" }"
            previous="$node:Output"
        done
        echo "      { output = \"$previous\" input = \"limit:Input 1\" }"
        echo '    ] inputs = [ "hp:Input" ] outputs = [ "limit:Output 1" ] }'
        echo '    audio.channels = 1 audio.position = [ MONO ]'
        echo "    capture.props = { node.name = vlp_peer_capture target.object = vlp_test_mic node.passive = true"
        echo "                      node.latency = \"$quantum/48000\" }"
        echo "    playback.props = { node.name = vlp_peer_source media.class = Audio/Source"
        echo "                       node.description = \"SWH LADSPA chain\" node.latency = \"$quantum/48000\" }"
        echo '  } }'
        echo ']'
    } > "$base/peer.conf"
}

peerFigure() { # the filter-chain peer alone in the graph, the recorder on its source, the server beside it
    pipewire -c "$base/peer.conf" > "$base/peer.log" 2>&1 & peer=$!; pids+=($peer)
    for _ in $(seq 100); do pactl list short sources | grep -q vlp_peer_source && break; sleep 0.1; done
    recorder vlp_peer_source "$base/peer.f32" & rec=$!
    sleep 5
    ticks=$(getconf CLK_TCK)
    cpu() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}'; }
    all() { echo -n "peer:$(cpu "$peer") "; for entry in $beside; do echo -n "${entry%%:*}:$(cpu "${entry##*:}") "; done; }
    before=$(all); sleep "$seconds"; after=$(all)
    kill "$rec" "$peer"; wait "$rec" "$peer" 2>/dev/null
    join -t: <(tr ' ' '\n' <<<"$before" | grep . | sort) <(tr ' ' '\n' <<<"$after" | grep . | sort) \
        | awk -F: -v s="$seconds" -v hz="$ticks" -v q="$quantum" -v load="$(cut -d' ' -f1 /proc/loadavg)" '
            { p[$1] = 100 * ($3 - $2) / hz / s; if ($1 != "peer") { sum += p[$1]; text = text sprintf("%s%s %.2f %%", sep, $1, p[$1]); sep = ", " } }
            END { printf "PipeWire filter-chain, SWH LADSPA chain as a virtual source (quantum %d), recorder on it: %.2f %% (load %s)\n", q, p["peer"], load
                  printf "    beside it: %s; together %.2f %%\n", text, sum }'
    echo "  the recording of the peer's source: $(loudness "$base/peer.f32")"
    grep -i "error\|fail" "$base/peer.log" | head -3 | sed 's/^/  peer log: /'
}

suppressorFigure() { # our RNNoise suppressor alone on the same feed for the same length: one process, median of 3
    if [[ -x "$render" ]]; then
        repeats=$(awk -v s="$seconds" -v t="$(soxi -D "$base/take.wav")" 'BEGIN { print int(s / t) }')
        sox "$base/take.wav" -t f32 -r 48000 -c 1 "$base/feed.f32" repeat "$repeats" trim 0 "$seconds"
        for _ in 1 2 3; do
            { /usr/bin/time -f "%U %S" "$render" rnnoise-suppressor "$base/feed.f32" "$base/denoised.f32" >/dev/null; } 2>&1 \
                | tail -1 | awk '{ print $1 + $2 }'
        done | sort -g | sed -n 2p | awk -v bytes="$(stat -c %s "$base/feed.f32")" '{
            s = bytes / 4 / 48000
            printf "our RNNoise suppressor alone (vlp_render rnnoise-suppressor, the same feed, %.0f s, median of 3): %.2f %% of a core\n", s, 100 * $1 / s }'
    else
        echo "our RNNoise suppressor alone: $render not found (VLP_RENDER names it)"
    fi
}

for load in ${VLP_LOADS:-0 1}; do
    if ((load)); then
        loadOn; echo "under load: a busy thread on each of $(nproc) cores"
    else
        echo "idle (the machine's 1-minute load $(cut -d' ' -f1 /proc/loadavg))"
    fi
    programFigures
    if [[ "$server" == pipewire ]]; then
        [[ -s "$base/peer.conf" ]] || graphQuantum
        peerFigure
    else
        echo "the filter-chain peer runs on PipeWire only"
    fi
    suppressorFigure
    loadOff
done
