#include "ui/SpectrumAnalyzer.h"

#include "audio/AudioEngine.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vlp::ui
{
namespace
{
    constexpr std::size_t kAlignment = 32; // bytes, for the transform's vector loads
    constexpr float kTwoPi = 6.2831855f;
    constexpr float kMagnitudeScale = 1.0f / 1024.0f; // a full-scale sine under the Hann window reads 0 dB
    constexpr float kMagnitudeFloor = 1.0e-9f;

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

    for (int k = 0; k < kBins; ++k)
    {
        const auto& bin = work[(size_t) k];
        const auto magnitude = std::hypot (bin.real(), bin.imag()) * kMagnitudeScale;
        if (! std::isfinite (magnitude))
            continue; // a broken sample must not stick in the bin for ever (NaN never decays)

        const auto level = 20.0f * std::log10 (std::max (magnitude, kMagnitudeFloor));
        auto& stored = spectrum[(size_t) k];
        const auto before = stored;
        stored = level > stored ? level : stored + fall * (level - stored);
        moved = moved || std::abs (stored - before) >= 0.01f;
    }
    return moved;
}

} // namespace vlp::ui
