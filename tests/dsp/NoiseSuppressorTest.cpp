/*
 * Checks the noise suppressor along two routes: with the real RNNoise library for latency, sound
 * quality and robustness, and with a scripted denoiser whose output equals its delayed input, so
 * that gains can be read off exactly. Signals are generated, pushed through `process` sample by
 * sample by `run`, and moved back by the reported latency where output and input are compared in
 * time. The speech scenes mix synthetic sentences with a noise and measure the noise in the pauses
 * and the level over the voice. Suppressors are prepared first, then given an engine and a level.
 * `prepare` sets the frame size and creates the denoiser, while a learned noise estimate outlives
 * `reset` but not the next `prepare`.
 */
#include "dsp/NoiseSuppressor.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vlp
{
namespace
{
using test::Signal;

constexpr double kRate = 48000.0;
// Ten milliseconds at 48 kHz. Frame indices in the gain tests are multiples of this length, so
// sample i of frame f is at f * 480 + i.
constexpr int kRnnFrame = 480;

/**
    Stands in for RNNoise: hands back the previous frame unchanged (the library's one-frame lag) and
    reports a scripted voice probability per frame since creation (the last entry repeats).
*/
struct ScriptedRnnoise
{
    static constexpr int kFrameSize = kRnnFrame;

    // Set `failCreate` before `prepare` is called. It makes this return false and leaves the
    // suppressor without a denoiser state.
    bool create()
    {
        created = ! failCreate;
        return created;
    }
    bool isCreated() const noexcept { return created; }
    // Clears the lagging audio but leaves `frames` alone, so a script goes on from where it was
    // and does not start again after a reset.
    void reset() noexcept
    {
        previous.assign ((size_t)kFrameSize, 0.0f);
        ++resets;
    }
    // The old frame is copied out before the new one is stored. In the other order the lag would
    // vanish, and with it the second 480 samples of the 960-sample latency. `in` and `out` must be
    // separate buffers, since `out` is written before `in` is read.
    float processFrame (float* out, const float* in) noexcept
    {
        std::copy (previous.begin(), previous.end(), out);
        previous.assign (in, in + kFrameSize);
        // With a script of {0, 0, 0, 0.9}, calls 0 to 2 return 0 and each later call returns 0.9.
        // The test for empty comes first because `size() - 1` would wrap around on an empty
        // vector.
        const float p = probabilities.empty() ? 0.0f : probabilities[std::min (frames, probabilities.size() - 1)];
        ++frames;
        return p;
    }

    std::vector<float> probabilities; // per frame
    bool failCreate = false;
    bool created = false;
    size_t frames = 0;
    int resets = 0;
    std::vector<float> previous = std::vector<float> ((size_t)kFrameSize, 0.0f);
};

using ScriptedSuppressor = BasicNoiseSuppressor<ScriptedRnnoise>;

// State stays in `s` between calls, so two runs in a row act as one continuous stream. The output
// has the length of the input and still contains the delay.
template <typename Suppressor> Signal run (Suppressor& s, const Signal& input)
{
    Signal out;
    out.reserve (input.size());
    for (float x : input)
        out.push_back (s.process (x));
    return out;
}

/** Runs input with `latency` zeros appended and returns the output moved back by the latency. */
template <typename Suppressor> Signal runAligned (Suppressor& s, Signal input)
{
    const int latency = s.getLatencySamples();
    const auto length = input.size();
    // The added zeros push the last `latency` samples of the real signal out of the suppressor.
    // Without them the slice below would reach past the end of `out`.
    input.resize (length + (size_t)latency, 0.0f);
    auto out = run (s, input);
    return Signal (out.begin() + latency, out.begin() + latency + (std::ptrdiff_t)length);
}

// Both values are clamped, so a range that runs past the end gives a shorter signal and a start
// beyond the end gives an empty one. Callers that index the result must make sure the source was
// long enough.
Signal cut (const Signal& s, size_t start, size_t length)
{
    start = std::min (start, s.size());
    length = std::min (length, s.size() - start);
    return Signal (s.begin() + (std::ptrdiff_t)start, s.begin() + (std::ptrdiff_t) (start + length));
}

//==============================================================================
// Noises for the speech scenes.

Signal humNoise (double rmsDb, double seconds)
{
    // Sums 50 Hz and its harmonics up to 300 Hz, the h-th weighted by 1/h. The last step scales
    // the sum to `rmsDb`, so only the ratios between the harmonics matter.
    Signal s = test::silence (seconds);
    for (int h = 1; h <= 6; ++h)
    {
        const auto tone = test::sine (50.0 * h, 1.0 / h, seconds);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] += tone[i];
    }
    test::setRmsDb (s, rmsDb);
    return s;
}

/** Broadband noise shaped to 150 Hz .. 1.2 kHz with a slow 25 Hz blade flutter, like a fan. */
Signal fanNoise (double rmsDb, double seconds, std::uint32_t seed)
{
    auto s = test::whiteNoise (-10.0, seconds, seed);
    // One-pole smoothing factors, 1 - exp(-2 pi f / rate): about 0.0194 for 150 Hz and 0.145 for
    // 1200 Hz. They are worked out for `kRate`, so the noise is meant for 48 kHz.
    const double low = 1.0 - std::exp (-2.0 * 3.14159265358979 * 150.0 / kRate);
    const double high = 1.0 - std::exp (-2.0 * 3.14159265358979 * 1200.0 / kRate);
    double lowState = 0.0, highState1 = 0.0, highState2 = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        lowState += low * (s[i] - lowState);
        // Subtracting the 150 Hz low-pass leaves what lies above it. Two 1.2 kHz low-passes in a
        // row then take off the top more steeply than one would.
        const double band = s[i] - lowState;
        highState1 += high * (band - highState1);
        highState2 += high * (highState1 - highState2);
        // The flutter swings the amplitude between 0.8 and 1.2 once every 1920 samples. The level
        // is set after it, so `rmsDb` holds for the finished noise.
        const double flutter = 1.0 + 0.2 * std::sin (2.0 * 3.14159265358979 * 25.0 * (double)i / kRate);
        s[i] = (float)(highState2 * flutter);
    }
    test::setRmsDb (s, rmsDb);
    return s;
}

