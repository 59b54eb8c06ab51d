/*
 * Sets up the state that the per-sample code in the class works on: ring sizes, ceiling, release
 * coefficient and lookahead. The rings exist only after prepare, while setParams may come before
 * or after it. The delay, the minima and the running sum all depend on the same lookahead, so a
 * change of it ends in reset.
 */
#include "Limiter.h"

#include "DspMath.h"

#include <algorithm>

namespace vlp
{

namespace
{
constexpr float kMinCeilingDb = -24.0f;
constexpr float kMaxCeilingDb = 0.0f;
constexpr float kMinReleaseMs = 5.0f;
constexpr double kPrepareReleaseSeconds = 0.06;

} // namespace

Limiter::Limiter() noexcept
{
    setParams (ChainParams::Limiter{});
}

int Limiter::capacityFor (double rate, double maxLookaheadMs) noexcept
{
    const double ms = std::isfinite (maxLookaheadMs) && maxLookaheadMs > 0.0 ? maxLookaheadMs : 0.0;
    // 5 ms at 48000 Hz gives 240 + 1 = 241 samples. The bound below is tested before the
    // conversion to int, which a huge value would overflow.
    const double samples = std::ceil (ms * 0.001 * rate) + 1.0;
    if (! (samples < (double)kMaxCapacity))
        return kMaxCapacity;
    return std::max ((int)samples, 2);
}

void Limiter::prepare (double newSampleRate, float maxLookaheadMs)
{
    sampleRate = usableSampleRate (newSampleRate);
    capacity = capacityFor (sampleRate, maxLookaheadMs);

    // One slot more than the longest window, so the entry that has just left it can still be read
    // and subtracted from windowSum.
    const auto n = (size_t)capacity + 1;
    delayLine.assign (n, 0.0f);
    requiredGain.assign (n, 1.0f);
    windowMin.assign (n, 1.0f);

    // prepare leaves the limiter enabled with a 60 ms release; other values take effect through a
    // setParams call after it.
    enabled.store (true, std::memory_order_relaxed);
    ceiling = std::clamp (ceiling, dbToGain (kMinCeilingDb), dbToGain (kMaxCeilingDb));
    releaseCoef = smoothingCoefficient (kPrepareReleaseSeconds, sampleRate);
    lookahead.store (std::clamp (lookahead.load (std::memory_order_relaxed), 1, capacity), std::memory_order_relaxed);
    reset();
}

void Limiter::setParams (const ChainParams::Limiter& group) noexcept
{
    enabled.store (group.enabled, std::memory_order_relaxed);

    // Values outside the range are clamped; one that is not a number takes the lowest ceiling.
    const float ceilingDb =
        std::isnan (group.ceilingDb) ? kMinCeilingDb : std::clamp (group.ceilingDb, kMinCeilingDb, kMaxCeilingDb);
    ceiling = dbToGain (ceilingDb);
    releaseCoef = smoothingCoefficient (std::max (group.releaseMs, kMinReleaseMs) * 0.001, sampleRate);

    // Before prepare there are no rings yet; the bound is then what prepare will size for.
    const int maxSamples = capacity > 0 ? capacity : capacityFor (sampleRate, kDefaultMaxLookaheadMs);
    const double wanted = std::round ((double)group.lookaheadMs * 0.001 * sampleRate); // halves away from zero
    int newLookahead = 1;
    if (wanted >= (double)maxSamples)
        newLookahead = maxSamples;
    else if (wanted > 1.0)
        newLookahead = (int)wanted;

    // An unchanged lookahead skips the reset, so a new ceiling or release does not interrupt the
    // delayed audio.
    if (newLookahead != lookahead.load (std::memory_order_relaxed))
    {
        lookahead.store (newLookahead, std::memory_order_relaxed);
        reset();
    }
}

void Limiter::reset() noexcept
{
    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    std::fill (requiredGain.begin(), requiredGain.end(), 1.0f);
    std::fill (windowMin.begin(), windowMin.end(), 1.0f);
    writeIndex = 0;
    samplesSinceLoud = INT_MAX;
    gain = 1.0f;
    // L minima of 1 add up to L, which makes the average start at exactly 1.
    windowSum = (double)lookahead.load (std::memory_order_relaxed);
}

void Limiter::recomputeWindowSum (int L, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < L; ++i)
        sum += windowMin[(size_t)wrap (writeIndex - i, n)];
    windowSum = sum;
}

} // namespace vlp
