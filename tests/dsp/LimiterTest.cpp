/*
 * Feeds known signals through a Limiter one sample at a time and checks its delay, gain, ceiling,
 * clip counter, memory use and cross-thread latency reads. Signals come from the small builders
 * here or from the shared test support, setUp brings a limiter into the state a test needs, and
 * run collects one output per input. A limiter keeps its delay line and gain between run calls, so
 * several tests play one signal to create a state and a second one to examine it. Expected delays
 * follow one rule: the lookahead in samples counts the current sample, so the latency is one less.
 */
#include "dsp/Limiter.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace vlp
{
namespace
{
using test::Signal;

constexpr double kRate = 48000.0;
// Sizes the rings: the capacity expected below is this time in rounded samples plus one, so 240 +
// 1 = 241 at 48 kHz.
constexpr float kMaxLookaheadMs = 5.0f;

// The output is as long as the input, so the last delayed samples stay inside the limiter and come
// out first on the next call.
Signal run (Limiter& limiter, const Signal& input)
{
    Signal out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = limiter.process (input[i]);
    return out;
}

ChainParams::Limiter group (float ceilingDb = -1.0f, float lookaheadMs = 1.5f, float releaseMs = 60.0f)
{
    ChainParams::Limiter g;
    g.ceilingDb = ceilingDb;
    g.lookaheadMs = lookaheadMs;
    g.releaseMs = releaseMs;
    return g;
}

/** As the chain does it: parameters, prepare, parameters again. */
void setUp (Limiter& limiter, const ChainParams::Limiter& g, double rate = kRate)
{
    limiter.setParams (g);
    limiter.prepare (rate, kMaxLookaheadMs);
    // Needed because prepare only cuts the old lookahead in samples to the new capacity. This call
    // converts the milliseconds at the new rate: 1.5 ms is 72 samples at the initial 48 kHz but 66
    // at 44.1 kHz.
    limiter.setParams (g);
}

// The index at must be below length, since the write is not bounds-checked.
Signal impulse (size_t length, float value = 1.0f, size_t at = 0)
{
    Signal s (length, 0.0f);
    s[at] = value;
    return s;
}

TEST (LimiterTest, FullScaleImpulseLeavesAtTheCeilingOneLookaheadLater)
{
    struct Case
    {
        const char* what;
        double rate;
        float lookaheadMs;
        int expectedLookahead;
    };
    // Lookaheads are rate times time, rounded, then held between 1 and the capacity. At 48 kHz 0.1
    // ms is 4.8 samples and becomes 5, 12 ms is 576 and is cut to 241, and 0.001 ms rounds to 0
    // and is raised to 1.
    const Case cases[] = {
        {"default 1.5 ms", kRate, 1.5f, 72},
        {"smallest allowed, 0.1 ms", kRate, 0.1f, 5},
        {"largest allowed, 5 ms", kRate, 5.0f, 240},
        {"above the capacity is cut to it", kRate, 12.0f, 241},
        {"below half a sample: no lookahead", kRate, 0.001f, 1},
        {"1.5 ms at 44.1 kHz rounds 66.15 to 66", 44100.0, 1.5f, 66},
        {"5 ms at 44.1 kHz rounds 220.5 up to 221", 44100.0, 5.0f, 221},
    };

    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Limiter limiter;
        setUp (limiter, group (-1.0f, c.lookaheadMs), c.rate);
        ASSERT_EQ (limiter.getLookahead(), c.expectedLookahead);
        EXPECT_EQ (limiter.getLatencySamples(), c.expectedLookahead - 1);

        // With 72 samples of lookahead the impulse at 10 must leave at 10 + 72 - 1 = 81. The 600
        // samples also leave room for the longest case, which peaks at 250.
        const Signal out = run (limiter, impulse (600, 1.0f, 10));
        const auto peakAt =
            (size_t)(std::max_element (out.begin(), out.end(),
                                       [] (float a, float b) { return std::fabs (a) < std::fabs (b); }) -
                     out.begin());
        EXPECT_EQ (peakAt, 10u + (size_t)c.expectedLookahead - 1);
        EXPECT_NEAR (out[peakAt], 0.891251f, 1e-6f);
        EXPECT_EQ (out[peakAt], limiter.getCeiling()); // exactly, by the gain and not by the hard cut
        EXPECT_EQ (out[peakAt], ceiling);
        EXPECT_EQ (limiter.getClipCount(), 0);
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (i != peakAt)
            {
                ASSERT_EQ (out[i], 0.0f) << i;
            }
        }
    }
}

