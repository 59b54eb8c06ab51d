/*
 * Plays test signals through the compressor sample by sample, measures level, harmonics or the
 * gain reduction meter, and compares the result with figures worked out from threshold, ratio and
 * knee. The usual path is a parameter record from group, a ready stage from prepared, then run or
 * samplesToReach to drive it. A stage keeps detector and gain state between samples, so side by
 * side comparisons use separate instances, while the step test needs warm-up, attack, settling and
 * release in that order on one instance. The meter reads zero or a negative number of dB.
 */
#include "dsp/Compressor.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vlp
{
namespace
{
using test::Signal;

// The sine calls below pass no rate, so the default rate of the signal helpers has to match this
// value, or tone frequencies and measuring windows drift apart.
constexpr double kRate = 48000.0;

// Takes the stage by reference, so its state carries on: a second run on the same stage continues
// where the first one ended, which the bypass and non-finite tests rely on.
Signal run (Compressor& comp, const Signal& input)
{
    Signal out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = comp.process (input[i]);
    return out;
}

// Makeup is forced to zero because the record's own default is not zero; output level minus input
// level is then the curve's gain alone. Attack, release and the enabled flag keep the record's
// defaults unless a test sets them.
ChainParams::Compressor group (int style, float thresholdDb, float ratio, float kneeDb)
{
    ChainParams::Compressor g;
    g.style = style;
    g.thresholdDb = thresholdDb;
    g.ratio = ratio;
    g.kneeDb = kneeDb;
    g.makeupDb = 0.0f;
    g.autoMakeup = false;
    return g;
}

// Applies the parameters before prepare, so each test built on it also depends on prepare keeping
// them.
Compressor prepared (const ChainParams::Compressor& g, double rate = kRate)
{
    Compressor comp;
    comp.setParams (g);
    comp.prepare (rate);
    return comp;
}

double toDb (double amplitude)
{
    return 20.0 * std::log10 (amplitude);
}

/** Level in dB of a steady tone at the output, measured over the last half second of two. */
double steadyToneOutDb (Compressor& comp, double freq, double inputPeakDb)
{
    // The window starts at sample 72000 of 96000, which leaves the attack and the detector 1.5 s
    // to settle. The count assumes a stage prepared at kRate.
    const Signal in = test::sine (freq, std::pow (10.0, inputPeakDb / 20.0), 2.0);
    const Signal out = run (comp, in);
    return toDb (test::toneAmplitude (out, freq, kRate, (std::int64_t) (1.5 * kRate)));
}

/** Samples until the meter first covers `fraction` of the way from `from` to `to`; -1 if never. */
int samplesToReach (Compressor& comp, float input, int maxSamples, float from, float to, double fraction)
{
    for (int i = 0; i < maxSamples; ++i)
    {
        comp.process (input);
        // Measures the absolute distance from the start, so one test serves both attack (meter
        // falling) and release (meter rising). From 0 to -16.67 dB with fraction 0.632, it stops
        // once the meter is at about -10.54 dB or lower.
        if (std::fabs (comp.getGainReductionDb() - from) >= fraction * std::fabs (to - from))
            return i + 1;
    }
    return -1;
}

TEST (CompressorTest, GainComputerGivesTheDocumentedPoints)
{
    EXPECT_FLOAT_EQ (compressorGainComputer (-30.0f, -22.0f, 3.0f, 6.0f), -30.0f);   // below the knee
    // At the threshold, half of the 6 dB knee is already behind: (1/3 - 1) * 3^2 / (2 * 6) = -0.5
    // dB, hence -22.5.
    EXPECT_NEAR (compressorGainComputer (-22.0f, -22.0f, 3.0f, 6.0f), -22.5f, 1e-5); // inside the knee
    // 12 dB over the threshold at 3:1 leaves 4 dB over it: -22 + 12 / 3 = -18.
    EXPECT_NEAR (compressorGainComputer (-10.0f, -22.0f, 3.0f, 6.0f), -18.0f, 1e-5); // above it
    EXPECT_FLOAT_EQ (compressorGainComputer (-10.0f, -22.0f, 0.5f, 6.0f), -10.0f);   // ratio below 1 acts as 1
    EXPECT_FLOAT_EQ (compressorGainComputer (-19.0f, -22.0f, 3.0f, -4.0f), -21.0f);  // negative knee acts as 0
}

TEST (CompressorTest, SteadySinesFollowTheStaticCurve)
{
    struct Case
    {
        const char* what;
        float inputPeakDb, thresholdDb, ratio, kneeDb;
        double expectedOutDb;
    };
    // The first five rows repeat the gain computer's points through the whole stage, so a mismatch
    // here alone points at detection or smoothing rather than the curve. The last is -30 + 24 / 20
    // = -28.8.
    const Case cases[] = {
        {"below the knee passes unchanged", -30.0f, -22.0f, 3.0f, 6.0f, -30.0},
        {"at the threshold, inside the knee", -22.0f, -22.0f, 3.0f, 6.0f, -22.5},
        {"above the knee, full ratio", -10.0f, -22.0f, 3.0f, 6.0f, -18.0},
        {"ratio below 1 acts as 1", -10.0f, -22.0f, 0.5f, 6.0f, -10.0},
        {"negative knee acts as a hard knee", -19.0f, -22.0f, 3.0f, -4.0f, -21.0},
        {"high ratio", -6.0f, -30.0f, 20.0f, 0.0f, -28.8},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Compressor comp = prepared (group (0, c.thresholdDb, c.ratio, c.kneeDb)); // RMS, no colour
        // A sine's RMS lies 3 dB below its peak, and the detector's +3 dB correction cancels that,
        // so peak levels can be put straight into the static curve.
        EXPECT_NEAR (steadyToneOutDb (comp, 1000.0, c.inputPeakDb), c.expectedOutDb, 0.05);
    }
}

TEST (CompressorTest, AutomaticMakeupLiftsQuietSignals)
{
    struct Case
    {
        const char* what;
        float thresholdDb, ratio, kneeDb, inputPeakDb;
        double expectedMakeupDb;
    };
    // First row: -14 dB is 8 dB over the threshold, so 3:1 removes 5.333 dB and 70 % of that is
    // 3.7333. Last row: 46 dB over at 20:1 removes 43.7 dB, 70 % would be 30.6, and the 18 dB
    // limit applies.
    const Case cases[] = {
        {"70 % of the reduction at -14 dB", -22.0f, 3.0f, 6.0f, -40.0f, 3.7333},
        {"nothing to make up at threshold 0", 0.0f, 3.0f, 6.0f, -40.0f, 0.0},
        {"never more than 18 dB", -60.0f, 20.0f, 0.0f, -80.0f, 18.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto g = group (2, c.thresholdDb, c.ratio, c.kneeDb);
        g.autoMakeup = true;
        g.makeupDb = 10.0f; // ignored while the makeup is automatic
        EXPECT_NEAR (autoMakeupDb (g), c.expectedMakeupDb, 1e-3);

        Compressor comp = prepared (g);
        // Every input level lies below its threshold and knee, so no reduction takes place and the
        // level change is the makeup alone. It has to agree with what autoMakeupDb returned.
        EXPECT_NEAR (steadyToneOutDb (comp, 1000.0, c.inputPeakDb) - c.inputPeakDb, c.expectedMakeupDb, 0.05);
    }
}

TEST (CompressorTest, ManualMakeupIsLimitedToMinus12AndPlus24Db)
{
    const struct
    {
        float makeupDb;
        double expectedDb;
    } cases[] = {{30.0f, 24.0}, {-20.0f, -12.0}, {4.5f, 4.5}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.makeupDb);
        auto g = group (2, -22.0f, 3.0f, 6.0f);
        g.makeupDb = c.makeupDb;
        Compressor comp = prepared (g);
        // At -60 dB the tone is far below the knee, which starts at -25 dB, so the output level
        // shows the limited makeup directly.
        EXPECT_NEAR (steadyToneOutDb (comp, 1000.0, -60.0) + 60.0, c.expectedDb, 0.01);
    }
}

TEST (CompressorTest, StylesDetectRmsOrPeak)
{
    // A square wave reads 3 dB hotter with RMS detection (+3 dB correction) than with peak detection.
    const struct
    {
        int style;
        bool rms;
    } styles[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, true}, {5, true}};

    // Two seconds, of which only the second one is measured. Its half periods are 48 samples long,
    // so one cycle is 96 samples.
    Signal square (2 * (size_t)kRate);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 48) % 2 == 0 ? 0.5f : -0.5f; // 500 Hz, -6.02 dBFS

    const double levelDb = toDb (0.5);
    for (const auto& s : styles)
    {
        SCOPED_TRACE (s.style);
        Compressor comp = prepared (group (s.style, -22.0f, 3.0f, 0.0f));
        const Signal out = run (comp, square);
        const double detectedDb = levelDb + (s.rms ? 3.0 : 0.0);
        // Static curve with a hard knee, minus the input level. Peak: -6.02 dB is 15.98 over,
        // giving -10.65 dB of gain. RMS: -3.02 dB is 18.98 over, giving -12.65 dB. The 2 dB
        // between them is far more than the tolerance, so a style with the wrong detector fails.
        const double expectedGainDb = (-22.0 + (detectedDb + 22.0) / 3.0) - detectedDb;
        EXPECT_NEAR (test::rmsDb (out, (std::int64_t)kRate) - test::rmsDb (square, (std::int64_t)kRate), expectedGainDb,
                     0.15);
    }
}

