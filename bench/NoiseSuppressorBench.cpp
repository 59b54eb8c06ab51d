// Noise suppression on real speech (the tests' German sentence in brown noise, bench/SpeechTake.h): both
// engines at every level, RNNoise's model alone, and preparing a suppressor. "realtime" is audio seconds
// per CPU second.

#include "dsp/NoiseSuppressor.h"
#include "dsp/RnnoiseModel.h"

#include "SpeechTake.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;

/** The take; false (the benchmark skipped) when there is none. */
bool haveSpeech (benchmark::State& state)
{
    if (vlp::bench::noisySpeech().empty())
    {
        state.SkipWithError ("no speech: espeak-ng or sox is missing");
        return false;
    }
    return true;
}

double takeSeconds()
{
    return (double)vlp::bench::noisySpeech().size() / kRate;
}

/** Cost of the take through the suppressor; the counter is the real-time factor. */
void suppressor (benchmark::State& state)
{
    if (! haveSpeech (state))
        return;
    const int engine = (int)state.range (0);
    const int level = (int)state.range (1);
    const auto& input = vlp::bench::noisySpeech();

    auto s = std::make_unique<vlp::NoiseSuppressor>();
    s->prepare (kRate);
    s->setLevel (level);
    s->setEngine (engine);
    s->reset();

    float sink = 0.0f;
    for (auto _ : state)
    {
        for (float x : input)
            sink += s->process (x);
        benchmark::DoNotOptimize (sink);
    }
    state.counters["realtime"] =
        benchmark::Counter ((double)state.iterations() * takeSeconds(), benchmark::Counter::kIsRate);
    state.SetLabel (engine == 1 ? "RNNoise" : "spectral");
}
BENCHMARK (suppressor)
    ->ArgNames ({"engine", "level"})
    ->Args ({0, 0})
    ->Args ({0, 1})
    ->Args ({0, 2})
    ->Args ({0, 3})
    ->Args ({1, 1})
    ->Args ({1, 2})
    ->Args ({1, 3})
    ->Unit (benchmark::kMillisecond);

/** RNNoise alone, frame by frame in 16-bit scale, without the suppressor around it. */
void rnnoiseAlone (benchmark::State& state)
{
    if (! haveSpeech (state))
        return;
    auto input = vlp::bench::noisySpeech();
    for (auto& x : input)
        x *= 32767.0f;

    vlp::RnnoiseModel model;
    if (! model.create())
    {
        state.SkipWithError ("RNNoise could not be created");
        return;
    }

    std::vector<float> out ((size_t)vlp::RnnoiseModel::kFrameSize);
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (size_t start = 0; start + vlp::RnnoiseModel::kFrameSize <= input.size();
             start += vlp::RnnoiseModel::kFrameSize)
            sink += model.processFrame (out.data(), input.data() + start);
        benchmark::DoNotOptimize (sink);
    }
    state.counters["realtime"] =
        benchmark::Counter ((double)state.iterations() * takeSeconds(), benchmark::Counter::kIsRate);
}
BENCHMARK (rnnoiseAlone)->Unit (benchmark::kMillisecond);

/** Creating a suppressor and preparing it at 48 kHz (one RNNoise module instance). */
void prepareAt48k (benchmark::State& state)
{
    for (auto _ : state)
    {
        vlp::NoiseSuppressor s;
        s.prepare (kRate);
        benchmark::DoNotOptimize (s.isRnnoiseActive());
    }
}
BENCHMARK (prepareAt48k)->Unit (benchmark::kMillisecond);

} // namespace
