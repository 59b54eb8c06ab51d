#include "Enhancer.h"

#include "DspMath.h"

#include <algorithm>

namespace vlp
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kDcBlockerHz = 10.0;
constexpr double kExciterDivisor = 1.4142; // alpha = sin(w) / 1.4142, Q 0.7071

} // namespace

Enhancer::Enhancer() noexcept
{
    prepare (sampleRate);
}

void Enhancer::prepare (double newSampleRate) noexcept
{
    sampleRate = usableSampleRate (newSampleRate);
    dcCoef = 1.0f - (float)(2.0 * kPi * kDcBlockerHz / sampleRate);
    design (params, true);
    reset();
}

void Enhancer::design (const ChainParams::Enhancer& group, bool force) noexcept
{
    // Exact comparison; a NaN compares unequal and so counts as a change.
    const bool changed = force || ! (group.presenceDb == params.presenceDb) || ! (group.warmthDb == params.warmthDb) ||
                         ! (group.bassDb == params.bassDb) || ! (group.airDb == params.airDb);
    params = group;
    exciterAmount = std::fmin (std::fmax (params.exciter, 0.0f), 1.0f);
    saturationAmount = std::fmin (std::fmax (params.saturation, 0.0f), 1.0f);

    if (! changed)
        return;

    // A gain that is not a number designs the lowest setting rather than a broken filter.
    const auto toneDb = [] (float db)
    { return std::isnan (db) ? -kMaxToneDb : std::clamp (db, -kMaxToneDb, kMaxToneDb); };

    presence.setCoefficients (designBiquad (bell, sampleRate, 4000.0, 0.9, toneDb (params.presenceDb)));
    warmth.setCoefficients (designBiquad (bell, sampleRate, 220.0, 0.8, toneDb (params.warmthDb)));
    bass.setCoefficients (designBiquad (lowShelf, sampleRate, 110.0, 0.7, toneDb (params.bassDb)));
    air.setCoefficients (designBiquad (highShelf, sampleRate, 11000.0, 0.7, toneDb (params.airDb)));

    const double exciterHz = std::min (0.49 * sampleRate, kExciterHz);
    exciterHighPass.setCoefficients (designFixedBiquad (highPass, sampleRate, exciterHz, kExciterDivisor));
}

void Enhancer::reset() noexcept
{
    presence.resetState();
    warmth.resetState();
    bass.resetState();
    air.resetState();
    exciterHighPass.resetState();
    dcIn = 0.0f;
    dcOut = 0.0f;
}

} // namespace vlp
