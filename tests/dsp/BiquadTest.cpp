/*
 * Checks the biquad designs along two independent routes: a sine is run through a section and its
 * gain measured, and the same gain is worked out from the analogue transfer function at the warped
 * frequency. Where two design calls must land on the same filter, the coefficients are compared
 * for exact equality instead, which pins down the limits on frequency and Q, the effect of gain
 * and the handling of unknown types. The remaining tests look at a section's own behaviour: its
 * start as an identity, its decay to zero and its computed magnitude. Types are plain integers
 * from 0 to 6, and prototypeGain and designBiquad must number them alike.
 */
#include "dsp/Biquad.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

namespace vlp
{
namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

/** Steady-state amplitude of a unit sine at freq after the section (last 0.2 s of 0.4 s). */
double measuredGain (const BiquadCoefficients& c, double freq, double rate = kRate)
{
    // A new section for each call starts with empty state, so no ringing from an earlier tone
    // reaches the measurement.
    Biquad section;
    section.setCoefficients (c);
    auto s = test::sine (freq, 1.0, 0.4, rate);
    for (auto& x : s)
        x = section.process (x);
    // At 48 kHz the window covers samples 9600 to 19200. The first half is left out because the
    // section is still settling there and would distort the amplitude. The 0.2 s window also holds
    // whole cycles of the probe tones, for instance 20 at 100 Hz.
    return test::toneAmplitude (s, freq, rate, (std::int64_t) (0.2 * rate), (std::int64_t) (0.4 * rate));
}

/**
    The analogue prototype of each design (s normalised to the centre or corner frequency),
    evaluated where the bilinear transform maps the digital frequency f.
*/
double prototypeGain (int type, double f0, double q, double gainDb, double f, double rate = kRate)
{
    using C = std::complex<double>;
    // A is the square root of the linear gain, because it enters the numerator and the denominator
    // once each. For a 6 dB bell A is about 1.413; at the centre the quotient becomes (A / q) / (1
    // / (A * q)) = A * A, about 1.995, which is the full 6 dB.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double sqrtA = std::sqrt (A);
    // The ratio of tangents undoes the frequency warping of the bilinear transform, so f = f0
    // gives exactly s = j. Both frequencies have to stay below half the rate, where the tangent
    // runs off to infinity.
    const C s (0.0, std::tan (kPi * f / rate) / std::tan (kPi * f0 / rate));
    const C s2 = s * s;

    switch (type)
    {
        case 0:
            return std::abs ((s2 + s * (A / q) + 1.0) / (s2 + s / (A * q) + 1.0));
        case 1:
            // At s = 0 this is A * A, the full shelf gain, and for large s it tends to A / A = 1.
            // Case 2 is the mirror image, with the gain at the top.
            return std::abs (A * (s2 + (sqrtA / q) * s + A) / (A * s2 + (sqrtA / q) * s + 1.0));
        case 2:
            return std::abs (A * (A * s2 + (sqrtA / q) * s + 1.0) / (s2 + (sqrtA / q) * s + A));
        case 3:
            return std::abs (s2 / (s2 + s / q + 1.0));
        case 4:
            return std::abs (1.0 / (s2 + s / q + 1.0));
        case 5:
            // At the centre s2 is -1 and cancels the 1, leaving (s / q) / (s / q), so the peak
            // gain is 1 whatever q is.
            return std::abs ((s / q) / (s2 + s / q + 1.0));
        case 6:
            return std::abs ((s2 + 1.0) / (s2 + s / q + 1.0));
        default:
            return 1.0;
    }
}

TEST (Biquad, EveryTypeMatchesItsAnaloguePrototype)
{
    struct Design
    {
        int type;
        double freq, q, gainDb;
        const char* name;
    };

    const Design designs[] = {
        {0, 1000, 1.4, 6, "bell boost"},
        {0, 2000, 4, -9, "narrow bell cut"},
        {1, 300, 0.7, 6, "low shelf boost"},
        {1, 300, 0.7, -8, "low shelf cut"},
        {2, 6000, 0.7, 5, "high shelf boost"},
        {2, 6000, 1.2, -6, "high shelf cut"},
        {3, 500, 0.7071, 0, "high-pass"},
        {4, 2500, 0.7071, 0, "low-pass"},
        {4, 2500, 3, 0, "resonant low-pass"},
        {5, 1000, 2, 0, "band-pass"},
        {6, 1000, 4, 0, "notch"},
    };
    const double probes[] = {100, 250, 500, 1000, 1500, 2000, 4000, 6000, 10000, 16000};

    for (const auto& d : designs)
    {
        const auto c = designBiquad (d.type, kRate, d.freq, d.q, d.gainDb);
        for (double f : probes)
        {
            const double expected = prototypeGain (d.type, d.freq, d.q, d.gainDb, f);
            const double measured = measuredGain (c, f);
            // Decibels are useless near zero: the notch at its own centre of 1000 Hz has an
            // expected gain of 0, whose logarithm is not finite. Below 0.01 (-40 dB) the absolute
            // difference is compared instead. The 2500 Hz low-pass with q 0.7071 also gets there
            // at 16 kHz, where its gain is about 0.009.
            if (expected > 0.01)
                EXPECT_NEAR (20 * std::log10 (measured), 20 * std::log10 (expected), 0.02)
                    << d.name << " at " << f << " Hz";
            else
                EXPECT_NEAR (measured, expected, 1e-3) << d.name << " at " << f << " Hz";
        }
    }
}

TEST (Biquad, GainOnlyShapesBellAndShelves)
{
    // The same design with and without gain: a high-pass, low-pass, band-pass or notch ignores it.
    for (int type = 3; type <= 6; ++type)
    {
        const auto a = designBiquad (type, kRate, 1200, 1.0, 0);
        const auto b = designBiquad (type, kRate, 1200, 1.0, 12);
        EXPECT_EQ (a.b0, b.b0);
        EXPECT_EQ (a.b1, b.b1);
        EXPECT_EQ (a.b2, b.b2);
        EXPECT_EQ (a.a1, b.a1);
        EXPECT_EQ (a.a2, b.a2);
    }

    // With 0 dB a bell or shelf has equal numerator and denominator and passes the signal unchanged.
    const auto noise = test::whiteNoise (-12, 0.2, 5);
    for (int type = 0; type <= 2; ++type)
    {
        const auto c = designBiquad (type, kRate, 800, 0.9, 0);
        // At 0 dB A is exactly 1, so numerator and denominator have the same terms and no
        // tolerance is needed. The signal check further down does need one, since the running
        // state adds rounding.
        EXPECT_EQ (c.b0, 1.0) << type;
        EXPECT_EQ (c.b1, c.a1) << type;
        EXPECT_EQ (c.b2, c.a2) << type;

        Biquad section;
        section.setCoefficients (c);
        double worst = 0;
        for (float x : noise)
            worst = std::max (worst, (double)std::fabs (section.process (x) - x));
        EXPECT_LT (worst, 1e-6) << type;
    }
}

void expectSameCoefficients (const BiquadCoefficients& a, const BiquadCoefficients& b, const std::string& what)
{
    // A failure in here is reported with this helper's line, so the text in what is the only hint
    // at which call was being compared.
    EXPECT_EQ (a.b0, b.b0) << what;
    EXPECT_EQ (a.b1, b.b1) << what;
    EXPECT_EQ (a.b2, b.b2) << what;
    EXPECT_EQ (a.a1, b.a1) << what;
    EXPECT_EQ (a.a2, b.a2) << what;
}

TEST (Biquad, DesignLimitsFrequencyAndQ)
{
    expectSameCoefficients (designBiquad (0, kRate, 0, 1, 6), designBiquad (0, kRate, 5, 1, 6),
                            "freq 0 designs at 5 Hz");
    expectSameCoefficients (designBiquad (4, kRate, -100, 1, 0), designBiquad (4, kRate, 5, 1, 0), "negative freq");
    expectSameCoefficients (designBiquad (3, kRate, 30000, 1, 0), designBiquad (3, kRate, 23520, 1, 0),
                            "30 kHz designs at 0.49 x rate");
    expectSameCoefficients (designBiquad (5, kRate, 1000, 0, 0), designBiquad (5, kRate, 1000, 0.05, 0),
                            "q 0 uses 0.05");
    expectSameCoefficients (designBiquad (5, kRate, 1000, -3, 0), designBiquad (5, kRate, 1000, 0.05, 0), "negative q");

    // The values lie directly below, directly above and far above the valid range of 0 to 6.
    for (int type : {-1, 7, 100})
        expectSameCoefficients (designBiquad (type, kRate, 1000, 1, 6), BiquadCoefficients(),
                                "unknown type passes through");

    // A band-pass has unit gain at its centre.
    EXPECT_NEAR (measuredGain (designBiquad (5, kRate, 3000, 5, 0), 3000), 1.0, 1e-3);
}

TEST (Biquad, FreshSectionIsTheIdentity)
{
    // No coefficients are set on purpose. The comparison is exact, and ASSERT ends the test at the
    // first differing sample instead of reporting thousands.
    Biquad section;
    const auto noise = test::whiteNoise (-6, 0.05, 9);
    for (float x : noise)
        ASSERT_EQ (section.process (x), x);
}

TEST (Biquad, TinyStatesAreFlushedToZero)
{
    Biquad section;
    section.setCoefficients (designBiquad (4, kRate, 1000, 0.7, 0));
    // The impulse fills the state, and the second of zeros that follows lets it ring out.
    section.process (1.0f);
    for (int i = 0; i < 48000; ++i)
        section.process (0.0f);

    // Without the flush the state would decay through denormal numbers instead.
    EXPECT_EQ (section.z1, 0.0);
    EXPECT_EQ (section.z2, 0.0);
}

TEST (Biquad, FixedDivisorDesignSetsQFromTheDivisor)
{
    // alpha = sin(w) / d is the cookbook design with Q = d / 2.
    for (int type = 3; type <= 6; ++type)
    {
        // The divisor 2.6132 is twice the Q of 1.3066 in the next line. The two functions reach
        // alpha by different arithmetic, hence the tolerance of 1e-12 in place of exact equality.
        const auto fixed = designFixedBiquad (type, kRate, 700, 2.6132);
        const auto cookbook = designBiquad (type, kRate, 700, 1.3066, 0);
        EXPECT_NEAR (fixed.b0, cookbook.b0, 1e-12) << type;
        EXPECT_NEAR (fixed.b1, cookbook.b1, 1e-12) << type;
        EXPECT_NEAR (fixed.b2, cookbook.b2, 1e-12) << type;
        EXPECT_NEAR (fixed.a1, cookbook.a1, 1e-12) << type;
        EXPECT_NEAR (fixed.a2, cookbook.a2, 1e-12) << type;
    }
    expectSameCoefficients (designFixedBiquad (1, kRate, 700, 2), BiquadCoefficients(), "only types 3 to 6");
}

TEST (Biquad, MagnitudeAtAgreesWithTheSignal)
{
    Biquad section;
    section.setCoefficients (designBiquad (0, kRate, 1500, 2, -7));
    // The measurement designs the filter again and runs its own section, so the section above is
    // only asked for its computed magnitude and never processes a sample.
    for (double f : {200.0, 1500.0, 5000.0})
        EXPECT_NEAR (section.magnitudeAt (f, kRate), measuredGain (designBiquad (0, kRate, 1500, 2, -7), f), 1e-3) << f;
}

} // namespace
} // namespace vlp
