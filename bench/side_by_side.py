#!/usr/bin/env python3
"""Side by side: one take rendered by Vellora Pro's voice chain and by the programs users know.

The take is German speech from espeak-ng with brown noise at -40 dBFS (made with sox). Every
render is a whole process pinned to one core; the programs take turns round after round
(interleaved). Every ratio is paired: ours over the peer's CPU time (user + system) in the same
round, printed as the median of the rounds with their lowest and highest; beside each row the
machine's load (1-minute load average, lowest to highest) while its renders ran. Printed, streamed
rows first:

  streamed             our renders read, process and write 256 samples at a time, from file to
                       file, as the peers stream: the chain's own cost
  chain / sox          every stage but the suppressor (the default voice with the hum notches and
                       the leveler on, the ten EQ bands lifting and cutting 2 / -1.5 dB) against a
                       sox chain with high-pass, four notches, gate and compressor, three shelves and
                       bells and a look-ahead limiter; against a sox chain of ten equaliser bands;
                       and against a chain of SWH LADSPA plugins run by sox
  silence / speech     the same chain on 5 s of speech and then digital silence, against the same
                       length of speech
  x real time          every stage with the RNNoise suppressor: audio seconds per CPU second
  RNNoise              the RNNoise suppressor alone as the live chain runs it (NoiseSuppressor: the
                       model with its voice gate and level, sample by sample), and RNNoise's model
                       alone frame by frame, audio seconds per CPU second; the bare model against a
                       native RNNoise program when --native-rnnoise names one
  spectral / afftdn    the spectral suppressor alone (NoiseSuppressor, sample by sample) against
                       ffmpeg's afftdn, with the noise each removes in the pauses between words
                       beside it: afftdn's defaults remove far less of this noise, so the pair
                       compares CPU time, not equal work
  whole take           the chain rows once more as whole-take renders (the take and its result in
                       memory; DspChain::renderOffline asks the kernel for huge pages for the result
                       itself, and the page faults of a whole take weigh in)
  mp3 / lame           the MP3 export against the lame command line (192 kbit/s CBR mono)
  render memory        the render's peak resident memory beyond the process at rest, in
                       multiples of the take's size as floats (input and result make 2; streamed
                       renders hold a block)

Usage (after building the benchmarks, see the README):
  python3 bench/side_by_side.py [--seconds 120] [--rounds 5] [--render build/bench/bench/vlp_render]
                                [--baseline OTHER/vlp_render] [--hugepages]
                                [--native-rnnoise PROGRAM]

With --baseline, a second build of vlp_render (an older commit, say) takes its turns in the same
rounds with the modes it has, and its rows are printed after the first one's.

Every process runs in the same environment (GLIBC_TUNABLES removed). --hugepages adds our renders
once more with glibc's malloc on transparent huge pages, as rows of their own: only our renders hold
whole takes in memory, so only they gain from it, and the neutral rows stay the ones to quote.

--native-rnnoise names a program that denoises raw 16-bit mono 48 kHz PCM as RNNoise's own example
does (PROGRAM IN.pcm OUT.pcm); it then takes its turns beside our RNNoise model alone.

Missing Debian packages (sox, ffmpeg, lame, espeak-ng, swh-plugins) are installed with apt-get
when the script runs as root, otherwise it names them and stops.
"""

import argparse
import array
import math
import operator
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RATE = 48000

TEXT = (
    "Guten Morgen, hier spricht die Sprachverarbeitung. Heute testen wir das Mikrofon mit einem "
    "ruhigen Satz und danach mit einer etwas lauteren Stimme. Die Aufnahme soll klar klingen, "
    "ohne Rauschen, ohne Brummen und ohne scharfe Zischlaute. Wer am Schreibtisch sitzt, hört "
    "oft den Lüfter des Rechners, die Tastatur oder das Fenster zur Straße. Zwölf Boxkämpfer "
    "jagen Viktor quer über den großen Sylter Deich."
)

PACKAGES = {"sox": "sox", "ffmpeg": "ffmpeg", "lame": "lame", "espeak-ng": "espeak-ng"}
SWH_DIR = "/usr/lib/ladspa"


