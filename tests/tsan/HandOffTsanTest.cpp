#include "audio/OutputFifo.h"
#include "audio/TripleBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace vlp
{
namespace
{

struct Record
{
    std::int64_t serial = 0;
    std::array<std::int64_t, 64> copies{}; // every copy equals the serial in a whole record
};

// One writer publishes numbered records as fast as it can; the reader checks every record it
// sees: whole (no copy from another write) and never older than the one before.
TEST (HandOffTsanTest, TripleBufferReaderSeesOnlyWholeAndNewerRecords)
{
    TripleBuffer<Record> buffer;
    std::atomic<bool> done{false};
    constexpr std::int64_t kWrites = 300000;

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

    std::int64_t last = 0, changes = 0, torn = 0, older = 0;
    while (! done.load())
    {
        const auto r = buffer.read();
        for (auto c : r.value.copies)
            torn += c != r.value.serial ? 1 : 0;
        older += r.value.serial < last ? 1 : 0;
        changes += r.changed ? 1 : 0;
        last = r.value.serial;
    }
    writer.join();

    EXPECT_EQ (torn, 0);
    EXPECT_EQ (older, 0);
    EXPECT_GT (changes, 0);
    EXPECT_EQ (buffer.read().value.serial, kWrites);
}

// The producer writes a counting ramp while the consumer reads and reconfigures the rates as a
// device restart would: ThreadSanitizer checks that the threads share nothing but the atomics.
TEST (HandOffTsanTest, OutputFifoProducerAndConsumerShareOnlyTheirAtomics)
{
    OutputFifo fifo;
    fifo.configure (48000.0, 48000.0, 144.0);
    std::atomic<bool> done{false};
    constexpr int kChunks = 20000, kChunk = 256;

    std::thread producer (
        [&]
        {
            std::vector<float> chunk (kChunk);
            for (int c = 0; c < kChunks; ++c)
            {
                for (int i = 0; i < kChunk; ++i)
                    chunk[(std::size_t)i] = (float)((c * kChunk + i) % 4096);
                fifo.write (chunk.data(), kChunk, c * kChunk / 48000.0);
                if (c % 8 == 0)
                    std::this_thread::yield();
            }
            done.store (true);
        });

    std::vector<float> out (kChunk);
    int reads = 0;
    bool allFinite = true;
    while (! done.load() || reads < 10)
    {
        fifo.configure (48000.0, 48000.0, 144.0 + (reads % 3)); // device restarts from another thread's view
        fifo.readResampled (out.data(), kChunk, reads * kChunk / 48000.0);
        for (float s : out)
            allFinite = allFinite && std::isfinite (s);
        ++reads;
    }
    producer.join();

    EXPECT_TRUE (allFinite);
    EXPECT_TRUE (std::isfinite (fifo.getReportedFill()));
}

} // namespace
} // namespace vlp
