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

    /** count samples in place, exactly as process (float) one by one. */
    void process (float* samples, int count) noexcept
    {
        if (! settings.enabled)
            return;

        // Copies keep the states in registers through the block.
        Biquad first = section1;
        if (settings.slope >= 2)
        {
            Biquad second = section2;
            for (int i = 0; i < count; ++i)
                samples[i] = second.process (first.process (samples[i]));
            section2 = second;
        }
        else
        {
            for (int i = 0; i < count; ++i)
                samples[i] = first.process (samples[i]);
        }
        section1 = first;
    }

    /**
        Writes the sections process() runs, in order, to `out` (room for two) and returns their
        number: none while off. Running them in series is exactly process().
    */
    int collectSections (Biquad** out) noexcept
    {
        if (! settings.enabled)
            return 0;
        out[0] = &section1;
        if (settings.slope < 2)
            return 1;
        out[1] = &section2;
        return 2;
    }

private:
    double sampleRate = 48000.0;
    ChainParams::HighPass settings; // as last designed
    Biquad section1, section2;
};

} // namespace vlp
