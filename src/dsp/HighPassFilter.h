#pragma once

#include "Biquad.h"
#include "ChainParams.h"

namespace vlp
{

/** First stage after the input gain: 12 or 24 dB/octave Butterworth high-pass. */
class HighPassFilter
{
public:
    void prepare (double newSampleRate) noexcept { sampleRate = newSampleRate; }

    /** Redesigns when forced or when the group changed; section states are kept. */
    void design (const ChainParams::HighPass& group, bool force) noexcept;

    void reset() noexcept
    {
        section1.resetState();
        section2.resetState();
    }

    float process (float x) noexcept
    {
        if (! settings.enabled)
            return x;
        x = section1.process (x);
        if (settings.slope >= 2)
            x = section2.process (x);
        return x;
    }

private:
    double sampleRate = 48000.0;
    ChainParams::HighPass settings; // as last designed
    Biquad section1, section2;
};

} // namespace vlp
