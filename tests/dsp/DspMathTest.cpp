/*
 * Checks the DSP helpers for flushing samples, smoothing coefficients and decibel conversion. The
 * tests call free functions and share no state, so their order does not matter. Comparisons are
 * exact where one particular float is required and have a tolerance where rounding adds up.
 */
#include "dsp/DspMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vlp
{
namespace
{
// EXPECT_EQ treats 0 and -0 as equal, so the sign of a flushed zero is left open.
TEST (DspMath, FlushSampleRemovesNonFiniteAndTinyValues)
{
    struct Case
    {
        float in, out;
        const char* shows;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0, "NaN"},
        {inf, 0, "+inf"},
        {-inf, 0, "-inf"},
        {1e-21f, 0, "below 1e-20"},
        {-1e-21f, 0, "negative below 1e-20"},
        {1e-20f, 0, "the float nearest 1e-20 lies just below it"},
        {std::numeric_limits<float>::denorm_min(), 0, "denormal"},
        {2e-20f, 2e-20f, "above 1e-20 stays"},
        {-0.5f, -0.5f, "normal sample stays"},
        {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), "largest float stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (flushSample (c.in), c.out) << c.shows;
}

TEST (DspMath, SmoothingCoefficientFollowsItsTimeConstant)
{
    const float c = smoothingCoefficient (0.040, 48000.0);
    EXPECT_EQ (c, (float)std::exp (-1.0 / (0.040 * 48000.0)));

    // A one-pole smoother driven by a step reaches 1 - 1/e after one time constant.
    float s = 0;
    // 0.040 s at 48000 Hz is 1920 samples, so the remaining distance to 1 is c^1920 = 1/e and s
    // ends near 0.632.
    for (int i = 0; i < 1920; ++i)
        s = (1 - c) * 1.0f + c * s;
    EXPECT_NEAR (s, 1.0 - std::exp (-1.0), 1e-3);

    // With a coefficient of 0 the recursion above takes over its input at once, so unusable times
    // and rates mean no smoothing.
    EXPECT_EQ (smoothingCoefficient (0.0, 48000.0), 0.0f);
    EXPECT_EQ (smoothingCoefficient (-1.0, 48000.0), 0.0f);
    EXPECT_EQ (smoothingCoefficient (0.040, 0.0), 0.0f);
    EXPECT_EQ (smoothingCoefficient (0.040, -44100.0), 0.0f);
    EXPECT_EQ (smoothingCoefficient (std::nan (""), 48000.0), 0.0f);
}

TEST (DspMath, LevelsHaveAFloorOfMinus120)
{
    EXPECT_FLOAT_EQ (amplitudeToDb (1.0f), 0.0f);
    EXPECT_FLOAT_EQ (amplitudeToDb (0.5f), -6.0206f);
    EXPECT_EQ (amplitudeToDb (0.0f), -120.0f);
    // 1e-9 would be -180 dB, so the clamp is what gives -120 here.
    EXPECT_EQ (amplitudeToDb (1e-9f), -120.0f);
    EXPECT_EQ (amplitudeToDb (std::numeric_limits<float>::quiet_NaN()), -120.0f);
    EXPECT_FLOAT_EQ (dbToGain (-6.0206f), 0.5f);
}

TEST (DspMath, GainsNearZeroDbRoundLikeTheExactPower)
{
    // Gains that settle towards 0 dB take a short cut to exactly 1; on both sides of where it
    // starts, the result must be the exact power of ten rounded to float.
    for (double magnitude = 1.0e-12; magnitude < 1.0e-4; magnitude *= 1.07)
    {
        for (const double db : {magnitude, -magnitude})
        {
            const float dbFloat = (float)db;
            // The quotient is formed in float and only the power in long double; dividing in long
            // double could change the last bit and break the exact comparison.
            const long double exact = std::pow (10.0L, (long double)(dbFloat / 20.0f));
            EXPECT_EQ (gainFromDb (dbFloat), (float)exact) << "at " << dbFloat << " dB";
        }
    }
    EXPECT_EQ (gainFromDb (0.0f), 1.0f);
    EXPECT_EQ (gainFromDb (-0.0f), 1.0f);
}

} // namespace
} // namespace vlp