//==============================================================================
/**
    Three German sentences with a second of silence between them, and a noise under all of it. Frames of
    10 ms are marked as speech (clean level above -50 dBFS) or as pause (clean silence, at least 300 ms
    after the last speech and 50 ms before the next, so the voice hold of a denoiser has run out).
*/
struct SpeechScene
{
    Signal clean, noise, mixed;
    std::vector<size_t> speechFrames, pauseFrames;
    static constexpr size_t kFrame = 480;

    // `noiseSource` must be at least as long as the assembled speech. `cut` would otherwise return
    // a shorter noise, and `rmsDbOver` indexes it by frames of `clean` without a bounds check.
    SpeechScene (const Signal& noiseSource)
    {
        const char* sentences[] = {"Guten Morgen.", "Heute testen wir die Sprachverarbeitung.",
                                   "Das Mikrofon klingt jetzt deutlich klarer."};
        clean = test::silence (0.8);
        for (const char* text : sentences)
        {
            const auto speech = test::germanSpeech (text);
            clean.insert (clean.end(), speech.begin(), speech.end());
            const auto gap = test::silence (1.0);
            clean.insert (clean.end(), gap.begin(), gap.end());
        }
        // Drops the incomplete last frame, so that each frame index below covers 480 existing
        // samples.
        clean.resize (clean.size() / kFrame * kFrame);
        noise = cut (noiseSource, 0, clean.size());
        mixed = test::mix (clean, noise);

        const size_t frames = clean.size() / kFrame;
        std::vector<int> level (frames);
        for (size_t f = 0; f < frames; ++f)
        {
            const double db = test::rmsDb (clean, (std::int64_t) (f * kFrame), (std::int64_t) ((f + 1) * kFrame));
            // 1 is speech, -1 is silence and 0 is the range between, such as a fading word. A
            // frame marked 0 goes into neither list, so soft edges of words affect neither
            // measurement.
            level[f] = db > -50.0 ? 1 : (db <= -100.0 ? -1 : 0);
        }
        for (size_t f = 0; f < frames; ++f)
        {
            if (level[f] == 1)
            {
                speechFrames.push_back (f);
                continue;
            }
            bool quiet = level[f] == -1;
            // Looks at frames f - 30 to f + 5, cut off at both ends of the scene. If frame 100 is
            // the last speech frame, 130 still sees it and 131 is the first that can count as a
            // pause.
            for (size_t g = f >= 30 ? f - 30 : 0; quiet && g < std::min (frames, f + 6); ++g)
                quiet = level[g] != 1;
            // The first half second is left out: every path starts from silence or an estimate of nothing.
            if (quiet && f >= 50)
                pauseFrames.push_back (f);
        }
    }

    // Averages the power over all listed frames together, so loud frames weigh more than they
    // would in a mean of decibel values. `frames` must not be empty, because the mean would be 0 /
    // 0. The limit of 1.0e-20 turns digital silence into -200 dB instead of minus infinity.
    double rmsDbOver (const Signal& s, const std::vector<size_t>& frames) const
    {
        double sum = 0.0;
        for (size_t f : frames)
            for (size_t i = f * kFrame; i < (f + 1) * kFrame; ++i)
                sum += (double)s[i] * s[i];
        return 10.0 * std::log10 (std::max (sum / (double)(frames.size() * kFrame), 1.0e-20));
    }
};

struct Measured
{
    double noiseReductionDb; // how much quieter the noise is in the pauses
    double speechChangeDb;   // output level minus clean level over the speech frames
};

// Uses the aligned output, because the frame lists refer to positions in the clean signal. A pause
// with noise at -45 dB and output at -60 dB gives a reduction of 15 dB. The speech change is taken
// against the clean voice, so noise left under the voice counts into it.
Measured measure (NoiseSuppressor& s, const SpeechScene& scene)
{
    const auto out = runAligned (s, scene.mixed);
    return {scene.rmsDbOver (scene.noise, scene.pauseFrames) - scene.rmsDbOver (out, scene.pauseFrames),
            scene.rmsDbOver (out, scene.speechFrames) - scene.rmsDbOver (scene.clean, scene.speechFrames)};
}

//==============================================================================
// Paths, latencies and the rate rule, on the real library.

