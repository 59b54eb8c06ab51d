#pragma once

// Shared by the per-stage benchmarks: 48 kHz audio in 480-sample blocks, and the "realtime" counter,
// which is seconds of audio processed per second of CPU time.

#include "dsp/ChainParams.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <time.h>

namespace vlp::bench
{

/**
    CPU seconds this thread has used. Benchmarks that time contenders in turns use it rather than a wall
    clock: on a shared machine the wall clock also counts the time other processes held the core.
*/
inline double threadCpuSeconds() noexcept
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + 1.0e-9 * (double)now.tv_nsec;
}

constexpr double kRateHz = 48000.0;
constexpr int kBlockSize = 480;

/**
    A voice-like take at 48 kHz: a gliding harmonic tone in syllables with pauses, short hiss bursts
    for the de-esser, 50 Hz hum and a little noise, so that the gate opens and closes and every stage
    of the chain works. The same for every call with the same length.
*/
inline std::vector<float> voiceLikeTake (double seconds)
{
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<float> s ((std::size_t)(seconds * kRateHz));
    std::uint32_t noise = 12345;
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const double t = (double)i / kRateHz;
        const double f0 = 140.0 + 15.0 * std::sin (kTwoPi * 0.5 * t);
        phase += kTwoPi * f0 / kRateHz;
        double voice = 0.0;
        for (int k = 1; k <= 12; ++k)
            voice += std::sin ((double)k * phase) / (double)k;

        const double syllables = std::max (std::sin (kTwoPi * 3.3 * t), 0.0);
        const bool speaking = std::fmod (t, 2.5) < 1.8; // a pause of 0.7 s every 2.5 s
        noise = noise * 1664525u + 1013904223u;
        const double white = (double)(noise >> 8) / 16777216.0 - 0.5;
        const bool hiss = speaking && std::fmod (t, 0.6) < 0.05;

        s[i] = (float)((speaking ? 0.25 * syllables * voice : 0.0) + (hiss ? 0.2 * white : 0.0)
                       + 0.004 * std::sin (kTwoPi * 50.0 * t) + 0.003 * white);
    }
    return s;
}

/** Every stage off (noise level 0, the rest disabled): the chain's own work around its stages. */
inline ChainParams bypassedParams()
{
    auto p = makeDefaultParams();
    p.highPass.enabled = false;
    p.noise.level = 0;
    p.gate.enabled = false;
    p.eq.enabled = false;
    p.deEsser.enabled = false;
    p.comp.enabled = false;
    p.enhancer.enabled = false;
    p.leveler.enabled = false;
    p.limiter.enabled = false;
    return p;
}

/** Feeds `input` (looping) through `step` sample by sample, one block per iteration. */
template <typename Step>
void runBlocks (benchmark::State& state, const std::vector<float>& input, Step&& step)
{
    std::vector<float> block (kBlockSize);
    std::size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + kBlockSize > input.size())
            pos = 0;
        std::copy (input.begin() + (long)pos, input.begin() + (long)(pos + kBlockSize), block.begin());
        pos += kBlockSize;
        for (float& x : block)
            x = step (x);
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter ((double)state.iterations() * kBlockSize / kRateHz, benchmark::Counter::kIsRate);
}

} // namespace vlp::bench
