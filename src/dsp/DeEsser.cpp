#include "DeEsser.h"

#include "DspMath.h"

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
