#pragma once

#include "Biquad.h"
#include "ChainParams.h"
#include "DspMath.h"

#include <cmath>

namespace vlp
{

/**
    Tames sibilance around a chosen frequency: a band-pass detector drives a smoothed gain in dB
    that either lowers only the band around the frequency (mode 0) or the whole signal (mode 1).

    Runs on the chain's thread. A fresh de-esser is designed for 48000 Hz and may be given
    parameters before prepare.
*/
class DeEsser
{
public:
    DeEsser() noexcept;

    /** Set-up for a rate: redesigns both band-pass sections and clears every state. */
    void prepare (double newSampleRate) noexcept;

    /** Takes the group; a frequency change redesigns and clears both sections. Never allocates. */
    void setParams (const ChainParams::DeEsser& group) noexcept;

    /** Clears both sections, the envelope, the gain and the meter. */
    void reset() noexcept;

    float process (float x) noexcept
    {
        // Never let a non-finite or absurd sample into the filters or the envelope.
        x = std::isfinite (x) ? std::fmax (-kMaxInput, std::fmin (x, kMaxInput)) : 0.0f;

        // Both filters always run, so switching on brings no transient from stale state.
        const float d = detector.process (x);
        const float b = band.process (x);

        if (! params.enabled)
        {
            meterDb = 0.0f;
            return x;
        }

        // Fast rise, slow fall; the factors are per sample whatever the rate.
        const float a = std::fabs (d);
        if (a > envelope)
            envelope = 0.6f * envelope + 0.4f * a;
        else
            envelope = 0.9995f * envelope + 0.0005f * a;

        const float levelDb = envelope > 0.0f ? std::fmax (20.0f * std::log10 (envelope), -120.0f) : -120.0f;
        const float overDb = levelDb - params.thresholdDb;
        const float targetDb = overDb > 0.0f ? -std::fmin (0.7f * overDb, std::fabs (params.maxReductionDb)) : 0.0f;

        const float c = gainDb > targetDb ? attackCoef : releaseCoef;
        gainDb = (1.0f - c) * targetDb + c * gainDb;
        meterDb = gainDb;

        const float g = std::pow (10.0f, gainDb / 20.0f);
        if (params.mode == 1)
            return g * x;
        return x + (g - 1.0f) * b;
    }

    /** The gain in dB (0 or negative) for the chain's meters; 0 while the stage is off. */
    float getMeterDb() const noexcept { return meterDb; }

    /** The detector's magnitude envelope (linear). */
    float getEnvelope() const noexcept { return envelope; }

private:
    static constexpr float kMaxInput = 1.0e8f;      // linear; larger samples are held here
    static constexpr double kDetectorDivisor = 2.8; // alpha = sin(w) / 2.8, Q 1.4
    static constexpr double kBandDivisor = 1.8;     // alpha = sin(w) / 1.8, Q 0.9

    void designSections() noexcept;

    double sampleRate = 48000.0; // Hz
    ChainParams::DeEsser params; // as last applied
    Biquad detector;             // band-pass at freq, Q 1.4
    Biquad band;                 // band-pass at freq, Q 0.9
    float envelope = 0.0f;       // linear magnitude of the detector output
    float gainDb = 0.0f;         // dB, 0 or negative
    float meterDb = 0.0f;        // dB, gainDb as published (0 while off)
    float attackCoef = 0.0f;     // 1 ms smoothing coefficient
    float releaseCoef = 0.0f;    // 60 ms smoothing coefficient
};

} // namespace vlp
