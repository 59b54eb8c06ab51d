#include "Enhancer.h"

#include "BiquadCascade.h"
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

void Enhancer::process (float* samples, int count) noexcept
{
    // The exciter's high-pass and the tone filters both take the held input; the tone filters run in
    // series, so they step together as one cascade. Then exciter and saturation sample by sample.
    constexpr int kChunk = 256;
    for (int start = 0; start < count; start += kChunk)
    {
        const int n = std::min (kChunk, count - start);
        float* io = samples + start;

        float h[kChunk];
        for (int i = 0; i < n; ++i)
        {
            io[i] = holdFinite (io[i], kMaxInput);
            h[i] = exciterHighPass.process (io[i]);
        }
        if (! params.enabled)
            continue;

        Biquad* tone[4];
        int toneCount = 0;
        if (params.bassDb != 0.0f)
            tone[toneCount++] = &bass;
        if (params.warmthDb != 0.0f)
            tone[toneCount++] = &warmth;
        if (params.presenceDb != 0.0f)
            tone[toneCount++] = &presence;
        if (params.airDb != 0.0f)
            tone[toneCount++] = &air;
        runBiquadCascade (tone, toneCount, io, n);

        if (exciterAmount > 0.0f || saturationAmount > 0.0f)
            for (int i = 0; i < n; ++i)
                io[i] = finish (io[i], h[i]);
    }
}

} // namespace vlp
