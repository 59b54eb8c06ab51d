#include "Compressor.h"

#include "DspMath.h"

#include <algorithm>
#include <iterator>

namespace vlp
{

namespace
{

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

float compressorGainComputer (float inDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    const float k = std::max (kneeDb, 0.0f);
    const float d = inDb - thresholdDb;

    if (2.0f * d < -k)
        return inDb; // below the knee

    const float r = std::max (ratio, 1.0f);

    if (k > 0.0f && k >= 2.0f * std::fabs (d))
    {
        const float x = d + k / 2.0f;
        return inDb + (1.0f / r - 1.0f) * x * x / (2.0f * k); // inside the knee
    }

    return thresholdDb + d / r;
}

float autoMakeupDb (const ChainParams::Compressor& group) noexcept
{
    constexpr float kReferenceDb = -14.0f; // dBFS, the level whose reduction is made up
    constexpr float kShare = 0.7f;
    constexpr float kMaxMakeupDb = 18.0f;

    const float reductionDb =
        kReferenceDb - compressorGainComputer (kReferenceDb, group.thresholdDb, group.ratio, group.kneeDb);
    return std::clamp (reductionDb * kShare, 0.0f, kMaxMakeupDb);
}

Compressor::Compressor() noexcept
{
    updateCoefficients();
}

void Compressor::prepare (double newSampleRate) noexcept
{
    sampleRate = usableSampleRate (newSampleRate);
    updateCoefficients();
    reset();
}

void Compressor::setParams (const ChainParams::Compressor& group) noexcept
{
    params = group;

    // A value that is not finite would poison the smoothed gain for good: such fields take the
    // lower end of their range, as the parameter record's own clean-up does.
    params.thresholdDb = finiteOr (params.thresholdDb, -60.0f);
    params.ratio = finiteOr (params.ratio, 1.0f);
    params.attackMs = finiteOr (params.attackMs, 0.05f);
    params.releaseMs = finiteOr (params.releaseMs, 5.0f);
    params.kneeDb = finiteOr (params.kneeDb, 0.0f);
    params.makeupDb = finiteOr (params.makeupDb, -12.0f);

    updateCoefficients();
}

void Compressor::updateCoefficients() noexcept
{
    struct StyleRow
    {
        bool rms;
        float colour;
        float attackFactor;
        float releaseFactor;
        bool programRelease;
    };

    static constexpr StyleRow kStyles[] = {
        {true, 0.0f, 1.0f, 1.0f, false},    // 0 transparent
        {true, 0.04f, 1.0f, 1.0f, false},   // 1 broadcast
        {false, 0.0f, 1.0f, 1.0f, false},   // 2 vocal
        {false, 0.12f, 0.25f, 0.6f, false}, // 3 fast, FET-like
        {true, 0.03f, 2.0f, 1.0f, true},    // 4 soft, opto-like
        {true, 0.1f, 1.0f, 1.0f, false},    // 5 vintage (knee at least 10 dB, see process)
    };

    rmsDetection = true;
    programRelease = false;
    colour = 0.0f;
    float attackMs = params.attackMs;
    float releaseMs = params.releaseMs;

    if (params.style >= 0 && params.style < (int)std::size (kStyles))
    {
        const StyleRow& row = kStyles[params.style];
        rmsDetection = row.rms;
        colour = row.colour;
        attackMs *= row.attackFactor;
        releaseMs *= row.releaseFactor;
        programRelease = row.programRelease;
    }

    attackCoef = smoothingCoefficient (std::max (attackMs, 0.05f) * 0.001, sampleRate);
    releaseCoef = smoothingCoefficient (std::max (releaseMs, 5.0f) * 0.001, sampleRate);
    slowReleaseCoef = smoothingCoefficient (std::max (4.0f * releaseMs, 5.0f) * 0.001, sampleRate);
    rmsCoef = smoothingCoefficient (kRmsSeconds, sampleRate);

    // Where the knee starts, lowered by 0.1 % in amplitude (about 0.009 dB), far beyond the
    // logarithm's rounding. Only a knee start above the -120 dB floor gives a usable bound.
    quietPower = 0.0f;
    quietAmplitude = 0.0f;
    const float kneeDb =
        std::max (params.style == 5 ? std::max (params.kneeDb, kVintageMinKneeDb) : params.kneeDb, 0.0f);
    const double kneeStartDb = (double)params.thresholdDb - 0.5 * (double)kneeDb;
    if (std::isfinite (kneeStartDb) && kneeStartDb > -119.0)
    {
        quietPower = (float)(std::pow (10.0, (kneeStartDb - 3.0) / 10.0) * 0.998);
        quietAmplitude = (float)(std::pow (10.0, kneeStartDb / 20.0) * 0.999);
    }

    const float makeupDb = params.autoMakeup ? autoMakeupDb (params) : params.makeupDb;
    makeupGain = std::pow (10.0f, std::clamp (makeupDb, -12.0f, 24.0f) / 20.0f);
}

void Compressor::reset() noexcept
{
    detectorPower = 0.0f;
    gainReductionDb = 0.0f;
}

} // namespace vlp