TEST (LimiterTest, CapacityIsSizedForTheLargestLookahead)
{
    // Capacity is the rounded 5 ms plus one: 220.5 samples at 44.1 kHz become 221 + 1 = 222, and
    // 0.5 at 100 Hz becomes 1 + 1 = 2.
    const struct
    {
        double rate;
        int capacity;
    } cases[] = {{48000.0, 241}, {44100.0, 222}, {96000.0, 481}, {8000.0, 41}, {100.0, 2}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        Limiter limiter;
        limiter.prepare (c.rate, kMaxLookaheadMs);
        EXPECT_EQ (limiter.getCapacity(), c.capacity);
    }
}

TEST (LimiterTest, StepGlidesDownLinearlyAndNeverCrossesTheCeiling)
{
    Limiter limiter;
    setUp (limiter, group());
    const float ceiling = limiter.getCeiling();

    Signal in (2000, 0.5f);
    for (size_t i = 1000; i < in.size(); ++i)
        in[i] = 1.0f;
    const Signal out = run (limiter, in);

    // The first loud sample leaves at 1000 + 71; the 72 output samples up to and including it
    // carry a gain that falls in equal steps from 1 to the ceiling.
    const size_t firstLoud = 1000 + 71;
    EXPECT_FLOAT_EQ (out[firstLoud], ceiling);
    // The outputs before firstLoud still carry the input level 0.5, so dividing by 0.5 recovers
    // the gain. Index 1000 is one step below unity, index 1070 is 71 steps below, and the 72nd
    // step lands on the ceiling together with the loud sample.
    const double step = (1.0 - ceiling) / 72.0;
    for (size_t i = firstLoud - 71; i < firstLoud; ++i)
        EXPECT_NEAR (out[i] / 0.5, 1.0 - step * (double)(i - (firstLoud - 72)), 1e-5) << i;

    for (float y : out)
        ASSERT_LE (std::fabs (y), ceiling);
    EXPECT_EQ (limiter.getClipCount(), 0);
}

TEST (LimiterTest, QuietSignalComesOutExactlyDelayed)
{
    const struct
    {
        float lookaheadMs;
        int delay;
    } cases[] = {{1.5f, 71}, {5.0f, 239}, {0.001f, 0}};

    const Signal speech = test::germanSpeech (test::defaultSentence(), kRate, 0.8);
    ASSERT_FALSE (speech.empty());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lookaheadMs);
        Limiter limiter;
        setUp (limiter, group (-1.0f, c.lookaheadMs));
        const Signal out = run (limiter, speech);
        // Compared without tolerance, which works only if the gain stays at exactly 1 throughout.
        // The first outputs are zero because the delay line starts out silent.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], i >= (size_t)c.delay ? speech[i - (size_t)c.delay] : 0.0f) << i;
        EXPECT_EQ (limiter.getGain(), 1.0f);
    }
}

