// Voice chain speed on real speech (the tests' German sentence in brown noise, bench/SpeechTake.h): the
// whole chain at 48 kHz in 480-sample blocks with every stage on, once with the
// spectral suppressor, once with RNNoise, once with RNNoise followed by the spectral suppressor (strong),
// and every stage but the noise suppressor together; the "Heavy" runs also switch on every optional
// piece of work inside the stages (exciter, saturation, all tone filters, six hum notches).
// Counter "realtime" is audio seconds per CPU second (higher is faster); "core" is the share of one
// core the chain takes in real time (CPU seconds per audio second).
//
// BM_DspChain_SilenceAfterSpeech feeds every stage but the suppressor 5 s of speech and then 55 s
// of exact zeros (a muted microphone, a silent render), and in turns with it the same chain 60 s of
// speech; "ratio" is the CPU time per second of the first over the second. Envelopes and filter
// states that decay on silence must not make it dearer than speech (ratio at most 1).

#include "dsp/ChainParams.h"
#include "dsp/DspChain.h"

#include "BenchSupport.h"
#include "SpeechTake.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

using vlp::bench::kBlockSize;
using vlp::bench::kRateHz;

const std::vector<float>& take()
{
    return vlp::bench::noisySpeech();
}

/**
    Every stage switched on: the default voice (high-pass, gate, de-esser, compressor, enhancer, limiter)
    plus the hum notches, the leveler and the ten EQ bands lifting and cutting (2 and -1.5 dB in turns: a
    band at 0 dB is skipped by the chain, so the default's flat bands would time no equaliser at all).
    noiseLevel 0 leaves the suppressor out. With `heavy`, every optional piece of work is on as well: all
    four tone filters, exciter and tube saturation, six hum notches.
*/
vlp::ChainParams everythingOn (int noiseLevel, int noiseEngine, bool heavy = false)
{
    vlp::ChainParams p = vlp::makeDefaultParams();
    p.hum.enabled = true;
    p.noise.level = noiseLevel;
    p.noise.engine = noiseEngine;
    p.leveler.enabled = true;
    for (size_t i = 0; i < p.eq.bands.size(); ++i)
        p.eq.bands[i].gainDb = (i % 2 == 0 ? 2.0f : -1.5f);
    if (heavy)
    {
        p.hum.harmonics = 6;
        p.deEsser.thresholdDb = -40.0f;
        p.enhancer.bassDb = 1.0f;
        p.enhancer.exciter = 0.4f;
        p.enhancer.saturation = 0.3f;
    }
    return p;
}

void runChain (benchmark::State& state, const vlp::ChainParams& p)
{
    const auto& input = take();
    if (input.size() < 2 * (size_t)kBlockSize)
    {
        state.SkipWithError ("no speech: espeak-ng or sox is missing");
        return;
    }

    auto chain = std::make_unique<vlp::DspChain>();
    chain->applyParams (p);
    chain->prepare (kRateHz, kBlockSize);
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

/** 5 s of speech, then zeros, to `seconds` in all; empty without speech. */
std::vector<float> speechThenSilence (double seconds)
{
    auto samples = vlp::bench::noisySpeech (seconds);
    std::fill (samples.begin() + std::min ((long)(5.0 * kRateHz), (long)samples.size()), samples.end(), 0.0f);
    return samples;
}

void BM_DspChain_SilenceAfterSpeech (benchmark::State& state)
{
    constexpr double kSeconds = 60.0;
    static const std::vector<float> quiet = speechThenSilence (kSeconds);
    static const std::vector<float> speech = vlp::bench::noisySpeech (kSeconds);
    if (speech.empty())
    {
        state.SkipWithError ("no speech: espeak-ng or sox is missing");
        return;
    }
    const auto params = everythingOn (0, 1);

    double quietSeconds = 0.0, speechSeconds = 0.0;
    std::vector<float> block ((size_t)kBlockSize);

    // A fresh chain per pass, so that every pass goes from speech into the long silence.
    auto timedPass = [&] (const std::vector<float>& input)
    {
        auto chain = std::make_unique<vlp::DspChain>();
        chain->applyParams (params);
        chain->prepare (kRateHz, kBlockSize);
        const double start = vlp::bench::threadCpuSeconds();
        for (size_t pos = 0; pos + (size_t)kBlockSize <= input.size(); pos += (size_t)kBlockSize)
        {
            std::memcpy (block.data(), input.data() + pos, sizeof (float) * (size_t)kBlockSize);
            chain->process (block.data(), kBlockSize);
            benchmark::DoNotOptimize (block.data());
            benchmark::ClobberMemory();
        }
        return vlp::bench::threadCpuSeconds() - start;
    };

    for (auto _ : state)
    {
        quietSeconds += timedPass (quiet);
        speechSeconds += timedPass (speech);
    }

    const double passes = (double)state.iterations();
    state.counters["silence_realtime"] = passes * kSeconds / quietSeconds;
    state.counters["speech_realtime"] = passes * kSeconds / speechSeconds;
    state.counters["ratio"] = speechSeconds > 0 ? quietSeconds / speechSeconds : 0.0;
}

} // namespace

BENCHMARK (BM_DspChain_SilenceAfterSpeech)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DspChain_WholeSpectral);
BENCHMARK (BM_DspChain_WholeRnnoise);
BENCHMARK (BM_DspChain_WholeRnnoiseStrong);
BENCHMARK (BM_DspChain_AllButNoiseSuppressor);
BENCHMARK (BM_DspChain_AllButNoiseSuppressorHeavy);
BENCHMARK (BM_DspChain_WholeRnnoiseHeavy);
