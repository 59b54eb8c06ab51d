#pragma once

#include <cmath>

namespace vlp
{

/** 0 for a non-finite sample or one below 1e-20 in magnitude, so no denormal or NaN travels on. */
inline float flushSample (float x) noexcept
{
    if (! std::isfinite (x) || std::fabs ((double)x) < 1.0e-20)
        return 0.0f;
    return x;
}

/** exp(-1 / (seconds * rate)) computed in double; 0 when either is not positive. */
inline float smoothingCoefficient (double seconds, double sampleRate) noexcept
{
    if (! (seconds > 0.0) || ! (sampleRate > 0.0))
        return 0.0f;
    return (float)std::exp (-1.0 / (seconds * sampleRate));
}

/** 20 log10 of an amplitude with a floor of -120 dB. */
inline float amplitudeToDb (float amplitude) noexcept
{
    if (! (amplitude > 1.0e-6f))
        return -120.0f;
    return 20.0f * std::log10 (amplitude);
}

/** The rate every stage falls back to for a rate that is not a positive finite number. */
constexpr double kStandardSampleRateHz = 48000.0; // Hz

/** Highest rate a stage accepts; no device comes near it, and it keeps every ring small. */
constexpr double kMaxStageSampleRateHz = 1.0e6; // Hz

/** A sample rate a stage can work with: 48 kHz for one that is not finite or not positive, at most 1 MHz. */
inline double usableSampleRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0)
        return kStandardSampleRateHz;
    return rate < kMaxStageSampleRateHz ? rate : kMaxStageSampleRateHz;
}

inline float dbToGain (float db) noexcept
{
    return std::pow (10.0f, db / 20.0f);
}

} // namespace vlp
