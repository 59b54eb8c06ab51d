#include "audio/OutputFifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vlp
{
namespace
{

std::vector<float> ramp (int count, float start = 1.0f)
{
    std::vector<float> v ((std::size_t)count);
    for (int i = 0; i < count; ++i)
        v[(std::size_t)i] = start + (float)i;
    return v;
}

std::int64_t fillOf (const OutputFifo& fifo)
{
    return (std::int64_t) (fifo.getWritePosition() - fifo.getReadPosition());
}

TEST (OutputFifoTest, FreshFifoPlaysSilenceWithoutCountingAnUnderrun)
{
    OutputFifo fifo;
    std::vector<float> out (512, 1.0f);
    fifo.readResampled (out.data(), 512, 0.0);

    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float s) { return s == 0.0f; }));
    EXPECT_EQ (fifo.getUnderruns(), 0);
}

TEST (OutputFifoTest, OverflowKeepsAtMostOneSlotLessThanTheRingAndCountsEachChunk)
{
    OutputFifo fifo;
    const auto big = ramp (70000);
    fifo.write (big.data(), 70000, 0.0);
    EXPECT_EQ (fifo.getWritePosition(), 65535u);
    EXPECT_EQ (fifo.getOverflows(), 1);

    const auto more = ramp (10);
    fifo.write (more.data(), 10, 0.0);
    EXPECT_EQ (fifo.getWritePosition(), 65535u);
    EXPECT_EQ (fifo.getOverflows(), 2);
}

// Equal rates and a producer that keeps the fill exactly at the expected value: the reader's step
// stays exactly 1, so the output is the input, sample for sample, delayed.
TEST (OutputFifoTest, SteadyFillAtEqualRatesPassesTheInputThroughUnchanged)
{
    constexpr int n = 256;
    OutputFifo fifo;
    fifo.configure (48000.0, 48000.0, n); // expected = target + chunk + block = 3n

    std::vector<float> produced, played;
    std::vector<float> out (n);
    double time = 0.0;
    float next = 0.1f;

    const auto writeChunk = [&]
    {
        std::vector<float> chunk (n);
        for (auto& s : chunk)
        {
            s = next;
            next = std::fmod (next * 1.37f + 0.11f, 1.0f) - 0.5f;
        }
        produced.insert (produced.end(), chunk.begin(), chunk.end());
        fifo.write (chunk.data(), n, time);
    };

    writeChunk();
    writeChunk();

    for (int block = 0; block < 200; ++block)
    {
        writeChunk();
        fifo.readResampled (out.data(), n, time); // no time elapsed since the chunk
        EXPECT_EQ (fifo.getLastCorrection(), 0.0) << "block " << block;
        played.insert (played.end(), out.begin(), out.end());
        time += n / 48000.0;
    }

    ASSERT_GE (produced.size(), played.size());
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ (played[i], produced[i]) << "sample " << i;
    EXPECT_EQ (fifo.getUnderruns(), 0);
}

TEST (OutputFifoTest, FillAboveExpectedRaisesTheStepSlowlyAndNeverBeyondTheTrimLimit)
{
    constexpr int n = 256, chunk = 16;
    constexpr double target = 4096.0;
    const double expected = target + chunk + n;
    OutputFifo fifo;
    fifo.configure (48000.0, 48000.0, target);

    std::vector<float> data (chunk, 0.25f), out (n);
    double previous = 0.0;

    constexpr double above = 0.1;
    for (int call = 1; call <= 400; ++call)
    {
        while ((double)fillOf (fifo) < (1.0 + above) * expected)
            fifo.write (data.data(), chunk, 0.0);

        fifo.readResampled (out.data(), n, 0.0);
        const double correction = fifo.getLastCorrection();

        // The first read after the set-up re-centres; the second is the first to see the error.
        if (call == 2)
        {
            EXPECT_NEAR (correction, 0.01 * 0.01 * above, 0.01 * 0.01 * above * 0.1);
        }

        EXPECT_GE (correction, previous - 1e-12) << "call " << call;
        EXPECT_LE (correction, above * 0.01 * 1.04) << "call " << call;
        previous = correction;
    }

    // A fill far above a small expected fill (three times it, yet only 5 ms) meets the 1 % limit.
    constexpr int small = 32;
    OutputFifo full;
    full.configure (48000.0, 48000.0, 64.0);
    std::vector<float> lots (2000, 0.25f);
    for (int call = 0; call < 2000; ++call)
    {
        while (fillOf (full) < 360)
            full.write (lots.data(), 16, 0.0);
        full.readResampled (out.data(), small, 0.0);
        ASSERT_LE (full.getLastCorrection(), OutputFifo::kMaxTrim);
    }
    EXPECT_DOUBLE_EQ (full.getLastCorrection(), OutputFifo::kMaxTrim);
}

