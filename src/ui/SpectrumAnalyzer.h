#pragma once

#include "dsp/Fft.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace vlp
{
class AudioEngine;
}

namespace vlp::ui
{

/**
    The live spectra of a page: the newest 4096 unprocessed and processed samples of the engine, Hann-windowed and
    transformed, as levels in dB per bin (bin k at k × sampleRate / 4096 Hz) that rise at once and fall by a quarter
    of the distance per update. Buffers are allocated at construction and, for window and spectra, by the first
    update; nothing allocates after that. Message thread only.
*/
class SpectrumAnalyzer
{
public:
    static constexpr int kSize = 4096;               // points of the transform
    static constexpr int kBins = kSize / 2 + 1;      // 2049 bins, 0 .. Nyquist
    static constexpr float kStartDb = -120.0f;       // level of a bin before any analysis
    static constexpr float kFallFactor = 0.25f;      // part of the distance a falling level moves per update
    static constexpr double kDefaultRateHz = 48000.0;

    SpectrumAnalyzer();
    ~SpectrumAnalyzer();

    /** Fetches the newest samples of both rings and analyses them; follows the microphone's sample rate. A page that
        shows a new spectrum only every few refreshes passes their number: a falling level then falls as far as it
        would have in that many updates (by 1 - 0.75^refreshes of the distance), so that it falls at the same speed.
        True when a level of either spectrum moved visibly (a hundredth of a decibel or more): a spectrum at rest
        needs no repaint. */
    bool update (const AudioEngine& engine, int refreshes = 1);

    /** One analysis step of 4096 samples into a spectrum (made 2049 values of -120 first when it has another size),
        standing for `refreshes` updates as update says. True when a level moved by a hundredth of a decibel or more. */
    bool analyse (const float* input, std::vector<float>& spectrum, int refreshes = 1);

    Fft fft;
    std::unique_ptr<Fft::Complex[], void (*) (void*)> work;   // 4096 values, 32-byte aligned
    std::unique_ptr<float[], void (*) (void*)> samples;       // 4096 values, zero at construction
    std::vector<float> window;                                // Hann, empty until the first update
    std::vector<float> unprocessedDb, processedDb;            // dB per bin, empty until the first update
    double sampleRate = kDefaultRateHz;                       // Hz

private:
    /** Builds the window and the two spectra once. */
    void prepareSpectra();

    JUCE_DECLARE_NON_COPYABLE (SpectrumAnalyzer)
};

} // namespace vlp::ui
