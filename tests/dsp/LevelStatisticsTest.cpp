/*
 * Checks the level measurements on takes whose answers can be worked out by hand: RMS and peak
 * level, levels per frame, percentiles, the picking of flagged frames, and the swing in level
 * between voiced windows. The frame-based functions share one convention: frame f starts at f
 * times the frame length, and an incomplete last frame is ignored. Empty, silent and non-finite
 * input must give defined results throughout.
 */
#include "dsp/LevelStatistics.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vlp
{
namespace
{

using test::Signal;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST (LevelStatisticsTest, RmsLevelOfKnownTakes)
{
    struct Case
    {
        const char* shows;
        Signal samples;
        float expectedDb;
    };

    // A sine's RMS is its amplitude over the square root of 2, hence -3.0103 dB at full scale. A
    // constant 1e-9 would be -180 dB and is held at -120.
    const Case cases[] = {
        {"an empty take reads the floor", {}, -120.0f},
        {"digital silence reads the floor", Signal (4800, 0.0f), -120.0f},
        {"a constant 1.0 is 0 dBFS", Signal (4800, 1.0f), 0.0f},
        {"a full-scale sine is about -3.01 dBFS", test::sine (1000.0, 1.0, 1.0), -3.0103f},
        {"a level far below -120 dB still reads -120", Signal (4800, 1.0e-9f), -120.0f},
        {"white noise at -37 dBFS reads -37", test::whiteNoise (-37.0, 2.0, 11), -37.0f},
        {"a take of NaN reads like silence", Signal (4800, kNaN), -120.0f},
    };

    for (const auto& c : cases)
        EXPECT_NEAR (measureRmsDb (c.samples), c.expectedDb, 0.01f) << c.shows;
}

TEST (LevelStatisticsTest, RmsLevelTreatsNonFiniteSamplesAsSilence)
{
    auto s = test::sine (440.0, 0.5, 1.0);
    // The level is taken before the samples are spoiled. Three samples hold so little of a
    // second's power that losing them stays within 0.01 dB, while a single NaN left in the sum
    // would spoil it all.
    const float clean = measureRmsDb (s);
    s[100] = kNaN;
    s[200] = kInf;
    s[300] = -kInf;

    const float withBad = measureRmsDb (s);
    EXPECT_TRUE (std::isfinite (withBad));
    EXPECT_NEAR (withBad, clean, 0.01f);
}

TEST (LevelStatisticsTest, PeakLevel)
{
    Signal s (1000, 0.1f);
    // The largest magnitude is negative, so the peak has to come from absolute values: 20 log10
    // (0.5) = -6.02 dB.
    s[500] = -0.5f;
    EXPECT_NEAR (peakLevelDb (s), -6.0206f, 1e-3f);

    EXPECT_EQ (peakLevelDb ({}), -120.0f);
    EXPECT_EQ (peakLevelDb (Signal (100, 0.0f)), -120.0f);
    EXPECT_EQ (peakLevelDb (Signal (100, 1.0e-9f)), -120.0f);

    s[10] = kInf;
    s[11] = kNaN;
    EXPECT_NEAR (peakLevelDb (s), -6.0206f, 1e-3f) << "non-finite samples do not count as a peak";
}

TEST (LevelStatisticsTest, FrameLevelsCoverCompleteFramesOnly)
{
    // With frames of 300, the first is full scale, the second is at 0.1 and the third is silent;
    // samples 900 to 999 are left over.
    Signal s (1000, 0.0f);
    for (int i = 0; i < 300; ++i)
        s[(size_t)i] = 1.0f;
    for (int i = 300; i < 600; ++i)
        s[(size_t)i] = 0.1f;

    const auto levels = frameLevelsDb (s, 300);
    ASSERT_EQ (levels.size(), 3u) << "the last 100 samples form no complete frame";
    EXPECT_NEAR (levels[0], 0.0f, 1e-4f);
    EXPECT_NEAR (levels[1], -20.0f, 1e-4f);
    // The reading is finite, not minus infinity, but lower than the -120 that measureRmsDb gives
    // for silence.
    EXPECT_NEAR (levels[2], -140.0f, 1e-4f) << "a silent frame has no -120 floor";

    EXPECT_TRUE (frameLevelsDb (s, 0).empty());
    EXPECT_TRUE (frameLevelsDb (s, -5).empty());
    // One sample more than the signal holds, so not even one frame is complete.
    EXPECT_TRUE (frameLevelsDb (s, 1001).empty());
    EXPECT_TRUE (frameLevelsDb ({}, 10).empty());
}

TEST (LevelStatisticsTest, PercentilePicksByRoundedIndex)
{
    const std::vector<float> values{4.0f, 1.0f, 3.0f, 2.0f};

    // The index is the fraction times (count - 1), rounded: 0.5 x 3 = 1.5 goes to 2, the third of
    // the sorted values 1, 2, 3, 4. Likewise 0.1 gives index 0 and 0.9 gives index 3.
    EXPECT_EQ (percentileOf (values, 0.5f), 3.0f) << "upper middle of an even count";
    EXPECT_EQ (percentileOf (values, 0.1f), 1.0f);
    EXPECT_EQ (percentileOf (values, 0.9f), 4.0f);
    EXPECT_EQ (percentileOf (values, 0.0f), 1.0f);
    EXPECT_EQ (percentileOf (values, 1.0f), 4.0f);
    EXPECT_EQ (percentileOf (values, 7.0f), 4.0f) << "beyond 1 stays on the largest";
    EXPECT_EQ (percentileOf (values, -1.0f), 1.0f) << "below 0 stays on the smallest";
    EXPECT_EQ (percentileOf (values, kNaN), 1.0f);

    EXPECT_EQ (values, (std::vector<float>{4.0f, 1.0f, 3.0f, 2.0f})) << "the caller's order is kept";
    EXPECT_EQ (percentileOf ({}, 0.5f), -120.0f);
    EXPECT_EQ (percentileOf ({7.5f}, 0.9f), 7.5f);
}

TEST (LevelStatisticsTest, PercentileSurvivesNaNValues)
{
    // NaN breaks the ordering that std::sort requires of a plain less-than, so it needs a fixed
    // place. Sorted as NaN, NaN, 1, 2, 3, the fraction 0.5 picks index 2, which is 1.
    const std::vector<float> values{3.0f, kNaN, 1.0f, 2.0f, kNaN};
    EXPECT_EQ (percentileOf (values, 1.0f), 3.0f);
    EXPECT_EQ (percentileOf (values, 0.5f), 1.0f) << "NaN sorts below every number";
}

TEST (LevelStatisticsTest, CollectFlaggedFrames)
{
    // Each sample equals its own index, so the output shows directly which positions were copied.
    Signal s (10);
    for (int i = 0; i < 10; ++i)
        s[(size_t)i] = (float)i;

    EXPECT_EQ (collectFlaggedFrames (s, {true, false, true}, 3), (Signal{0, 1, 2, 6, 7, 8}));
    EXPECT_EQ (collectFlaggedFrames (s, {false, true, false, true}, 3), (Signal{3, 4, 5}))
        << "frame 3 would run past the end and adds nothing";
    // Five frames of two cover all ten samples, so the whole signal comes back in order.
    EXPECT_EQ (collectFlaggedFrames (s, {true, true, true, true, true}, 2), s);
    EXPECT_TRUE (collectFlaggedFrames (s, {true}, 0).empty());
    EXPECT_TRUE (collectFlaggedFrames (s, {}, 3).empty());
}

TEST (LevelStatisticsTest, LevelVariationMeasuresSwingsOfVoicedWindows)
{
    constexpr double rate = 48000.0;
    // 960 samples are 20 ms, so 50 frames fill a second exactly and no frame straddles a change of
    // level.
    constexpr int frameLen = 960;

    // 1 s at -20 dBFS, 1 s at -40 dBFS, repeated: voiced windows spread over 20 dB.
    Signal s;
    for (int r = 0; r < 3; ++r)
    {
        // The square root of 2 turns the wanted RMS into a sine amplitude: RMS 0.1 is -20 dBFS and
        // 0.01 is -40 dBFS.
        const auto loud = test::sine (300.0, std::sqrt (2.0) * 0.1, 1.0, rate);
        const auto quiet = test::sine (300.0, std::sqrt (2.0) * 0.01, 1.0, rate);
        s.insert (s.end(), loud.begin(), loud.end());
        s.insert (s.end(), quiet.begin(), quiet.end());
    }
    const std::vector<bool> allVoiced (s.size() / frameLen, true);
    EXPECT_NEAR (levelVariationDb (s, allVoiced, frameLen, rate), 20.0f, 0.2f);

    // A steady level does not swing.
    const auto steady = test::sine (300.0, 0.1, 6.0, rate);
    EXPECT_NEAR (levelVariationDb (steady, std::vector<bool> (steady.size() / frameLen, true), frameLen, rate), 0.0f,
                 0.05f);

    // Windows that are mostly unvoiced do not count: with only the loud seconds voiced the
    // spread vanishes.
    std::vector<bool> loudOnly (s.size() / frameLen, false);
    // Integer division yields the second in which a frame starts: frame 49 gives 0 and frame 50
    // gives 1. Even seconds are the loud ones.
    for (size_t f = 0; f < loudOnly.size(); ++f)
        loudOnly[f] = (f * frameLen / 48000) % 2 == 0;
    // The limit is not near zero because a window across a change can be mostly voiced and still
    // contain some of the quiet second, which lowers its level.
    EXPECT_LT (levelVariationDb (s, loudOnly, frameLen, rate), 5.0f);
}

TEST (LevelStatisticsTest, LevelVariationIsZeroWithoutEnoughWindows)
{
    constexpr double rate = 48000.0;
    constexpr int frameLen = 960;

    struct Case
    {
        const char* shows;
        Signal samples;
        std::vector<bool> flags;
        int frameLen;
        double sampleRate;
    };

    // Three seconds, all voiced, are long enough to yield windows, so each case below that uses
    // this take returns 0 because of the one argument it spoils.
    const auto swinging = test::whiteNoise (-20.0, 3.0, 5);
    const std::vector<bool> voiced (swinging.size() / frameLen, true);
    const auto shortTake = test::whiteNoise (-20.0, 0.69, 5);

    const Case cases[] = {
        {"a take shorter than 700 ms fits at most 3 windows", shortTake,
         std::vector<bool> (shortTake.size() / frameLen, true), frameLen, rate},
        {"no voiced frame", swinging, std::vector<bool> (voiced.size(), false), frameLen, rate},
        {"no flags at all", swinging, {}, frameLen, rate},
        {"sample rate 0 (would never advance)", swinging, voiced, frameLen, 0.0},
        {"negative sample rate", swinging, voiced, frameLen, -48000.0},
        {"NaN sample rate", swinging, voiced, frameLen, std::nan ("")},
        {"infinite sample rate", swinging, voiced, frameLen, (double)kInf},
        {"a rate so low that the hop is 0", swinging, voiced, frameLen, 5.0},
        {"frame length 0", swinging, voiced, 0, rate},
        {"negative frame length", swinging, voiced, -960, rate},
        {"empty take", {}, voiced, frameLen, rate},
    };

    // Exact equality also rejects NaN, which a bad rate could otherwise carry into the result.
    for (const auto& c : cases)
        EXPECT_EQ (levelVariationDb (c.samples, c.flags, c.frameLen, c.sampleRate), 0.0f) << c.shows;
}

} // namespace
} // namespace vlp
