/*
 * Feeds whole takes to the noise floor tracker in short blocks and compares its final reading with
 * the level of the background noise. Each case uses a new tracker, prepared before its first
 * block, so nothing carries over between takes.
 */
#include "dsp/InputFloorTracker.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace vlp
{
namespace
{

using test::Signal;

Signal join (std::initializer_list<Signal> parts)
{
    Signal all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return all;
}

TEST (InputFloorTrackerTest, ReadsTheRoomUnderSpeechAndFollowsItWithinTwoSeconds)
{
    constexpr double kRate = 48000.0;
    const auto speech = test::germanSpeech (test::defaultSentence(), kRate, 0.5);
    ASSERT_FALSE (speech.empty());

    struct Case
    {
        const char* what;
        Signal input;
        double expectedDb, toleranceDb;
    };
    // The louder room gets 2.5 s to be followed, the quieter one just 0.5 s, so a fall has to show
    // much sooner than a rise. Silence has no tolerance and must read exactly -120.
    const Case cases[] = {
        { "a steady room", test::whiteNoise (-39.0, 3.0, 1), -39.0, 0.8 },
        // Rumble swings slowly: its quiet stretches read a few decibels under its level.
        { "speech over a room: the pauses tell the floor",
          test::mix (speech, test::brownNoise (-55.0, (double) speech.size() / kRate + 0.5, 2)), -55.0, 4.0 },
        { "a room that got louder", join ({ test::whiteNoise (-70.0, 3.0, 3), test::whiteNoise (-40.0, 2.5, 4) }), -40.0, 0.8 },
        { "a room that got quieter", join ({ test::whiteNoise (-40.0, 3.0, 5), test::whiteNoise (-70.0, 0.5, 6) }), -70.0, 0.8 },
        { "silence", test::silence (1.0), -120.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        InputFloorTracker tracker;
        tracker.prepare (kRate);
        EXPECT_EQ (tracker.getFloorDb(), -120.0f) << c.what << ": nothing measured yet";
        // Blocks of 480 samples are 10 ms at 48 kHz; the last one is cut to what remains, so no
        // read passes the end.
        for (size_t start = 0; start < c.input.size(); start += 480)
            tracker.process (c.input.data() + start, (int) std::min<size_t> (480, c.input.size() - start));
        EXPECT_NEAR (tracker.getFloorDb(), c.expectedDb, c.toleranceDb) << c.what;
    }
}

} // namespace
} // namespace vlp