/** A short stretch of voiced speech with a little noise under it. */
Signal voicedSignal (double rate)
{
    auto speech = test::germanSpeech ("Guten Morgen, heute ist ein schöner Tag.", rate);
    // The duration comes from the finished speech, so the noise covers it at whichever rate was
    // asked for.
    auto noise = test::whiteNoise (-55.0, (double)speech.size() / rate, 5, rate);
    return test::mix (speech, noise);
}

TEST (NoiseSuppressor, LevelZeroPassesEverySampleUnchangedAndWithoutDelay)
{
    auto input = voicedSignal (kRate);
    input.resize (24000);
    input[100] = 1.0e-30f; // a denormal-sized value stays as it is
    input[200] = 7.5f;     // and so does a value far beyond full scale

    // Both engines are tried because level 0 has to bypass whichever one is selected, including
    // its latency.
    for (int engine = 0; engine <= 1; ++engine)
    {
        auto s = std::make_unique<NoiseSuppressor>();
        s->prepare (kRate);
        s->setEngine (engine);
        s->setLevel (0);
        s->reset();
        EXPECT_EQ (s->getLatencySamples(), 0);
        const auto out = run (*s, input);
        // Compares the bytes, which is stricter than comparing values: even a zero that changed
        // its sign would fail.
        EXPECT_EQ (std::memcmp (out.data(), input.data(), input.size() * sizeof (float)), 0) << "engine " << engine;
    }
}