// A fill far above the expected one (an output that was away while the producer went on) is back at the expected
// fill within a second and leaves no trim behind: it is dropped, not drained at 1 %.
TEST (OutputFifoTest, FarTooFullReaderIsBackAtTheExpectedFillWithinASecondWithoutATrim)
{
    constexpr int n = 256, chunk = 256;
    constexpr double target = 144.0, period = n / 48000.0;
    const double expected = target + chunk + n;
    OutputFifo fifo;
    fifo.configure (48000.0, 48000.0, target);
    std::vector<float> data (chunk, 0.5f), out (n);
    double time = 1.0;

    for (int call = 0; call < 200; ++call, time += period)
    {
        fifo.write (data.data(), chunk, time);
        fifo.readResampled (out.data(), n, time);
    }
    const auto steady = fillOf (fifo);

    // Far above 4 * expected + 4096.
    while ((double)fillOf (fifo) <= 4.0 * expected + 4096.0 + chunk)
        fifo.write (data.data(), chunk, time);

    for (int call = 0; call < (int)(1.0 / period); ++call, time += period)
    {
        fifo.write (data.data(), chunk, time);
        fifo.readResampled (out.data(), n, time);
    }
    EXPECT_NEAR ((double)fillOf (fifo), (double)steady, 0.006 * 48000.0) << "back within a second";
    EXPECT_LT (std::abs (fifo.getLastCorrection()), 1.0e-3) << "no trim left to drain";
    EXPECT_EQ (fifo.getUnderruns(), 0);
}

TEST (OutputFifoTest, RunningDryMidBlockSilencesTheRestOnceAndPrimesAgain)
{
    constexpr int n = 256;
    OutputFifo fifo;
    fifo.configure (48000.0, 48000.0, 64.0); // expected = 64 + 200 + 256 = 520 with 200-sample chunks
    for (int c = 0; c < 3; ++c)
    {
        const auto data = ramp (200, 1.0f + 200.0f * (float)c);
        fifo.write (data.data(), 200, 0.0);
    }

    std::vector<float> out (n);
    fifo.readResampled (out.data(), n, 0.0); // re-centres to 520 held, plays 256
    fifo.readResampled (out.data(), n, 0.0);
    EXPECT_EQ (fifo.getUnderruns(), 0);

    // Only a few samples are left: the block starts with them and ends silent.
    fifo.readResampled (out.data(), n, 0.0);
    EXPECT_EQ (fifo.getUnderruns(), 1);
    EXPECT_NE (out[0], 0.0f);
    const auto silentTail = std::find_if (out.rbegin(), out.rend(), [] (float s) { return s != 0.0f; }) - out.rbegin();
    EXPECT_GE (silentTail, 240);

    // Priming: silent until the expected fill is back, without counting more underruns.
    const auto small = ramp (256, 1000.0f);
    fifo.write (small.data(), 256, 0.0);
    fifo.readResampled (out.data(), n, 0.0);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float s) { return s == 0.0f; }));
    EXPECT_EQ (fifo.getUnderruns(), 1);

    fifo.write (small.data(), 256, 0.0);
    fifo.write (small.data(), 256, 0.0);
    fifo.readResampled (out.data(), n, 0.0);
    EXPECT_NE (out[10], 0.0f);
    EXPECT_EQ (fifo.getUnderruns(), 1);
}

TEST (OutputFifoTest, DeviceStartReCentresEvenAnOrdinaryFill)
{
    constexpr int n = 256;
    OutputFifo fifo;
    fifo.configure (48000.0, 48000.0, 144.0);
    const auto data = ramp (256);
    std::vector<float> out (n);

    for (int i = 0; i < 3; ++i)
        fifo.write (data.data(), 256, 0.0);
    fifo.readResampled (out.data(), n, 0.0); // re-centred to 656 held, then 400 after the block

    fifo.write (data.data(), 256, 0.0); // 656 held: an ordinary fill
    const auto before = fifo.getReadPosition();
    fifo.readResampled (out.data(), n, 0.0);
    EXPECT_EQ (fifo.getReadPosition() - before, 256u) << "an ordinary read does not skip";

    fifo.write (data.data(), 256, 0.0);
    fifo.write (data.data(), 256, 0.0); // 912 held
    fifo.configure (48000.0, 48000.0, 144.0);
    fifo.readResampled (out.data(), n, 0.0);
    EXPECT_EQ (fillOf (fifo), 656 - 256) << "re-centred to the expected fill, then one block read";
}

