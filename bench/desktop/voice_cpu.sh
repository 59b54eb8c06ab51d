#!/usr/bin/env bash
# The CPU that the voice costs the whole system while it flows, the program against PipeWire's own filter-chain as
# the in-graph peer, taking turns. One private sound server (PipeWire with its pulse server and WirePlumber, or
# PulseAudio) whose test microphone "Test Mic" hears German speech over brown noise from one player that loops the
# clip for the whole run, the cable made as the README makes it, and one X server (Xvfb with openbox, and trayer
# where installed) for the whole run.
#
# A round measures, one stretch of SECONDS each:
#   - the program started with its window: shown with the pointer elsewhere, shown with the pointer resting on it,
#     then minimised; a recorder on "CABLE Output" (parecord, as a voice chat records);
#   - the program started with "--minimized" (no window, the tray icon only), the same recorder;
#   - on PipeWire the peer: PipeWire's filter-chain as a virtual source on the same microphone, running the SWH
#     LADSPA chain that bench/side_by_side.py runs through sox (high-pass, four hum notches, gate, compressor, three
#     bells, look-ahead limiter; Debian's swh-plugins), the same recorder on its source, the program not running.
# The three take turns: each round starts one further on (window, peer, tray; peer, tray, window; ...), so that
# every state has a peer measured in the same round, and each ratio is the state's system CPU over the peer's in
# that round. The system is the client (the program or the peer's process) with the sound server's processes
# (pipewire, pipewire-pulse, wireplumber; or pulseaudio) and, for the program, the X server (Xvfb), which draws
# what the window shows.
#
# Every stretch's recording is checked for the speech (bench/desktop/speech_check.py): every 2 s window must reach
# -45 dBFS RMS and rise and fall by 15 dB as syllables do, and the windows' envelopes must match the clip's (median
# correlation 0.6). A stretch without it is reported, its round's ratio left out, and the script exits 1 at the end;
# so it does when the feed's player ended.
#
# Beside the peer (which has no neural suppressor) our RNNoise suppressor's own cost, measured alone on the same
# feed (vlp_render rnnoise-suppressor, median of 3), and each ratio once more against the peer plus that cost: an
# estimate of an RNNoise-plus-SWH filter-chain, for which Debian 12 has no RNNoise plugin.
# Use a Release build without sanitizers.
#
#   bench/desktop/voice_cpu.sh PROGRAM [SECONDS] [pipewire|pulseaudio]
#
# VLP_ROUNDS (default 3) rounds per load. VLP_LOADS (default "0 1") runs the rounds idle (0) and then again with a
# busy thread on every core (1); the 1-minute load average is printed at each stretch's start and end.
# VLP_QUANTUM (default 1024, Debian's default quantum) holds PipeWire's graph at that many samples for the program
# and the peer alike, as pw-metadata's clock.force-quantum does; 0 lets the graph be (the feed's and the recorder's
# large requests then leave it at the server's largest). VLP_RENDER names vlp_render (default: bench/vlp_render in
# the program's build folder). VLP_KEEP names a folder that keeps every stretch's recording (raw 32-bit floats,
# 48000 Hz, mono) and the clip.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
program="$1"; seconds="${2:-20}"; server="${3:-pipewire}"
rounds="${VLP_ROUNDS:-3}"; quantum="${VLP_QUANTUM:-1024}"
render="${VLP_RENDER:-}"
if [[ -z "$render" ]]; then # bench/vlp_render in the build folder that holds the program
    for dir in "$(dirname "$program")"{,/..,/../..,/../../..}; do
        [[ -x "$dir/bench/vlp_render" ]] && { render="$dir/bench/vlp_render"; break; }
    done
fi
ladspa=/usr/lib/ladspa
[[ -x "$program" ]] || { echo "voice_cpu: no program at $program" >&2; exit 2; }
if [[ "$server" == pipewire && ! -e "$ladspa/gate_1410.so" ]]; then # the peer's plugins
    if ((EUID == 0)); then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq swh-plugins >/dev/null
    else
        echo "voice_cpu: the peer needs Debian's swh-plugins (apt-get install swh-plugins)" >&2; exit 2
    fi
