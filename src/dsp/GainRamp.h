#pragma once

#include <cmath>

namespace vlp
{

/** A linear 30 ms gain ramp. The owner decides when a new target snaps instead of ramping. */
struct GainRamp
{
    static constexpr double kRampMs = 30.0;

    /** Sets the ramp length from the sample rate: 1440 samples at 48 kHz, at least 1. */
    void prepare (double sampleRate) noexcept
    {
        const double samples = std::trunc (sampleRate * kRampMs * 0.001);
        length = samples >= 1.0 ? (samples < 1.0e9 ? (int)samples : 1000000000) : 1;
    }

    /** Heads for gain g; with snap the gain jumps there at once. */
    void setTarget (float g, bool snap) noexcept
    {
        if (snap)
        {
            current = target = g;
            remaining = 0;
            return;
        }

        // A NaN difference counts as a change.
        if (! (std::fabs ((double)g - (double)target) < 1.0e-9))
        {
            target = g;
            remaining = length;
            step = (g - current) / (float)length;
        }
    }

    /** Advances one sample and returns the gain to apply to it. */
    float next() noexcept
    {
        if (remaining > 0)
        {
            current += step;
            if (--remaining == 0)
                current = target;
        }
        return current;
    }

    float current = 1.0f; // linear gain applied to the latest sample
    float target = 1.0f;  // linear gain the ramp heads for
    float step = 0.0f;    // linear gain per sample while ramping
    int length = 1;       // samples, at least 1
    int remaining = 0;    // samples left; 0 = not ramping
};

} // namespace vlp
