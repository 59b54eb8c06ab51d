#include "OutputFifo.h"

#include <algorithm>
#include <cmath>

namespace vlp
{

namespace
{
constexpr double kFallbackRateHz = 48000.0;
constexpr double kErrorSmoothing = 0.01;  // share of the new error per read
constexpr double kCorrectionGain = 0.01;  // rate trim per unit of smoothed error
constexpr double kFillSmoothing = 0.01;   // share of the new estimate per read, for the status
constexpr double kRecentreSlack = 4096.0; // samples above four times the expected fill
constexpr double kMinInterpolationPoints = 3.0;
constexpr double kGapWindowSeconds = 5.0;       // a late chunk is remembered for five to ten seconds
constexpr int kQuietReadsBeforeDroppingReserve = 50;
constexpr double kLongestFarTooFullSeconds = 1.0; // the graceful drop's time before the reader re-centres
constexpr double kReportedFillSeconds = 0.1;    // the reported fill follows the real one this quickly

double validRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 ? rate : kFallbackRateHz;
}
} // namespace

OutputFifo::OutputFifo() : buffer (new float[kCapacity]()), voiceFlags (new std::uint8_t[kCapacity]())
{
}

/** The Catmull-Rom cubic through the four samples around position + t. */
static float interpolateAt (const float* buffer, std::uint64_t mask, std::uint64_t position, float t) noexcept
{
    const float y0 = buffer[(position - 1) & mask];
    const float y1 = buffer[position & mask];
    const float y2 = buffer[(position + 1) & mask];
    const float y3 = buffer[(position + 2) & mask];
    const float a1 = 0.5f * (y2 - y0);
    const float a2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float a3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
    return ((a3 * t + a2) * t + a1) * t + y1;
}

void OutputFifo::startDrop (std::int64_t samples, bool inPause) noexcept
{
    const double outRate = std::max (outputRate.load (std::memory_order_relaxed), 1.0);
    fadeJump = samples;
    fadeLength = std::max (1, (int)std::lround ((inPause ? kPauseFadeSeconds : kVoiceFadeSeconds) * outRate));
    fadeDone = 0;
    pendingDrop = std::max<std::int64_t> (pendingDrop - samples, 0);
    smoothedError = 0.0; // the trim saw the surplus; from here on it sees the fill that stays
    if (inPause)
        droppedInPauses.fetch_add (samples, std::memory_order_relaxed);
    droppedSamples.fetch_add (samples, std::memory_order_relaxed);
}

void OutputFifo::configure (double newInputRate, double newOutputRate, double newTargetFill) noexcept
{
    inputRate.store (validRate (newInputRate));
    outputRate.store (validRate (newOutputRate));
    targetFill.store (std::isfinite (newTargetFill) ? std::clamp (newTargetFill, 0.0, (double)(kCapacity / 2)) : 0.0);
    recentreRequest.store (true);
}

void OutputFifo::write (const float* samples, int count, double blockTime, bool voice) noexcept
{
    auto w = writePosition.load (std::memory_order_relaxed);
    const auto r = readPosition.load (std::memory_order_acquire);

    if (samples != nullptr)
    {
        for (int i = 0; i < count; ++i)
        {
            // Signed, so that a read position ahead of the write position (which the reader never
            // publishes, but which must not turn into a full ring) counts as empty.
            if (std::max<std::int64_t> ((std::int64_t) (w - r), 0) >= (std::int64_t)mask)
            {
                overflows.fetch_add (1, std::memory_order_relaxed);
                break;
            }

            buffer[w & mask] = samples[i];
            voiceFlags[w & mask] = voice ? 1 : 0;
            ++w;
        }
    }

    // The time since the previous chunk in input samples, at least this chunk: a chunk that came late (a burst
    // after a wait) shows how long the reader must live on what it holds. The largest of the last seconds is kept,
    // so that a reader that ran dry keeps a reserve for the next such wait, not only for the last chunk.
    const double previousTime = lastWriteTime.load (std::memory_order_relaxed);
    const double gapSeconds = blockTime - previousTime;
    const double rate = inputRate.load (std::memory_order_relaxed);
    std::int32_t gap = std::max (count, 0);
    if (previousTime > 0.0 && gapSeconds > 0.0)
        gap = std::max (gap, (std::int32_t)std::lround (std::min (gapSeconds, 1.0) * rate));
    // A wait longer than the largest reserve (a server that stalled for a moment) is not counted: no reserve a voice
    // chat bears would ride it out, so keeping one for it would only make the voice late for seconds. With blocks
    // longer than that reserve, a chunk one block late still counts, or such a reader would keep no reserve at all.
    const auto longestCountedWait = std::max ((std::int32_t)std::lround (kLargestReserveSeconds * rate),
                                              2 * lastReadCount.load (std::memory_order_relaxed));
    if (gap > longestCountedWait)
        gap = 0;
    if (! (blockTime - gapWindowStart < kGapWindowSeconds) || blockTime < gapWindowStart)
    {
        gapLastWindow = gapThisWindow;
        gapThisWindow = 0;
        gapWindowStart = blockTime;
    }
    gapThisWindow = std::max (gapThisWindow, gap);
    largestRecentGap.store (std::max (gapThisWindow, gapLastWindow), std::memory_order_relaxed);

    lastWriteTime.store (blockTime, std::memory_order_relaxed);
    lastChunk.store (std::max (count, 0), std::memory_order_relaxed);
    writePosition.store (w, std::memory_order_release);
}