TEST (LimiterTest, HotSignalsNeverExceedTheCeiling)
{
    Signal bursts = test::silence (3.0);
    const Signal noise = test::whiteNoise (0.0, 0.15, 11);
    // The loop condition keeps each burst wholly inside the buffer. The factor 4 raises the noise
    // by about 12 dB.
    for (size_t start = 4000; start + noise.size() < bursts.size(); start += 20000)
        for (size_t i = 0; i < noise.size(); ++i)
            bursts[start + i] = 4.0f * noise[i];

    Signal speech = test::germanSpeech (test::defaultSentence(), kRate, 1.0);
    ASSERT_FALSE (speech.empty());
    for (auto& x : speech)
        x *= 8.0f; // +18 dB over full scale

    struct Case
    {
        const char* what;
        const Signal signal;
        float ceilingDb, lookaheadMs, releaseMs;
    };
    const Case cases[] = {
        {"1 kHz sine at +12 dBFS", test::sine (1000.0, 4.0, 1.0), -1.0f, 1.5f, 60.0f},
        {"80 Hz sine at +12 dBFS, fast release", test::sine (80.0, 4.0, 1.0), -1.0f, 1.5f, 5.0f},
        {"noise bursts at +12 dB", bursts, -1.0f, 1.5f, 60.0f},
        {"noise bursts, longest lookahead, low ceiling", bursts, -12.0f, 5.0f, 200.0f},
        {"German speech driven 18 dB into the ceiling", speech, -1.0f, 1.5f, 60.0f},
        {"speech at 0 dB ceiling, shortest lookahead", speech, 0.0f, 0.1f, 20.0f},
        {"speech without lookahead", speech, -3.0f, 0.0f, 60.0f},
        {"a ceiling below -24 dB is clamped to -24 dB", speech, -40.0f, 1.5f, 60.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Limiter limiter;
        setUp (limiter, group (c.ceilingDb, c.lookaheadMs, c.releaseMs));
        // Repeats the limiter's lower clamp, so the -40 dB case expects the ceiling of -24 dB,
        // about 0.063.
        const float ceiling = std::pow (10.0f, std::max (c.ceilingDb, -24.0f) / 20.0f);
        EXPECT_FLOAT_EQ (limiter.getCeiling(), ceiling);

        const Signal out = run (limiter, c.signal);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_LE (std::fabs (out[i]), ceiling) << i;

        // The lookahead gain does the work; the hard cut only catches rounding.
        EXPECT_GT (test::peakOf (out), 0.9f * ceiling);
        // Integer division allows one hard cut per full 1000 samples, so 48000 samples may contain
        // 48.
        EXPECT_LE (limiter.getClipCount(), (int)(out.size() / 1000));
    }
}

TEST (LimiterTest, AfterLoudPassagesTheGainReturnsExactlyToUnity)
{
    // Many ring passes of deep, varying reduction; the running sum must not drift, so once the
    // loud part has gone the gain is back at unity (to the last steps of the float smoothing,
    // which settles a few 1e-5 short of it) and a quiet signal comes out merely delayed.
    Limiter limiter;
    setUp (limiter, group (-1.0f, 5.0f, 20.0f));
    Signal loud = test::whiteNoise (6.0, 2.0, 5);
    run (limiter, loud);
    EXPECT_LT (limiter.getGain(), 0.5f);

    const Signal quiet = test::sine (440.0, 0.25, 2.0);
    const Signal out = run (limiter, quiet);
    EXPECT_NEAR (limiter.getGain(), 1.0f, 1e-4f);
    // Starting halfway skips both the loud samples still in the delay line and the release. It
    // also keeps i - 239 from going below zero. The tolerance scales with the sample, as a small
    // gain error would.
    for (size_t i = quiet.size() / 2; i < quiet.size(); ++i)
        ASSERT_NEAR (out[i], quiet[i - 239], 1e-4f * std::fabs (quiet[i - 239])) << i;
}

TEST (LimiterTest, DisabledPassesTheSignalWithoutLatency)
{
    Limiter limiter;
    auto g = group();
    g.enabled = false;
    setUp (limiter, g);
    EXPECT_EQ (limiter.getLatencySamples(), 0);

    // A peak of 4.0 is far above the ceiling, so exact equality shows that the hard cut is
    // bypassed as well as the gain.
    const Signal hot = test::sine (1000.0, 4.0, 0.1);
    EXPECT_EQ (run (limiter, hot), hot);
}

TEST (LimiterTest, LookaheadChangeRestartsFromSilenceWithoutAllocating)
{
    Limiter limiter;
    setUp (limiter, group (-1.0f, 1.5f));
    const Signal tone = test::sine (1000.0, 0.5, 0.1);
    run (limiter, tone);

    // Allocated before the counter starts, so that only the limiter's own work and the parameter
    // changes are counted.
    Signal out (tone.size());
    test::ScopedAllocationCounter counter;
    limiter.setParams (group (-1.0f, 3.0f));
    for (size_t i = 0; i < tone.size(); ++i)
        out[i] = limiter.process (tone[i]);

    // The same lookahead again keeps the rings.
    limiter.setParams (group (-1.0f, 3.0f, 100.0f));
    const float next = limiter.process (0.0f);
    EXPECT_EQ (counter.count(), 0u);

    EXPECT_EQ (limiter.getLookahead(), 144);
    for (size_t i = 0; i < 143; ++i)
        ASSERT_EQ (out[i], 0.0f) << i; // the delay line restarts from silence
    EXPECT_EQ (out[143], tone[0]);
    // The zero is input number tone.size(), counted from 0, and the delay is 144 - 1 = 143, so the
    // tone sample from 143 positions earlier comes out.
    EXPECT_EQ (next, tone[tone.size() - 143]);
}

TEST (LimiterTest, ClipCountSurvivesResetAndPrepare)
{
    Limiter limiter; // never prepared: no rings, it can only cut to the ceiling
    EXPECT_EQ (limiter.getCapacity(), 0);
    EXPECT_EQ (limiter.getLatencySamples(), 71); // the default 1.5 ms at 48 kHz
    const float ceiling = limiter.getCeiling();
    // Without rings there is no delay, so each result belongs to the sample just passed in,
    // although the reported latency is already 71. Only the two samples beyond the ceiling count
    // as clips.
    EXPECT_EQ (limiter.process (2.0f), ceiling);
    EXPECT_EQ (limiter.process (-3.0f), -ceiling);
    EXPECT_EQ (limiter.process (0.25f), 0.25f);
    EXPECT_EQ (limiter.getClipCount(), 2);

    limiter.reset();
    limiter.prepare (kRate, kMaxLookaheadMs);
    EXPECT_EQ (limiter.getClipCount(), 2);
    EXPECT_EQ (limiter.getLookahead(), 72);
}

TEST (LimiterTest, ParametersBeforePrepareSurviveIt)
{
    Limiter limiter;
    limiter.setParams (group (-3.0f, 5.0f, 100.0f));
    EXPECT_EQ (limiter.getLookahead(), 240);
    limiter.prepare (kRate, kMaxLookaheadMs);
    EXPECT_EQ (limiter.getLookahead(), 240);
    EXPECT_EQ (limiter.getLatencySamples(), 239);
    EXPECT_FLOAT_EQ (limiter.getCeiling(), std::pow (10.0f, -3.0f / 20.0f));

    // A lower rate cuts the previous lookahead to the new capacity.
    limiter.prepare (8000.0, kMaxLookaheadMs);
    // The 240 samples are cut to 41 and not recalculated from 5 ms, which would give 40 at 8 kHz.
    EXPECT_EQ (limiter.getLookahead(), 41);
}

TEST (LimiterTest, NonFiniteInputAndParametersAreHarmless)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    const Signal tone = test::sine (1000.0, 2.0, 0.1);

    for (float b : bad)
    {
        SCOPED_TRACE (b);
        Limiter limiter, reference;
        setUp (limiter, group());
        setUp (reference, group());
        run (limiter, tone);
        run (reference, tone);
        // A non-finite sample must act exactly like a zero. The second tone then compares the
        // state left behind, and since NaN never equals itself, a NaN in the output would fail
        // there too.
        EXPECT_EQ (limiter.process (b), reference.process (0.0f));
        EXPECT_EQ (run (limiter, tone), run (reference, tone));
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {nan, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            1.0e30f, -5.0f};
    for (float v : values)
    {
        SCOPED_TRACE (v);
        Limiter limiter;
        setUp (limiter, group (v, v, v));
        EXPECT_GE (limiter.getLookahead(), 1);
        EXPECT_LE (limiter.getLookahead(), limiter.getCapacity());
        const float ceiling = limiter.getCeiling();
        // These limits are the clamp range from -24 dB (about 0.0631) to 0 dB. A NaN ceiling fails
        // both comparisons.
        EXPECT_TRUE (ceiling >= 0.063f && ceiling <= 1.0f);
        for (float y : run (limiter, tone))
            ASSERT_LE (std::fabs (y), ceiling);
    }

    Limiter badRate;
    badRate.prepare (std::numeric_limits<double>::quiet_NaN(), nan);
    EXPECT_GE (badRate.getCapacity(), 2);
    for (float y : run (badRate, tone))
        ASSERT_TRUE (std::isfinite (y));
}

TEST (LimiterTest, LatencyCanBeReadFromAnotherThread)
{
    Limiter limiter;
    setUp (limiter, group());
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::thread reader (
        [&]
        {
            while (! done.load())
            {
                const int latency = limiter.getLatencySamples();
                // The valid readings are 0 when disabled, 71 for 1.5 ms and 239 for 5 ms. Anything
                // else would be an intermediate value seen during a parameter change.
                if (latency != 0 && latency != 71 && latency != 239)
                    ++badReads;
            }
        });

    const Signal tone = test::sine (1000.0, 2.0, 0.01);
    for (int i = 0; i < 200; ++i)
    {
        // The two remainders combine into a cycle of six: i = 0 is disabled, i = 1 gives 71 and i
        // = 2 gives 239, so the latency keeps moving between all three values.
        auto g = group (-1.0f, i % 2 == 0 ? 5.0f : 1.5f);
        g.enabled = i % 3 != 0;
        limiter.setParams (g);
        run (limiter, tone);
    }
    // The flag must be set before join, or the reader would loop forever. Joining before the scope
    // ends keeps the limiter alive while it is being read.
    done = true;
    reader.join();
    EXPECT_EQ (badReads.load(), 0);
}

} // namespace
} // namespace vlp