def ensure_tools():
    missing = [pkg for tool, pkg in PACKAGES.items() if shutil.which(tool) is None]
    if not os.path.exists(os.path.join(SWH_DIR, "sc4m_1916.so")):
        missing.append("swh-plugins")
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("side_by_side: please install " + " ".join(missing) + " (apt-get install ...)")
    print("side_by_side: installing " + " ".join(missing), flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                   check=True, env=env, stdout=subprocess.DEVNULL)


def find_render(given):
    if given:
        return given
    for folder in ("build/bench", "build/release"):
        path = os.path.join(ROOT, folder, "bench", "vlp_render")
        if os.access(path, os.X_OK):
            return path
    sys.exit("side_by_side: vlp_render not found; build the benchmarks first (see the README)")


def quiet(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def rms_of(path):
    out = subprocess.run(["sox", "-t", "f32", "-r", str(RATE), "-c", "1", path, "-n", "stat"],
                         check=True, capture_output=True, text=True).stderr
    for line in out.splitlines():
        if line.startswith("RMS     amplitude"):
            return float(line.split(":")[1])
    raise RuntimeError("no RMS from sox stat")


def make_takes(folder, seconds):
    """speech.f32 (voice.f32 + brown noise at -40 dBFS), silence.f32 (5 s of it, then zeros), take.wav and
    speech.pcm (16-bit)."""
    raw = lambda name: ["-t", "f32", "-r", str(RATE), "-c", "1", os.path.join(folder, name)]

    # Sentences at a few speeds and pitches, repeated to the length.
    pieces = []
    for i, (speed, pitch) in enumerate([(150, 45), (165, 55), (140, 35), (175, 60)]):
        wav = os.path.join(folder, f"voice{i}.wav")
        quiet(["espeak-ng", "-v", "de", "-s", str(speed), "-p", str(pitch), "-w", wav, TEXT])
        quiet(["sox", wav] + raw(f"voice{i}.f32") + ["rate", "-v", str(RATE), "pad", "0", "0.6"])
        pieces.append(os.path.join(folder, f"voice{i}.f32"))
    piece_seconds = sum(os.path.getsize(p) / 4 / RATE for p in pieces)
    repeats = int(seconds / piece_seconds) + 1
    inputs = []
    for _ in range(repeats):
        for p in pieces:
            inputs += ["-t", "f32", "-r", str(RATE), "-c", "1", p]
    quiet(["sox"] + inputs + raw("voice.f32") + ["trim", "0", str(seconds), "norm", "-3"])

    quiet(["sox", "-n"] + raw("brown.f32") + ["synth", str(seconds), "brownnoise"])
    gain = 0.01 / rms_of(os.path.join(folder, "brown.f32"))  # -40 dBFS RMS
    quiet(["sox", "-m", "-v", "1"] + raw("voice.f32") + ["-v", str(gain)] + raw("brown.f32") + raw("speech.f32"))

    quiet(["sox"] + raw("speech.f32") + raw("head.f32") + ["trim", "0", "5"])
    quiet(["sox", "-n"] + raw("zeros.f32") + ["trim", "0", str(seconds - 5)])
    quiet(["sox"] + raw("head.f32") + raw("zeros.f32") + raw("silence.f32"))
    quiet(["sox"] + raw("speech.f32") + ["-b", "16", os.path.join(folder, "take.wav")])
    quiet(["sox"] + raw("speech.f32") + ["-t", "s16", os.path.join(folder, "speech.pcm")])


def sox_full_chain():
    """High-pass, four hum notches, gate and compressor, shelves and bells, look-ahead limiter."""
    return (["highpass", "80", "highpass", "80"]
            + [e for f in (50, 100, 150, 200) for e in ("bandreject", str(f), "20q")]
            + ["compand", "0.002,0.15", "6:-75,-110,-50,-50,-18,-18,0,-9", "4", "-90", "0.01"]
            + ["bass", "2", "120", "treble", "-1.5", "7000", "treble", "1", "12000",
               "equalizer", "300", "1q", "-1.5", "equalizer", "1200", "1q", "2",
               "equalizer", "3500", "1.5q", "1.5"]
            + ["compand", "0,0.05", "-1.5,-1.5,0,-1.5", "0", "-90", "0.0015"])


def sox_eq_chain():
    bands = (31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000)
    out = []
    for i, f in enumerate(bands):
        out += ["equalizer", str(f), "1q", "2" if i % 2 == 0 else "-1.5"]
    return out


def swh_chain():
    """The same work as SWH LADSPA plugins (run by sox)."""
    lad = lambda *a: ["ladspa"] + [str(x) for x in a]
    chain = lad("highpass_iir_1890", 80, 2)
    for f in (50, 100, 150, 200):
        chain += lad("notch_iir_1894", f, 5, 2)
    chain += lad("gate_1410", 180, 3800, -45, 1, 100, 100, -60, 0)
    chain += lad("sc4m_1916", 0.5, 5, 80, -18, 3, 3, 3, 0, 0)
    chain += lad("single_para_1203", 2, 120, 1) + lad("single_para_1203", -1.5, 1200, 1)
    chain += lad("single_para_1203", 1.5, 3500, 1.5)
    chain += ["remix", "1", "1"] + lad("fast_lookahead_limiter_1913", 0, -1.5, 0.05, 0, 0) + ["remix", "1"]
    return chain


def afftdn(source, target):
    return ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-f", "f32le", "-ar", str(RATE), "-ac", "1",
            "-i", source, "-af", "afftdn", "-threads", "1", "-f", "f32le", "-y", target]