void OutputFifo::readResampled (float* out, int count, double now) noexcept
{
    if (out == nullptr || count <= 0)
        return;

    const int n = count;
    const double inRate = inputRate.load (std::memory_order_relaxed);
    const double ratio = inRate / std::max (outputRate.load (std::memory_order_relaxed), 1.0);
    lastReadCount.store ((std::int32_t)std::lround (n * ratio), std::memory_order_relaxed);
    const auto w = writePosition.load (std::memory_order_acquire);
    auto r = readPosition.load (std::memory_order_relaxed);
    const auto held = [&] { return (double)(std::int64_t) (w - r); };

    const auto forgetSurplus = [this]
    {
        pendingDrop = 0;
        pendingSince = 0.0;
        surplusWindowElapsed = 0.0;
        fadeLength = 0;
        fadeJump = 0;
    };

    if (discardRequest.exchange (false))
    {
        r = w;
        phase = 0.0;
        smoothedError = 0.0;
        priming = true;
        forgetSurplus();
    }

    double available = held() - phase;
    const int chunk = lastChunk.load (std::memory_order_relaxed);

    // The reserve after the largest recent late chunk is kept only once the reader ran dry: a desktop whose late
    // chunks never emptied the FIFO keeps its low latency, and one that did rides out the next such wait. When no
    // chunk came late for five to ten seconds, the reserve goes and the trim takes the fill back down.
    const int largestGap = largestRecentGap.load (std::memory_order_relaxed);
    reserveQuietReads = largestGap <= chunk ? reserveQuietReads + 1 : 0;
    if (reserveQuietReads > kQuietReadsBeforeDroppingReserve) // not the burst that ends a wait: a steady while
        reserveKept = false;
    const double reserve = reserveKept ? (double)std::max (largestGap - chunk, 0) : 0.0;
    const double expected = targetFill.load (std::memory_order_relaxed) + chunk + n * ratio + reserve;

    // Samples the producer has gathered since its last chunk, so the estimate does not
    // saw-tooth with the producer's chunk size.
    double elapsed = (now - lastWriteTime.load (std::memory_order_relaxed)) * inRate;
    if (! (elapsed > 0.0))
        elapsed = 0.0;
    elapsed = std::min (elapsed, 2.0 * chunk);

    // Where the reader starts (re-centring, end of priming) it steers to the point the trim settles
    // at: held plus what the producer has gathered equals the expected fill. Counting only the held
    // samples would start up to a chunk behind and then drift there slowly. More than one chunk of
    // gathering is a late producer and is not counted.
    const double gathered = std::min (elapsed, (double)chunk);

    // A reader ahead of the writer (which the loop below never lets happen) holds nothing valid:
    // it re-centres like a device start rather than waiting forever for a fill it cannot see.
    // A fill far above the expected one is dropped gracefully (below) within a second; only when it stays there
    // longer than that does the reader re-centre at once, the last resort.
    const double outSeconds = n / std::max (outputRate.load (std::memory_order_relaxed), 1.0);
    farTooFullSeconds = available > 4.0 * expected + kRecentreSlack ? farTooFullSeconds + outSeconds : 0.0;

    if (recentreRequest.exchange (false) || farTooFullSeconds > kLongestFarTooFullSeconds || held() < 0.0)
    {
        const auto keep = (std::int64_t)std::clamp (std::trunc (expected - gathered), 0.0, (double)mask);

        if (held() < 0.0)
            r = w;
        else if ((std::int64_t) (w - r) > keep)
            r = w - (std::uint64_t)keep;

        phase = 0.0;
        smoothedError = 0.0;
        available = held();
        farTooFullSeconds = 0.0;
        forgetSurplus();
    }

    if (priming)
    {
        if (expected > available + gathered)
        {
            std::fill (out, out + n, 0.0f);
            lastCorrection = 0.0;
            readPosition.store (r, std::memory_order_release);
            return;
        }

        // Chunks arrive whole, so the fill that ends priming can lie up to a chunk above the
        // expected fill: that surplus is skipped, so the voice starts where it will stay.
        if (const auto surplus = std::floor (available + gathered - expected); surplus >= 1.0)
        {
            r += (std::uint64_t)surplus;
            available -= surplus;
        }

        priming = false;
        forgetSurplus();
    }

    const double estimate = available + elapsed;
    planSurplusDrop (estimate - expected, expected, outSeconds, r, available - n * ratio * (1.0 + kMaxTrim), inRate);

    const double error = (estimate - expected) / expected;
    smoothedError += (error - smoothedError) * kErrorSmoothing;
    const double correction = std::clamp (smoothedError * kCorrectionGain, -kMaxTrim, kMaxTrim);
    const double step = (1.0 + correction) * ratio;
    lastCorrection = correction;

    double droppedThisRead = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // A cut being faded over needs the samples after the cut: when they are not there (the producer came late
        // in the middle of it) the cut is left for later and the voice plays on.
        if (fadeLength > 0 && held() - (double)fadeJump - phase < kMinInterpolationPoints)
        {
            pendingDrop += fadeJump;
            droppedSamples.fetch_sub (fadeJump, std::memory_order_relaxed);
            fadeLength = 0;
            fadeJump = 0;
        }

        if (held() - phase < kMinInterpolationPoints)
        {
            std::fill (out + i, out + n, 0.0f);
            underruns.fetch_add (1, std::memory_order_relaxed);
            priming = true;
            reserveKept = true;
            reserveQuietReads = 0; // the reserve is for the waits from here on
            break;
        }

        const auto t = (float)phase;
        out[i] = interpolateAt (buffer.get(), mask, r, t);

        if (fadeLength > 0)
        {
            // Raised-cosine crossfade from the voice before the cut to the voice after it.
            const float x = ((float)fadeDone + 0.5f) / (float)fadeLength;
            const float g = 0.5f - 0.5f * std::cos (3.14159265f * x);
            out[i] += g * (interpolateAt (buffer.get(), mask, r + (std::uint64_t)fadeJump, t) - out[i]);

            if (++fadeDone >= fadeLength)
            {
                r += (std::uint64_t)fadeJump;
                droppedThisRead += (double)fadeJump;
                fadeLength = 0;
                fadeJump = 0;
                surplusWindowElapsed = 0.0; // the fill is judged anew from here
            }
        }

        phase += step;
        const double whole = std::floor (phase);
        phase -= whole;
        r += (std::uint64_t)whole;

        // A step of more than one sample (an output slower than the input) can jump past the last
        // written sample; the reader stops at the writer instead, and the next sample runs dry.
        if (held() < 0.0)
        {
            r = w;
            phase = 0.0;
        }
    }

    readPosition.store (r, std::memory_order_release);

    // The reported fill is the real one over the last tenth of a second, so that the reported latency follows what
    // the voice goes through within a block or so, also when a reserve comes or goes.
    const double fillSmoothing = std::clamp (n / (std::max (outputRate.load (std::memory_order_relaxed), 1.0) * kReportedFillSeconds),
                                             kFillSmoothing, 1.0);
    // A surplus dropped here leaves at once, and so it leaves the reported fill.
    smoothedFill += (estimate - droppedThisRead - smoothedFill) * fillSmoothing - droppedThisRead * (1.0 - fillSmoothing);
    reportedFill.store ((float)smoothedFill, std::memory_order_relaxed);
}

