#include "dsp/HighPassFilter.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vlp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

ChainParams::HighPass group (bool enabled, float freq, int slope)
{
    ChainParams::HighPass g;
    g.enabled = enabled;
    g.freq = freq;
    g.slope = slope;
    return g;
}

/** Steady-state gain in dB of a sine through the filter (last second of two). */
double measuredDb (HighPassFilter& filter, double freq, double rate)
{
    filter.reset();
    auto s = test::sine (freq, 0.5, 2.0, rate);
    for (auto& x : s)
        x = filter.process (x);
    return 20.0 * std::log10 (test::toneAmplitude (s, freq, rate, (std::int64_t)rate, (std::int64_t) (2 * rate)) / 0.5);
}

/** Butterworth high-pass of the given order, mapped by the bilinear transform. */
double butterworthDb (int order, double corner, double freq, double rate)
{
    const double ratio = std::tan (kPi * corner / rate) / std::tan (kPi * freq / rate);
    return -10.0 * std::log10 (1.0 + std::pow (ratio, 2.0 * order));
}

TEST (HighPassFilter, SlopesAreButterworth12And24DbPerOctave)
{
    for (double rate : {48000.0, 44100.0})
    {
        for (int slope : {1, 2})
        {
            HighPassFilter filter;
            filter.prepare (rate);
            filter.design (group (true, 100.0f, slope), true);

            const int order = slope == 1 ? 2 : 4;
            for (double f : {10.0, 25.0, 50.0, 100.0, 200.0, 400.0, 1000.0, 5000.0})
                EXPECT_NEAR (measuredDb (filter, f, rate), butterworthDb (order, 100.0, f, rate), 0.05)
                    << "slope " << slope << " at " << f << " Hz, rate " << rate;

            // One octave further down, well below the corner: 12 or 24 dB more attenuation.
            const double perOctave = measuredDb (filter, 20.0, rate) - measuredDb (filter, 10.0, rate);
            EXPECT_NEAR (perOctave, 6.0 * order, 0.5) << "slope " << slope;
        }
    }
}

TEST (HighPassFilter, DisabledPassesUnchanged)
{
    HighPassFilter filter;
    filter.prepare (48000);
    filter.design (group (false, 200.0f, 2), true);

    const auto noise = test::whiteNoise (-10, 0.1, 2);
    for (float x : noise)
        ASSERT_EQ (filter.process (x), x);
}

TEST (HighPassFilter, CornerIsClampedToTheDesignRange)
{
    // At 400 Hz sampling a 400 Hz corner is designed at 196 Hz: 0 Hz content still goes.
    HighPassFilter low;
    low.prepare (400);
    low.design (group (true, 400.0f, 1), true);
    auto dc = std::vector<float> (4000, 1.0f);
    for (auto& x : dc)
        x = low.process (x);
    EXPECT_LT (std::fabs (dc.back()), 1e-6f);
    EXPECT_NEAR (measuredDb (low, 100.0, 400.0), butterworthDb (2, 196.0, 100.0, 400.0), 0.05);
}

TEST (HighPassFilter, RedesignsOnlyWhenForcedOrChanged)
{
    HighPassFilter filter;
    filter.prepare (48000);
    filter.design (group (true, 100.0f, 2), true);

    // A new rate alone does not redesign without force: the sections keep the 48 kHz design,
    // so 50 Hz at 96 kHz meets them like 25 Hz at 48 kHz (the corner moved up to 200 Hz).
    filter.prepare (96000);
    filter.design (group (true, 100.0f, 2), false);
    EXPECT_NEAR (measuredDb (filter, 50.0, 96000), butterworthDb (4, 100.0, 25.0, 48000), 0.05);

    filter.design (group (true, 100.0f, 2), true);
    EXPECT_NEAR (measuredDb (filter, 50.0, 96000), butterworthDb (4, 100.0, 50.0, 96000), 0.05);
}

TEST (HighPassFilter, SwitchingToTwelveDbStopsTheSecondSection)
{
    HighPassFilter switched, fresh;
    switched.prepare (48000);
    fresh.prepare (48000);
    switched.design (group (true, 150.0f, 2), true);
    switched.design (group (true, 150.0f, 1), false);
    fresh.design (group (true, 150.0f, 1), true);

    switched.reset();
    const auto noise = test::whiteNoise (-10, 0.1, 4);
    for (float x : noise)
        ASSERT_EQ (switched.process (x), fresh.process (x));
}

} // namespace
} // namespace vlp
