#pragma once

#include "ChainParams.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <vector>

namespace vlp
{

/**
    Lookahead peak limiter that keeps every output sample at or below the ceiling.

    The input is delayed by L - 1 samples; the gain each sample needs is taken as a running
    minimum over L samples and then averaged over L samples, so the gain glides down linearly
    and reaches the needed value exactly when the loud sample leaves the delay line. Attack is
    immediate, release smoothed. What still exceeds the ceiling (rounding) is cut and counted.

    The rings are sized by prepare for the largest lookahead; nothing allocates afterwards.
    A fresh limiter runs at 48000 Hz with empty rings and only clips until it is prepared.
    Everything runs on the chain's thread except getLatencySamples, which any thread may call.
*/
class Limiter
{
public:
    /** Takes the default group at 48000 Hz; the rings stay empty until prepare. */
    Limiter() noexcept;

    /**
        Set-up for a rate: sizes the rings for maxLookaheadMs (allocates), keeps the present
        ceiling and lookahead within their limits and resets. Not for the audio thread.
    */
    void prepare (double newSampleRate, float maxLookaheadMs);

    /** Takes the group; a changed lookahead resets the rings. Never allocates. */
    void setParams (const ChainParams::Limiter& group) noexcept;

    /** Clears the rings, the gain and the running sum; the clip count is kept. */
    void reset() noexcept;

    float process (float x) noexcept
    {
        if (! enabled.load (std::memory_order_relaxed))
            return x;

        // Never let a non-finite sample into the rings.
        if (! std::isfinite (x))
            x = 0.0f;

        if (capacity <= 0)
            return clipToCeiling (x); // not prepared: no rings yet

        const int n = capacity + 1;
        const int L = lookahead.load (std::memory_order_relaxed);

        writeIndex = writeIndex + 1 >= n ? 0 : writeIndex + 1;
        delayLine[(size_t)writeIndex] = x;

        const float magnitude = std::fabs (x);
        float m = 1.0f;
        if (magnitude > ceiling)
        {
            requiredGain[(size_t)writeIndex] = ceiling / magnitude;
            samplesSinceLoud = 0;
        }
        else
        {
            requiredGain[(size_t)writeIndex] = 1.0f;
            if (samplesSinceLoud < INT_MAX)
                ++samplesSinceLoud;
        }

        // Every required gain is at most 1, so the window minimum is exactly 1 once the last
        // sample that needed less has left the window; only then is the search skipped.
        if (samplesSinceLoud < L)
            m = windowMinimum (L, n);

        windowSum += (double)m - (double)windowMin[(size_t)wrap (writeIndex - L, n)];
        windowMin[(size_t)writeIndex] = m;
        if (writeIndex == 0)
            recomputeWindowSum (L, n); // once per ring pass, so rounding cannot drift

        const float average = (float)(windowSum / L);

        // Attack at once, release smoothed.
        if (gain > average)
            gain = average;
        else
            gain = (1.0f - releaseCoef) * average + releaseCoef * gain;

        return clipToCeiling (gain * delayLine[(size_t)wrap (writeIndex - L + 1, n)]);
    }

    /** The delay this limiter adds: lookahead - 1 samples while enabled, else 0. Any thread. */
    int getLatencySamples() const noexcept
    {
        return enabled.load (std::memory_order_relaxed) ? lookahead.load (std::memory_order_relaxed) - 1 : 0;
    }

    /** The longest delay the prepared rings allow, whatever the parameters (0 until prepared). */
    int getMaxLatencySamples() const noexcept { return std::max (capacity - 1, 0); }

    /** Present linear gain, 1 at rest. */
    float getGain() const noexcept { return gain; }

    /** Samples cut hard to the ceiling since construction (saturates at INT_MAX). */
    int getClipCount() const noexcept { return clipCount; }

    /** Window and delay length in samples, 1..capacity. */
    int getLookahead() const noexcept { return lookahead.load (std::memory_order_relaxed); }

    /** Ring capacity M in samples; 0 until prepared. */
    int getCapacity() const noexcept { return capacity; }

    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }

    /** Linear ceiling in use. */
    float getCeiling() const noexcept { return ceiling; }

private:
    static constexpr double kDefaultMaxLookaheadMs = 5.0; // ms, what the chain prepares for
    static constexpr int kMaxCapacity = 1 << 20;          // samples, bound for absurd rates

    static int wrap (int index, int n) noexcept { return index < 0 ? index + n : index; }

    /** Ring capacity for a rate and a largest lookahead: ceil(ms x rate) + 1, at least 2. */
    static int capacityFor (double rate, double maxLookaheadMs) noexcept;

    float clipToCeiling (float y) noexcept
    {
        if (std::fabs (y) > ceiling)
        {
            if (clipCount < INT_MAX)
                ++clipCount;
            y = std::copysign (ceiling, y);
        }
        return y;
    }

    /** Minimum of requiredGain over the L newest entries, in up to two contiguous runs. */
    float windowMinimum (int L, int n) const noexcept
    {
        const float* g = requiredGain.data();
        const int start = writeIndex - L + 1;
        if (start >= 0)
            return minimumOf (g + start, L);
        return std::fmin (minimumOf (g + start + n, -start), minimumOf (g, writeIndex + 1));
    }

    static float minimumOf (const float* p, int count) noexcept
    {
        float m0 = 1.0f, m1 = 1.0f, m2 = 1.0f, m3 = 1.0f;
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            m0 = p[i] < m0 ? p[i] : m0;
            m1 = p[i + 1] < m1 ? p[i + 1] : m1;
            m2 = p[i + 2] < m2 ? p[i + 2] : m2;
            m3 = p[i + 3] < m3 ? p[i + 3] : m3;
        }
        for (; i < count; ++i)
            m0 = p[i] < m0 ? p[i] : m0;
        m0 = m1 < m0 ? m1 : m0;
        m2 = m3 < m2 ? m3 : m2;
        return m2 < m0 ? m2 : m0;
    }

    void recomputeWindowSum (int L, int n) noexcept;

    double sampleRate = 48000.0;     // Hz
    std::atomic<bool> enabled{true}; // written on the chain's thread, read by getLatencySamples
    float ceiling = 1.0f;            // linear
    float releaseCoef = 0.0f;        // release smoothing coefficient
    float gain = 1.0f;               // linear, 1 at rest
    std::atomic<int> lookahead{1};   // samples L, 1..capacity; read by getLatencySamples
    int capacity = 0;                // samples M; 0 until prepared
    std::vector<float> delayLine;    // M + 1 recent input samples
    std::vector<float> requiredGain; // M + 1 linear gains each recent sample needs
    std::vector<float> windowMin;    // M + 1 running minima of requiredGain over L samples
    int writeIndex = 0;              // newest entry in the three rings
    int samplesSinceLoud = INT_MAX;  // entries written since the newest requiredGain below 1
    double windowSum = 1.0;          // sum of the L newest windowMin entries
    int clipCount = 0;               // samples cut to the ceiling, for the chain's lifetime
};

} // namespace vlp
