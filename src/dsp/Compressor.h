#pragma once

#include "ChainParams.h"
#include "DspMath.h"

#include <cmath>

namespace vlp
{

/**
    The static soft-knee curve: the output level in dB for a steady input level in dB.
    A ratio below 1 acts as 1, a negative knee as 0. Also used by the compressor curve view.
*/
float compressorGainComputer (float inDb, float thresholdDb, float ratio, float kneeDb) noexcept;

/** Automatic makeup in dB: 70 % of the reduction a -14 dB input receives, 0..18 dB. */
float autoMakeupDb (const ChainParams::Compressor& group) noexcept;

/**
    Evens out the voice: RMS or peak detection, a soft-knee gain computer, attack and release
    smoothing in dB, makeup gain and, for some styles, a touch of soft saturation.

    Styles: 0 transparent, 1 broadcast, 2 vocal, 3 fast (FET-like), 4 soft (opto-like),
    5 vintage character. Runs on the chain's thread; a fresh compressor is set up for 48000 Hz.
*/
class Compressor
{
public:
    Compressor() noexcept;

    /** Set-up for a rate: coefficients for the rate, detector and gain cleared. */
    void prepare (double newSampleRate) noexcept;

    /** Takes the group and recomputes the coefficients; the state is kept. */
    void setParams (const ChainParams::Compressor& group) noexcept;

    /** Style row, smoothing coefficients and makeup gain from the stored group and rate. */
    void updateCoefficients() noexcept;

    /** Clears the detector power and the gain reduction. */
    void reset() noexcept;

    float process (float x) noexcept
    {
        if (! params.enabled)
        {
            gainReductionDb = 0.0f;
            return x;
        }

        // Never let a non-finite or absurd sample into the detector.
        x = holdFinite (x, kMaxInput);
        stepReduction (x);

        if (! (gainReductionDb == gainDbOfReduction))
        {
            gainDbOfReduction = gainReductionDb;
            reductionGain = gainFromDb (gainReductionDb);
        }
        return shape (reductionGain * x * makeupGain);
    }

    /**
        count samples in place, exactly as process (float) one by one: the gain reductions of a run
        are worked out first, then their linear gains, which do not depend on each other.
    */
    void process (float* samples, int count) noexcept
    {
        if (count <= 0)
            return;
        if (! params.enabled)
        {
            gainReductionDb = 0.0f;
            return;
        }

        constexpr int kRun = 64;
        float cleaned[kRun];
        float reductionDb[kRun];
        for (int start = 0; start < count; start += kRun)
        {
            const int n = count - start < kRun ? count - start : kRun;
            float* io = samples + start;
            for (int i = 0; i < n; ++i)
            {
                cleaned[i] = holdFinite (io[i], kMaxInput);
                stepReduction (cleaned[i]);
                reductionDb[i] = gainReductionDb;
            }
            for (int i = 0; i < n; ++i)
                io[i] = shape (gainFromDb (reductionDb[i]) * cleaned[i] * makeupGain);
        }
    }

    /** Present gain change in dB, 0 or negative; 0 while the stage is off. */
    float getGainReductionDb() const noexcept { return gainReductionDb; }

    /** Linear makeup gain in use. */
    float getMakeupGain() const noexcept { return makeupGain; }

private:
    /** Detector and gain computer for one cleaned sample: moves gainReductionDb one step. */
    void stepReduction (float x) noexcept
    {
        // A level clearly below the knee gets no gain change (the curve returns its input), so the
        // logarithm is taken only for levels near or above the knee.
        bool belowKnee;
        if (rmsDetection)
        {
            detectorPower = (1.0f - rmsCoef) * (x * x) + rmsCoef * detectorPower;
            belowKnee = detectorPower < quietPower;
        }
        else
        {
            belowKnee = std::fabs (x) < quietAmplitude;
        }

        float targetDb = 0.0f;
        if (! belowKnee)
        {
            float levelDb = -120.0f;
            if (rmsDetection)
            {
                if (detectorPower > 1.0e-12f)
                    levelDb = 10.0f * std::log10 (detectorPower) + 3.0f; // +3 dB: a sine reads its peak
            }
            else if (x != 0.0f)
            {
                levelDb = std::fmax (20.0f * std::log10 (std::fabs (x)), -120.0f);
            }

            const float kneeDb = params.style == 5 ? std::fmax (params.kneeDb, kVintageMinKneeDb) : params.kneeDb;
            targetDb = compressorGainComputer (levelDb, params.thresholdDb, params.ratio, kneeDb) - levelDb;
        }

        float c = attackCoef;
        if (! (gainReductionDb > targetDb))
        {
            c = releaseCoef;
            if (programRelease)
            {
                // Release slides toward four times its time as the reduction nears 10 dB.
                const float depth = std::fmin (std::fmax (-gainReductionDb / 10.0f, 0.0f), 1.0f);
                c = releaseCoef + depth * (slowReleaseCoef - releaseCoef);
            }
        }
        gainReductionDb = (1.0f - c) * targetDb + c * gainReductionDb;
    }

    /** The style's soft saturation, blended in by its colour; y unchanged without colour. */
    float shape (float y) const noexcept
    {
        if (colour > 0.0f)
        {
            const float h = 2.0f * colour;
            y = y + h * (std::tanh ((1.0f + h) * y) / (1.0f + h) - y);
        }
        return y;
    }

    static constexpr float kMaxInput = 1.0e8f;        // linear; larger samples are held here
    static constexpr float kVintageMinKneeDb = 10.0f; // dB, style 5's smallest knee
    static constexpr double kRmsSeconds = 0.005;      // RMS detector time

    double sampleRate = 48000.0;    // Hz
    ChainParams::Compressor params; // as last applied
    float detectorPower = 0.0f;     // mean square (linear power) for RMS detection
    float gainReductionDb = 0.0f;   // dB, 0 or negative
    float attackCoef = 0.0f, releaseCoef = 0.0f, slowReleaseCoef = 0.0f, rmsCoef = 0.0f; // smoothing coefficients
    float makeupGain = 1.0f;                                                             // linear
    float quietPower = 0.0f;        // RMS detection: a power below it is surely below the knee
    float quietAmplitude = 0.0f;    // peak detection: |x| below it is surely below the knee
    float gainDbOfReduction = 0.0f; // dB, the gainReductionDb that reductionGain was computed from
    float reductionGain = 1.0f;     // linear, 10^(gainDbOfReduction / 20)
    float colour = 0.0f;            // 0..1, amount of the style's soft saturation
    bool rmsDetection = true;       // RMS (true) or peak (false) detection
    bool programRelease = false;    // release slows with deeper reduction
};

} // namespace vlp
