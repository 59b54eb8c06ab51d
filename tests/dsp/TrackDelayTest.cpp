/*
 * Runs numbered samples through TrackDelay in blocks whose delay may change from one to the next,
 * and compares the joined output with sequences worked out by hand. prepare sets the largest delay
 * and comes before process; calling it again must forget the old signal.
 */
#include "dsp/TrackDelay.h"

#include <gtest/gtest.h>

#include <vector>

namespace vlp
{
namespace
{

TEST (TrackDelay, FollowsEachBlocksDelayWithoutRepeatingOrStretching)
{
    struct Block
    {
        int length, delay;
    };
    struct Case
    {
        const char* what;
        int maxDelay;
        std::vector<Block> blocks;
        std::vector<float> expected; // the input is 1, 2, 3, ...
    };
    // When the delay shrinks from 4 to 1, input 7 to 10 yields 6 to 9, and 3 to 5 are dropped.
    // When it grows from 1 to 4, the second block would yield 2 to 6, but 2 to 4 have already
    // played and become silence.
    const Case cases[] = {
        {"a constant delay: silence before the first sample", 8, {{5, 3}, {4, 3}}, {0, 0, 0, 1, 2, 3, 4, 5, 6}},
        {"no delay passes the signal through", 8, {{4, 0}}, {1, 2, 3, 4}},
        {"a shrinking delay skips what lies between", 8, {{6, 4}, {4, 1}}, {0, 0, 0, 0, 1, 2, 6, 7, 8, 9}},
        {"a growing delay is silent until its samples come, never repeats",
         8,
         {{5, 1}, {5, 4}},
         {0, 1, 2, 3, 4, 0, 0, 0, 5, 6}},
        {"a delay beyond the prepared room is held at the room", 2, {{5, 10}}, {0, 0, 1, 2, 3}},
        {"a negative delay counts as none", 8, {{3, -5}}, {1, 2, 3}},
    };

    for (const auto& c : cases)
    {
        for (const bool inPlace : {false, true})
        {
            SCOPED_TRACE (std::string (c.what) + (inPlace ? ", in place" : ""));
            TrackDelay delay;
            delay.prepare (c.maxDelay);
            EXPECT_EQ (delay.getMaxDelaySamples(), c.maxDelay);

            std::vector<float> out;
            float next = 1.0f;
            for (const auto& block : c.blocks)
            {
                // The -1 never occurs in an expected sequence, so a sample that process leaves
                // unwritten is noticed.
                std::vector<float> input ((size_t)block.length), output ((size_t)block.length, -1.0f);
                for (auto& x : input)
                    x = next++;
                float* destination = inPlace ? input.data() : output.data();
                delay.process (input.data(), destination, block.length, block.delay);
                out.insert (out.end(), destination, destination + block.length);
            }
            EXPECT_EQ (out, c.expected);
        }
    }
}

TEST (TrackDelay, APrepareStartsFromSilenceAgain)
{
    TrackDelay delay;
    delay.prepare (4);
    std::vector<float> block{1, 2, 3, 4, 5, 6};
    delay.process (block.data(), block.data(), 6, 2);

    // Same size as before, so the clearing can't depend on a resize. Left-over history would give
    // 5, 6, 7.
    delay.prepare (4);
    std::vector<float> again{7, 8, 9};
    delay.process (again.data(), again.data(), 3, 2);
    EXPECT_EQ (again, (std::vector<float>{0, 0, 7}));
}

} // namespace
} // namespace vlp
