/*
 * Checks the hand-over of values from one writer to one reader through a TripleBuffer, first on a
 * single thread and then with two running at once. A read yields the newest value written and a
 * flag telling whether it is new since the previous read. Values that were overwritten before a
 * read are skipped, and a read without a new write returns the same slot again.
 */
#include "audio/TripleBuffer.h"
#include "dsp/ChainParams.h"
#include "dsp/NoiseProfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vlp
{
namespace
{

TEST (TripleBufferTest, ReaderStartsWithTheInitialValueAndNoChange)
{
    TripleBuffer<int> buffer (7);
    const auto first = buffer.read();
    EXPECT_EQ (first.value, 7);
    EXPECT_FALSE (first.changed);
}

TEST (TripleBufferTest, TwoWritesBeforeOneReadDeliverOnlyTheSecond)
{
    TripleBuffer<int> buffer (0);
    buffer.write (1);
    buffer.write (2);

    const auto taken = buffer.read();
    EXPECT_TRUE (taken.changed);
    EXPECT_EQ (taken.value, 2);

    const auto again = buffer.read();
    EXPECT_FALSE (again.changed) << "no write since the last read";
    // Comparing addresses shows that read() hands out a reference into the buffer and that an idle
    // read does not switch slots.
    EXPECT_EQ (&again.value, &taken.value) << "the same slot";
    EXPECT_EQ (again.value, 2);
}

TEST (TripleBufferTest, EveryWriteReadPairHandsOverThatValueThroughAllSlots)
{
    TripleBuffer<int> buffer (-1);

    // Twenty rounds are far more than the three slots, so each slot is reused and a stale one
    // would show up as an old number.
    for (int i = 0; i < 20; ++i)
    {
        buffer.write (i);
        const auto r = buffer.read();
        ASSERT_TRUE (r.changed);
        ASSERT_EQ (r.value, i);
        ASSERT_EQ (buffer.current(), i);
    }
}

TEST (TripleBufferTest, CarriesWholeParameterSetsAndNoiseProfiles)
{
    TripleBuffer<ChainParams> params (makeDefaultParams());
    ChainParams p = makeDefaultParams();
    p.input.gainDb = 12.0f;
    p.eq.bands[9].freq = 9000.0f;
    params.write (p);
    const auto got = params.read();
    ASSERT_TRUE (got.changed);
    EXPECT_EQ (got.value.input.gainDb, 12.0f);
    EXPECT_EQ (got.value.eq.bands[9].freq, 9000.0f);

    TripleBuffer<NoiseProfile> profiles;
    EXPECT_EQ (profiles.read().value.count, 0);
    NoiseProfile n;
    n.count = 257;
    // Index 256 is the last of the 257 values, so a copy that stopped short would be noticed.
    n.values[256] = 3.0f;
    profiles.write (n);
    EXPECT_EQ (profiles.read().value.values[256], 3.0f);
}

// A writer publishing numbered records as fast as it can and a reader checking that each
// record it sees is whole (all fields from one write) and never older than the last one.
TEST (TripleBufferTest, ConcurrentReaderSeesOnlyWholeAndNewerRecords)
{
    // The writer sets all copies to the serial, so any difference between them means a mix of two
    // writes. The initial record, all zeros, passes the same check.
    struct Record
    {
        std::int64_t serial = 0;
        std::array<std::int64_t, 32> copies{};
    };

    TripleBuffer<Record> buffer;
    std::atomic<bool> done{false};
    constexpr std::int64_t kWrites = 200000;

    std::thread writer (
        [&]
        {
            Record r;
            for (std::int64_t i = 1; i <= kWrites; ++i)
            {
                r.serial = i;
                r.copies.fill (i);
                buffer.write (r);
            }
            done.store (true);
        });

    std::int64_t last = 0, changes = 0;
    // Findings are collected in flags and checked after the join. Leaving the test early with the
    // thread still joinable would terminate the program.
    bool torn = false, older = false;

    // The second condition covers a writer that finishes before the reader's first look: the loop
    // then runs until one change has been seen.
    while (! done.load() || changes == 0)
    {
        const auto r = buffer.read();
        for (auto c : r.value.copies)
            torn |= c != r.value.serial;
        // Equal serials are allowed, because a read without a new write returns the same record.
        older |= r.value.serial < last;
        if (r.changed)
            ++changes;
        last = r.value.serial;
    }

    writer.join();
    // The loop may end on a read made before the last write, so one more read after the join
    // fetches the final record. It may or may not count as changed, hence only the value is
    // checked.
    const auto final = buffer.read();
    EXPECT_FALSE (torn);
    EXPECT_FALSE (older);
    EXPECT_GT (changes, 0);
    EXPECT_EQ (final.value.serial, kWrites) << "the newest record is delivered in the end";
}

} // namespace
} // namespace vlp
