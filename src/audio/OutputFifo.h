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

    /** Producer: appends a chunk; what does not fit is dropped and counted as one overflow. voice tells whether the
        chain heard voice in this chunk: a surplus of fill is dropped where there is none, so that nobody hears it. */
    void write (const float* samples, int count, double blockTime, bool voice = true) noexcept;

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

    /** Samples skipped so far to bring a fill that a late burst left behind back to the expected fill, and how
        many of them lay in pauses of the voice. */
    std::int64_t getDroppedSamples() const noexcept { return droppedSamples.load (std::memory_order_relaxed); }
    std::int64_t getDroppedInPauses() const noexcept { return droppedInPauses.load (std::memory_order_relaxed); }

    // After the reader ran dry it keeps a reserve for the longest recent wait for a chunk, of this much at most (or
    // two of its reads where those are longer), until the chunks come on time for five to ten seconds.
    static constexpr double kLargestReserveSeconds = 0.02; // a voice chat would not bear more delay than this
    static constexpr double kSurplusToleranceSeconds = 0.006; // a fill this far above the expected one is dropped,
    static constexpr double kSurplusToleranceShare = 0.15;     // and this share of it above: the trim's own work
    static constexpr double kSurplusWindowSeconds = 0.1;      // the surplus is the least one seen over this while
    static constexpr double kLongestWaitForPauseSeconds = 0.4; // then the rest goes with a crossfade in the voice
    static constexpr double kVoiceFadeSeconds = 0.008;        // crossfade over a cut in the voice
    static constexpr double kPauseFadeSeconds = 0.002;        // crossfade over a cut in a pause (noise only)

private:
    void planSurplusDrop (double surplus, double expected, double blockSeconds, std::uint64_t readPoint, double spare,
                          double inRate) noexcept;
    void startDrop (std::int64_t samples, bool inPause) noexcept;

    std::unique_ptr<float[]> buffer;
    std::unique_ptr<std::uint8_t[]> voiceFlags; // per sample: 1 where the chain heard voice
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
    std::atomic<std::int32_t> lastReadCount{0};  // input samples the consumer's last read took
    std::atomic<std::int32_t> largestRecentGap{0}; // samples: the longest recent wait for a chunk (its size at least)
    std::atomic<std::int32_t> underruns{0};
    std::atomic<std::int32_t> overflows{0};
    std::atomic<std::int64_t> droppedSamples{0};
    std::atomic<std::int64_t> droppedInPauses{0};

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
    double surplusWindowMin = 0.0;     // least surplus of the present window, input samples
    double surplusWindowElapsed = 0.0; // seconds of output in the present window
    double farTooFullSeconds = 0.0;    // seconds of output for which the fill stayed far above the expected one
    std::int64_t pendingDrop = 0;      // surplus still to drop, input samples
    double pendingSince = 0.0;         // seconds of output since the surplus was found
    std::int64_t fadeJump = 0;         // the cut being faded over: input samples skipped at its end
    int fadeLength = 0, fadeDone = 0;  // output samples of the crossfade, and those played

    OutputFifo (const OutputFifo&) = delete;
    OutputFifo& operator= (const OutputFifo&) = delete;
};

} // namespace vlp
