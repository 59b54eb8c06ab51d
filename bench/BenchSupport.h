#pragma once

// Shared by the per-stage benchmarks: 48 kHz audio in 480-sample blocks, and the "realtime" counter,
// which is seconds of audio processed per second of CPU time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vlp::bench
{

constexpr double kRateHz = 48000.0;
constexpr int kBlockSize = 480;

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
