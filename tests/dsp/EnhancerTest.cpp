/*
 * Tests the voice enhancer by sending synthetic signals through it sample by sample and measuring
 * what comes out. Settings start from a neutral record, one or more fields are changed, and a
 * helper designs and prepares a stage from them. Tone gains are read as level ratios at one
 * frequency, and the nonlinear parts by the level of their harmonics against the fundamental. A
 * stage keeps its filter state between runs, so tests that measure twice either reset it or rely
 * on the later half of the signal having settled. Where the signal must stay untouched, whole
 * outputs are compared for equality.
 */
#include "dsp/Enhancer.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace vlp
{
namespace
{
using test::Signal;

constexpr double kRate = 48000.0;

// The stage is taken by reference and keeps its state, so consecutive calls behave like one
// continuous stream.
Signal run (Enhancer& stage, const Signal& input)
{
    Signal out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = stage.process (input[i]);
    return out;
}

/** Everything neutral: no tone change, no exciter, no saturation. */
ChainParams::Enhancer neutral()
{
    // Only the six amounts are zeroed; satType and the on/off switch keep the record's defaults.
    ChainParams::Enhancer g;
    g.presenceDb = g.warmthDb = g.bassDb = g.airDb = 0.0f;
    g.exciter = g.saturation = 0.0f;
    return g;
}

// The design comes before the rate is known, so prepare() has to carry these settings over to the
// new rate. The 44.1 and 96 kHz cases below would miss their frequencies if it did not.
Enhancer prepared (const ChainParams::Enhancer& g, double rate = kRate)
{
    Enhancer stage;
    stage.design (g, false);
    stage.prepare (rate);
    return stage;
}

/** Gain in dB that a steady tone receives, measured over the second half of half a second. */
double toneGainDb (Enhancer& stage, double freq, double rate = kRate, double amplitude = 0.1)
{
    const Signal in = test::sine (freq, amplitude, 0.5, rate);
    const Signal out = run (stage, in);
    // Skipping the first half leaves out the filters' start-up transient, which would otherwise
    // blur the reading. Input and output are measured over the same stretch, so any error of the
    // probe common to both cancels in the ratio.
    const auto start = (std::int64_t) (in.size() / 2);
    return 20.0 *
           std::log10 (test::toneAmplitude (out, freq, rate, start) / test::toneAmplitude (in, freq, rate, start));
}

double harmonicDb (const Signal& s, double f0, int n, double rate = kRate)
{
    // With 200 Hz over half a second, the measured half holds 50 whole cycles. The 1e-12 added to
    // the ratio keeps the logarithm finite when a harmonic is absent; the lowest possible reading
    // is then -240 dB.
    const auto start = (std::int64_t) (s.size() / 2);
    return 20.0 *
           std::log10 (test::toneAmplitude (s, n * f0, rate, start) / test::toneAmplitude (s, f0, rate, start) + 1e-12);
}

TEST (EnhancerTest, EachToneGainShowsWhereItBelongs)
{
    struct Case
    {
        const char* what;
        // A pointer to member lets one table row name the single gain that it changes in the
        // neutral record.
        float ChainParams::Enhancer::*field;
        float gainDb;
        double rate;
        double atHz, expectedDb, tolerance; // where it shows
        double elsewhereHz;                 // where it does not
    };
    using E = ChainParams::Enhancer;
    // Bells are probed at their centre, where the full gain applies, so 0.02 dB is enough. Shelves
    // only approach their gain towards the end of the band and get 0.4 or 0.6 dB. The 15 and -20
    // dB rows expect 12 and -12 dB, which pins the limit of the designed gain.
    const Case cases[] = {
        {"bass shelf lifts the lowest octaves", &E::bassDb, 6.0f, kRate, 30.0, 6.0, 0.4, 2000.0},
        {"bass shelf cut", &E::bassDb, -6.0f, kRate, 30.0, -6.0, 0.4, 2000.0},
        {"warmth bell peaks at 220 Hz", &E::warmthDb, 6.0f, kRate, 220.0, 6.0, 0.02, 5000.0},
        {"warmth cut", &E::warmthDb, -4.0f, kRate, 220.0, -4.0, 0.02, 5000.0},
        {"presence bell peaks at 4 kHz", &E::presenceDb, 6.0f, kRate, 4000.0, 6.0, 0.02, 200.0},
        {"presence above 12 dB designs 12 dB", &E::presenceDb, 15.0f, kRate, 4000.0, 12.0, 0.02, 200.0},
        {"presence below -12 dB designs -12 dB", &E::presenceDb, -20.0f, kRate, 4000.0, -12.0, 0.02, 200.0},
        {"air shelf lifts the top", &E::airDb, 6.0f, kRate, 20000.0, 6.0, 0.6, 1000.0},
        {"warmth at 44.1 kHz", &E::warmthDb, 6.0f, 44100.0, 220.0, 6.0, 0.02, 5000.0},
        {"presence at 96 kHz", &E::presenceDb, 6.0f, 96000.0, 4000.0, 6.0, 0.02, 200.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto g = neutral();
        g.*c.field = c.gainDb;
        Enhancer stage = prepared (g, c.rate);
        EXPECT_NEAR (toneGainDb (stage, c.atHz, c.rate), c.expectedDb, c.tolerance);
        // Clears what the first tone left in the filters before the second frequency is measured.
        stage.reset();
        EXPECT_NEAR (toneGainDb (stage, c.elsewhereHz, c.rate), 0.0, 0.35);
    }
}

TEST (EnhancerTest, NeutralOrDisabledPassesTheSignalBitForBit)
{
    const Signal speech = test::germanSpeech (test::defaultSentence(), kRate, 0.8);
    // Two empty signals would compare equal, and the checks below would then pass without testing
    // anything.
    ASSERT_FALSE (speech.empty());

    Enhancer neutralStage = prepared (neutral());
    EXPECT_EQ (run (neutralStage, speech), speech);

    // Exciter and saturation are at full here, so only the on/off switch can account for an
    // unchanged output.
    ChainParams::Enhancer loud; // defaults, plus everything the stage can do
    loud.exciter = 1.0f;
    loud.saturation = 1.0f;
    loud.enabled = false;
    Enhancer disabled = prepared (loud);
    EXPECT_EQ (run (disabled, speech), speech);
}

TEST (EnhancerTest, ChangesWithoutForceTakeEffect)
{
    // The chain designs without force at every parameter application: a tone gain change
    // redesigns, and exciter, saturation and on/off act through the stored copy alone.
    Enhancer stage = prepared (neutral());
    auto g = neutral();
    g.presenceDb = 6.0f;
    stage.design (g, false);
    EXPECT_NEAR (toneGainDb (stage, 4000.0), 6.0, 0.02);

    // The presence gain stays at 6 dB, so this call changes nothing that needs new filters. The
    // third harmonic at 600 Hz shows that the new saturation amount was stored all the same.
    g.saturation = 1.0f;
    stage.design (g, false);
    EXPECT_GT (harmonicDb (run (stage, test::sine (200.0, 0.5, 0.5)), 200.0, 3), -40.0);

    g.enabled = false;
    stage.design (g, false);
    // The stage still holds state from the earlier tones, and none of it may leak into the output
    // once the stage is off.
    const Signal tone = test::sine (200.0, 0.5, 0.1);
    EXPECT_EQ (run (stage, tone), tone);
}

TEST (EnhancerTest, SaturationTypesAddTheirHarmonics)
{
    struct Case
    {
        const char* what;
        int satType;
        float saturation;
        bool evenHarmonics;
    };
    const Case cases[] = {
        {"tube, light: asymmetric, so even harmonics too", 0, 0.3f, true},
        {"tube, full", 0, 1.0f, true},
        {"tape, light: symmetric, odd harmonics only", 1, 0.3f, false},
        {"tape, full", 1, 1.0f, false},
    };

    // The harmonics checked are the second at 400 Hz and the third at 600 Hz. A symmetric curve
    // creates only odd ones, so the second tells the two saturation types apart.
    const double f0 = 200.0;
    const Signal in = test::sine (f0, 0.5, 0.5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto g = neutral();
        g.satType = c.satType;
        g.saturation = c.saturation;
        Enhancer stage = prepared (g);
        const Signal out = run (stage, in);

        EXPECT_GT (harmonicDb (out, f0, 3), -50.0);
        if (c.evenHarmonics)
        {
            EXPECT_GT (harmonicDb (out, f0, 2), -60.0);
        }
        else
        {
            EXPECT_LT (harmonicDb (out, f0, 2), -90.0);
        }
    }
}

TEST (EnhancerTest, FullSaturationCompressesAFullScaleSineAndKeepsItFreeOfDc)
{
    for (int satType = 0; satType < 2; ++satType)
    {
        SCOPED_TRACE (satType);
        auto g = neutral();
        g.satType = satType;
        g.saturation = 1.0f;
        Enhancer stage = prepared (g);
        const Signal out = run (stage, test::sine (200.0, 1.0, 1.0));
        // Drops the first 24000 of 48000 samples. The rest holds 100 whole cycles of 200 Hz, whose
        // own mean is zero, so a mean that remains is DC added by the stage.
        const Signal tail (out.begin() + (long)kRate / 2, out.end());

        // Half dry, half tanh(5x)/5: a full-scale peak comes out near 0.5 + 0.2 x tanh(5) / 2.
        EXPECT_NEAR (test::peakOf (tail), 0.6, 0.03);
        const double mean = std::accumulate (tail.begin(), tail.end(), 0.0) / (double)tail.size();
        EXPECT_LT (std::fabs (mean), 1e-3);
    }
}

// The tube curve is asymmetric, so an offset that it did not cancel at zero input would appear
// here as a constant output.
TEST (EnhancerTest, TubeSaturationOfSilenceIsSilence)
{
    auto g = neutral();
    g.satType = 0;
    g.saturation = 1.0f;
    Enhancer stage = prepared (g);
    const Signal zeros = test::silence (0.1);
    EXPECT_EQ (run (stage, zeros), zeros);
}

TEST (EnhancerTest, ExciterAddsHarmonicsOfTheHighsOnly)
{
    auto g = neutral();
    g.exciter = 1.0f;
    Enhancer excited = prepared (g);
    // The third harmonic of 4 kHz lies at 12 kHz, well below the 24 kHz Nyquist limit, so it can
    // be measured without folding back.
    const Signal high = run (excited, test::sine (4000.0, 0.5, 0.5));
    EXPECT_GT (harmonicDb (high, 4000.0, 3), -45.0); // tanh of the high-passed band

    // A low tone hardly reaches the 3 kHz high-pass, so it stays nearly as it was.
    excited.reset();
    EXPECT_NEAR (toneGainDb (excited, 150.0, kRate, 0.5), 0.0, 0.05);
    excited.reset();
    EXPECT_LT (harmonicDb (run (excited, test::sine (150.0, 0.5, 0.5)), 150.0, 3), -50.0);
}

TEST (EnhancerTest, NonFiniteInputAndGainsLeaveNoTrace)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    ChainParams::Enhancer busy;
    busy.exciter = 0.5f;
    busy.saturation = 0.5f;
    const Signal tone = test::sine (1000.0, 0.5, 0.1);

    for (float b : bad)
    {
        SCOPED_TRACE (b);
        // Two identical stages get the same warm-up, so both hold the same non-zero state when one
        // receives the bad sample and the other a 0. Equal output for that sample and for the
        // whole following tone shows that the bad value counted as silence and left nothing behind
        // in the filters.
        Enhancer stage = prepared (busy);
        Enhancer reference = prepared (busy);
        run (stage, tone);
        run (reference, tone);
        EXPECT_EQ (stage.process (b), reference.process (0.0f));
        EXPECT_EQ (run (stage, tone), run (reference, tone));
    }

    // Non-finite gains are tested through a full design; the output need only be finite, so the
    // gain that replaces them is left open.
    auto g = busy;
    g.presenceDb = std::numeric_limits<float>::quiet_NaN();
    g.airDb = std::numeric_limits<float>::infinity();
    Enhancer stage = prepared (g);
    for (float y : run (stage, tone))
        ASSERT_TRUE (std::isfinite (y));
}

TEST (EnhancerTest, FreshStageAndBadRatesAreUsable)
{
    Enhancer fresh; // 48 kHz with the record's defaults: presence +1.5 dB at 4 kHz
    EXPECT_NEAR (toneGainDb (fresh, 4000.0), 1.5, 0.05);

    // A negative rate must still leave usable filters; which rate is used instead is not checked.
    Enhancer bad;
    bad.prepare (-1.0);
    for (float y : run (bad, test::sine (1000.0, 0.5, 0.1)))
        ASSERT_TRUE (std::isfinite (y));
}

TEST (EnhancerTest, ProcessingAndDesignDoNotAllocate)
{
    Enhancer stage = prepared (ChainParams::Enhancer{});
    const Signal tone = test::sine (1000.0, 0.5, 0.05);
    // Counting starts after the stage and the tone exist, since building them may allocate. The
    // loop calls process() directly because run() would create an output signal inside the counted
    // stretch.
    test::ScopedAllocationCounter counter;
    for (int i = 0; i < 4; ++i)
    {
        // The four rounds give presence 0 to 3 dB, saturation 0 to 0.75 and alternating types,
        // with a forced design in the third round only.
        ChainParams::Enhancer g;
        g.presenceDb = (float)i;
        g.saturation = 0.25f * (float)i;
        g.satType = i % 2;
        stage.design (g, i == 2);
        for (float x : tone)
            stage.process (x);
    }
    EXPECT_EQ (counter.count(), 0u);
}

} // namespace
} // namespace vlp