// An output that was away comes back to a ring the microphone filled until it overflowed: whatever is held then
// is voice from before. After discard the reader plays silence until new samples reach the expected fill, and then
// only new samples.
TEST (OutputFifoTest, DiscardDropsEverythingHeldAndPrimesOnNewSamplesOnly)
{
    constexpr int n = 256;
    OutputFifo fifo;
    fifo.configure (48000.0, 48000.0, 144.0);
    const std::vector<float> old (256, -1.0f);
    while (fifo.getOverflows() == 0) // a full ring of old voice
        fifo.write (old.data(), 256, 0.0);

    fifo.configure (48000.0, 48000.0, 144.0);
    fifo.discard();
    std::vector<float> out (n, 7.0f);
    fifo.readResampled (out.data(), n, 0.0);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float s) { return s == 0.0f; })) << "primes on nothing";
    EXPECT_EQ (fillOf (fifo), 0);

    const auto fresh = ramp (n); // 1 .. 256: every new sample is positive
    std::vector<float> played;
    for (int block = 0; block < 12; ++block)
    {
        fifo.write (fresh.data(), n, 0.0);
        fifo.readResampled (out.data(), n, 0.0);
        played.insert (played.end(), out.begin(), out.end());
    }
    EXPECT_TRUE (std::none_of (played.begin(), played.end(), [] (float s) { return s < 0.0f; })) << "no old sample";
    EXPECT_TRUE (std::any_of (played.begin(), played.end(), [] (float s) { return s > 0.0f; })) << "the new ones play";
    EXPECT_EQ (fifo.getUnderruns(), 0);
}

// A busy desktop holds the producer up now and then: two blocks late, then all of them at once. The first such
// wait runs the reader dry; the reserve it then keeps follows the longest recent wait, not the last chunk's size,
// so the same wait a few seconds later passes without a gap. After quiet seconds the reserve goes again. Late
// chunks that never ran the reader dry raise nothing: the latency stays at the steady rhythm's. All along, the
// reported fill is the real one within a block.
TEST (OutputFifoTest, ReserveFollowsTheLongestRecentLateChunkOnlyAfterRunningDry)
{
    constexpr int n = 256;
    constexpr double period = n / 48000.0;
    OutputFifo fifo;
    fifo.configure (48000.0, 48000.0, 144.0);
    const std::vector<float> in (4 * n, 0.5f);
    std::vector<float> out (n);
    double time = 1.0;
    double worstReportError = 0.0;

    const auto steady = [&] (int periods)
    {
        for (int i = 0; i < periods; ++i, time += period)
        {
            fifo.write (in.data(), n, time);
            fifo.readResampled (out.data(), n, time + 0.5 * period);
            // What the reader held when it started its block (its block included) plus what the producer gathered
            // since its chunk (half a block here).
            const double real = (double)fillOf (fifo) + n + 0.5 * n;
            if (i >= 60) // a third of a second after a change
                worstReportError = std::max (worstReportError, std::abs (fifo.getReportedFill() - real));
        }
    };
    const auto lateBy = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i, time += period) // the producer waits; the reader goes on
            fifo.readResampled (out.data(), n, time + 0.5 * period);
        std::vector<float> burst ((std::size_t)(blocks + 1) * n, 0.5f);
        fifo.write (burst.data(), (blocks + 1) * n, time); // and hands everything over at once
        fifo.readResampled (out.data(), n, time + 0.5 * period);
        time += period;
    };

    steady (400);
    const auto steadyFill = fillOf (fifo);
    EXPECT_LE (steadyFill, 144 + 2 * n);

    // A late chunk the FIFO rides out: no underrun, and no reserve that would raise the latency for seconds.
    fifo.readResampled (out.data(), n, time + 0.5 * period); // the reader before the late chunk
    fifo.write (in.data(), n, time + 0.75 * period);
    time += period;
    steady (300);
    EXPECT_EQ (fifo.getUnderruns(), 0);
    EXPECT_LE (fillOf (fifo), steadyFill + n / 4) << "a late chunk that emptied nothing keeps the latency";

    lateBy (2);
    EXPECT_EQ (fifo.getUnderruns(), 1) << "the first long wait runs the reader dry";
    steady (500); // 2.7 s
    const auto withReserve = fillOf (fifo);
    lateBy (2);
    steady (100);
    EXPECT_EQ (fifo.getUnderruns(), 1) << "the second wait found the reserve of the first (fill " << withReserve << ")";
    EXPECT_GE (fillOf (fifo), 3 * n) << "above the steady rhythm's fill (144 + 2 blocks)";

    steady (2500); // 13 s without a late chunk
    EXPECT_LE (fillOf (fifo), 144 + 3 * n) << "the reserve shrinks back to the steady rhythm";
    EXPECT_LT (worstReportError, (double)n) << "the reported fill follows the real one within a block";
}