TEST (NoiseSuppressor, OutputIsDelayedByExactlyTheReportedLatency)
{
    struct Case
    {
        const char* what;
        double rate;
        int engine, level;
        int latency;
        bool rnnoise;
    };
    // The RNNoise path needs 960 samples: 480 to fill a frame and 480 for the library's lag. The
    // spectral path needs one transform length, 512 at 48 kHz. Level 3 of engine 1 runs both in a
    // row, hence 960 + 512 = 1472. The last column tells whether the denoiser is available at that
    // rate, so it is true for engine 0 at 48 kHz as well.
    const Case cases[] = {
        {"RNNoise light", 48000.0, 1, 1, 960, true},
        {"RNNoise balanced", 48000.0, 1, 2, 960, true},
        {"RNNoise then spectral", 48000.0, 1, 3, 1472, true},
        {"spectral light", 48000.0, 0, 1, 512, true},
        {"spectral strong", 48000.0, 0, 3, 512, true},
        {"engine 1 falls back to spectral at 44.1 kHz", 44100.0, 1, 2, 512, false},
        {"and at level 3 too", 44100.0, 1, 3, 512, false},
        {"spectral at 96 kHz", 96000.0, 0, 2, 1024, false},
        {"spectral at 16 kHz", 16000.0, 1, 2, 256, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = std::make_unique<NoiseSuppressor>();
        s->prepare (c.rate);
        s->setLevel (c.level);
        s->setEngine (c.engine);
        s->reset();
        EXPECT_EQ (s->isRnnoiseActive(), c.rnnoise);
        ASSERT_EQ (s->getLatencySamples(), c.latency);

        const auto input = voicedSignal (c.rate);
        const auto output = run (*s, input);
        // Compare half a second from the middle of the voice.
        const auto start = (size_t)(0.4 * c.rate);
        const auto length = (size_t)(0.5 * c.rate);
        const auto reference = cut (input, start, length);
        // The extra 2000 samples leave room to slide the reference over its full length at every
        // lag up to 2000, which is above the largest latency in the table.
        const auto delayed = cut (output, start, length + 2000);
        EXPECT_EQ (test::bestLag (reference, delayed, 2000), c.latency);
        // The lag must match to the sample, but the waveform may differ, since suppression changes
        // it. The correlation limit makes sure that the best lag belongs to a real match.
        EXPECT_GT (test::correlationAt (reference, delayed, c.latency), 0.8);
    }
}

// No engine or level is set here, so the expectations also pin the defaults: engine 1 and a level
// whose latency is 960 samples.
TEST (NoiseSuppressor, RnnoiseRunsOnlyWhilePreparedAt48k)
{
    NoiseSuppressor s;
    EXPECT_FALSE (s.isRnnoiseActive()); // no state before the first prepare

    s.prepare (44100.0);
    EXPECT_FALSE (s.isRnnoiseActive());
    // 512 samples give 512 / 2 + 1 = 257 bins. That number also decides whether a stored noise
    // profile fits.
    EXPECT_EQ (s.getFftSize(), 512);
    EXPECT_EQ (s.getBins(), 257);

    s.prepare (48000.4); // within 1 Hz
    EXPECT_TRUE (s.isRnnoiseActive());
    EXPECT_EQ (s.getLatencySamples(), 960);

    s.prepare (96000.0);
    EXPECT_FALSE (s.isRnnoiseActive());
    EXPECT_EQ (s.getFftSize(), 1024);
    EXPECT_EQ (s.getLatencySamples(), 1024);

    s.prepare (48000.0); // the state created before is used again
    EXPECT_TRUE (s.isRnnoiseActive());
}

TEST (NoiseSuppressor, FrameSizeFollowsTheRate)
{
    struct Case
    {
        double rate;
        int fftSize;
    };
    // The bin-count boundaries of a noise profile: 129, 257, 513 and 1025 bins.
    const Case cases[] = {{8000.0, 256},   {24476.0, 256},  {24477.0, 512},   {48857.0, 512},  {48858.0, 1024},
                          {97619.0, 1024}, {97620.0, 2048}, {195142.0, 2048}, {195143.0, 4096}};
    for (const auto& c : cases)
        EXPECT_EQ (NoiseSuppressor::fftSizeForRate (c.rate), c.fftSize) << c.rate;
}

//==============================================================================
// The RNNoise path's level logic, with a scripted denoiser: input and "denoised" frames are equal, so the
// output divided by the input is the gain.

struct GainTrace
{
    std::vector<float> gain; // per output sample, aligned with the input
};

// A constant input makes the division valid for every sample, and `value` must not be zero. The
// suppressor is not reset here, so a script starts at its first entry only if nothing has been
// processed before.
GainTrace traceGain (ScriptedSuppressor& s, int frames, float value = 0.25f)
{
    const Signal input ((size_t)(frames * kRnnFrame), value);
    const auto out = runAligned (s, input);
    GainTrace t;
    for (float y : out)
        t.gain.push_back (y / value);
    return t;
}

/** Gain of output frame f (aligned with input frame f) at sample i of the frame. */
float gainAt (const GainTrace& t, int frame, int i)
{
    return t.gain[(size_t)(frame * kRnnFrame + i)];
}

// Voice at library call 5 opens the gain, and calls 6 to 24 keep it open, which is 19 frames of 10
// ms. Call 25 closes it. The trace is numbered by input frame, one lower than the call, so the
// opening ramp is in frame 4 and the closing ramp in frame 24.
TEST (NoiseSuppressor, VoiceOpensTheGainWithinOneFrameAndHoldsIt190ms)
{
    ScriptedSuppressor s;
    std::vector<float> script (40, 0.1f);
    script[5] = 0.9f; // one frame of voice
    s.getRnnoiseModel().probabilities = script;
    s.prepare (kRate);
    s.setLevel (2);
    ASSERT_EQ (s.getLatencySamples(), 960);

    // -30 dB as a factor, about 0.0316.
    const float closed = std::pow (10.0f, -1.5f);
    // Library frame f scores input frame f - 1, whose output is ramped by frame f's decision.
    const auto t = traceGain (s, 40);

    for (int f = 0; f < 4; ++f)
        EXPECT_NEAR (gainAt (t, f, 300), closed, 1.0e-6f) << "closed before the voice, frame " << f;

    // Frame 5 is voice: the output of input frame 4 ramps linearly from closed to 1.
    EXPECT_NEAR (gainAt (t, 4, 0), closed + (1.0f - closed) / 480.0f, 1.0e-5f);
    EXPECT_NEAR (gainAt (t, 4, 239), closed + (1.0f - closed) * 240.0f / 480.0f, 1.0e-5f);
    EXPECT_NEAR (gainAt (t, 4, 479), 1.0f, 1.0e-6f);

    // Open through the 19 frames after, closing during the 20th.
    for (int f = 5; f <= 23; ++f)
        EXPECT_NEAR (gainAt (t, f, 240), 1.0f, 1.0e-6f) << "held open, frame " << f;
    EXPECT_NEAR (gainAt (t, 24, 239), 1.0f - (1.0f - closed) * 240.0f / 480.0f, 1.0e-5f);
    EXPECT_NEAR (gainAt (t, 24, 479), closed, 1.0e-6f);
    EXPECT_NEAR (gainAt (t, 30, 100), closed, 1.0e-6f);
}

TEST (NoiseSuppressor, LevelsSetDryMixAndNoVoiceGain)
{
    struct Case
    {
        const char* what;
        int level;
        float voice;        // scripted probability of every frame
        float expectedGain; // steady output / input
    };
    // -14 dB, about 0.2. At level 1 the dry signal is added to the denoised one, and as both are
    // equal here the sum is about 1.2 times the input.
    const float dry = std::pow (10.0f, -0.7f);
    const Case cases[] = {
        {"light adds the dry signal and never closes", 1, 0.0f, 1.0f + dry},
        {"light with voice", 1, 1.0f, 1.0f + dry},
        {"balanced closes to -30 dB without voice", 2, 0.0f, std::pow (10.0f, -1.5f)},
        {"balanced opens fully with voice", 2, 1.0f, 1.0f},
        {"a probability of exactly 0.7 is no voice", 2, 0.7f, std::pow (10.0f, -1.5f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScriptedSuppressor s;
        s.getRnnoiseModel().probabilities = {c.voice};
        s.prepare (kRate);
        s.setLevel (c.level);
        s.reset();
        const auto t = traceGain (s, 10);
        // Frame 8 lies well past any opening or closing ramp. Equal gains at its first and last
        // sample show that the gain is steady across the frame.
        EXPECT_NEAR (gainAt (t, 8, 0), c.expectedGain, 1.0e-5f);
        EXPECT_NEAR (gainAt (t, 8, 479), c.expectedGain, 1.0e-5f);
    }
}

TEST (NoiseSuppressor, StrongLevelStartsShutAfterAReset)
{
    ScriptedSuppressor s;
    // The last entry repeats, so voice is present from call 3 onward. Call 3 decides the gain of
    // input frame 2, which leaves frames 0 and 1 shut.
    s.getRnnoiseModel().probabilities = {0.0f, 0.0f, 0.0f, 0.9f};
    s.prepare (kRate);
    s.setLevel (3);
    s.reset();
    ASSERT_EQ (s.getLatencySamples(), 960 + 512);

    const Signal input ((size_t)(12 * kRnnFrame), 0.25f);
    const auto out = runAligned (s, input);
    // The input is at about -12 dB, so the -30 dB gain of level 2 would still leave about -42 dB.
    // A limit of -100 dB therefore shows that level 3 closes far further.
    EXPECT_LT (test::rmsDb (cut (out, 0, 2 * kRnnFrame)), -100.0) << "no voice yet: shut";
    EXPECT_GT (test::rmsDb (cut (out, 8 * kRnnFrame, kRnnFrame)), -20.0) << "open after the voice";
}

TEST (NoiseSuppressor, WithoutAnRnnoiseStateEngineOneUsesTheSpectralPath)
{
    ScriptedSuppressor s;
    // This has to come before `prepare`, where the denoiser state is created.
    s.getRnnoiseModel().failCreate = true;
    s.prepare (kRate);
    EXPECT_FALSE (s.isRnnoiseActive());
    for (int level = 1; level <= 3; ++level)
    {
        s.setLevel (level);
        EXPECT_EQ (s.getLatencySamples(), 512);
    }
    EXPECT_EQ (s.getRnnoiseModel().frames, 0u);
    // 4800 samples would fill ten denoiser frames, so a count of 0 afterwards is a real result and
    // not just a lack of input.
    run (s, test::whiteNoise (-30.0, 0.1, 1));
    EXPECT_EQ (s.getRnnoiseModel().frames, 0u) << "the library is never asked";
    EXPECT_LT (s.getReductionDb(), -3.0f) << "the spectral path runs";
}

TEST (NoiseSuppressor, EngineChangeResetsAndASameEngineCallDoesNot)
{
    const auto input = voicedSignal (kRate);

    NoiseSuppressor reference;
    reference.prepare (kRate);
    reference.setEngine (0);
    const auto expected = run (reference, input);

    NoiseSuppressor s;
    s.prepare (kRate);
    s.setEngine (0);
    Signal out;
    for (size_t i = 0; i < input.size(); ++i)
    {
        if (i == input.size() / 2)
            s.setEngine (0); // unchanged: nothing happens
        out.push_back (s.process (input[i]));
    }
    // Exact equality is possible because both objects get the same samples and settings. A reset
    // in the middle would put a gap of silence into `out` and break it.
    EXPECT_EQ (out, expected);

    // A change restarts from silence: nothing comes out before the RNNoise path's latency.
    s.setEngine (1);
    EXPECT_EQ (s.getLatencySamples(), 960);
    const auto after = run (s, cut (input, 20000, 4000));
    // The first 480 samples are exactly zero, as the first frame is still being filled. The next
    // 480 carry the library's lag, which is allowed a faint remainder, and the voice follows from
    // sample 960.
    EXPECT_EQ (test::peakOf (cut (after, 0, 480)), 0.0f);
    EXPECT_LT (test::rmsDb (cut (after, 480, 480)), -70.0);
    EXPECT_GT (test::rmsDb (cut (after, 960, 3000)), -40.0);
}

//==============================================================================
// Noise estimate: learned, handed in, tracked.

TEST (NoiseSuppressor, SpectralOutputSettlesAtTheLevelsGainFloor)
{
    // At the strongest level the gain floor is so low that the few bins where the noise happens to
    // stand above the over-subtracted estimate set the level, a few dB above the floor.
    struct Case
    {
        int level;
        double floorDb, below, above; // expected reduction within [floor - below, floor + above]
    };
    // Level 3, for example, must land between -44 and -35.5 dB. The upper margin grows with the
    // level for the reason given above.
    const Case cases[] = {{1, -14.0, 2.0, 2.0}, {2, -26.0, 2.0, 2.5}, {3, -42.0, 2.0, 6.5}};
    const auto noise = test::whiteNoise (-40.0, 3.0, 31);
    for (const auto& c : cases)
    {
        NoiseSuppressor s;
        s.prepare (kRate);
        s.setEngine (0);
        s.setLevel (c.level);
        s.reset();
        s.learnNoiseProfile (noise.data(), (int)noise.size());
        const auto out = run (s, noise);
        // Measured from one second on, past the latency and the settling. The noise is steady, so
        // input and output need no alignment.
        const double reduction = test::rmsDb (out, 48000) - test::rmsDb (noise, 48000);
        std::printf ("level %d: noise alone %.1f dB, reported %.1f dB\n", c.level, reduction, s.getReductionDb());
        EXPECT_GE (reduction, c.floorDb - c.below) << "level " << c.level;
        EXPECT_LE (reduction, c.floorDb + c.above) << "level " << c.level;
        // The reported value gets one more decibel on both sides, because it describes the last
        // frame and not the mean over two seconds.
        EXPECT_GE (s.getReductionDb(), c.floorDb - c.below - 1.0) << "level " << c.level;
        EXPECT_LE (s.getReductionDb(), c.floorDb + c.above + 1.0) << "level " << c.level;
    }
}

TEST (NoiseSuppressor, LearnedProfileWorksFromTheFirstSecond)
{
    // The take begins with the voice at once; the noise-only take is another stretch of the same noise.
    const auto noiseOnly = test::whiteNoise (-40.0, 2.0, 41);
    auto speech = test::germanSpeech ("Guten Morgen.");
    // The voice is cut to at most 0.6 s, so the pause begins early enough to test the first
    // seconds of a take.
    speech.resize (std::min (speech.size(), (size_t)28800));
    Signal clean = speech;
    const auto gap = test::silence (1.0);
    clean.insert (clean.end(), gap.begin(), gap.end());
    const auto noise = test::whiteNoise (-40.0, (double)clean.size() / kRate, 42);
    const auto mixed = test::mix (clean, noise);

    // The pause after the voice, up to 1.5 s.
    std::vector<size_t> quiet;
    // Starts 50 ms after the voice, so that its decay is not measured as noise. The end at sample
    // 72000 must lie inside the mixed signal, since `quietDb` indexes without a check.
    for (size_t i = speech.size() + 2400; i < (size_t)(1.5 * kRate); ++i)
        quiet.push_back (i);
    auto quietDb = [&quiet] (const Signal& s)
    {
        double sum = 0.0;
        for (size_t i : quiet)
            sum += (double)s[i] * s[i];
        return 10.0 * std::log10 (sum / (double)quiet.size());
    };

    NoiseSuppressor learned, tracking;
    for (auto* s : {&learned, &tracking})
    {
        s->prepare (kRate);
        s->setEngine (0);
        s->setLevel (2);
        s->reset();
    }
    // Learning comes after `prepare`, because without a frame size it stores nothing. `tracking`
    // gets the same settings but no profile, so the difference between the two comes from the
    // profile.
    learned.learnNoiseProfile (noiseOnly.data(), (int)noiseOnly.size());

    const double withProfile = quietDb (noise) - quietDb (runAligned (learned, mixed));
    const double withoutProfile = quietDb (noise) - quietDb (runAligned (tracking, mixed));
    std::printf ("first second: -%.1f dB with a learned profile, -%.1f dB without\n", withProfile, withoutProfile);
    EXPECT_GT (withProfile, 22.0);
    EXPECT_GT (withProfile, withoutProfile + 3.0);
}

TEST (NoiseSuppressor, ProfileAppliesOnlyWithTheMatchingBinCount)
{
    const auto noise48 = test::whiteNoise (-35.0, 1.0, 51);
    NoiseSuppressor teacher;
    teacher.prepare (kRate);
    teacher.learnNoiseProfile (noise48.data(), (int)noise48.size());
    const auto profile257 = teacher.getNoiseProfile();
    ASSERT_EQ (profile257.size(), 257u);

    const auto input = test::whiteNoise (-35.0, 0.5, 52);

    struct Case
    {
        const char* what;
        double rate;
        const float* values;
        int count;
        bool applies;
    };
    std::vector<float> profile513 (513, 1.0f);
    // 44.1 and 48 kHz share the 512-sample transform, so a profile moves between them. At 96 kHz
    // there are 513 bins and 257 values are refused. The rows keep raw pointers, so both vectors
    // must stay alive and unchanged while the table is in use.
    const Case cases[] = {
        {"257 bins at 48 kHz", 48000.0, profile257.data(), 257, true},
        {"257 bins at 44.1 kHz", 44100.0, profile257.data(), 257, true},
        {"257 bins at 96 kHz", 96000.0, profile257.data(), 257, false},
        {"513 bins at 48 kHz", 48000.0, profile513.data(), 513, false},
        {"the empty slot", 48000.0, profile257.data(), 0, false},
        {"no values", 48000.0, nullptr, 257, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NoiseSuppressor plain, given;
        for (auto* s : {&plain, &given})
        {
            s->prepare (c.rate);
            s->setEngine (0);
            s->setLevel (2);
            s->reset();
        }
        const auto before = given.getNoiseProfile();
        given.setNoiseProfile (c.values, c.count);

        if (c.applies)
        {
            const auto taken = given.getNoiseProfile();
            ASSERT_EQ (taken.size(), 257u);
            // Taken values are raised to at least 1.0e-12, so the estimate holds no zero or
            // negative bin.
            for (size_t k = 0; k < taken.size(); ++k)
                ASSERT_EQ (taken[k], std::max (profile257[k], 1.0e-12f)) << k;
            EXPECT_NE (run (given, input), run (plain, input));
        }
        else
        {
            EXPECT_EQ (given.getNoiseProfile(), before);
            // Equal output shows more than an unchanged estimate: the refused profile must not
            // count as given either, or the first frame would no longer set the estimate.
            EXPECT_EQ (run (given, input), run (plain, input));
        }
    }
}

TEST (NoiseSuppressor, LearningCountsWholeFramesOnly)
{
    NoiseSuppressor s;
    s.prepare (kRate);
    const int n = s.getFftSize(), hop = n / 2;

    // Noise in the first frame, silence after it: a second frame changes the mean.
    Signal take = test::whiteNoise (-20.0, 1.0, 61);
    // The second frame starts at sample 256, so it holds 256 samples of noise and 256 of silence.
    // Its spectrum differs clearly from that of the first frame.
    std::fill (take.begin() + n, take.end(), 0.0f);

    const auto initial = s.getNoiseProfile();
    s.learnNoiseProfile (take.data(), n - 1);
    EXPECT_EQ (s.getNoiseProfile(), initial) << "shorter than a frame teaches nothing";
    s.learnNoiseProfile (nullptr, 10 * n);
    EXPECT_EQ (s.getNoiseProfile(), initial);

    // With frames of 512 and a hop of 256, 512 and 767 samples both contain one whole frame, and
    // 768 contain two. The estimate may therefore change at the last of these three lengths but
    // not at the second.
    s.learnNoiseProfile (take.data(), n);
    const auto oneFrame = s.getNoiseProfile();
    EXPECT_NE (oneFrame, initial);
    s.learnNoiseProfile (take.data(), n + hop - 1);
    EXPECT_EQ (s.getNoiseProfile(), oneFrame);
    s.learnNoiseProfile (take.data(), n + hop);
    EXPECT_NE (s.getNoiseProfile(), oneFrame);
}

TEST (NoiseSuppressor, FirstFrameSetsTheEstimateOnlyWhenNoneWasGiven)
{
    const auto quiet = test::whiteNoise (-60.0, 1.0, 71);
    const auto loud = test::whiteNoise (-20.0, 0.1, 72);

    NoiseSuppressor s;
    s.prepare (kRate);
    s.setEngine (0);
    s.learnNoiseProfile (quiet.data(), (int)quiet.size());
    const auto learned = s.getNoiseProfile();
    run (s, cut (loud, 0, (size_t)s.getFftSize() / 2)); // exactly one frame
    const auto afterFrame = s.getNoiseProfile();
    // The loud frame is 40 dB above the learned noise. An estimate that followed it directly would
    // exceed the 1 % limit many times over.
    for (size_t k = 0; k < learned.size(); ++k)
        ASSERT_LE (afterFrame[k], learned[k] * 1.01f) << "the estimate may only creep up, bin " << k;

    s.reset(); // the learned estimate survives a reset, a level and an engine change
    s.setLevel (3);
    s.setEngine (1);
    s.setEngine (0);
    EXPECT_EQ (s.getNoiseProfile(), afterFrame);

    s.prepare (kRate); // a prepare forgets that an estimate is there: the next frame replaces it
    // The engine is not set again, so this also relies on `prepare` keeping engine 0. Half a
    // transform of input would not fill a 480-sample RNNoise frame.
    run (s, cut (loud, 0, (size_t)s.getFftSize() / 2));
    const auto replaced = s.getNoiseProfile();
    double learnedSum = 0.0, replacedSum = 0.0;
    for (size_t k = 0; k < learned.size(); ++k)
    {
        learnedSum += learned[k];
        replacedSum += replaced[k];
    }
    // The two noises lie 40 dB apart, and this first frame is half filled. 25 dB leaves room for
    // that, while an upward creep of 1 % would show as just 0.04 dB.
    EXPECT_GT (10.0 * std::log10 (replacedSum / learnedSum), 25.0);
}

//==============================================================================
// Robustness.

TEST (NoiseSuppressor, NonFiniteAndHugeInputDoNotPoisonTheState)
{
    const auto input = voicedSignal (kRate);
    for (int engine = 0; engine <= 1; ++engine)
    {
        // Level 0 is left out because it hands the input through unchanged, so bad samples would
        // come out again by design.
        for (int level = 1; level <= 3; ++level)
        {
            SCOPED_TRACE ("engine " + std::to_string (engine) + " level " + std::to_string (level));
            NoiseSuppressor clean, hit;
            for (auto* s : {&clean, &hit})
            {
                s->prepare (kRate);
                s->setEngine (engine);
                s->setLevel (level);
                s->reset();
            }
            Signal bad = input;
            const float nan = std::numeric_limits<float>::quiet_NaN();
            const float inf = std::numeric_limits<float>::infinity();
            // 300 samples in a repeating pattern of three. 3.0e38 is finite, but its square
            // overflows a float, so a check for non-finite input alone would not keep the energies
            // finite.
            for (size_t i = 10000; i < 10300; ++i)
                bad[i] = (i % 3 == 0) ? nan : (i % 3 == 1 ? -inf : 3.0e38f);

            const auto out = run (hit, bad);
            const auto ref = run (clean, input);
            for (float y : out)
                ASSERT_TRUE (std::isfinite (y));
            for (float v : hit.getNoiseProfile())
                ASSERT_TRUE (std::isfinite (v));
            EXPECT_TRUE (std::isfinite (hit.getReductionDb()));
            // Two seconds later the voice comes through as it would have.
            const double a = test::rmsDb (out, 48000 + 10000, 48000 + 30000);
            const double b = test::rmsDb (ref, 48000 + 10000, 48000 + 30000);
            EXPECT_NEAR (a, b, 1.0);
        }
    }
}

// Without a frame size there is no path to run, so samples pass through and profiles are dropped.
// Level and engine are stored all the same, clamped to their ranges: 7 becomes 3 and -2 becomes 0.
TEST (NoiseSuppressor, UnpreparedUseIsHarmless)
{
    NoiseSuppressor s;
    EXPECT_EQ (s.process (0.5f), 0.5f);
    const std::vector<float> values (257, 1.0f);
    s.setNoiseProfile (values.data(), 257);
    s.learnNoiseProfile (values.data(), 257);
    EXPECT_TRUE (s.getNoiseProfile().empty());
    s.reset();
    s.setLevel (7);
    EXPECT_EQ (s.getLevel(), 3);
    s.setEngine (-2);
    EXPECT_EQ (s.getEngine(), 0);
}

TEST (NoiseSuppressor, NothingAllocatesAfterPrepare)
{
    NoiseSuppressor s;
    s.prepare (kRate);
    const auto input = test::whiteNoise (-30.0, 0.2, 81);
    const std::vector<float> profile (257, 1.0e-4f);

    // Everything that needs memory is built before the counter starts. Inside its range `run` and
    // `getNoiseProfile` are avoided, since both return vectors and would be counted.
    test::ScopedAllocationCounter counter;
    float sink = 0.0f;
    for (int engine = 0; engine <= 1; ++engine)
    {
        s.setEngine (engine);
        for (int level = 0; level <= 3; ++level)
        {
            s.setLevel (level);
            // Switching engines and levels, resetting and handing in a profile are counted along
            // with `process`, so none of them may allocate either.
            s.reset();
            s.setNoiseProfile (profile.data(), (int)profile.size());
            for (float x : input)
                sink += s.process (x);
            sink += s.getReductionDb();
        }
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (std::isfinite (sink));
}

TEST (NoiseSuppressor, ReportsTheReductionOfTheLastFrame)
{
    const auto noise = test::whiteNoise (-40.0, 1.0, 91);
    NoiseSuppressor s;
    s.prepare (kRate);
    s.setLevel (2);
    s.reset();
    run (s, noise);
    EXPECT_LT (s.getReductionDb(), -20.0f) << "RNNoise shut on noise alone";

    // Ten frames of silence push the remaining noise through the 960-sample delay, so the last
    // frame decided on holds silence alone.
    run (s, test::silence (0.1));
    EXPECT_EQ (s.getReductionDb(), 0.0f) << "nothing to reduce in silence";
}

//==============================================================================
struct NoiseCase
{
    const char* name;
    // A plain function pointer, so the noise is generated when its test runs and not when the
    // table is set up. The lambdas in the table convert to it because they capture nothing.
    Signal (*make)();
};

const NoiseCase noiseCases[] = {
    {"white", [] { return test::whiteNoise (-45.0, 12.0, 21); }},
    {"brown", [] { return test::brownNoise (-40.0, 12.0, 22); }},
    {"hum", [] { return humNoise (-40.0, 12.0); }},
    {"fan", [] { return fanNoise (-42.0, 12.0, 23); }},
};

class NoiseSuppressorSpeech : public ::testing::TestWithParam<NoiseCase>
{
};

TEST_P (NoiseSuppressorSpeech, EachEngineAndLevelLowersTheNoiseAndKeepsTheVoice)
{
    const SpeechScene scene (GetParam().make());
    // These limits mean more than 0.6 s of pauses and more than 1 s of speech. They must hold
    // before `measure` runs, because its means need frames that are not empty.
    ASSERT_GT (scene.pauseFrames.size(), 60u) << "the scene needs pauses to measure";
    ASSERT_GT (scene.speechFrames.size(), 100u);

    // Sized 4 so that a level from 1 to 3 is used directly as the index. Entry 0 stays unused.
    Measured rnn[4]{}, spectral[4]{};
    for (int level = 1; level <= 3; ++level)
    {
        for (int engine = 0; engine <= 1; ++engine)
        {
            auto s = std::make_unique<NoiseSuppressor>();
            s->prepare (kRate);
            s->setLevel (level);
            s->setEngine (engine);
            s->reset();
            // Holds for engine 0 too, since it reports that the denoiser is available at this
            // rate, not that the selected engine uses it.
            ASSERT_EQ (s->isRnnoiseActive(), true);
            const auto m = measure (*s, scene);
            (engine == 1 ? rnn : spectral)[level] = m;
            std::printf ("[ %-5s ] %-8s level %d: noise -%5.1f dB, speech %+5.2f dB\n", GetParam().name,
                         engine == 1 ? "RNNoise" : "spectral", level, m.noiseReductionDb, m.speechChangeDb);
        }
    }

    EXPECT_GE (rnn[2].noiseReductionDb, 10.0);
    EXPECT_NEAR (rnn[2].speechChangeDb, 0.0, 1.5);
    // Level 3 may fall short of level 2 by up to 0.5 dB, so the two can tie. The spectral levels
    // must each gain more than 1 dB over the one below.
    EXPECT_GE (rnn[3].noiseReductionDb, rnn[2].noiseReductionDb - 0.5);

    EXPECT_GT (spectral[1].noiseReductionDb, 3.0);
    EXPECT_GT (spectral[2].noiseReductionDb, spectral[1].noiseReductionDb + 1.0);
    EXPECT_GT (spectral[3].noiseReductionDb, spectral[2].noiseReductionDb + 1.0);
    for (int level = 1; level <= 3; ++level)
    {
        // Bounds the loss of voice from below and sets no upper limit, because the dry signal
        // added at level 1 can raise the voice by about 1.6 dB.
        EXPECT_GT (rnn[level].speechChangeDb, -6.0) << "level " << level;
        EXPECT_GT (spectral[level].speechChangeDb, -6.0) << "level " << level;
    }
}

// The names become part of the test names, so each must be unique and consist of characters
// GoogleTest accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Noises, NoiseSuppressorSpeech, ::testing::ValuesIn (noiseCases),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace vlp
