#include "dsp/NoiseSuppressor.h"
#include "dsp/RnnoiseModel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kSeconds = 1;

/** One second of a voiced tone in white noise, reproducible. */
std::vector<float> testSignal()
{
    std::vector<float> s ((size_t)(kRate * kSeconds));
    std::uint32_t seed = 12345;
    for (size_t i = 0; i < s.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = ((float)(seed >> 8) / 16777216.0f - 0.5f) * 0.02f;
        const double t = (double)i / kRate;
        const float voice = (float)(0.2 * std::sin (2.0 * 3.14159265358979 * 180.0 * t) *
                                    (0.5 + 0.5 * std::sin (2.0 * 3.14159265358979 * 3.0 * t)));
        s[i] = voice + noise;
    }
    return s;
}

/** Cost of one second of audio through the suppressor; the counter is the real-time factor. */
void suppressor (benchmark::State& state)
{
    const int engine = (int)state.range (0);
    const int level = (int)state.range (1);
    const auto input = testSignal();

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
        benchmark::Counter ((double)state.iterations() * kSeconds, benchmark::Counter::kIsRate);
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
    auto input = testSignal();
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
        benchmark::Counter ((double)state.iterations() * kSeconds, benchmark::Counter::kIsRate);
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
