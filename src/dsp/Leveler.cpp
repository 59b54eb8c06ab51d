#include "Leveler.h"

#include "DspMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vlp
{

namespace
{
constexpr double kPowerSeconds = 0.3;
constexpr double kRiseDbPerSecond = 3.0;
constexpr double kFallDbPerSecond = 6.0;
constexpr float kMinimumPower = 1.0e-9f; // -90 dBFS; quieter input never moves the gain

} // namespace

Leveler::Leveler() noexcept
{
    prepare (kStandardSampleRateHz);
}

void Leveler::prepare (double newSampleRate) noexcept
{
    sampleRate = usableSampleRate (newSampleRate);
    powerCoef = smoothingCoefficient (kPowerSeconds, sampleRate);
    riseStep = (float)(kRiseDbPerSecond / sampleRate);
    fallStep = (float)(kFallDbPerSecond / sampleRate);
    reset();
}

void Leveler::setParams (const ChainParams::Leveler& group) noexcept
{
    enabled = group.enabled;
    targetDb = group.targetDb;
    maxGainDb = group.maxGainDb;
}

void Leveler::reset() noexcept
{
    power = 0.0f;
    gainDb = 0.0f;
}

float Leveler::process (float x, bool voice) noexcept
{
    if (! std::isfinite (x))
        x = 0.0f;

    power = (1.0f - powerCoef) * x * x + powerCoef * power;
    if (! (power <= FLT_MAX))
        power = FLT_MAX;

    if (! enabled)
    {
        gainDb = 0.0f;
        return x;
    }

    // Only speech moves the gain, so pauses and breaths are never pulled up.
    if (voice && power > kMinimumPower)
    {
        const float levelDb = 10.0f * std::log10 (power);
        float wantDb = targetDb - levelDb;
        wantDb = std::max (wantDb, -maxGainDb);
        wantDb = std::min (wantDb, maxGainDb);

        if (wantDb > gainDb)
            gainDb = std::min (gainDb + riseStep, wantDb);
        else
            gainDb = std::max (gainDb - fallStep, wantDb);
    }

    return x * std::pow (10.0f, gainDb / 20.0f);
}

} // namespace vlp
