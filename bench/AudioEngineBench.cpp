// Audio engine speed: the lock-free hand-offs and the microphone callback.
// Counter "items_per_second" counts samples (FIFO) or records (triple buffer); "block" is the
// share of a 480-sample block's duration (10 ms at 48 kHz) that one microphone callback takes.

#include "audio/AudioEngine.h"
#include "audio/OutputFifo.h"
#include "audio/TripleBuffer.h"
#include "dsp/ChainParams.h"
#include "dsp/NoiseProfile.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{

constexpr int kBlock = 480;
constexpr double kRateHz = 48000.0;

template <typename T> void BM_TripleBufferWriteRead (benchmark::State& state)
{
    vlp::TripleBuffer<T> buffer;
    T value{};

    for (auto _ : state)
    {
        buffer.write (value);
        auto r = buffer.read();
        benchmark::DoNotOptimize (&r.value);
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK_TEMPLATE (BM_TripleBufferWriteRead, vlp::ChainParams);
BENCHMARK_TEMPLATE (BM_TripleBufferWriteRead, vlp::NoiseProfile);

// The reader on its own thread polling while the writer publishes: the writer's cost under contention.
void BM_TripleBufferContendedWrite (benchmark::State& state)
{
    vlp::TripleBuffer<vlp::ChainParams> buffer;
    std::atomic<bool> stop{false};
    std::thread reader (
        [&]
        {
            while (! stop.load (std::memory_order_relaxed))
                benchmark::DoNotOptimize (buffer.read().changed);
        });

    vlp::ChainParams p;
    for (auto _ : state)
        buffer.write (p);

    stop.store (true);
    reader.join();
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_TripleBufferContendedWrite)->UseRealTime();

void BM_OutputFifoWrite (benchmark::State& state)
{
    vlp::OutputFifo fifo;
    std::vector<float> chunk (kBlock, 0.25f), out (kBlock);

    for (auto _ : state)
    {
        fifo.write (chunk.data(), kBlock, 0.0);
        state.PauseTiming();
        fifo.readResampled (out.data(), kBlock, 0.0); // keep the fill from overflowing
        state.ResumeTiming();
    }

    state.SetItemsProcessed (state.iterations() * kBlock);
}
BENCHMARK (BM_OutputFifoWrite);

void BM_OutputFifoWriteAndResampledRead (benchmark::State& state)
{
    vlp::OutputFifo fifo;
    fifo.configure (kRateHz, kRateHz * 1.001, 144.0);
    std::vector<float> chunk (kBlock), out (kBlock);
    for (int i = 0; i < kBlock; ++i)
        chunk[(std::size_t)i] = (float)std::sin (i * 0.05);
    double now = 0.0;

    for (auto _ : state)
    {
        fifo.write (chunk.data(), kBlock, now);
        fifo.readResampled (out.data(), kBlock, now);
        benchmark::DoNotOptimize (out.data());
        now += kBlock / kRateHz;
    }

    state.SetItemsProcessed (state.iterations() * kBlock);
}
BENCHMARK (BM_OutputFifoWriteAndResampledRead);

/** 4 s of voiced syllables (3 per second, 150 Hz and 1200 Hz) over faint seeded noise. */
std::vector<float> syllableTake()
{
    std::vector<float> take ((std::size_t) (kRateHz * 4.0));
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < take.size(); ++i)
    {
        const double t = (double)i / kRateHz;
        const double syllable = std::max (std::sin (2.0 * M_PI * 3.0 * t), 0.0);
        noise = noise * 1664525u + 1013904223u;
        take[i] = (float)(0.3 * syllable * std::sin (2.0 * M_PI * 150.0 * t) +
                          0.1 * syllable * std::sin (2.0 * M_PI * 1200.0 * t) +
                          0.003 * ((double)(noise >> 8) / 16777216.0 - 0.5));
    }
    return take;
}

/**
    One microphone callback of 480 samples, cable routing and monitoring on, as the device thread
    runs it: with the default chain (chain:1, RNNoise at level 2, every stage on) or with every
    stage off (chain:0).
*/
void BM_MicrophoneCallback (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto engine = std::make_unique<vlp::AudioEngine>();
    engine->stopTimer();
    if (state.range (0) == 0)
        engine->getLiveParams().write (vlp::bench::bypassedParams());
    engine->runDemoInput (0.0); // prepares the live chain for 48 kHz and 480 samples, no device needed
    engine->setMonitoring (true);

    const auto take = syllableTake();

    std::vector<float> out (kBlock);
    float* outputs[] = {out.data()};
    std::size_t position = 0;

    for (auto _ : state)
    {
        const float* inputs[] = {take.data() + position};
        engine->processInputBlock (inputs, 1, outputs, 1, kBlock);
        position = (position + kBlock) % (take.size() - kBlock);
    }

    state.counters["latency"] = engine->getLiveChain().getLatencySamples();
    const double blockSeconds = kBlock / kRateHz;
    state.counters["block"] = benchmark::Counter ((double)state.iterations() * blockSeconds,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_MicrophoneCallback)->ArgName ("chain")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);

/**
    One cycle of the voice as a sound server's graph runs it at quantum 1024 (21.3 ms at 48 kHz): the microphone's
    callback with the default chain and the cable routed, then the cable's callback of the same cycle (no cable
    device is open here, so that one only clears its block). paced:0 runs the cycles back to back
    (caches warm); paced:1 leaves the graph's pause between them (the thread sleeps, other work runs), as the data
    thread lives; paced:2 also sweeps 32 MiB through the caches in the pause, as a busy machine does. "cpu" is the
    share of a core that the voice costs at that pace (the cycle's CPU time over its 21.3 ms).
*/
void BM_VoiceCycle (benchmark::State& state)
{
    constexpr int kQuantum = 1024;
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto engine = std::make_unique<vlp::AudioEngine>();
    engine->stopTimer();
    engine->runDemoInput (0.0);
    engine->setCableRouting (true);

    const auto take = syllableTake();

    std::vector<float> out (kQuantum), cable (kQuantum);
    std::vector<char> sweep (state.range (0) == 2 ? (32u << 20) : 0u);
    float* outputs[] = {out.data()};
    float* cableOutputs[] = {cable.data()};
    std::size_t position = 0;

    for (auto _ : state)
    {
        const float* inputs[] = {take.data() + position};
        engine->processInputBlock (inputs, 1, outputs, 1, kQuantum);
        engine->renderCableBlock (cableOutputs, 1, kQuantum);
        position = (position + kQuantum) % (take.size() - kQuantum);

        if (state.range (0) > 0)
        {
            state.PauseTiming();
            for (std::size_t i = 0; i < sweep.size(); i += 64)
                sweep[i] = (char)(sweep[i] + 1);
            benchmark::DoNotOptimize (sweep.data());
            std::this_thread::sleep_for (std::chrono::microseconds (21333));
            state.ResumeTiming();
        }
    }

    const double cycleSeconds = kQuantum / kRateHz;
    state.counters["cpu"] = benchmark::Counter ((double)state.iterations() * cycleSeconds,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_VoiceCycle)->ArgName ("paced")->DenseRange (0, 2)->Unit (benchmark::kMicrosecond)->Iterations (200);

} // namespace
