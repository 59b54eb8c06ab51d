#include "DeEsser.h"

#include "DspMath.h"

#include <cmath>

namespace vlp
{

namespace
{
constexpr double kMinFreqHz = 5.0;
constexpr double kAttackSeconds = 0.001;
constexpr double kReleaseSeconds = 0.06;

} // namespace

DeEsser::DeEsser() noexcept
{
    prepare (sampleRate);
}

void DeEsser::prepare (double newSampleRate) noexcept
{
    sampleRate = usableSampleRate (newSampleRate);
    attackCoef = smoothingCoefficient (kAttackSeconds, sampleRate);
    releaseCoef = smoothingCoefficient (kReleaseSeconds, sampleRate);
    designSections();
    reset();
}

void DeEsser::setParams (const ChainParams::DeEsser& group) noexcept
{
    // A NaN compares unequal, so it counts as a change.
    const bool freqChanged = ! (group.freq == params.freq);
    params = group;
    designSections();

    // 0.1 % below the threshold's amplitude (about 0.009 dB), far beyond the logarithm's rounding.
    // A threshold at or below the -120 dB floor, or not finite, leaves every sample to the logarithm.
    quietEnvelope = 0.0f;
    if (std::isfinite (params.thresholdDb) && params.thresholdDb > -119.0f)
        quietEnvelope = (float)(std::pow (10.0, (double)params.thresholdDb / 20.0) * 0.999);

    if (freqChanged)
    {
        detector.resetState();
        band.resetState();
    }
}

void DeEsser::reset() noexcept
{
    detector.resetState();
    band.resetState();
    envelope = 0.0f;
    gainDb = 0.0f;
    meterDb = 0.0f;
}

void DeEsser::designSections() noexcept
{
    // Upper limit first, then the lower one, as the filter designs do; a NaN lands on 5 Hz.
    double freq = params.freq;
    if (freq > 0.49 * sampleRate)
        freq = 0.49 * sampleRate;
    else if (! (freq >= kMinFreqHz))
        freq = kMinFreqHz;

    detector.setCoefficients (designFixedBiquad (bandPass, sampleRate, freq, kDetectorDivisor));
    band.setCoefficients (designFixedBiquad (bandPass, sampleRate, freq, kBandDivisor));
}

} // namespace vlp
