#pragma once

#include "Biquad.h"
#include "ChainParams.h"

#include <array>
#include <cstddef>

namespace vlp
{

/** Mains-hum notches at the base frequency and its harmonics, each baseFreq / 12 Hz wide. */
class HumFilter
{
public:
    static constexpr int kMaxSections = 6;

    void prepare (double newSampleRate) noexcept { sampleRate = newSampleRate; }

    /** Redesigns when forced or when the group changed; section states are kept. */
    void design (const ChainParams::Hum& group, bool force) noexcept;

    void reset() noexcept
    {
        for (auto& s : sections)
            s.resetState();
    }

    float process (float x) noexcept
    {
        if (! settings.enabled)
            return x;
        for (int i = 0; i < activeCount; ++i)
            x = sections[(std::size_t)i].process (x);
        return x;
    }

    /** count samples in place, exactly as process (float) one by one. */
    void process (float* samples, int count) noexcept
    {
        if (! settings.enabled)
            return;
        switch (activeCount)
        {
            case 1:
                runSections<1> (samples, count);
                break;
            case 2:
                runSections<2> (samples, count);
                break;
            case 3:
                runSections<3> (samples, count);
                break;
            case 4:
                runSections<4> (samples, count);
                break;
            case 5:
                runSections<5> (samples, count);
                break;
            case 6:
                runSections<6> (samples, count);
                break;
            default:
                break;
        }
    }

    int getActiveCount() const noexcept { return activeCount; }

    /**
        Writes the sections process() runs, in order, to `out` (room for kMaxSections) and returns
        their number: none while off. Running them in series is exactly process().
    */
    int collectSections (Biquad** out) noexcept
    {
        if (! settings.enabled)
            return 0;
        for (int i = 0; i < activeCount; ++i)
            out[i] = &sections[(std::size_t)i];
        return activeCount;
    }

private:
    /** The first N sections over a block, on copies so that their states stay in registers. */
    template <int N> void runSections (float* samples, int count) noexcept
    {
        std::array<Biquad, N> local;
        for (int k = 0; k < N; ++k)
            local[(std::size_t)k] = sections[(std::size_t)k];
        for (int i = 0; i < count; ++i)
        {
            float x = samples[i];
            for (int k = 0; k < N; ++k)
                x = local[(std::size_t)k].process (x);
            samples[i] = x;
        }
        for (int k = 0; k < N; ++k)
            sections[(std::size_t)k] = local[(std::size_t)k];
    }

    double sampleRate = 48000.0;
    ChainParams::Hum settings; // as last designed
    std::array<Biquad, kMaxSections> sections;
    int activeCount = 0; // sections in use, 0..6
};

} // namespace vlp
