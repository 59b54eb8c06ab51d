/*
 * Rides the gain of a voice signal sample by sample. advance smooths the input power and, on
 * voiced samples above the minimum power, lets nextGainDb move gainDb by one bounded step; both
 * process overloads then apply that gain as a linear factor. power and gainDb carry over between
 * calls, so samples have to arrive in order.
 */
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

[[gnu::always_inline]] inline float Leveler::nextGainDb (float wantDb) const noexcept
{
    wantDb = std::max (wantDb, -maxGainDb);
    wantDb = std::min (wantDb, maxGainDb);

    // Limiting the step at wantDb prevents overshoot. At 48000 Hz a rise is 3 / 48000 = 0.0000625
    // dB per sample, so going from 0 to 9 dB takes 3 seconds.
    if (wantDb > gainDb)
        return std::min (gainDb + riseStep, wantDb);
    return std::max (gainDb - fallStep, wantDb);
}

void Leveler::reset() noexcept
{
    power = 0.0f;
    gainDb = 0.0f;
}

[[gnu::always_inline]] inline float Leveler::advance (float x, bool voice) noexcept
{
    if (! std::isfinite (x))
        x = 0.0f;

    power = (1.0f - powerCoef) * x * x + powerCoef * power;
    // x * x can overflow to infinity, and an infinite power would never decay, so it is held at
    // the largest finite value.
    if (! (power <= FLT_MAX))
        power = FLT_MAX;

    if (! enabled)
    {
        // The power above keeps following the input while disabled, so a later enable starts from
        // 0 dB with a current level.
        gainDb = 0.0f;
        return x;
    }

    // Only speech moves the gain, so pauses and breaths are never pulled up.
    if (voice && power > kMinimumPower)
        gainDb = nextGainDb (targetDb - 10.0f * std::log10 (power));
    return x;
}

float Leveler::process (float x, bool voice) noexcept
{
    x = advance (x, voice);
    if (! enabled)
        return x;

    // The conversion runs only when gainDb has moved since the last one, which spares it while the
    // gain is frozen.
    if (! (gainDb == gainDbOfGain))
    {
        gainDbOfGain = gainDb;
        gain = gainFromDb (gainDb);
    }
    return x * gain;
}

void Leveler::process (float* __restrict samples, const bool* __restrict voice, int count) noexcept
{
    if (! enabled)
    {
        for (int i = 0; i < count; ++i)
            samples[i] = advance (samples[i], voice[i]);
        return;
    }

    // The gains in dB of a run first, then their linear gains, which do not depend on each other.
    constexpr int kRun = 64;
    float stepDb[kRun];
    for (int start = 0; start < count; start += kRun)
    {
        const int n = std::min (kRun, count - start);
        float* io = samples + start;
        const bool* flags = voice + start;
        for (int i = 0; i < n; ++i)
        {
            io[i] = advance (io[i], flags[i]);
            stepDb[i] = gainDb;
        }
        for (int i = 0; i < n; ++i)
            io[i] *= gainFromDb (stepDb[i]);
    }
}

} // namespace vlp
