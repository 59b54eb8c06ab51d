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

    int getActiveCount() const noexcept { return activeCount; }

private:
    double sampleRate = 48000.0;
    ChainParams::Hum settings; // as last designed
    std::array<Biquad, kMaxSections> sections;
    int activeCount = 0; // sections in use, 0..6
};

} // namespace vlp
