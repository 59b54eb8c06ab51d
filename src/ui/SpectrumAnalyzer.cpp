#include "ui/SpectrumAnalyzer.h"

#include "audio/AudioEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
    /** fastLog2 of four values at once, with the same operations on each. */
    inline __m128 fastLog2 (__m128 x)
    {
        const auto bits = _mm_castps_si128 (x);
        auto exponent = _mm_sub_epi32 (_mm_and_si128 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (0xff)), _mm_set1_epi32 (127));
        auto m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)),
                                                 _mm_set1_epi32 (0x3f800000)));
        const auto above = _mm_cmpgt_ps (m, _mm_set1_ps (1.41421356f));
        m = _mm_or_ps (_mm_and_ps (above, _mm_mul_ps (m, _mm_set1_ps (0.5f))), _mm_andnot_ps (above, m));
        exponent = _mm_sub_epi32 (exponent, _mm_castps_si128 (above)); // the mask is -1 where halved
        const auto one = _mm_set1_ps (1.0f);
        const auto s = _mm_div_ps (_mm_sub_ps (m, one), _mm_add_ps (m, one)), s2 = _mm_mul_ps (s, s);
        constexpr float k = 2.0f / 0.69314718056f; // 2 / ln 2
        auto series = _mm_add_ps (_mm_set1_ps (1.0f / 5.0f), _mm_mul_ps (s2, _mm_set1_ps (1.0f / 7.0f)));
        series = _mm_add_ps (_mm_set1_ps (1.0f / 3.0f), _mm_mul_ps (s2, series));
        series = _mm_add_ps (one, _mm_mul_ps (s2, series));
        return _mm_add_ps (_mm_cvtepi32_ps (exponent), _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (k), s), series));
    }
#endif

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
    int movedBins = 0, k = 0;
#if defined(__SSE2__)
    // Four bins at a time: the same operations, in the same order, on each, so the same levels.
    {
        const auto select = [] (__m128 mask, __m128 ifTrue, __m128 ifFalse)
        { return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse)); };
        const auto number = [] (float v) { return _mm_set1_ps (v); };
        const auto* values = reinterpret_cast<const float*> (work.get());
        for (; k + 4 <= kBins; k += 4)
        {
            const auto low = _mm_loadu_ps (values + 2 * k), high = _mm_loadu_ps (values + 2 * k + 4);
            const auto re = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
            const auto im = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
            const auto power = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im)), number (kPowerScale));
            const auto before = _mm_loadu_ps (spectrum.data() + k);
            const auto usable = _mm_cmple_ps (power, number (std::numeric_limits<float>::max()));
            const auto level = select (usable, _mm_mul_ps (number (kDbPerOctaveOfPower),
                                                            fastLog2 (_mm_max_ps (power, number (kPowerFloor)))),
                                       before);
            const auto stored = select (_mm_cmpgt_ps (level, before), level,
                                        _mm_add_ps (before, _mm_mul_ps (number (fall), _mm_sub_ps (level, before))));
            _mm_storeu_ps (spectrum.data() + k, stored);
            const auto change = _mm_andnot_ps (number (-0.0f), _mm_sub_ps (stored, before));
            movedBins += _mm_movemask_ps (_mm_cmpge_ps (change, number (0.01f))) != 0 ? 1 : 0;
        }
    }
#endif
    for (; k < kBins; ++k)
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
