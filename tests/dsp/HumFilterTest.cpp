/*
 * Sends sines through the hum notches and compares the level coming out with the level going in,
 * to find where the notches sit, how wide they are and how many are active. A sample rate set by
 * prepare reaches the notches only at the next design that is forced or brings a changed group.
 * Each measurement resets the filter first, so one filter can be measured at many frequencies in
 * turn.
 */
#include "dsp/HumFilter.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vlp
{
namespace
{
constexpr double kRate = 48000.0;

ChainParams::Hum group (bool enabled, float baseFreq, int harmonics)
{
    ChainParams::Hum g;
    g.enabled = enabled;
    g.baseFreq = baseFreq;
    g.harmonics = harmonics;
    return g;
}

/** Gain in dB of a sine through the filter, measured over the last two of four seconds. */
double measuredDb (HumFilter& filter, double freq, double rate = kRate)
{
    filter.reset();
    auto s = test::sine (freq, 0.5, 4.0, rate);
    for (auto& x : s)
        x = filter.process (x);
    // Narrow notches ring for a long time, so the first two seconds are left out of the
    // measurement.
    const double amplitude = test::toneAmplitude (s, freq, rate, (std::int64_t) (2 * rate), (std::int64_t) (4 * rate));
    // The floor keeps log10 away from zero when a notch removes the tone entirely; it reads about
    // -234 dB, still well under the -60 dB limit.
    return 20.0 * std::log10 (std::max (amplitude, 1e-12) / 0.5);
}

TEST (HumFilter, RemovesMainsAndHarmonicsAndKeepsTheVoice)
{
    struct Case
    {
        float base;
        int harmonics;
    };

    for (const auto& c : {Case{50.0f, 6}, Case{60.0f, 6}, Case{50.0f, 4}})
    {
        HumFilter filter;
        filter.prepare (kRate);
        filter.design (group (true, c.base, c.harmonics), true);
        EXPECT_EQ (filter.getActiveCount(), c.harmonics);

        for (int k = 1; k <= c.harmonics; ++k)
            EXPECT_LT (measuredDb (filter, k * c.base), -60.0) << "harmonic " << k << " of " << c.base << " Hz";

        EXPECT_NEAR (measuredDb (filter, 1000.0), 0.0, 0.1) << c.base;
        EXPECT_NEAR (measuredDb (filter, 2500.0), 0.0, 0.1) << c.base;
        // For 50 Hz and six harmonics this is 350 Hz. It lies only one base frequency above the
        // last notch, hence the wider tolerance than at 1000 Hz.
        EXPECT_NEAR (measuredDb (filter, (c.harmonics + 1) * c.base), 0.0, 1.0) << "the next harmonic stays";
    }
}

TEST (HumFilter, EveryNotchIsBaseOver12HzWide)
{
    HumFilter filter;
    filter.prepare (kRate);
    filter.design (group (true, 50.0f, 6), true);

    // Half the bandwidth away from each notch the level is down 3 dB, for the first and the last alike.
    const double halfWidth = 50.0 / 12.0 / 2.0;
    // The half width is about 2.08 Hz, so the tones lie near 47.92 and 52.08 Hz, then 297.92 and
    // 302.08 Hz. A notch of constant Q would be six times wider at the sixth harmonic and fail
    // there.
    for (int k : {1, 6})
    {
        EXPECT_NEAR (measuredDb (filter, k * 50.0 + halfWidth), -3.0, 0.3) << "harmonic " << k;
        EXPECT_NEAR (measuredDb (filter, k * 50.0 - halfWidth), -3.0, 0.3) << "harmonic " << k;
    }
}

TEST (HumFilter, NotchesStopBelowTheTopOfTheBand)
{
    // At 400 Hz sampling, 60 Hz notches are designed only below 0.45 x 400 = 180 Hz.
    HumFilter filter;
    filter.prepare (400.0);
    filter.design (group (true, 60.0f, 6), true);
    // 60 and 120 Hz fit; the third harmonic falls on 180 Hz itself, which is not below the limit.
    EXPECT_EQ (filter.getActiveCount(), 2);
    EXPECT_LT (measuredDb (filter, 60.0, 400.0), -60.0);
    EXPECT_LT (measuredDb (filter, 120.0, 400.0), -60.0);

    // Back at 48 kHz even the sixth harmonic, 360 Hz, is far below the band limit, so only the
    // limits on the count act.
    filter.prepare (kRate);
    filter.design (group (true, 60.0f, 0), true);
    EXPECT_EQ (filter.getActiveCount(), 1) << "at least one harmonic";
    filter.design (group (true, 60.0f, 40), true);
    EXPECT_EQ (filter.getActiveCount(), 6) << "at most six";
}

TEST (HumFilter, DisabledPassesUnchanged)
{
    HumFilter filter;
    filter.prepare (kRate);
    filter.design (group (false, 50.0f, 6), true);

    const auto noise = test::whiteNoise (-10, 0.1, 8);
    for (float x : noise)
        ASSERT_EQ (filter.process (x), x);
}

TEST (HumFilter, RedesignsOnlyWhenForcedOrChanged)
{
    HumFilter filter;
    filter.prepare (kRate);
    filter.design (group (true, 50.0f, 1), true);

    filter.prepare (kRate / 2); // same group, not forced: the 48 kHz design stays
    filter.design (group (true, 50.0f, 1), false);
    EXPECT_GT (measuredDb (filter, 50.0, kRate / 2), -10.0) << "the notch now sits at 25 Hz";

    // The harmonic count differs from the last design, so this redesigns without force and takes
    // up the 24 kHz rate, which puts the first notch back on 50 Hz.
    filter.design (group (true, 50.0f, 2), false);
    EXPECT_EQ (filter.getActiveCount(), 2);
    EXPECT_LT (measuredDb (filter, 50.0, kRate / 2), -60.0);
}

} // namespace
} // namespace vlp