FRAME = 480  # 10 ms


def frame_energies(path):
    samples = array.array("f")
    with open(path, "rb") as file:
        samples.frombytes(file.read())
    return [sum(map(operator.mul, samples[i:i + FRAME], samples[i:i + FRAME]))
            for i in range(0, len(samples) - FRAME + 1, FRAME)]


def pause_frames(voice_path, margin=25):
    """Frames where the clean voice is silent (below -70 dBFS) for `margin` frames (250 ms) on either side."""
    quiet_limit = FRAME * 10 ** (-70 / 10)
    silent = [e < quiet_limit for e in frame_energies(voice_path)]
    return [i for i in range(margin, len(silent) - margin) if all(silent[i - margin:i + margin + 1])]


def pause_energy(path, pauses):
    energies = frame_energies(path)
    return sum(energies[i] for i in pauses if i < len(energies))


def run_cpu(cmd, core, env=None):
    """Runs a whole process pinned to one core; returns (CPU seconds, peak resident KiB)."""
    proc = subprocess.Popen(["taskset", "-c", str(core)] + cmd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {err.strip()}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def paired(ours, theirs):
    """Per-round ratios ours / theirs: (median, lowest, highest)."""
    ratios = [a / b if b > 0 else float("nan") for a, b in zip(ours, theirs)]
    return statistics.median(ratios), min(ratios), max(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=120.0, help="length of the take (563 = 9 min 23 s)")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds; paired ratios per round")
    parser.add_argument("--core", type=int, default=1, help="the core every process is pinned to")
    parser.add_argument("--render", help="the vlp_render binary (default: build/bench or build/release)")
    parser.add_argument("--baseline", help="a second vlp_render whose turns and rows go after the first one's")
    parser.add_argument("--hugepages", action="store_true",
                        help="add our renders with glibc's malloc on huge pages as rows of their own")
    parser.add_argument("--native-rnnoise", help="a native RNNoise program: PROGRAM IN.pcm OUT.pcm (16-bit, 48 kHz)")
    parser.add_argument("--keep", help="make the takes in this folder and keep them")
    args = parser.parse_args()

    ensure_tools()
    render = find_render(args.render)
    folder = args.keep or tempfile.mkdtemp(prefix="vlp-side-")
    os.makedirs(folder, exist_ok=True)
    try:
        print(f"side_by_side: making a {args.seconds:.0f} s take in {folder}", flush=True)
        make_takes(folder, args.seconds)
        f = lambda name: os.path.join(folder, name)
        raw_in = ["-t", "f32", "-r", str(RATE), "-c", "1"]
        out = f("out.f32")

        def ours(render_binary, label):
            # Streamed renders go block by block from file to file, as the peers do; whole-take renders read the
            # take into memory and ask for huge pages for their result themselves (DspChain::renderOffline).
            return {
                f"{label}: streamed chain without suppressor, speech": [render_binary, "stream-chain-nosup",
                                                                       f("speech.f32"), out],
                f"{label}: streamed chain without suppressor, silence": [render_binary, "stream-chain-nosup",
                                                                        f("silence.f32"), out],
                f"{label}: streamed every stage with RNNoise": [render_binary, "stream-chain-rnnoise",
                                                                f("speech.f32"), out],
                f"{label}: RNNoise suppressor alone": [render_binary, "rnnoise-suppressor", f("speech.f32"), out],
                f"{label}: RNNoise model alone": [render_binary, "rnnoise", f("speech.f32"), out],
                f"{label}: spectral suppressor alone": [render_binary, "spectral-suppressor", f("speech.f32"), out],
                f"{label}: whole-take chain without suppressor": [render_binary, "chain-nosup", f("speech.f32"), out],
                f"{label}: whole-take every stage with RNNoise": [render_binary, "chain-rnnoise", f("speech.f32"),
                                                                  out],
                f"{label}: MP3 export": [render_binary, "mp3", f("speech.f32"), f("ours.mp3")],
                f"{label}: process at rest": [render_binary, "chain-nosup", f("head.f32"), out],
            }

        # One environment for every process; a setting that helps one side only gets rows of its own.
        neutral = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
        neutral["LADSPA_PATH"] = SWH_DIR
        hugepages = dict(neutral, GLIBC_TUNABLES="glibc.malloc.hugetlb=1")

        labels = ["ours"] + (["baseline"] if args.baseline else [])
        jobs = {name: (cmd, neutral) for name, cmd in ours(render, "ours").items()}
        if args.hugepages:
            labels.append("ours on huge pages")
            for name, cmd in ours(render, "ours on huge pages").items():
                jobs[name] = (cmd, hugepages)
        peers = {
            "sox: full chain": ["sox"] + raw_in + [f("speech.f32")] + raw_in + [out] + sox_full_chain(),
            "sox: ten EQ bands": ["sox"] + raw_in + [f("speech.f32")] + raw_in + [out] + sox_eq_chain(),
            "sox + SWH LADSPA chain": ["sox"] + raw_in + [f("speech.f32")] + raw_in + [out] + swh_chain(),
            "ffmpeg afftdn": afftdn(f("speech.f32"), out),
            "lame": ["lame", "--quiet", "-m", "m", "-b", "192", "--cbr", f("take.wav"), f("lame.mp3")],
        }
        if args.native_rnnoise:
            peers["native RNNoise"] = [args.native_rnnoise, f("speech.pcm"), f("out.pcm")]
        jobs.update({name: (cmd, neutral) for name, cmd in peers.items()})
        if args.baseline:  # an older build has only some of the modes: those it refuses are left out
            for name, cmd in ours(args.baseline, "baseline").items():
                probe = subprocess.run(cmd[:2] + [f("head.f32"), out], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env=neutral)
                if probe.returncode == 0:
                    jobs[name] = (cmd, neutral)

        times = {name: [] for name in jobs}
        memory = {name: [] for name in jobs}
        load = {name: [] for name in jobs}
        for r in range(args.rounds):
            print(f"side_by_side: round {r + 1} of {args.rounds}", flush=True)
            for name, (cmd, env) in jobs.items():
                # Outputs of the job before are removed here: a program that truncates a large file
                # would otherwise pay for freeing its pages.
                for path in (out, f("ours.mp3"), f("lame.mp3"), f("out.pcm")):
                    if os.path.exists(path):
                        os.remove(path)
                load[name].append(os.getloadavg()[0])
                cpu, rss = run_cpu(cmd, args.core, env)
                times[name].append(cpu)
                memory[name].append(rss)

        # The noise each suppressor removes between words, from one more (untimed) render each.
        reduction = {}
        spectral = [render, "spectral-suppressor", f("speech.f32"), f("ours.f32")]
        for cmd in (spectral, afftdn(f("speech.f32"), f("peer.f32"))):
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=neutral)
        pauses = pause_frames(f("voice.f32"))
        noisy = pause_energy(f("speech.f32"), pauses)
        for name, path in (("ours: spectral suppressor alone", f("ours.f32")), ("ffmpeg afftdn", f("peer.f32"))):
            if noisy > 0:  # a take too short for a pause of a second has none to measure
                reduction[name] = 10.0 * math.log10(noisy / max(pause_energy(path, pauses), 1e-30))

        every_load = [value for values in load.values() for value in values]
        print()
        print(f"take: {args.seconds:.0f} s of German speech with brown noise at -40 dBFS, 48 kHz mono; "
              f"{args.rounds} interleaved rounds, core {args.core} of {os.cpu_count()}; every process in the same "
              f"environment; load average {min(every_load):.1f} to {max(every_load):.1f} while rendering")
        print("CPU seconds per render: median (lowest-highest) of the rounds")
        for name in jobs:
            extra = f"   removes {reduction[name]:5.1f} dB of the noise between words" if name in reduction else ""
            v = times[name]
            print(f"  {name:58s} {statistics.median(v):8.3f} s ({min(v):.3f}-{max(v):.3f}){extra}")
        print()
        print("paired ratios ours / theirs per round (below 1 is cheaper), and x real time per round: "
              "median (lowest-highest), the load while the row's renders ran")
        take_kib = os.path.getsize(f("speech.f32")) / 1024.0

        def row(text, values, names, fmt=".2f"):
            mid, lo, hi = values
            loads = [value for name in names for value in load[name]]
            print(f"  {text:74s} {mid:{fmt}} ({lo:{fmt}}-{hi:{fmt}})   load {min(loads):.1f}-{max(loads):.1f}")

        def ratio_row(text, a, b):
            if a in times and b in times:
                row(text, paired(times[a], times[b]), (a, b))

        def realtime_row(text, name):
            if name in times:
                rates = [args.seconds / t for t in times[name]]
                row(text, (statistics.median(rates), min(rates), max(rates)), (name,), ".0f")

        def rows(label):
            print(f"{label}:")
            for kind in ("streamed", "whole-take"):
                chain = f"{label}: {kind} chain without suppressor" + (", speech" if kind == "streamed" else "")
                for peer, text in (("sox: full chain", "sox full chain"), ("sox: ten EQ bands", "sox ten EQ bands"),
                                   ("sox + SWH LADSPA chain", "SWH LADSPA chain")):
                    ratio_row(f"chain without suppressor ({kind}) / {text}", chain, peer)
                if kind == "streamed":
                    ratio_row("silence / speech, chain without suppressor (streamed)",
                              f"{label}: streamed chain without suppressor, silence", chain)
                    realtime_row("every stage with RNNoise (streamed), x real time",
                                 f"{label}: streamed every stage with RNNoise")
                    realtime_row("RNNoise suppressor alone (model, voice gate, level), streamed, x real time",
                                 f"{label}: RNNoise suppressor alone")
                    realtime_row("RNNoise's model alone, streamed, x real time", f"{label}: RNNoise model alone")
                    ratio_row("RNNoise's model alone / native RNNoise", f"{label}: RNNoise model alone",
                              "native RNNoise")
                    ratio_row("spectral suppressor alone (streamed) / ffmpeg afftdn (see the dB)",
                              f"{label}: spectral suppressor alone", "ffmpeg afftdn")
                else:
                    realtime_row("every stage with RNNoise (whole take), x real time",
                                 f"{label}: whole-take every stage with RNNoise")
            ratio_row("MP3 export / lame", f"{label}: MP3 export", "lame")
            rest = f"{label}: process at rest"
            for kind, name in (("streamed", f"{label}: streamed chain without suppressor, speech"),
                               ("whole take", f"{label}: whole-take chain without suppressor")):
                if name in memory and rest in memory:
                    beyond = (statistics.median(memory[name]) - statistics.median(memory[rest])) / take_kib
                    print(f"  {'render memory beyond the process, in takes (' + kind + ')':74s} {beyond:.2f}")

        for label in labels:
            rows(label)
        if args.hugepages:
            print("(\"ours on huge pages\": glibc's malloc on huge pages, a setting that helps our renders only; "
                  "the peers as above)")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