TEST (CompressorTest, ColourfulStylesAddOddHarmonicsOnly)
{
    // Threshold 0 and ratio 1: no gain change, only the style's saturation is left.
    const struct
    {
        int style;
        // Used only to tell clean styles from coloured ones and to rank the coloured ones; the
        // harmonic level itself is checked against a range, not computed from this number.
        double colour;
    } styles[] = {{0, 0.0}, {1, 0.04}, {2, 0.0}, {3, 0.12}, {4, 0.03}, {5, 0.1}};

    const double f0 = 500.0;
    const Signal in = test::sine (f0, 0.5, 0.5);
    double previousThirdDb = 0.0;
    double previousColour = 0.0;

    for (const auto& s : styles)
    {
        SCOPED_TRACE (s.style);
        Compressor comp = prepared (group (s.style, 0.0f, 1.0f, 0.0f));
        const Signal out = run (comp, in);

        if (s.colour == 0.0)
        {
            EXPECT_EQ (out, in); // clean styles pass the signal bit for bit
            continue;
        }

        const double fundamental = test::toneAmplitude (out, f0);
        const double thirdDb = toDb (test::toneAmplitude (out, 3 * f0) / fundamental);
        // The added 1e-12 keeps the logarithm finite, at -240 dB, when there is no second harmonic
        // at all.
        const double secondDb = toDb (test::toneAmplitude (out, 2 * f0) / fundamental + 1e-12);
        EXPECT_GT (thirdDb, -70.0);
        EXPECT_LT (thirdDb, -25.0);
        EXPECT_LT (secondDb, -100.0); // symmetric curve: no even harmonics

        // More colour gives a stronger third harmonic.
        if (previousColour > 0.0)
        {
            // Comparing two truth values checks rising and falling steps alike. Clean styles skip
            // the update below, so the pairs compared are styles 1 and 3, 3 and 4, 4 and 5.
            EXPECT_EQ (s.colour > previousColour, thirdDb > previousThirdDb);
        }
        previousColour = s.colour;
        previousThirdDb = thirdDb;
    }
}