fi

base="$(mktemp -d)"; runtime="$base/runtime"; mkdir -p "$runtime"; chmod 700 "$runtime"
pids=() busy=() client="" recorderPid=""
loadOn() { for _ in $(seq "$(nproc)"); do ( while :; do :; done ) & busy+=($!); done; }
loadOff() { ((${#busy[@]})) || return 0; kill "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null; busy=(); }
stopClient() { # the program or the peer, and the recorder on its output
    [[ -n "$recorderPid" ]] && { kill "$recorderPid" 2>/dev/null; wait "$recorderPid" 2>/dev/null; recorderPid=""; }
    [[ -n "$client" ]] && { kill -TERM "$client" 2>/dev/null; wait "$client" 2>/dev/null; client=""; }
}
cleanup() {
    loadOff
    stopClient
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$base"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export XDG_RUNTIME_DIR="$runtime" HOME="$base/home" XDG_CONFIG_HOME="$base/home/.config" XDG_STATE_HOME="$base/home/.state"
export JACK_DEFAULT_SERVER="vlp-voice-none-$$" # a JACK server running elsewhere would take the voice's route
waitFor() { for _ in $(seq 200); do [[ -e "$1" ]] && return 0; sleep 0.05; done; echo "voice_cpu: $2 did not start" >&2; exit 1; }

# The sound server: NAME:PID of its processes, counted in every stretch.
serverProcs=""
if [[ "$server" == pipewire ]]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
    dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >/dev/null 2>&1 & pids+=($!)
    waitFor "$runtime/bus" dbus-daemon
    pipewire >/dev/null 2>&1 & pids+=($!); serverProcs+="pipewire:$! "
    waitFor "$runtime/pipewire-0" pipewire
    wireplumber >/dev/null 2>&1 & pids+=($!); serverProcs+="wireplumber:$! "
    pipewire-pulse >/dev/null 2>&1 & pids+=($!); serverProcs+="pipewire-pulse:$! "
else
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        -L "module-native-protocol-unix auth-anonymous=1" -L module-null-sink >/dev/null 2>&1 & pids+=($!)
    serverProcs+="pulseaudio:$! "
fi
waitFor "$runtime/pulse/native" "the pulse server"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
if [[ "$server" == pipewire ]] && ((quantum > 0)); then
    for _ in $(seq 100); do pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null 2>&1 && break; sleep 0.1; done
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

# Speech over brown noise at -40 dBFS, looped by one player for the whole run: one stream, no new client per pass.
espeak-ng -v de -s 150 -w "$base/voice.wav" \
    "Guten Morgen. Heute sprechen wir über die neue Aufnahme und darüber, wie die Stimme klingt." 2>/dev/null
sox "$base/voice.wav" -r 48000 -c 1 "$base/voice48.wav" pad 0 1
sox -n -r 48000 -c 1 "$base/noise.wav" synth "$(soxi -D "$base/voice48.wav")" brownnoise vol 0.01
sox -m "$base/voice48.wav" "$base/noise.wav" "$base/take.wav"
sox "$base/take.wav" -t f32 "$base/clip.f32" # the speech check's reference: one pass of the loop
sox "$base/take.wav" -t raw -e floating-point -b 32 -r 48000 -c 1 - repeat - 2>/dev/null \
    | pacat --playback --device=vlp_feed --raw --format=float32le --rate=48000 --channels=1 >/dev/null 2>&1 &
player=$!; pids+=("$player")

# The X server for the whole run, its number chosen by Xvfb itself, with a window manager and a notification area.
Xvfb -displayfd 9 -screen 0 2800x1900x24 -nolisten tcp 9>"$base/display" >/dev/null 2>&1 &
xserver=$!; pids+=("$xserver")
for _ in $(seq 100); do grep -q '^[0-9][0-9]*$' "$base/display" 2>/dev/null && break; sleep 0.1; done
grep -q '^[0-9][0-9]*$' "$base/display" 2>/dev/null || { echo "voice_cpu: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$base/display")"; export DISPLAY
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 & pids+=($!)
if command -v trayer >/dev/null; then # "--minimized" then leaves the tray icon only
    trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 & pids+=($!)
fi
sleep 1

ticks=$(getconf CLK_TCK)
# utime + stime (fields 14 and 15 of /proc/PID/stat, counted after the last ")": "(Vellora Pro)" holds a blank).
cpu() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}'; }
threads() { # tid and nanoseconds on a CPU, one line per thread of the client (schedstat: exact, where ticks are coarse)
    local task
    for task in /proc/"$client"/task/*; do echo "${task##*/} $(awk '{print $1}' "$task/schedstat" 2>/dev/null || echo 0)"; done
}
snapshot() { # NAME:TICKS of the client, the sound server's processes and the X server
    local entry
    echo -n "client:$(cpu "$client") xvfb:$(cpu "$xserver") "
    for entry in $serverProcs; do echo -n "${entry%%:*}:$(cpu "${entry##*:}") "; done
}
loadNow() { cut -d' ' -f1 /proc/loadavg; }

results="$base/results.tsv" # load round state client server xvfb system speech load0 load1 message voice
failures=0
stretch() { # LOADFLAG ROUND STATE RECORDING: one measured stretch of the running client
    local before after t0 t1 bytes0 bytes1 load0 load1 split check verdict
    if ! kill -0 "$player" 2>/dev/null; then echo "voice_cpu: the feed's player ended" >&2; failures=$((failures + 1)); fi
    load0=$(loadNow); bytes0=$(stat -c %s "$4" 2>/dev/null || echo 0)
    before=$(snapshot); t0=$(threads)
    sleep "$seconds"
    after=$(snapshot); t1=$(threads)
    bytes1=$(stat -c %s "$4" 2>/dev/null || echo 0); load1=$(loadNow)
    bytes0=$((bytes0 / 4 * 4)); bytes1=$((bytes1 / 4 * 4))
    tail -c +$((bytes0 + 1)) "$4" 2>/dev/null | head -c $((bytes1 - bytes0)) > "$base/stretch.f32"
    check=$(python3 "$here/speech_check.py" "$base/clip.f32" "$base/stretch.f32"); verdict=$?
    if [[ -n "${VLP_KEEP:-}" ]]; then # the recording, named by load, round and state
        mkdir -p "$VLP_KEEP"; cp "$base/stretch.f32" "$VLP_KEEP/load$1-round$2-${3//[ ,]/_}.f32"; cp "$base/clip.f32" "$VLP_KEEP/clip.f32"
    fi
    ((verdict)) && failures=$((failures + 1))
    split=$(join <(sort <<<"$t0") <(sort <<<"$t1") | awk -v main="$client" -v s="$seconds" '
        { d = $3 - $2; if ($1 == main) m = d; else if (d > top) top = d }
        END { printf "%.2f %.2f", m / s / 1e7, top / s / 1e7 }')
    join -t: <(tr ' ' '\n' <<<"$before" | grep . | sort) <(tr ' ' '\n' <<<"$after" | grep . | sort) \
        | awk -F: -v s="$seconds" -v hz="$ticks" -v state="$3" -v round="$2" -v load="$1" -v ok=$((!verdict)) \
              -v l0="$load0" -v l1="$load1" -v threads="$split" -v out="$results" -v check="$(tail -1 <<<"$check")" '
            { p[$1] = 100 * ($3 - $2) / hz / s; if ($1 != "client" && $1 != "xvfb") srv += p[$1] }
            END {
                x = (state == "peer") ? 0 : p["xvfb"]
                sys = p["client"] + srv + x
                split(threads, t, " ")
                printf "%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%d\t%s\t%s\t%s\t%s\n", load, round, state, p["client"], srv, x, sys, ok, l0, l1, t[1], t[2] >> out
                if (state == "peer")
                    printf "    %-34s filter-chain %.2f %%, sound server %.2f %%: system %.2f %% (load %s-%s)\n", "the peer:", p["client"], srv, sys, l0, l1
                else
                    printf "    %-34s program %.2f %% (message thread %.2f %%, busiest other %.2f %%), sound server %.2f %%, Xvfb %.2f %%: system %.2f %% (load %s-%s)\n", state ":", p["client"], t[1], t[2], srv, x, sys, l0, l1
                printf "      %s\n", check
            }'
    ((verdict)) && sed '$d; s/^/      /' <<<"$check" | head -5
}

startRecorder() { # SOURCE FILE: records the source as a voice chat does, as floats
    parecord --device="$1" --raw --format=float32le --channels=1 --rate=48000 "$2" >/dev/null 2>&1 &
    recorderPid=$!
}
startProgram() { # [OPTIONS]: the program with a fresh home, on the sound server and the X server
    mkdir -p "$base/home"; local home; home="$(mktemp -d -p "$base/home")"
    # shellcheck disable=SC2086 # the options are words
    ( unset XDG_CONFIG_HOME XDG_STATE_HOME; HOME="$home" exec "$program" ${1:-} ) >/dev/null 2>&1 &
    client=$!
    programHome="$home"
    startRecorder vellora_cable_output "$base/cable.f32"
}
route() { grep -a "geöffnet" "$programHome/.config/Vellora Pro/vellora.log" 2>/dev/null | sed 's/^/      log: /'; }

windowBlock() { # LOADFLAG ROUND: shown, pointer elsewhere; shown, pointer on it; minimised
    startProgram
    sleep 5 # start-up done, devices open
    local window="" x y w h
    for _ in $(seq 100); do
        window=$(xwininfo -root -tree | grep '"Vellora Pro": ("Vellora Pro"' | awk '{print $1}' | head -1)
        [[ -n "$window" ]] && break; sleep 0.1
    done
    [[ -n "$window" ]] || { echo "voice_cpu: the program showed no window" >&2; exit 1; }
    xdotool mousemove 0 0 # the user works elsewhere: no tooltips to watch for
    sleep 5               # the pages' refresh settles to its idle pace (the mouse leaving the window woke it)
    stretch "$1" "$2" "shown, pointer elsewhere" "$base/cable.f32"
    read -r x y w h < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                                                    /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
    xdotool mousemove "$((x + w / 2))" "$((y + h / 2))"; sleep 5
    stretch "$1" "$2" "shown, pointer on it" "$base/cable.f32"
    xdotool mousemove 0 0; sleep 2
    xdotool windowminimize "$window"; sleep 5
    stretch "$1" "$2" "minimised" "$base/cable.f32"
    [[ "$2" == 1 ]] && route
    stopClient
}
trayBlock() { # LOADFLAG ROUND: started with "--minimized", the tray icon only
    startProgram --minimized
    sleep 10
    stretch "$1" "$2" "tray icon only" "$base/cable.f32"
    stopClient
}

# The peer: the SWH chain of bench/side_by_side.py as a filter-chain virtual source on the same microphone.
plugin() { # NAME FILE LABEL CONTROLS
    echo "{ type = ladspa name = $1 plugin = \"$ladspa/$2.so\" label = $3 control = { $4 } }"
}
latency=""; ((quantum > 0)) && latency="node.latency = \"$quantum/48000\""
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
    echo "    capture.props = { node.name = vlp_peer_capture target.object = vlp_test_mic node.passive = true $latency }"
    echo "    playback.props = { node.name = vlp_peer_source media.class = Audio/Source"
    echo "                       node.description = \"SWH LADSPA chain\" $latency }"
    echo '  } }'
    echo ']'
} > "$base/peer.conf"

peerBlock() { # LOADFLAG ROUND: the filter-chain peer alone in the graph, the recorder on its source
    pipewire -c "$base/peer.conf" > "$base/peer.log" 2>&1 & client=$!
    for _ in $(seq 100); do pactl list short sources | grep -q vlp_peer_source && break; sleep 0.1; done
    startRecorder vlp_peer_source "$base/peer.f32"
    sleep 5
    stretch "$1" "$2" "peer" "$base/peer.f32"
    stopClient
    grep -i "error\|fail" "$base/peer.log" | head -3 | sed 's/^/      peer log: /'
}

suppressorCost() { # our RNNoise suppressor alone on the feed, as % of a core: one process, median of 3
    [[ -x "$render" ]] || return 0
    local repeats
    repeats=$(awk -v s="$seconds" -v t="$(soxi -D "$base/take.wav")" 'BEGIN { print int(s / t) + 1 }')
    sox "$base/take.wav" -t f32 -r 48000 -c 1 "$base/feed.f32" repeat "$repeats" trim 0 "$seconds"
    for _ in 1 2 3; do
        { /usr/bin/time -f "%U %S" "$render" rnnoise-suppressor "$base/feed.f32" "$base/denoised.f32" >/dev/null; } 2>&1 \
            | tail -1 | awk '{ print $1 + $2 }'
    done | sort -g | sed -n 2p | awk -v s="$seconds" '{ printf "%.3f", 100 * $1 / s }'
}

blocks=(window tray); [[ "$server" == pipewire ]] && blocks=(window peer tray)
echo "voice flowing through $server ($(pactl info | sed -n 's/^Server Name: //p')), quantum $( ((quantum > 0)) && echo "held at $quantum" || echo "let be"), ${seconds} s per stretch, $rounds rounds per load, X server $DISPLAY"
: > "$base/suppressor"
for load in ${VLP_LOADS:-0 1}; do
    if ((load)); then
        loadOn; echo "under load: a busy thread on each of $(nproc) cores"
    else
        echo "idle (the machine's 1-minute load $(loadNow))"
    fi
    for ((round = 1; round <= rounds; ++round)); do
        order=()
        for ((i = 0; i < ${#blocks[@]}; ++i)); do order+=("${blocks[(round - 1 + i) % ${#blocks[@]}]}"); done
        echo "  round $round: ${order[*]}"
        for block in "${order[@]}"; do "${block}Block" "$load" "$round"; done
    done
    if [[ "$server" == pipewire ]]; then
        cost=$(suppressorCost)
        if [[ -n "$cost" ]]; then
            echo "$load $cost" >> "$base/suppressor"
            echo "  our RNNoise suppressor alone (vlp_render rnnoise-suppressor, the same feed, ${seconds} s, median of 3): $cost % of a core"
        else
            echo "  our RNNoise suppressor alone: vlp_render not found${render:+ at $render} (VLP_RENDER names it)"
        fi
    fi
    loadOff
done

# Per load and state: the system's CPU and its ratio to the peer's in the same round, round by round.
python3 - "$results" "$base/suppressor" <<'PY'
import sys, statistics
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
suppressor = dict(line.split() for line in open(sys.argv[2]))
states = ["shown, pointer elsewhere", "shown, pointer on it", "minimised", "tray icon only"]
def span(values, fmt):
    return fmt % statistics.median(values) + " (" + fmt % min(values) + "-" + fmt % max(values) + ")" if values else "-"
for load in dict.fromkeys(r[0] for r in rows):
    mine = [r for r in rows if r[0] == load]
    peer = {r[1]: r for r in mine if r[2] == "peer"}
    extra = float(suppressor.get(load, 0))
    print(f"\n{'under load' if load == '1' else 'idle'}: the system's CPU in % of a core per round, and its ratio to the peer's in the same round")
    for state in states + ["peer"]:
        runs = [r for r in mine if r[2] == state]
        if not runs:
            continue
        cells, ratios, estimates = [], [], []
        for r in runs:
            cell = f"{float(r[6]):.2f} %"
            if state != "peer" and r[1] in peer:
                ratio = float(r[6]) / float(peer[r[1]][6])
                cell += f" {ratio:.2f}x"
                if r[7] == "1" and peer[r[1]][7] == "1":
                    ratios.append(ratio)
                    if extra:
                        estimates.append(float(r[6]) / (float(peer[r[1]][6]) + extra))
                else:
                    cell += " (no speech: not counted)"
            elif r[7] != "1":
                cell += " (no speech)"
            cells.append(cell + f" [load {r[8]}-{r[9]}]")
        line = f"  {state + ':':27} " + ", ".join(cells)
        if ratios:
            line += f"; ratio {span(ratios, '%.2fx')}"
        if estimates:
            line += f"; against the peer plus our RNNoise alone {span(estimates, '%.2fx')}"
        print(line)
PY
if ((failures)); then
    echo "voice_cpu: $failures stretch(es) without speech on the recording, or the feed ended" >&2
    exit 1
fi
