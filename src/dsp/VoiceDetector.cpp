/*
 * Compares a smoothed power envelope with a slowly adapting noise floor, sample by sample, and
 * holds the flag through short gaps. Single-sample and block calls share one step function, so
 * state carries across both in sample order.
 */
#include "VoiceDetector.h"

#include "DspMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vlp
{

namespace
{
constexpr double kEnvelopeSeconds = 0.03;
constexpr double kFloorRiseExponentPerSecond = 0.05; // the floor power may rise 0.5 dB per second
constexpr double kHangSeconds = 0.3;
constexpr float kInitialFloor = 1.0e-7f;      // power
constexpr float kVoiceFloorRatio = 8.0f;      // power ratio, about 9 dB
constexpr float kVoiceMinimumPower = 1.0e-8f; // -80 dBFS

} // namespace

VoiceDetector::VoiceDetector() noexcept
{
    prepare (kStandardSampleRateHz);
}

void VoiceDetector::prepare (double sampleRate) noexcept
{
    sampleRate = usableSampleRate (sampleRate);
    envelopeCoef = smoothingCoefficient (kEnvelopeSeconds, sampleRate);
    floorRise = (float)std::pow (10.0, kFloorRiseExponentPerSecond / sampleRate);
    hangSamples = (int)std::trunc (kHangSeconds * sampleRate);
    reset();
}

void VoiceDetector::reset() noexcept
{
    envelope = 0.0f;
    floor = kInitialFloor;
    hangCounter = 0;
    voice = false;
}

[[gnu::always_inline]] inline bool VoiceDetector::step (float y) noexcept
{
    if (! std::isfinite (y))
        y = 0.0f;

    envelope = (1.0f - envelopeCoef) * y * y + envelopeCoef * envelope;
    // Squaring a huge finite sample can overflow to infinity, which the recursion could never
    // decay from.
    if (! (envelope <= FLT_MAX))
        envelope = FLT_MAX;

    // The floor falls quickly toward quiet passages and creeps up slowly through speech.
    if (floor > envelope)
        floor = 0.999f * floor + 0.001f * envelope;
    else
        floor *= floorRise;
    // The lower bound keeps the multiplicative rise working, since a floor of 0 would stay 0.
    floor = std::clamp (floor, 1.0e-12f, 1.0f);

    // At the lowest floor, 1e-12, the ratio test alone would pass just above 8e-12, so the
    // absolute minimum decides there.
    if (envelope > kVoiceFloorRatio * floor && envelope > kVoiceMinimumPower)
    {
        hangCounter = hangSamples;
        voice = true;
    }
    else if (hangCounter >= 1)
    {
        // The flag is left set here, so at 48000 Hz it lasts 14400 samples past the last loud one.
        --hangCounter;
    }
    else
    {
        voice = false;
    }

    return voice;
}

bool VoiceDetector::process (float y) noexcept
{
    return step (y);
}

void VoiceDetector::process (const float* samples, bool* __restrict flags, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        flags[i] = step (samples[i]);
}

} // namespace vlp