TEST (CompressorTest, VintageStyleWidensTheKneeToTenDb)
{
    // A sine right at the threshold with a hard knee: untouched by style 0, pulled down by style 5.
    Compressor transparent = prepared (group (0, -22.0f, 3.0f, 0.0f));
    Compressor vintage = prepared (group (5, -22.0f, 3.0f, 0.0f));

    EXPECT_NEAR (steadyToneOutDb (transparent, 1000.0, -22.0), -22.0, 0.05);
    // The record asks for a 0 dB knee, so any reduction at the threshold comes from the style's
    // own 10 dB knee: (2/3) * 5^2 / (2 * 10) = 0.83 dB, hence -22.83.
    EXPECT_NEAR (steadyToneOutDb (vintage, 1000.0, -22.0), -22.0 - (2.0 / 3.0) * 25.0 / 20.0, 0.05);
}

TEST (CompressorTest, AttackAndReleaseTimesFollowTheStyle)
{
    // A DC step from -60 dBFS to 0 dBFS and back; the time is where the meter has covered 63 %.
    struct Case
    {
        const char* what;
        int style;
        float attackMs, releaseMs;
        double rate;
        // A negative release time marks a row whose release is not measured here; the soft style's
        // release depends on the depth of reduction and has its own test.
        double expectedAttackMs, expectedReleaseMs, tolerance; // tolerance as a fraction
    };
    const Case cases[] = {
        {"vocal: peak detection, times as set", 2, 8.0f, 120.0f, kRate, 8.0, 120.0, 0.03},
        {"fast: a quarter of the attack, 60 % of the release", 3, 8.0f, 120.0f, kRate, 2.0, 72.0, 0.03},
        {"fast at 44.1 kHz", 3, 8.0f, 120.0f, 44100.0, 2.0, 72.0, 0.03},
        {"transparent: RMS detection adds a little", 0, 50.0f, 500.0f, kRate, 50.0, 500.0, 0.2},
        {"broadcast", 1, 50.0f, 500.0f, kRate, 50.0, 500.0, 0.2},
        {"soft: twice the attack", 4, 50.0f, 500.0f, kRate, 100.0, -1.0, 0.2},
        {"vintage", 5, 50.0f, 500.0f, kRate, 50.0, 500.0, 0.2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto g = group (c.style, -22.0f, 3.0f, 0.0f);
        g.attackMs = c.attackMs;
        g.releaseMs = c.releaseMs;
        Compressor comp = prepared (g, c.rate);

        // A tenth of a second at -60 dBFS settles the detector well below the threshold, so the
        // attack starts from a meter of exactly 0.
        for (int i = 0; i < (int)c.rate / 10; ++i)
            comp.process (0.001f);
        ASSERT_EQ (comp.getGainReductionDb(), 0.0f);

        const bool rms = c.style != 2 && c.style != 3;
        // DC at 1.0 reads 0 dB with peak detection, 22 dB over the threshold, but 3 dB with RMS
        // detection and its correction, 25 dB over. At 3:1 two thirds of that is removed: -14.67
        // or -16.67 dB.
        const float finalDb = rms ? -(2.0f / 3.0f) * 25.0f : -(2.0f / 3.0f) * 22.0f;
        const int attack = samplesToReach (comp, 1.0f, (int)c.rate, 0.0f, finalDb, 1.0 - std::exp (-1.0));
        // The extra 0.05 ms allows for whole samples on short times: 3 % of 2 ms is only 0.06 ms,
        // about three samples at 48 kHz.
        EXPECT_NEAR (attack * 1000.0 / c.rate, c.expectedAttackMs, c.tolerance * c.expectedAttackMs + 0.05);

        // The attack measurement stopped at 63 %, so two more seconds bring the reduction to its
        // final value before the release is timed from there.
        for (int i = 0; i < (int)c.rate * 2; ++i)
            comp.process (1.0f);
        const float settledDb = comp.getGainReductionDb();
        EXPECT_NEAR (settledDb, finalDb, 0.01);

        if (c.expectedReleaseMs > 0.0)
        {
            const int release = samplesToReach (comp, 0.001f, (int)c.rate * 4, settledDb, 0.0f, 1.0 - std::exp (-1.0));
            EXPECT_NEAR (release * 1000.0 / c.rate, c.expectedReleaseMs, c.tolerance * c.expectedReleaseMs + 0.05);
        }
    }
}

TEST (CompressorTest, SoftStyleReleasesSlowerFromDeepReduction)
{
    auto releaseMs = [] (int style)
    {
        auto g = group (style, -40.0f, 4.0f, 0.0f);
        g.attackMs = 1.0f;
        g.releaseMs = 120.0f;
        Compressor comp = prepared (g);
        // One second at full scale reads 3 dB, 43 dB over the threshold; at 4:1 that is about 32
        // dB of reduction, deep enough to bring out the slower release.
        for (int i = 0; i < (int)kRate; ++i)
            comp.process (1.0f);
        const float from = comp.getGainReductionDb();
        EXPECT_LT (from, -20.0f);
        // If the meter never gets there, -1 turns into a slightly negative time, which fails the
        // lower bounds below.
        return samplesToReach (comp, 0.0f, (int)kRate * 4, from, 0.0f, 1.0 - std::exp (-1.0)) * 1000.0 / kRate;
    };

    const double transparentMs = releaseMs (0);
    const double softMs = releaseMs (4);
    EXPECT_GT (transparentMs, 115.0); // 120 ms, plus the RMS detector's own fall below the threshold
    EXPECT_LT (transparentMs, 170.0);
    EXPECT_GT (softMs, 2.5 * transparentMs); // heads toward 4 x the release while the reduction is deep
    EXPECT_LT (softMs, 4.5 * transparentMs);
}

TEST (CompressorTest, NarrowsTheLevelDifferenceOfLoudAndQuietSpeech)
{
    // The same German sentence 20 dB apart: above the threshold a 4:1 ratio leaves about 5 dB.
    const Signal loud = test::germanSpeech (test::defaultSentence(), kRate, 0.5);
    ASSERT_FALSE (loud.empty());
    Signal quiet = loud;
    for (auto& x : quiet)
        x *= 0.1f;

    for (int style = 0; style < 6; ++style)
    {
        SCOPED_TRACE (style);
        auto g = group (style, -40.0f, 4.0f, 6.0f);
        g.attackMs = 5.0f;
        g.releaseMs = 150.0f;
        // Separate stages, so the loud pass leaves no reduction behind that would lower the quiet
        // one.
        Compressor a = prepared (g);
        Compressor b = prepared (g);
        const double differenceDb = test::rmsDb (run (a, loud)) - test::rmsDb (run (b, quiet));
        // Quiet passages under the -40 dB threshold are not compressed and keep their full 20 dB
        // distance, so the result is a range around 5 dB.
        EXPECT_GT (differenceDb, 3.0);
        EXPECT_LT (differenceDb, 9.0);
    }
}

TEST (CompressorTest, SwitchingOffPassesTheSignalAndClearsTheMeterAtOnce)
{
    auto g = group (1, -30.0f, 4.0f, 6.0f);
    Compressor comp = prepared (g);
    const Signal speech = test::germanSpeech (test::defaultSentence(), kRate, 0.5);
    ASSERT_FALSE (speech.empty());

    float deepestDb = 0.0f;
    for (float x : speech)
    {
        comp.process (x);
        // Keeps the lowest reading, since speech may end in a pause during which the meter has
        // already returned towards zero.
        deepestDb = std::min (deepestDb, comp.getGainReductionDb());
    }
    EXPECT_LT (deepestDb, -3.0f);

    g.enabled = false;
    comp.setParams (g);
    // Exact equality from the first sample rules out a fade, leftover reduction and the colour
    // that style 1 adds while on.
    EXPECT_EQ (run (comp, speech), speech);
    EXPECT_EQ (comp.getGainReductionDb(), 0.0f);
}

TEST (CompressorTest, NonFiniteInputActsAsSilenceAndLeavesNoTrace)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    const Signal tone = test::sine (1000.0, 0.5, 0.2);

    for (int style = 0; style < 6; ++style)
    {
        for (float b : bad)
        {
            SCOPED_TRACE (testing::Message() << "style " << style << " input " << b);
            Compressor comp = prepared (group (style, -30.0f, 4.0f, 6.0f));
            Compressor reference = prepared (group (style, -30.0f, 4.0f, 6.0f));
            // Brings detector and gain into mid-reduction first, so that a bad sample has real
            // state it could spoil.
            run (comp, tone);
            run (reference, tone);

            EXPECT_EQ (comp.process (b), 0.0f);
            reference.process (0.0f);
            EXPECT_TRUE (std::isfinite (comp.getGainReductionDb()));
            // The reference was given 0.0 in place of the bad sample, so equal output means equal
            // state. A NaN kept inside would also fail here, because NaN never equals itself.
            EXPECT_EQ (run (comp, tone), run (reference, tone));
        }
    }
}

