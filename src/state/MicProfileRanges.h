#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace vlp
{

/** The ranges of a microphone profile's numbers. A profile may come from elsewhere (a backup, another computer
    through the account): its numbers are brought into these ranges wherever one is read. */
namespace MicProfileRanges
{
    constexpr double kMinNoiseFloorDb = -200.0;
    constexpr double kMinNoiseRateHz = 8000.0, kMaxNoiseRateHz = 768000.0;

    /** The noise floor in dB from kMinNoiseFloorDb to 0; 0 (none stored) for a value that is not a finite number. */
    inline float noiseFloorInRange (double decibels)
    {
        return std::isfinite (decibels) ? (float) juce::jlimit (kMinNoiseFloorDb, 0.0, decibels) : 0.0f;
    }

    /** The rate the noise data was learned at, when the engine could run at it; else 0 (unknown). */
    inline double noiseRateInRange (double hertz)
    {
        return std::isfinite (hertz) && hertz >= kMinNoiseRateHz && hertz <= kMaxNoiseRateHz ? hertz : 0.0;
    }
} // namespace MicProfileRanges

} // namespace vlp
