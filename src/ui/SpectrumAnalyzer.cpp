#include "ui/SpectrumAnalyzer.h"

#include "audio/AudioEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace vlp::ui
{
namespace
{
    constexpr std::size_t kAlignment = 32; // bytes, for the transform's vector loads
    constexpr float kTwoPi = 6.2831855f;
    constexpr float kPowerScale = 1.0f / (1024.0f * 1024.0f); // a full-scale sine under the Hann window reads 0 dB
    constexpr float kPowerFloor = 1.0e-18f;                   // -180 dB
    constexpr float kDbPerOctaveOfPower = 3.0102999566f;      // 10 × log10 (2)

    /** log2 of a positive, finite, normal float, to about 1e-7 (a millionth of a decibel in levels): the exponent,
        and the mantissa (brought into [0.707, 1.414)) through the series of 2 × atanh (s), s = (m - 1) / (m + 1),
        whose fifth term is below 1e-8 there. Several times cheaper than std::log2, and it vectorises. */
    inline float fastLog2 (float x)
    {
        auto bits = std::bit_cast<uint32_t> (x);
        auto exponent = (int) ((bits >> 23) & 0xff) - 127;
        bits = (bits & 0x007fffffu) | 0x3f800000u; // the mantissa as a float in [1, 2)
        auto m = std::bit_cast<float> (bits);
        if (m > 1.41421356f)
        {
            m *= 0.5f;
            ++exponent;
        }
        const auto s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
        constexpr float k = 2.0f / 0.69314718056f; // 2 / ln 2
        return (float) exponent + k * s * (1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f))));
    }

    template <typename T>
    T* allocateAligned (std::size_t count)
    {
        // Both buffers are whole multiples of the alignment, as aligned_alloc wants.
        auto* memory = std::aligned_alloc (kAlignment, count * sizeof (T));
        if (memory == nullptr)
            throw std::bad_alloc();
        return new (memory) T[count]{};
    }
} // namespace

SpectrumAnalyzer::SpectrumAnalyzer()
    : work (allocateAligned<Fft::Complex> (kSize), std::free),
      samples (allocateAligned<float> (kSize), std::free)
{
    fft.prepare (kSize);
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::prepareSpectra()
{
    if (! window.empty())
        return;

    window.resize (kSize);
    for (int i = 0; i < kSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos ((float) i * kTwoPi / (float) kSize);

    unprocessedDb.assign (kBins, kStartDb);
    processedDb.assign (kBins, kStartDb);
}

bool SpectrumAnalyzer::update (const AudioEngine& engine, int refreshes)
{
    prepareSpectra();

    const auto rate = engine.getInputSampleRate();
    sampleRate = rate > 0.0 ? rate : kDefaultRateHz;

    engine.copyRecentSamples (samples.get(), false);
    const bool unprocessedMoved = analyse (samples.get(), unprocessedDb, refreshes);

    engine.copyRecentSamples (samples.get(), true);
    const bool processedMoved = analyse (samples.get(), processedDb, refreshes);
    return unprocessedMoved || processedMoved;
}

bool SpectrumAnalyzer::analyse (const float* input, std::vector<float>& spectrum, int refreshes)
{
    // Also usable before the first update (a page that feeds its own samples); the window is made once either way.
    prepareSpectra();
    bool moved = false;
    if (spectrum.size() != (size_t) kBins)
    {
        spectrum.assign (kBins, kStartDb);
        moved = true;
    }

    for (int i = 0; i < kSize; ++i)
        work[(size_t) i] = { input[i] * window[(size_t) i], 0.0f };

    fft.perform (work.get(), false);

    // The part of the distance that `refreshes` falls of a quarter each cover together.
    const auto fall = 1.0f - std::pow (1.0f - kFallFactor, (float) juce::jmax (1, refreshes));

    // The level from the power, 10 × log10 (re² + im²), without a square root; without branches, so that it runs on
    // vectors.
    int movedBins = 0;
    for (int k = 0; k < kBins; ++k)
    {
        const auto& bin = work[(size_t) k];
        const auto power = (bin.real() * bin.real() + bin.imag() * bin.imag()) * kPowerScale;
        auto& stored = spectrum[(size_t) k];
        const auto before = stored;
        // A broken sample (NaN, infinity, or a square beyond the float range) leaves the bin as it is: a NaN would
        // stick in it for ever.
        const bool usable = power <= std::numeric_limits<float>::max();
        const auto level = usable ? kDbPerOctaveOfPower * fastLog2 (std::max (power, kPowerFloor)) : before;
        stored = level > before ? level : before + fall * (level - before);
        movedBins += std::abs (stored - before) >= 0.01f ? 1 : 0;
    }
    return moved || movedBins > 0;
}

} // namespace vlp::ui
