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
        x = holdFinite (x, kMaxInput);

        // Both filters always run, so switching on brings no transient from stale state.
        const float d = detector.process (x);
        const float b = band.process (x);

        if (! params.enabled)
        {
            meterDb = 0.0f;
            return x;
        }

        stepGain (d);
        if (! (gainDb == gainDbOfG))
        {
            gainDbOfG = gainDb;
            g = gainFromDb (gainDb);
        }
        return apply (x, b, g);
    }

    /**
        count samples in place, exactly as process (float) one by one: the gains in dB of a run are
        worked out first, then their linear gains, which do not depend on each other.
    */
    void process (float* samples, int count) noexcept
    {
        if (count <= 0)
            return;

        if (! params.enabled)
        {
            BiquadPair filters;
            filters.load (detector, band);
            for (int i = 0; i < count; ++i)
            {
                const float x = holdFinite (samples[i], kMaxInput);
                filters.process (BiquadPair::Lanes{(double)x, (double)x});
                samples[i] = x;
            }
            filters.store (detector, band);
            meterDb = 0.0f;
            return;
        }

        // Both band-passes take the same input, so they run side by side.
        BiquadPair filters;
        filters.load (detector, band);

        constexpr int kRun = 64;
        float cleaned[kRun];
        float banded[kRun];
        float stepDb[kRun];
        for (int start = 0; start < count; start += kRun)
        {
            const int n = count - start < kRun ? count - start : kRun;
            float* io = samples + start;
            for (int i = 0; i < n; ++i)
            {
                const float x = holdFinite (io[i], kMaxInput);
                const BiquadPair::Lanes y = filters.process (BiquadPair::Lanes{(double)x, (double)x});
                banded[i] = (float)y[1];
                cleaned[i] = x;
                stepGain ((float)y[0]);
                stepDb[i] = gainDb;
            }
            for (int i = 0; i < n; ++i)
                io[i] = apply (cleaned[i], banded[i], gainFromDb (stepDb[i]));
        }
        filters.store (detector, band);
    }

    /** The gain in dB (0 or negative) for the chain's meters; 0 while the stage is off. */
    float getMeterDb() const noexcept { return meterDb; }

    /** The detector's magnitude envelope (linear). */
    float getEnvelope() const noexcept { return envelope; }

private:
    /** Envelope and smoothed gain in dB for one detector output sample. */
    void stepGain (float d) noexcept
    {
        // Fast rise, slow fall; the factors are per sample whatever the rate.
        const float a = std::fabs (d);
        if (a > envelope)
            envelope = 0.6f * envelope + 0.4f * a;
        else
            envelope = 0.9995f * envelope + 0.0005f * a;

        // An envelope clearly below the threshold asks for no reduction; the logarithm is needed
        // only near and above it.
        float targetDb = 0.0f;
        if (! (envelope < quietEnvelope))
        {
            const float levelDb = envelope > 0.0f ? std::fmax (20.0f * std::log10 (envelope), -120.0f) : -120.0f;
            const float overDb = levelDb - params.thresholdDb;
            targetDb = overDb > 0.0f ? -std::fmin (0.7f * overDb, std::fabs (params.maxReductionDb)) : 0.0f;
        }

        const float c = gainDb > targetDb ? attackCoef : releaseCoef;
        gainDb = (1.0f - c) * targetDb + c * gainDb;
        meterDb = gainDb;
    }

    /** The gain applied to the whole sample (wideband) or to its band only (frequency-selective). */
    float apply (float x, float b, float gain) const noexcept
    {
        if (params.mode == 1)
            return gain * x;
        return x + (gain - 1.0f) * b;
    }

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
    float quietEnvelope = 0.0f;  // linear; an envelope below it is surely under the threshold
    float gainDbOfG = 0.0f;      // dB, the gainDb that g was computed from
    float g = 1.0f;              // linear, 10^(gainDbOfG / 20)
};

} // namespace vlp