// A wait the reserve can ride out (two blocks, 16 ms) leaves a reserve behind once it ran the reader dry. A stall
// longer than any reserve a voice chat bears (a server that stopped for 100 ms, as one does while it suspends a
// device) runs the reader dry whatever it holds: it leaves no reserve, and a second later the voice is as early as
// before the stall.
TEST (OutputFifoTest, StallLongerThanTheLargestReserveLeavesNoReserveBehind)
{
    struct Case
    {
        const char* what;
        int block;
        int lateBlocks;
        bool reserveAfter;
    };
    const Case cases[] = {
        {"a wait of two blocks", 256, 2, true},
        {"a stall of 100 ms", 256, 19, false},
        {"a block of 1024 one block late", 1024, 1, true}, // longer than the largest reserve, yet an ordinary wait
        {"a stall of 100 ms with blocks of 1024", 1024, 4, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int n = c.block;
        const double period = n / 48000.0;
        OutputFifo fifo;
        fifo.configure (48000.0, 48000.0, 144.0);
        const std::vector<float> in (n, 0.5f);
        std::vector<float> out (n);
        double time = 1.0;
        const auto steady = [&] (int periods)
        {
            for (int i = 0; i < periods; ++i, time += period)
            {
                fifo.write (in.data(), n, time);
                fifo.readResampled (out.data(), n, time + 0.5 * period);
            }
        };

        steady (400);
        const auto steadyFill = fillOf (fifo);
        for (int i = 0; i < c.lateBlocks; ++i, time += period) // the producer stalls; the reader goes on
            fifo.readResampled (out.data(), n, time + 0.5 * period);
        std::vector<float> burst ((std::size_t)(c.lateBlocks + 1) * n, 0.5f);
        fifo.write (burst.data(), (int)burst.size(), time);
        fifo.readResampled (out.data(), n, time + 0.5 * period);
        time += period;
        EXPECT_EQ (fifo.getUnderruns(), 1);

        steady (190); // a second
        if (c.reserveAfter)
            EXPECT_GE (fillOf (fifo), steadyFill + n / 2) << "a reserve for the next such wait";
        else
            EXPECT_LE (fillOf (fifo), steadyFill + n / 4) << "the voice is as early as before the stall";
    }
}

TEST (OutputFifoTest, UnusableRatesAndTargetsFallBackToSafeValues)
{
    OutputFifo fifo;
    fifo.configure (std::nan (""), -1.0, std::numeric_limits<double>::infinity());
    EXPECT_EQ (fifo.getInputRate(), 48000.0);
    EXPECT_EQ (fifo.getOutputRate(), 48000.0);
    EXPECT_EQ (fifo.getTargetFill(), 0.0);

    std::vector<float> out (64);
    fifo.readResampled (out.data(), 64, std::nan (""));
    fifo.readResampled (nullptr, 64, 0.0);
    fifo.readResampled (out.data(), 0, 0.0);
    EXPECT_EQ (fifo.getUnderruns(), 0);
}

//==============================================================================
// Two devices on clocks that differ: the producer writes 480-sample chunks on its clock, the
// consumer reads 512-sample blocks on its own; both see one shared time line in seconds.

struct DriftRun
{
    int underrunsAfterStart = 0;
    int underruns = 0;
    float minFill = 1.0e9f, maxFill = 0.0f;
    double largestStep = 0.0;       // largest second difference of the played sine
    double consumedPerOutput = 0.0; // input samples used per output sample, second half
    double lowestCorrection = 0.0, highestCorrection = 0.0;
};

DriftRun runDrift (double consumerClock, double seconds)
{
    constexpr int chunk = 480, block = 512;
    constexpr double rate = 48000.0, startSeconds = 5.0;
    constexpr double toneHz = 1000.0, amplitude = 0.5;

    OutputFifo fifo;
    fifo.configure (rate, rate, std::max (rate * 0.003, 64.0));

    DriftRun run;
    std::vector<float> in (chunk), out (block);
    std::int64_t produced = 0;
    double producerTime = 0.0, consumerTime = 0.0;
    float previous1 = 0.0f, previous2 = 0.0f;
    std::int64_t played = 0, playedAtHalf = 0;
    std::uint64_t readAtHalf = 0;
    const double outRate = rate * consumerClock;

    while (consumerTime < seconds)
    {
        if (producerTime <= consumerTime)
        {
            for (int i = 0; i < chunk; ++i)
                in[(std::size_t)i] =
                    (float)(amplitude * std::sin (2.0 * M_PI * toneHz * (double)(produced + i) / rate));
            produced += chunk;
            fifo.write (in.data(), chunk, producerTime);
            producerTime += chunk / rate;
            continue;
        }

        fifo.readResampled (out.data(), block, consumerTime);
        consumerTime += block / outRate;

        if (consumerTime < startSeconds)
        {
            run.underrunsAfterStart = -fifo.getUnderruns();
        }
        else
        {
            run.minFill = std::min (run.minFill, fifo.getReportedFill());
            run.maxFill = std::max (run.maxFill, fifo.getReportedFill());
            run.lowestCorrection = std::min (run.lowestCorrection, fifo.getLastCorrection());
            run.highestCorrection = std::max (run.highestCorrection, fifo.getLastCorrection());
        }

        for (int i = 0; i < block; ++i)
        {
            const float s = out[(std::size_t)i];
            if (consumerTime >= startSeconds && played > 2)
                run.largestStep = std::max (run.largestStep, (double)std::abs (s - 2.0f * previous1 + previous2));
            previous2 = previous1;
            previous1 = s;
            ++played;
        }

        if (playedAtHalf == 0 && consumerTime >= seconds / 2)
        {
            playedAtHalf = played;
            readAtHalf = fifo.getReadPosition();
        }
    }

    run.underruns = fifo.getUnderruns();
    run.underrunsAfterStart += run.underruns;
    run.consumedPerOutput = (double)(fifo.getReadPosition() - readAtHalf) / (double)(played - playedAtHalf);
    return run;
}

// The second difference of a clean 1 kHz sine of amplitude 0.5 at 48 kHz is at most 0.0086; a
// skipped or repeated sample or a silent gap is many times larger.
constexpr double kCleanSineStep = 0.012;
constexpr double kTenMinutes = 600.0;

TEST (OutputFifoDriftTest, ConsumerClockHalfAPercentSlowStaysBoundedAndClean)
{
    const auto run = runDrift (0.995, kTenMinutes);
    EXPECT_EQ (run.underrunsAfterStart, 0);
    EXPECT_GT (run.minFill, 1000.0f);
    EXPECT_LT (run.maxFill, 2000.0f) << "settles where the trim matches the clock difference";
    EXPECT_LT (run.largestStep, kCleanSineStep);
    EXPECT_NEAR (run.consumedPerOutput, 1.0 / 0.995, 1.0e-4);
}

// The trim is proportional (1 % of the smoothed error): a consumer that runs faster than the
// producer is held only while the fill may sit below the expected fill by up to the target,
// that is up to about 0.12 % here. Real devices differ by well under 0.01 %.
TEST (OutputFifoDriftTest, ConsumerClockATenthOfAPercentFastStaysBoundedAndClean)
{
    const auto run = runDrift (1.001, kTenMinutes);
    EXPECT_EQ (run.underrunsAfterStart, 0);
    EXPECT_GT (run.minFill, 900.0f);
    EXPECT_LT (run.maxFill, 1200.0f);
    EXPECT_LT (run.largestStep, kCleanSineStep);
    EXPECT_NEAR (run.consumedPerOutput, 1.0 / 1.001, 1.0e-4);
}

TEST (OutputFifoDriftTest, TwoPercentApartExceedsTheOnePercentTrim)
{
    // Consumer slower by 2 %: beyond the trim, the surplus is dropped now and then with a crossfade, so that the
    // fill stays near the expected one and the sine plays on without a step.
    const auto slow = runDrift (0.98, 120.0);
    EXPECT_EQ (slow.underruns, 0);
    EXPECT_LT (slow.largestStep, kCleanSineStep) << "no hard cut";
    EXPECT_LT (slow.maxFill, 144 + 480 + 512 + 0.006f * 48000.0f + 2 * 480);

    // Consumer faster by 2 %: even -1 % cannot keep up, so the reader keeps running dry.
    const auto fast = runDrift (1.02, 120.0);
    EXPECT_GE (fast.lowestCorrection, -OutputFifo::kMaxTrim);
    EXPECT_GT (fast.underrunsAfterStart, 10);
}

//==============================================================================
// Property: over rate ratios from 1:4 to 4:1, with producer blocks that come late (and the
// missed ones then in a burst), early, and device restarts at any moment, the reader never
// passes the writer, the fill stays bounded, and the output plays again within a few blocks
// after each disturbance.

struct RatePair
{
    const char* what;
    double inputRate, outputRate; // Hz
    int chunk, block;             // producer chunk and consumer block, samples at their own rate
    double consumerClock = 1.0;   // the output's real rate over its nominal rate
};

struct PropertyRun
{
    std::int64_t lowestFill = 0, highestFill = 0; // samples held, over every step
    int longestSilenceAfterDisturbance = 0;       // consumer blocks of silence after the last disturbance
    int silentBlocksAtEnd = 0;
    int disturbances = 0;
    int overflows = 0;
};

PropertyRun runDisturbed (const RatePair& pair, std::uint32_t seed, double seconds)
{
    OutputFifo fifo;
    const double target = std::max (pair.inputRate * 0.003, 64.0);
    fifo.configure (pair.inputRate, pair.outputRate, target);

    std::uint32_t state = seed;
    const auto uniform = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return (double)(state >> 8) / (double)(1u << 24);
    };

    const double chunkSeconds = pair.chunk / pair.inputRate;
    const double blockSeconds = pair.block / (pair.outputRate * pair.consumerClock);
    std::vector<float> in ((std::size_t)pair.chunk), out ((std::size_t)pair.block);
    std::int64_t produced = 0;
    std::int64_t nominalChunk = 0; // index of the next chunk on the producer's clock
    double producerDue = 0.0, consumerTime = 0.0, consumerResumes = 0.0;
    double nextDisturbance = 1.0, lastDisturbanceEnd = 0.0;
    int silentRun = 0;
    PropertyRun run;

    const auto checkFill = [&]
    {
        const auto fill = (std::int64_t) (fifo.getWritePosition() - fifo.getReadPosition());
        run.lowestFill = std::min (run.lowestFill, fill);
        run.highestFill = std::max (run.highestFill, fill);
    };

    while (consumerTime < seconds)
    {
        if (consumerTime >= nextDisturbance && consumerTime < seconds - 1.0) // the last second is calm
        {
            ++run.disturbances;
            const double kind = uniform();
            double until = consumerTime;

            if (kind < 0.4) // the producer's next block comes late by up to four chunks (at least 5 ms)
                producerDue += std::max (0.005, chunkSeconds * (1.0 + 3.0 * uniform())), until = producerDue;
            else if (kind < 0.6) // the producer's next block comes early by up to half a chunk
                producerDue -= chunkSeconds * 0.5 * uniform();
            else if (kind < 0.8) // the output device restarts: a pause of 20 to 60 ms, then a start
                consumerResumes = until = consumerTime + 0.02 + 0.04 * uniform();
            else // the microphone restarts: the FIFO is set up afresh
                fifo.configure (pair.inputRate, pair.outputRate, target);

            lastDisturbanceEnd = std::max (until, consumerTime);
            nextDisturbance = consumerTime + 0.2 + 0.6 * uniform();
        }

        if (producerDue <= consumerTime)
        {
            // Every chunk due by now is delivered (late chunks arrive back to back).
            while ((double)nominalChunk * chunkSeconds <= consumerTime && producerDue <= consumerTime)
            {
                for (int i = 0; i < pair.chunk; ++i)
                    in[(std::size_t)i] = (float)(0.5 * std::sin (2.0 * M_PI * 200.0 * (double)(produced + i) /
                                                                pair.inputRate));
                produced += pair.chunk;
                fifo.write (in.data(), pair.chunk, consumerTime);
                ++nominalChunk;
                checkFill();
            }
            producerDue = std::max (producerDue, (double)nominalChunk * chunkSeconds);
            continue;
        }

        if (consumerTime >= consumerResumes)
        {
            if (consumerResumes > 0.0)
            {
                fifo.configure (pair.inputRate, pair.outputRate, target); // the restarted device's start
                consumerResumes = 0.0;
            }

            fifo.readResampled (out.data(), pair.block, consumerTime);
            checkFill();

            const bool silent = std::all_of (out.begin(), out.end(), [] (float s) { return s == 0.0f; });
            silentRun = silent ? silentRun + 1 : 0;
            if (consumerTime > 0.2 && consumerTime >= lastDisturbanceEnd)
                run.longestSilenceAfterDisturbance = std::max (run.longestSilenceAfterDisturbance,
                                                               silent ? (int)std::ceil ((consumerTime - lastDisturbanceEnd) / blockSeconds) : 0);
        }

        consumerTime += blockSeconds;
    }

    run.silentBlocksAtEnd = silentRun;
    run.overflows = fifo.getOverflows();
    return run;
}

