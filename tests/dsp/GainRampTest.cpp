/*
 * Steps a linear gain ramp sample by sample and checks its length, end point and restarts. The
 * sample rate given to prepare fixes the length, setTarget either snaps or starts a ramp of that
 * length, and each next moves one sample and returns the new gain.
 */
#include "dsp/GainRamp.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace vlp
{
namespace
{
TEST (GainRamp, LengthIsThirtyMilliseconds)
{
    // 48000 x 0.03 gives 1440. At 10 Hz the product is only 0.3, and zero, negative or NaN rates
    // have no usable length, so these all expect the minimum of one sample.
    const std::pair<double, int> cases[] = {
        {48000, 1440}, {44100, 1323}, {96000, 2880}, {8000, 240},
        {10, 1},       {0, 1},        {-48000, 1},   {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto& [rate, length] : cases)
    {
        GainRamp ramp;
        ramp.prepare (rate);
        EXPECT_EQ (ramp.length, length) << rate;
    }
}

TEST (GainRamp, ReachesTheTargetExactlyOnSample1440)
{
    GainRamp ramp;
    ramp.prepare (48000);
    // The snap sets a known start of 1.0; the second call then begins the fall of 0.5 over 1440
    // samples.
    ramp.setTarget (1.0f, true);
    ramp.setTarget (0.5f, false);

    float previous = 1.0f;
    for (int sample = 1; sample <= 1440; ++sample)
    {
        const float g = ramp.next();
        ASSERT_LT (g, previous) << "falls on every sample, sample " << sample;
        if (sample < 1440)
        {
            ASSERT_GT (g, 0.5f) << sample;
        }
        previous = g;
    }
    EXPECT_EQ (previous, 0.5f);
    EXPECT_EQ (ramp.remaining, 0);

    for (int sample = 0; sample < 100; ++sample)
        ASSERT_EQ (ramp.next(), 0.5f);
}

TEST (GainRamp, ChangeWhileRampingStartsAFreshRampFromThePresentValue)
{
    GainRamp ramp;
    ramp.prepare (48000);
    ramp.setTarget (1.0f, true);
    ramp.setTarget (0.5f, false);

    float reached = 0;
    for (int sample = 0; sample < 720; ++sample)
        reached = ramp.next();
    // Half the ramp is done: 1 - 0.5 x 720 / 1440 = 0.75, with room for rounding that adds up over
    // 720 steps.
    EXPECT_NEAR (reached, 0.75f, 1e-4);

    ramp.setTarget (2.0f, false);
    // The 720 samples left of the old ramp are dropped, and the new step covers the distance from
    // the value reached, about 1.25 / 1440.
    EXPECT_EQ (ramp.remaining, 1440);
    EXPECT_FLOAT_EQ (ramp.step, (2.0f - reached) / 1440.0f);

    float g = 0;
    for (int sample = 1; sample <= 1440; ++sample)
    {
        g = ramp.next();
        if (sample == 1)
        {
            EXPECT_FLOAT_EQ (g, reached + (2.0f - reached) / 1440.0f);
        }
        if (sample < 1440)
        {
            ASSERT_LT (g, 2.0f) << sample;
        }
    }
    EXPECT_EQ (g, 2.0f);
}

TEST (GainRamp, SnapSameAndNaNTargets)
{
    GainRamp ramp;
    ramp.prepare (48000);

    ramp.setTarget (0.25f, true);
    EXPECT_EQ (ramp.current, 0.25f);
    EXPECT_EQ (ramp.next(), 0.25f) << "a snap applies at once";

    ramp.setTarget (0.25f + 1e-10f, false);
    EXPECT_EQ (ramp.remaining, 0) << "a change below 1e-9 is no change";

    // Leaves a ramp running so that the following snap has one to end.
    ramp.setTarget (0.3f, false);
    EXPECT_EQ (ramp.remaining, 1440);

    ramp.setTarget (0.5f, true);
    EXPECT_EQ (ramp.remaining, 0) << "a snap ends a running ramp";
    EXPECT_EQ (ramp.next(), 0.5f);

    ramp.setTarget (std::numeric_limits<float>::quiet_NaN(), false);
    EXPECT_EQ (ramp.remaining, 1440) << "a NaN difference counts as a change";
}

TEST (GainRamp, OneSampleRampAtTinyRates)
{
    GainRamp ramp;
    // The ramp is a single sample long here, so the first next must already return the target
    // exactly, although adding a rounded step to 1.0 could miss 0.1 in the last bits.
    ramp.prepare (10);
    ramp.setTarget (1.0f, true);
    ramp.setTarget (0.1f, false);
    EXPECT_EQ (ramp.next(), 0.1f);
}

} // namespace
} // namespace vlp