TEST (CompressorTest, NonFiniteParametersKeepTheOutputFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto g = group (0, nan, nan, nan);
    g.attackMs = nan;
    g.releaseMs = std::numeric_limits<float>::infinity();
    g.makeupDb = nan;

    Compressor comp = prepared (g);
    // Only finite output is required; the test does not fix which values replace the unusable
    // parameters.
    for (float y : run (comp, test::sine (1000.0, 0.5, 0.2)))
        ASSERT_TRUE (std::isfinite (y));
    EXPECT_TRUE (std::isfinite (comp.getGainReductionDb()));
}

TEST (CompressorTest, ParametersBeforePrepareAndFreshStageAreUsable)
{
    // A fresh compressor works at 48 kHz with the record's defaults; parameters applied before
    // prepare survive it.
    Compressor fresh;
    // The default makeup is 3 dB, a factor of about 1.413, and is already in effect without
    // setParams or prepare.
    EXPECT_NEAR (fresh.getMakeupGain(), std::pow (10.0f, 3.0f / 20.0f), 1e-6);
    for (float y : run (fresh, test::sine (1000.0, 0.9, 0.2)))
        ASSERT_TRUE (std::isfinite (y));

    auto g = group (0, -22.0f, 3.0f, 6.0f);
    g.makeupDb = 6.0f;
    Compressor comp;
    comp.setParams (g);
    comp.prepare (44100.0);
    EXPECT_NEAR (comp.getMakeupGain(), std::pow (10.0f, 6.0f / 20.0f), 1e-6);
}

TEST (CompressorTest, ProcessingAndParameterChangesDoNotAllocate)
{
    Compressor comp = prepared (group (4, -30.0f, 4.0f, 6.0f));
    const Signal tone = test::sine (1000.0, 0.5, 0.1);
    // Created after the stage and the tone, whose buffers may allocate; from here on, whatever
    // allocates in the loop counts as a failure, test helpers included.
    test::ScopedAllocationCounter counter;
    for (int style = 0; style < 6; ++style)
    {
        auto g = group (style, -30.0f, 4.0f, 6.0f);
        g.autoMakeup = style % 2 == 0;
        comp.setParams (g);
        for (float x : tone)
            comp.process (x);
    }
    EXPECT_EQ (counter.count(), 0u);
}

} // namespace
} // namespace vlp