TEST (OutputFifoPropertyTest, DisturbedReaderNeverPassesTheWriterAndPlaysAgainWithinAFewBlocks)
{
    const RatePair pairs[] = {
        {"192 kHz microphone into 48 kHz (4:1)", 192000.0, 48000.0, 1024, 256},
        {"4:1 into an output whose clock runs 0.2 % slow (a step above 4)", 192000.0, 48000.0, 1024, 256, 0.998},
        {"48 kHz into 8 kHz (6:1)", 48000.0, 8000.0, 480, 80},
        {"32 kHz into 8 kHz (4:1), small blocks", 32000.0, 8000.0, 160, 64},
        {"96 kHz into 32 kHz (3:1)", 96000.0, 32000.0, 480, 256},
        {"48 kHz into 44.1 kHz", 48000.0, 44100.0, 480, 512},
        {"equal rates", 48000.0, 48000.0, 256, 256},
        {"44.1 kHz into 48 kHz", 44100.0, 48000.0, 441, 480},
        {"48 kHz into 192 kHz (1:4)", 48000.0, 192000.0, 480, 1024},
        {"8 kHz into 32 kHz (1:4), large producer chunks", 8000.0, 32000.0, 512, 128},
        {"1:4 into an output whose clock runs 0.1 % fast", 48000.0, 192000.0, 480, 1024, 1.001},
    };

    for (const auto& pair : pairs)
    {
        for (std::uint32_t seed : {1u, 2u, 3u})
        {
            SCOPED_TRACE (std::string (pair.what) + ", seed " + std::to_string (seed));
            const auto run = runDisturbed (pair, seed, 30.0);
            const double expected = std::max (pair.inputRate * 0.003, 64.0) + pair.chunk +
                                    pair.block * pair.inputRate / pair.outputRate;

            EXPECT_GT (run.disturbances, 20);
            EXPECT_GE (run.lowestFill, 0) << "the reader passed the writer";
            EXPECT_LE ((double)run.highestFill, 4.0 * expected + 4096.0 + 8.0 * pair.chunk) << "the fill ran away";
            EXPECT_EQ (run.overflows, 0);
            // Silence lasts no longer than a few blocks past the end of each disturbance.
            EXPECT_LE (run.longestSilenceAfterDisturbance, 6);
            EXPECT_EQ (run.silentBlocksAtEnd, 0);
        }
    }
}

