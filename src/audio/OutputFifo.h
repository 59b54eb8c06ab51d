#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace vlp
{

/**
    Carries the mono voice from the microphone's audio thread (producer) to one output device's
    audio thread (consumer). The two devices run on different clocks, so the consumer resamples
    with a ratio that is trimmed by at most 1 % to keep the fill near its expected value.

    Single producer, single consumer. Neither side allocates, locks or waits; the ring is
    allocated once by the constructor.
*/
class OutputFifo
{
public:
    static constexpr std::uint64_t kCapacity = 65536; // samples; powers of two make every index a mask
    static constexpr double kMaxTrim = 0.01;          // largest relative change of the reading rate

    OutputFifo();

    /** Producer: appends a chunk; what does not fit is dropped and counted as one overflow. */
    void write (const float* samples, int count, double blockTime) noexcept;

    /** Consumer: fills exactly count samples of out, resampled with drift compensation. */
    void readResampled (float* out, int count, double now) noexcept;

    /**
        Device start (any thread): the producer's and the consumer's rates in Hz and the fill
        to steer to in input samples; the next read re-centres. Rates that are not finite and
        positive count as 48000 Hz; a target that is not finite counts as 0.
    */
    void configure (double inputRate, double outputRate, double targetFill) noexcept;

    /** Any thread: the next read drops every sample held and primes again from what is written after it, so that
        an output that starts (again) plays the voice of that moment, never what was held while it was away. */
    void discard() noexcept { discardRequest.store (true); }

    /** The smoothed fill in input samples, for the status. */
    float getReportedFill() const noexcept { return reportedFill.load (std::memory_order_relaxed); }
    int getUnderruns() const noexcept { return underruns.load (std::memory_order_relaxed); }
    int getOverflows() const noexcept { return overflows.load (std::memory_order_relaxed); }
    double getInputRate() const noexcept { return inputRate.load (std::memory_order_relaxed); }
    double getOutputRate() const noexcept { return outputRate.load (std::memory_order_relaxed); }
    double getTargetFill() const noexcept { return targetFill.load (std::memory_order_relaxed); }

    /** Samples ever written and ever consumed (free-running counters). */
    std::uint64_t getWritePosition() const noexcept { return writePosition.load (std::memory_order_acquire); }
    std::uint64_t getReadPosition() const noexcept { return readPosition.load (std::memory_order_acquire); }

    /** Consumer thread: the relative rate trim of the last read (0 while priming). */
    double getLastCorrection() const noexcept { return lastCorrection; }

private:
    std::unique_ptr<float[]> buffer;
    const std::uint64_t mask = kCapacity - 1;
    std::atomic<std::uint64_t> writePosition{0}; // written by the producer only
    std::atomic<std::uint64_t> readPosition{0};  // written by the consumer only
    std::atomic<double> inputRate{48000.0};      // Hz, producer side
    std::atomic<double> outputRate{48000.0};     // Hz, consumer device
    std::atomic<double> targetFill{960.0};       // input samples, without the chunk terms
    std::atomic<bool> recentreRequest{true};     // set by configure, taken by every read
    std::atomic<bool> discardRequest{false};     // set by discard, taken by every read
    std::atomic<float> reportedFill{0.0f};       // input samples, for the status
    std::atomic<double> lastWriteTime{0.0};      // seconds, producer's clock of its last chunk
    std::atomic<std::int32_t> lastChunk{0};      // samples in the producer's last chunk
    std::atomic<std::int32_t> largestRecentGap{0}; // samples: the longest recent wait for a chunk (its size at least)
    std::atomic<std::int32_t> underruns{0};
    std::atomic<std::int32_t> overflows{0};

    // producer thread only: the largest gap of the current and the previous window
    double gapWindowStart = 0.0; // seconds, producer's clock
    std::int32_t gapThisWindow = 0, gapLastWindow = 0;

    // consumer thread only
    double phase = 0.0;         // fractional part of the read point, [0, 1)
    double smoothedError = 0.0; // low-passed relative fill error
    double smoothedFill = 0.0;  // low-passed fill estimate, input samples
    bool priming = true;        // silence until the fill reaches the expected fill
    bool reserveKept = false;   // the reader ran dry since the last late chunk: it keeps a reserve for the next
    int reserveQuietReads = 0;  // reads in a row in which no recent chunk came late
    double lastCorrection = 0.0;

    OutputFifo (const OutputFifo&) = delete;
    OutputFifo& operator= (const OutputFifo&) = delete;
};

} // namespace vlp
