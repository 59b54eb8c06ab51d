// Voice chain speed: the whole chain at 48 kHz in 480-sample blocks with every stage on, once with the
// spectral suppressor, once with RNNoise, once with RNNoise followed by the spectral suppressor (strong),
// and every stage but the noise suppressor together; the "Heavy" runs also switch on every optional
// piece of work inside the stages (exciter, saturation, all tone filters, six hum notches).
// Counter "realtime" is audio seconds per CPU second (higher is faster); "core" is the share of one
// core the chain takes in real time (CPU seconds per audio second).

#include "dsp/ChainParams.h"
#include "dsp/DspChain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr double kRateHz = 48000.0;
constexpr int kBlockSize = 480;
constexpr double kTakeSeconds = 10.0;

/**
    A voice-like take: a gliding harmonic tone in syllables with pauses, short hiss bursts for the
    de-esser, 50 Hz hum and a little noise, so that the gate opens and closes and every stage works.
*/
const std::vector<float>& take()
{
    static const std::vector<float> samples = []
    {
        std::vector<float> s ((size_t)(kTakeSeconds * kRateHz));
        std::uint32_t noise = 12345;
        double phase = 0.0;
        for (size_t i = 0; i < s.size(); ++i)
        {
            const double t = (double)i / kRateHz;
            const double f0 = 140.0 + 15.0 * std::sin (2.0 * M_PI * 0.5 * t);
            phase += 2.0 * M_PI * f0 / kRateHz;
            double voice = 0.0;
            for (int k = 1; k <= 12; ++k)
                voice += std::sin ((double)k * phase) / (double)k;

            const double syllables = std::max (std::sin (2.0 * M_PI * 3.3 * t), 0.0);
            const bool speaking = std::fmod (t, 2.5) < 1.8; // a pause of 0.7 s every 2.5 s
            noise = noise * 1664525u + 1013904223u;
            const double white = (double)(noise >> 8) / 16777216.0 - 0.5;
            const bool hiss = speaking && std::fmod (t, 0.6) < 0.05;

            s[i] = (float)((speaking ? 0.25 * syllables * voice : 0.0) + (hiss ? 0.2 * white : 0.0) +
                           0.004 * std::sin (2.0 * M_PI * 50.0 * t) + 0.003 * white);
        }
        return s;
    }();
    return samples;
}

/**
    Every stage switched on: the default voice (ten EQ bands, high-pass, gate, de-esser, compressor,
    enhancer, limiter) plus the hum notches and the leveler. noiseLevel 0 leaves the suppressor out.
    With `heavy`, every optional piece of work is on as well: all four tone filters, exciter and tube
    saturation, six hum notches, EQ bands with gain.
*/
vlp::ChainParams everythingOn (int noiseLevel, int noiseEngine, bool heavy = false)
{
    vlp::ChainParams p = vlp::makeDefaultParams();
    p.hum.enabled = true;
    p.noise.level = noiseLevel;
    p.noise.engine = noiseEngine;
    p.leveler.enabled = true;
    if (heavy)
    {
        p.hum.harmonics = 6;
        for (size_t i = 0; i < p.eq.bands.size(); ++i)
            p.eq.bands[i].gainDb = (i % 2 == 0 ? 2.0f : -1.5f);
        p.deEsser.thresholdDb = -40.0f;
        p.enhancer.bassDb = 1.0f;
        p.enhancer.exciter = 0.4f;
        p.enhancer.saturation = 0.3f;
    }
    return p;
}

void runChain (benchmark::State& state, const vlp::ChainParams& p)
{
    auto chain = std::make_unique<vlp::DspChain>();
    chain->applyParams (p);
    chain->prepare (kRateHz, kBlockSize);

    const auto& input = take();
    std::vector<float> block ((size_t)kBlockSize);
    size_t pos = 0;

    for (auto _ : state)
    {
        std::memcpy (block.data(), input.data() + pos, sizeof (float) * (size_t)kBlockSize);
        pos += (size_t)kBlockSize;
        if (pos + (size_t)kBlockSize > input.size())
            pos = 0;

        chain->process (block.data(), kBlockSize);
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
    }

    const double audioSeconds = (double)state.iterations() * kBlockSize / kRateHz;
    state.counters["realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["core"] =
        benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DspChain_WholeSpectral (benchmark::State& state)
{
    runChain (state, everythingOn (2, 0));
}

void BM_DspChain_WholeRnnoise (benchmark::State& state)
{
    runChain (state, everythingOn (2, 1));
}

void BM_DspChain_WholeRnnoiseStrong (benchmark::State& state)
{
    runChain (state, everythingOn (3, 1));
}

void BM_DspChain_AllButNoiseSuppressor (benchmark::State& state)
{
    runChain (state, everythingOn (0, 1));
}

void BM_DspChain_AllButNoiseSuppressorHeavy (benchmark::State& state)
{
    runChain (state, everythingOn (0, 1, true));
}

void BM_DspChain_WholeRnnoiseHeavy (benchmark::State& state)
{
    runChain (state, everythingOn (2, 1, true));
}

} // namespace

BENCHMARK (BM_DspChain_WholeSpectral);
BENCHMARK (BM_DspChain_WholeRnnoise);
BENCHMARK (BM_DspChain_WholeRnnoiseStrong);
BENCHMARK (BM_DspChain_AllButNoiseSuppressor);
BENCHMARK (BM_DspChain_AllButNoiseSuppressorHeavy);
BENCHMARK (BM_DspChain_WholeRnnoiseHeavy);