// The fault this guards against, step by step: with the input six times the output rate, a late
// producer block left the reader just enough for its last step to jump past the write position;
// the reader then primed forever, the writer dropped every chunk as overflow, and even a device
// start could not re-centre it.
TEST (OutputFifoPropertyTest, LateBlockAtSixToOneNeitherSilencesNorBlocksTheFifo)
{
    constexpr int chunk = 480, block = 80;
    OutputFifo fifo;
    fifo.configure (48000.0, 8000.0, 144.0);
    std::vector<float> in (chunk, 0.25f), out (block);

    double time = 0.0;
    const auto consumerBlock = [&]
    {
        fifo.readResampled (out.data(), block, time);
        time += block / 8000.0;
        ASSERT_LE (fifo.getReadPosition(), fifo.getWritePosition()) << "the reader passed the writer";
    };

    for (int i = 0; i < 200; ++i) // steady: one chunk per consumer block
    {
        fifo.write (in.data(), chunk, time);
        consumerBlock();
    }

    for (int step = 0; step < 8; ++step) // the producer is late; the reader drains what is there
        consumerBlock();

    for (int burst = 0; burst < 4; ++burst) // the late chunks arrive at once
        fifo.write (in.data(), chunk, time);

    for (int i = 0; i < 40; ++i)
    {
        fifo.write (in.data(), chunk, time);
        consumerBlock();
    }

    EXPECT_EQ (fifo.getOverflows(), 0);
    EXPECT_NE (out[block / 2], 0.0f) << "plays again";

    fifo.configure (48000.0, 8000.0, 144.0); // and a device start re-centres
    fifo.write (in.data(), chunk, time);
    consumerBlock();
    EXPECT_NE (out[block / 2], 0.0f);
}

