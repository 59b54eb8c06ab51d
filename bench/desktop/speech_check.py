#!/usr/bin/env python3
"""Checks that a recording holds the looped speech in every window, for bench/desktop/voice_cpu.sh.

    speech_check.py REFERENCE.f32 RECORDING.f32 [--window SECONDS] [--floor DBFS] [--spread DB] [--match R]

Both files are raw mono 32-bit floats at 48000 Hz: REFERENCE is one pass of the clip the feed plays in a loop,
RECORDING what a recorder took from a source while that loop played. The recording is cut into windows of --window
seconds (the last one takes the rest); every window must hold speech:
  - its RMS level is at least --floor dBFS (a silent or nearly silent cable fails), and
  - its 20 ms frames rise and fall as syllables do: the 90th percentile of their levels lies at least --spread dB
    above the 10th (steady noise or a tone fails);
and the recording must be the clip's speech: the envelope of each window (levels of 20 ms frames in dB) is matched
against the clip's at the best place in the loop (Pearson correlation), and the median over the windows must reach
--match (noise or another sound fails). A window's own match is not held to it: the chain's suppressor and
compressor reshape the envelope within words, and a recorder that loses samples on a busy machine moves the loop's
place within a window.
Prints one line per failed window and a summary; exits 1 when a window or the match fails or the recording is
shorter than one window, 0 otherwise. Plain Python, no modules beyond the standard library.
"""
import argparse
import array
import math
import statistics
import sys

RATE = 48000
FRAME = RATE // 50  # 20 ms
FLOOR_DB = -90.0    # levels below count as this (digital silence has no logarithm)


def read_f32(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) - len(data) % 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def level_db(power):
    return 10.0 * math.log10(power) if power > 10.0 ** (FLOOR_DB / 10.0) else FLOOR_DB


def envelope(samples):
    """The level of every whole 20 ms frame in dB."""
    levels = []
    for start in range(0, len(samples) - FRAME + 1, FRAME):
        frame = samples[start : start + FRAME]
        levels.append(level_db(sum(x * x for x in frame) / FRAME))
    return levels


def best_match(window, reference):
    """The highest Pearson correlation of window with any stretch of the looped reference (0 for a flat window)."""
    n, m = len(window), len(reference)
    mean = sum(window) / n
    centred = [x - mean for x in window]
    norm = math.sqrt(sum(x * x for x in centred))
    if norm == 0.0 or m == 0:
        return 0.0
    looped = reference * (n // m + 2)  # every stretch of n frames, from every place in the loop
    total = sum(looped[:n])
    squares = sum(x * x for x in looped[:n])
    best = -1.0
    for lag in range(m):
        if lag:  # slide the stretch's sums by one frame
            total += looped[lag + n - 1] - looped[lag - 1]
            squares += looped[lag + n - 1] ** 2 - looped[lag - 1] ** 2
        spread = squares - total * total / n
        if spread <= 1e-9:
            continue
        # the centred window sums to zero, so the stretch's mean drops out of the product
        r = sum(c * x for c, x in zip(centred, looped[lag : lag + n])) / (norm * math.sqrt(spread))
        best = max(best, r)
    return best


def windows(count, size):
    """(start, end) of consecutive windows of size items; the last one takes the rest."""
    whole = count // size
    bounds = [(i * size, (i + 1) * size) for i in range(whole)]
    if bounds and bounds[-1][1] < count:
        bounds[-1] = (bounds[-1][0], count)
    return bounds


def check(reference, recording, window_s, floor_db, spread_db, match):
    """Returns (passed, lines): lines name the failed windows and end with a summary."""
    ref_env = envelope(reference)
    rec_env = envelope(recording)
    frames_per_window = int(round(window_s * RATE / FRAME))
    bounds = windows(len(rec_env), frames_per_window)
    if not bounds:
        return False, [f"NO SPEECH: the recording holds {len(recording) / RATE:.1f} s, less than one window of {window_s:g} s"]
    lines, levels, spreads, matches = [], [], [], []
    for start, end in bounds:
        part = recording[start * FRAME : end * FRAME]
        rms = level_db(sum(x * x for x in part) / len(part))
        frames = sorted(rec_env[start:end])
        spread = frames[(9 * len(frames)) // 10] - frames[len(frames) // 10]
        levels.append(rms)
        spreads.append(spread)
        matches.append(best_match(rec_env[start:end], ref_env))
        faults = []
        if rms < floor_db:
            faults.append(f"RMS {rms:.1f} dBFS below {floor_db:g}")
        if spread < spread_db:
            faults.append(f"its frames rise and fall by {spread:.1f} dB only (at least {spread_db:g})")
        if faults:
            lines.append(f"no speech in {start * FRAME / RATE:.0f}-{end * FRAME / RATE:.0f} s: " + ", ".join(faults))
    failed = len(lines)
    median = statistics.median(matches)
    if median < match:
        lines.append(f"not the clip's speech: its envelope matches the clip's by {median:.2f} (median), at least {match:g}")
    passed = not lines
    lines.append(f"{'speech' if passed else 'NO SPEECH'}: speech in {len(bounds) - failed} of {len(bounds)} windows of "
                 f"{window_s:g} s (RMS {min(levels):.1f} to {max(levels):.1f} dBFS, frames rising and falling by "
                 f"{min(spreads):.0f} dB or more; envelope matched by {median:.2f}, "
                 f"{min(matches):.2f} to {max(matches):.2f})")
    return passed, lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("reference")
    parser.add_argument("recording")
    parser.add_argument("--window", type=float, default=2.0, help="seconds per window (default 2)")
    parser.add_argument("--floor", type=float, default=-45.0, help="least RMS of a window in dBFS (default -45)")
    parser.add_argument("--spread", type=float, default=15.0,
                        help="least rise and fall of a window's 20 ms frames in dB (default 15)")
    parser.add_argument("--match", type=float, default=0.6,
                        help="least median envelope correlation with the clip (default 0.6)")
    args = parser.parse_args()
    try:
        reference, recording = read_f32(args.reference), read_f32(args.recording)
    except OSError as error:
        print(f"NO SPEECH: {error}")
        return 1
    passed, lines = check(reference, recording, args.window, args.floor, args.spread, args.match)
    print("\n".join(lines))
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
