#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vlp::test
{

using Signal = std::vector<float>;

/** A sine of `seconds` length with peak amplitude `amplitude`. */
Signal sine (double freq, double amplitude, double seconds, double sampleRate = 48000.0);

/** Uniform white noise with the given RMS level in dBFS, reproducible from `seed`. */
Signal whiteNoise (double rmsDb, double seconds, std::uint32_t seed, double sampleRate = 48000.0);

/** Brown (integrated, leak-limited) noise with the given RMS level in dBFS. */
Signal brownNoise (double rmsDb, double seconds, std::uint32_t seed, double sampleRate = 48000.0);

/** An exponential sine sweep from f0 to f1 Hz. */
Signal sweep (double f0, double f1, double amplitude, double seconds, double sampleRate = 48000.0);

/** Digital silence. */
Signal silence (double seconds, double sampleRate = 48000.0);

/**
    German speech spoken by espeak-ng and converted by sox to mono float at `sampleRate`,
    its peak normalised to `peak`. Renders are cached per text and rate in the build tree.
    Fails the current test (and returns an empty signal) when either program is missing.
*/
Signal germanSpeech (const std::string& text, double sampleRate = 48000.0, double peak = 0.5);

/** A few German sentences with natural pauses, about 6 s long at the default speed. */
const std::string& defaultSentence();

/** RMS in dBFS of samples [start, end) (whole signal when end < 0); -120 for silence. */
double rmsDb (const Signal& s, std::int64_t start = 0, std::int64_t end = -1);

/** Largest absolute sample. */
float peakOf (const Signal& s);

/** Scales s so that its RMS is `db` dBFS. */
void setRmsDb (Signal& s, double db);

/** a + b sample by sample; the result has the length of the longer one. */
Signal mix (const Signal& a, const Signal& b);

/** Magnitude of the single frequency `freq` in s, as the amplitude of a sine (Goertzel over the whole signal). */
double toneAmplitude (const Signal& s, double freq, double sampleRate = 48000.0,
                      std::int64_t start = 0, std::int64_t end = -1);

/** The lag in [0, maxLag] at which `delayed` best matches `reference` (normalised cross-correlation). */
int bestLag (const Signal& reference, const Signal& delayed, int maxLag);

/** How many samples b lags behind a (negative when a lags behind b), within maxLag either way, by normalised
    cross-correlation: 0 when the two line up. */
int signedLag (const Signal& a, const Signal& b, int maxLag);

/** signedLag of a voice and that voice through the voice chain. The chain's high-pass and equaliser turn the phase of
    the voice's low end, which moves a plain correlation's peak by a sample or two; both are compared as differences
    of successive samples, which weight the range above, where the filters move it by less than one. */
int voiceLag (const Signal& a, const Signal& b, int maxLag);

/** Normalised correlation of reference against delayed shifted back by lag, over the overlap. */
double correlationAt (const Signal& reference, const Signal& delayed, int lag);

/** Writes a mono 32-bit float WAV, for looking at a failing case by ear. */
bool writeWav (const std::string& path, const Signal& s, double sampleRate = 48000.0);

} // namespace vlp::test