// A producer with large chunks (a sound server's quantum of 1024) and a reader that comes between
// them: the reader starts where the trim settles, instead of a part of a chunk behind and then
// drifting there slowly at a trimmed rate.
TEST (OutputFifoTest, StartBeginsNearTheSettledFill)
{
    constexpr int chunk = 1024, block = 256;
    constexpr double rate = 48000.0;

    for (const double readerOffset : {0.25, 0.5, 0.9}) // where in the producer's period the reader runs
    {
        SCOPED_TRACE ("reader offset " + std::to_string (readerOffset));
        OutputFifo fifo;
        fifo.configure (rate, rate, 144.0);
        std::vector<float> in (chunk, 0.25f), out (block);
        double producerTime = 0.0, consumerTime = readerOffset * chunk / rate;
        // How far the reader is behind the producer's clock, in input samples.
        const auto lag = [&] { return consumerTime * rate - (double)fifo.getReadPosition(); };
        double lagAfterStart = 0.0, largestEarlyTrim = 0.0;

        while (consumerTime < 30.0)
        {
            if (producerTime <= consumerTime)
            {
                fifo.write (in.data(), chunk, producerTime);
                producerTime += chunk / rate;
                continue;
            }

            fifo.readResampled (out.data(), block, consumerTime);
            consumerTime += block / rate;

            if (consumerTime < 0.5)
            {
                lagAfterStart = lag();
                largestEarlyTrim = std::max (largestEarlyTrim, std::abs (fifo.getLastCorrection()));
            }
        }

        EXPECT_NEAR (lagAfterStart, lag(), 0.002 * rate) << "within 2 ms of where it settles";
        EXPECT_LT (largestEarlyTrim, 0.001) << "no drift towards the settled fill";
        EXPECT_EQ (fifo.getUnderruns(), 0);
    }
}

//==============================================================================
// An output that is held up (a busy desktop, a sound server that stops asking for a while) comes back to a FIFO
// that kept filling: the surplus goes within a second, where it is least heard, instead of draining at 1 %.

enum class CutPlace
{
    pausesOnly,   // the whole surplus goes between words
    partlyPauses, // what the pauses within reach hold goes there, the rest with a crossfade
    voiceOnly     // no pause in reach: a crossfade inside the word
};

struct HeldOutputCase
{
    const char* what;
    double wordSeconds;  // voice, then
    double pauseSeconds; // no voice, repeated; the hold starts a fifth into a word
    CutPlace place;
};

struct HeldOutputRun
{
    std::int64_t steadyFill = 0;
    std::int64_t fillAfterOneSecond = 0;
    std::int64_t fillAtEnd = 0;
    std::int64_t dropped = 0, droppedInPauses = 0;
    int underrunsAfterHold = 0;
    double largestStepAfterHold = 0.0; // largest second difference of the played signal
};

constexpr double kToneHz = 220.0, kToneAmplitude = 0.5;