void OutputFifo::planSurplusDrop (double surplus, double expected, double blockSeconds, std::uint64_t r, double spare,
                                  double inRate) noexcept
{
    if (fadeLength > 0)
        return;

    // The surplus is the least one over a short while: chunks that come in bursts raise the fill for a moment
    // only, a late burst (or an output that was held up) raises it for good. The trim follows clock drift; what
    // lies beyond the tolerance is dropped within the next second.
    surplusWindowMin = surplusWindowElapsed > 0.0 ? std::min (surplusWindowMin, surplus) : surplus;
    surplusWindowElapsed += blockSeconds;
    if (surplusWindowElapsed >= kSurplusWindowSeconds)
    {
        if (surplusWindowMin > std::max (kSurplusToleranceSeconds * inRate, kSurplusToleranceShare * expected))
        {
            if (pendingDrop == 0)
                pendingSince = 0.0;
            pendingDrop = (std::int64_t)surplusWindowMin;
        }
        else
        {
            pendingDrop = 0;
        }
        surplusWindowElapsed = 0.0;
    }

    if (pendingDrop <= 0)
        return;

    pendingSince += blockSeconds;

    // Never cut so far that this block would run dry.
    const auto most = (std::int64_t)std::min ((double)pendingDrop, std::floor (spare - kMinInterpolationPoints));
    if (most <= 0)
        return;

    // Where the chain hears no voice from the read point on, the surplus goes there (as much of it as the pause
    // holds); a short fade hides the cut in the noise between words.
    const auto pauseFade = (std::int64_t)std::ceil (kPauseFadeSeconds * inRate) + 4;
    std::int64_t quiet = 0;
    while (quiet < most + pauseFade && voiceFlags[(r + (std::uint64_t)quiet) & mask] == 0)
        ++quiet;

    if (const auto inPause = std::min (most, quiet - pauseFade);
        inPause > 0 && inPause >= std::min<std::int64_t> (most, (std::int64_t)(0.001 * inRate)))
    {
        startDrop (inPause, true);
        return;
    }

    // No pause came in time: the rest goes with a crossfade inside the voice.
    if (pendingSince >= kLongestWaitForPauseSeconds)
        startDrop (most, false);
}

} // namespace vlp
