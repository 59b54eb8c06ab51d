/*
 * Drives the de-esser with synthetic hiss, vowel-like tones and sines, and compares output with
 * input either by level or bit for bit. Parameters go from group into prepared, and run then feeds
 * the stage one sample at a time while its filters and gain carry over from call to call. In mode
 * 0 only the sibilant band is lowered, in mode 1 the whole signal. Where the effect of a single
 * event matters, two stages with identical histories are compared, so any difference comes from
 * that event.
 */
#include "dsp/DeEsser.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vlp
{
namespace
{
using test::Signal;

constexpr double kRate = 48000.0;

// State carries over between calls on the same stage, so a signal can be split into several runs,
// or a parameter change placed between two of them.
Signal run (DeEsser& stage, const Signal& input)
{
    Signal out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = stage.process (input[i]);
    return out;
}

// The defaults put the threshold at -30 dB, 10 dB below the -20 dB RMS hiss many tests use, so the
// hiss is clearly reduced while the 8 dB maximum still bounds the result.
ChainParams::DeEsser group (int mode, float thresholdDb = -30.0f, float maxReductionDb = 8.0f)
{
    ChainParams::DeEsser g;
    g.mode = mode;
    g.freq = 6500.0f;
    g.thresholdDb = thresholdDb;
    g.maxReductionDb = maxReductionDb;
    return g;
}

DeEsser prepared (const ChainParams::DeEsser& g, double rate = kRate)
{
    DeEsser stage;
    stage.setParams (g);
    stage.prepare (rate);
    return stage;
}

/** White noise band-limited to lo..hi Hz by two fourth-order filters: a sibilant hiss. */
Signal bandNoise (double lo, double hi, double rmsDb, double seconds, double rate = kRate)
{
    Signal s = test::whiteNoise (-10.0, seconds, 7, rate);
    // Q values of 0.5412 and 1.3066 are the two sections of a fourth-order Butterworth filter, so
    // each pair gives a flat passband with a 24 dB per octave slope.
    Biquad filters[4];
    filters[0].setCoefficients (designBiquad (highPass, rate, lo, 0.5412, 0.0));
    filters[1].setCoefficients (designBiquad (highPass, rate, lo, 1.3066, 0.0));
    filters[2].setCoefficients (designBiquad (lowPass, rate, hi, 0.5412, 0.0));
    filters[3].setCoefficients (designBiquad (lowPass, rate, hi, 1.3066, 0.0));
    for (auto& x : s)
        for (auto& f : filters)
            x = f.process (x);
    // Filtering removes part of the noise's energy, so the level has to be set last for rmsDb to
    // hold in the result.
    test::setRmsDb (s, rmsDb);
    return s;
}

/** A vowel-like tone: 200 Hz and its harmonics up to 1 kHz, falling by 4 dB each. */
Signal vowel (double rmsDb, double seconds, double rate = kRate)
{
    Signal s = test::silence (seconds, rate);
    double amplitude = 1.0;
    // A factor of 0.63 is about -4 dB. The starting amplitude does not matter, as the sum is
    // scaled to rmsDb at the end.
    for (int h = 1; h <= 5; ++h, amplitude *= 0.63)
        s = test::mix (s, test::sine (200.0 * h, amplitude, seconds, rate));
    test::setRmsDb (s, rmsDb);
    return s;
}

// Skips the first half, where the filters and the gain are still settling.
double tailRmsDb (const Signal& s)
{
    return test::rmsDb (s, (std::int64_t) (s.size() / 2));
}

TEST (DeEsserTest, SibilanceIsLoweredAndVowelsAreLeftAlone)
{
    struct Case
    {
        const char* what;
        int mode;
        bool sibilant;
        double minReductionDb, maxReductionDb;
    };
    // Band mode gets a lower minimum because it turns down only its own band, and the hiss reaches
    // beyond that. The vowel at -12 dB RMS is far above the -30 dB threshold, so it passes
    // untouched only if detection listens to the sibilant band and not to the whole signal.
    const Case cases[] = {
        {"band mode lowers a 5..9 kHz hiss", 0, true, 3.0, 8.1},
        {"wideband mode lowers the hiss by the full amount", 1, true, 7.0, 8.1},
        {"band mode leaves a vowel bit for bit", 0, false, 0.0, 0.0},
        {"wideband mode leaves a vowel bit for bit", 1, false, 0.0, 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DeEsser stage = prepared (group (c.mode));
        const Signal in = c.sibilant ? bandNoise (5000.0, 9000.0, -20.0, 1.0) : vowel (-12.0, 1.0);
        const Signal out = run (stage, in);

        // A maximum of zero marks the rows that demand identical samples instead of a level range.
        if (c.maxReductionDb == 0.0)
        {
            EXPECT_EQ (out, in);
            EXPECT_EQ (stage.getMeterDb(), 0.0f);
            continue;
        }
        const double reductionDb = tailRmsDb (in) - tailRmsDb (out);
        EXPECT_GE (reductionDb, c.minReductionDb);
        EXPECT_LE (reductionDb, c.maxReductionDb);
        EXPECT_LE (stage.getMeterDb(), -c.minReductionDb);
    }
}

TEST (DeEsserTest, BandModeSparesTheVowelUnderHissWidebandModeDoesNot)
{
    const Signal voice = vowel (-14.0, 1.0);
    const Signal in = test::mix (voice, bandNoise (5000.0, 9000.0, -20.0, 1.0));
    const auto start = (std::int64_t) (0.5 * kRate);
    // The reference is taken from the mixed input, so noise falling near 200 Hz enters both sides
    // of the ratio.
    const double vowelIn = test::toneAmplitude (in, 200.0, kRate, start);

    DeEsser band = prepared (group (0));
    const Signal bandOut = run (band, in);
    EXPECT_NEAR (20.0 * std::log10 (test::toneAmplitude (bandOut, 200.0, kRate, start) / vowelIn), 0.0, 0.3);

    DeEsser wide = prepared (group (1));
    const Signal wideOut = run (wide, in);
    // Both modes hear the same hiss; wideband gain also pulls down the 200 Hz tone, by at least 5
    // dB here.
    EXPECT_LT (20.0 * std::log10 (test::toneAmplitude (wideOut, 200.0, kRate, start) / vowelIn), -5.0);
}

TEST (DeEsserTest, ReductionIsSeventyPercentOfTheOvershootUpToTheMaximum)
{
    // A steady tone at the centre frequency; the envelope of a 6.5 kHz sine sits just below its peak.
    const struct
    {
        const char* what;
        double overDb, expectedDb, tolerance;
    } cases[] = {
        {"10 dB over the threshold", 10.0, -7.0, 0.4},
        {"20 dB over: limited to the 8 dB maximum", 20.0, -8.0, 0.02},
        {"below the threshold", -3.0, 0.0, 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Wideband mode applies its gain to the whole signal, so the change of the tone equals the
        // computed reduction, with no band filter in between.
        DeEsser stage = prepared (group (1, -30.0f, 8.0f));
        const Signal in = test::sine (6500.0, std::pow (10.0, (-30.0 + c.overDb) / 20.0), 0.5);
        const Signal out = run (stage, in);
        const auto start = (std::int64_t) (0.25 * kRate);
        const double gainDb = 20.0 * std::log10 (test::toneAmplitude (out, 6500.0, kRate, start) /
                                                 test::toneAmplitude (in, 6500.0, kRate, start));
        // The added 1e-9 leaves room for rounding in the logarithm in the row whose tolerance is
        // zero.
        EXPECT_NEAR (gainDb, c.expectedDb, c.tolerance + 1e-9);
    }
}

TEST (DeEsserTest, WorksAtOtherRatesAndFrequencies)
{
    const struct
    {
        double rate;
        float freq;
        double lo, hi;
    } cases[] = {
        {44100.0, 6500.0f, 5000.0, 9000.0}, {96000.0, 9000.0f, 7000.0, 11000.0}, {48000.0, 3000.0f, 2000.0, 4000.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto g = group (1);
        g.freq = c.freq;
        DeEsser stage = prepared (g, c.rate);
        // The hiss is generated at the stage's own rate and placed around its centre frequency;
        // with a fixed rate the band would miss the detector.
        const Signal in = bandNoise (c.lo, c.hi, -20.0, 1.0, c.rate);
        EXPECT_GT (tailRmsDb (in) - tailRmsDb (run (stage, in)), 7.0);

        // Far below the band nothing happens.
        DeEsser quiet = prepared (g, c.rate);
        const Signal low = test::sine (150.0, 0.3, 0.5, c.rate);
        EXPECT_EQ (run (quiet, low), low);
    }
}

TEST (DeEsserTest, SwitchingOffPassesTheSignalAndClearsTheMeter)
{
    auto g = group (0);
    DeEsser stage = prepared (g);
    const Signal hiss = bandNoise (5000.0, 9000.0, -20.0, 0.5);
    run (stage, hiss);
    // Makes sure the stage is really reducing before it is switched off; otherwise the exact
    // comparison below would prove little.
    EXPECT_LT (stage.getMeterDb(), -3.0f);

    g.enabled = false;
    stage.setParams (g);
    EXPECT_EQ (run (stage, hiss), hiss);
    EXPECT_EQ (stage.getMeterDb(), 0.0f);
}

TEST (DeEsserTest, OnlyAFrequencyChangeClearsTheFilters)
{
    // Identical histories; one stage gets the same parameters again, the other a new threshold,
    // and both must go on exactly like a stage that was never touched.
    const Signal hiss = bandNoise (5000.0, 9000.0, -20.0, 0.5);
    DeEsser untouched = prepared (group (0));
    DeEsser sameFreq = prepared (group (0));
    run (untouched, hiss);
    run (sameFreq, hiss);
    sameFreq.setParams (group (0));
    // An equal record applied in mid-signal must not disturb the filters: a reset would show as a
    // difference in the first samples that follow.
    EXPECT_EQ (run (sameFreq, hiss), run (untouched, hiss));

    // In band mode silence after hiss still carries the band filter's ringing, lowered by the
    // gain; after a frequency change the filters restart from silence and so does the output.
    const Signal zeros = test::silence (0.01);
    auto moved = group (0);
    moved.freq = 8000.0f;
    DeEsser changed = prepared (group (0));
    DeEsser kept = prepared (group (0));
    run (changed, hiss);
    run (kept, hiss);
    changed.setParams (moved);
    kept.setParams (group (0));
    // Filters with cleared state turn zeros into exact zeros whatever the gain is, so this holds
    // even while the reduction is still recovering.
    EXPECT_EQ (run (changed, zeros), zeros);
    EXPECT_GT (test::peakOf (run (kept, zeros)), 1e-4f);
}

TEST (DeEsserTest, NonFiniteInputActsAsSilenceAndLeavesNoTrace)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    const Signal hiss = bandNoise (5000.0, 9000.0, -20.0, 0.2);

    for (int mode = 0; mode < 2; ++mode)
    {
        for (float b : bad)
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << " input " << b);
            DeEsser stage = prepared (group (mode));
            DeEsser reference = prepared (group (mode));
            run (stage, hiss);
            run (reference, hiss);
            // Compared with the reference and not with 0, because in band mode the filters may
            // still ring after the hiss and silence does not give an exact zero.
            EXPECT_EQ (stage.process (b), reference.process (0.0f));
            // Runs the hiss again to show that the filters and envelope of both stages are still
            // in step after the bad sample.
            EXPECT_EQ (run (stage, hiss), run (reference, hiss));
        }
    }

    // A frequency that is not a number designs a usable (if useless) filter, never a broken one.
    auto g = group (0);
    g.freq = std::numeric_limits<float>::quiet_NaN();
    DeEsser stage = prepared (g);
    for (float y : run (stage, hiss))
        ASSERT_TRUE (std::isfinite (y));
}

TEST (DeEsserTest, FreshStageAndParametersBeforePrepareAreUsable)
{
    DeEsser fresh; // 48 kHz, defaults: band mode at 6.5 kHz
    const Signal hiss = bandNoise (5000.0, 9000.0, -20.0, 0.5);
    // The stage was neither prepared nor given parameters, yet has to reduce the hiss by at least
    // as much as the band mode row of the first test.
    EXPECT_GT (tailRmsDb (hiss) - tailRmsDb (run (fresh, hiss)), 3.0);

    DeEsser bad;
    bad.prepare (0.0); // not a usable rate: the stage stays at 48 kHz rather than break
    for (float y : run (bad, hiss))
        ASSERT_TRUE (std::isfinite (y));
}

TEST (DeEsserTest, ProcessingAndParameterChangesDoNotAllocate)
{
    DeEsser stage = prepared (group (0));
    const Signal hiss = bandNoise (5000.0, 9000.0, -20.0, 0.1);
    test::ScopedAllocationCounter counter;
    for (int i = 0; i < 4; ++i)
    {
        auto g = group (i % 2);
        // Steps through 5, 6, 7 and 8 kHz, each different from the one before and from the
        // prepared 6.5 kHz, so every setParams call has to redesign the filters while allocations
        // are counted.
        g.freq = 5000.0f + 1000.0f * (float)i;
        stage.setParams (g);
        for (float x : hiss)
            stage.process (x);
    }
    EXPECT_EQ (counter.count(), 0u);
}

} // namespace
} // namespace vlp