HeldOutputRun runHeldOutput (const HeldOutputCase& c, double holdSeconds)
{
    constexpr int n = 256;
    constexpr double rate = 48000.0, period = n / rate;
    const double cycle = c.wordSeconds + c.pauseSeconds;
    const double holdStart = 3.0 * cycle + 0.2 * c.wordSeconds + 2.0;
    const double holdEnd = holdStart + holdSeconds;

    OutputFifo fifo;
    fifo.configure (rate, rate, 144.0);
    std::vector<float> in (n), out (n);
    std::int64_t produced = 0;
    HeldOutputRun run;
    std::vector<float> played;
    int underrunsBefore = 0;

    for (double time = 1.0; time < holdEnd + 3.0; time += period)
    {
        // A word is a steady tone (so that a cut shows as a step), a pause low noise. Words fade in and out over
        // 10 ms, so that their edges are no steps of their own. A chunk that touches a word holds voice.
        bool voice = false;
        for (int i = 0; i < n; ++i)
        {
            const double t = (double)(produced + i) / rate;
            const double at = std::fmod (t, cycle);
            const double edge = std::min ({1.0, at / 0.01, (c.wordSeconds - at) / 0.01});
            voice = voice || at < c.wordSeconds;
            in[(std::size_t)i] = at < c.wordSeconds ? (float)(edge * kToneAmplitude * std::sin (2.0 * M_PI * kToneHz * t))
                                                    : (float)(0.001 * std::sin (2.0 * M_PI * 3331.0 * t));
        }
        produced += n;
        fifo.write (in.data(), n, time, voice);

        if (time >= holdStart && time < holdEnd)
            continue; // the output is held: the producer goes on

        if (time < holdStart)
            underrunsBefore = fifo.getUnderruns();

        fifo.readResampled (out.data(), n, time + 0.5 * period);

        if (time < holdStart)
            run.steadyFill = fillOf (fifo);
        else
            played.insert (played.end(), out.begin(), out.end());

        if (time >= holdEnd + 1.0 && run.fillAfterOneSecond == 0)
            run.fillAfterOneSecond = fillOf (fifo);
    }

    run.fillAtEnd = fillOf (fifo);
    run.dropped = fifo.getDroppedSamples();
    run.droppedInPauses = fifo.getDroppedInPauses();
    run.underrunsAfterHold = fifo.getUnderruns() - underrunsBefore;

    for (std::size_t i = 2; i < played.size(); ++i)
        run.largestStepAfterHold = std::max (run.largestStepAfterHold,
                                             (double)std::abs (played[i] - 2.0f * played[i - 1] + played[i - 2]));
    return run;
}

TEST (OutputFifoSurplusTest, HeldOutputIsBackAtTheSteadyFillWithinASecondWhereLeastHeard)
{
    // The clean tone's second difference is 0.5 * (2 pi 220 / 48000)^2 = 0.0004, a word's start below 0.01; a
    // hard cut in the tone is up to 1.
    constexpr double kLargestSmoothStep = 0.01;

    const HeldOutputCase cases[] = {
        {"speech with long pauses: the surplus goes in the next pause", 0.6, 0.45, CutPlace::pausesOnly},
        {"speech with short pauses: what they hold goes there", 0.25, 0.08, CutPlace::partlyPauses},
        {"one long word: no pause in time, a crossfade in the voice", 30.0, 0.5, CutPlace::voiceOnly},
    };

    for (const auto& c : cases)
    {
        for (const double hold : {0.1, 0.3})
        {
            SCOPED_TRACE (std::string (c.what) + ", held " + std::to_string (hold) + " s");
            const auto run = runHeldOutput (c, hold);

            EXPECT_LE (run.fillAfterOneSecond, run.steadyFill + 0.006 * 48000.0 + 256)
                << "still " << (run.fillAfterOneSecond - run.steadyFill) << " samples above the steady fill";
            EXPECT_LE (run.fillAtEnd, run.steadyFill + 256);
            EXPECT_EQ (run.underrunsAfterHold, 0) << "dropping never empties the FIFO";
            EXPECT_GE (run.dropped, (std::int64_t)(0.8 * hold * 48000.0)) << "the surplus is dropped, not played";
            if (c.place == CutPlace::pausesOnly)
                EXPECT_EQ (run.droppedInPauses, run.dropped) << "nothing of a word is cut";
            else if (c.place == CutPlace::partlyPauses)
                EXPECT_GT (run.droppedInPauses, 0);
            else
                EXPECT_EQ (run.droppedInPauses, 0);
            EXPECT_LT (run.largestStepAfterHold, kLargestSmoothStep) << "no click where the surplus went";
        }
    }
}

// A fill a little above the expected one (bursty chunks, drift) is the trim's work: nothing is dropped.
TEST (OutputFifoSurplusTest, SmallSteadySurplusIsLeftToTheTrim)
{
    constexpr int chunk = 1024, block = 256;
    constexpr double rate = 48000.0;
    OutputFifo fifo;
    fifo.configure (rate, rate, 144.0);
    std::vector<float> in (chunk, 0.25f), out (block);
    double producerTime = 0.0, consumerTime = 0.3 * chunk / rate;

    while (consumerTime < 20.0)
    {
        if (producerTime <= consumerTime)
        {
            fifo.write (in.data(), chunk, producerTime, true);
            producerTime += chunk / rate;
            continue;
        }
        fifo.readResampled (out.data(), block, consumerTime);
        consumerTime += block / rate;
    }

    EXPECT_EQ (fifo.getDroppedSamples(), 0);
    EXPECT_EQ (fifo.getUnderruns(), 0);
}

} // namespace
} // namespace vlp
