// Per-stage cost of the de-esser, compressor, enhancer and limiter at 48 kHz in 480-sample blocks.
// The "realtime" counter is seconds of audio processed per second of CPU time.

#include "dsp/ChainParams.h"
#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/Enhancer.h"
#include "dsp/Limiter.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using vlp::bench::kBlockSize;
constexpr double kRate = vlp::bench::kRateHz;

/**
    Ten seconds of a loud speech-like signal: bursts of a gliding tone with hiss, separated by
    quiet pauses, with peaks above full scale so that the dynamics stages have work to do.
*/
std::vector<float> makeInput()
{
    std::vector<float> s ((size_t)(10 * kRate));
    std::uint32_t seed = 424242;
    double phase = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = ((float)(seed >> 8) / 16777216.0f - 0.5f);
        const double t = (double)i / kRate;
        const bool talking = std::fmod (t, 1.0) < 0.7;
        phase += 2.0 * 3.14159265358979 * (180.0 + 60.0 * std::sin (t * 3.0)) / kRate;
        s[i] = talking ? 1.4f * (float)std::sin (phase) + 0.1f * noise : 0.002f * noise;
    }
    return s;
}

const std::vector<float>& input()
{
    static const std::vector<float> s = makeInput();
    return s;
}

/** Argument: mode (0 frequency-selective, 1 wideband); 2 = switched off (filters still run). */
void BM_DeEsser (benchmark::State& state)
{
    vlp::ChainParams::DeEsser params;
    params.enabled = state.range (0) != 2;
    params.mode = state.range (0) == 1 ? 1 : 0;
    vlp::DeEsser deEsser;
    deEsser.prepare (kRate);
    deEsser.setParams (params);
    vlp::bench::runBlocks (state, input(), [&] (float x) { return deEsser.process (x); });
}
BENCHMARK (BM_DeEsser)->Arg (0)->Arg (1)->Arg (2);

/** Argument: style 0..5 (RMS or peak detection, colour, program-dependent release). */
void BM_Compressor (benchmark::State& state)
{
    vlp::ChainParams::Compressor params;
    params.style = (int)state.range (0);
    vlp::Compressor compressor;
    compressor.prepare (kRate);
    compressor.setParams (params);
    vlp::bench::runBlocks (state, input(), [&] (float x) { return compressor.process (x); });
}
BENCHMARK (BM_Compressor)->DenseRange (0, 5);

/** Argument: 0 default voice (three tone filters), 1 everything on (four filters, exciter, tube saturation). */
void BM_Enhancer (benchmark::State& state)
{
    vlp::ChainParams::Enhancer params;
    if (state.range (0) == 1)
    {
        params.bassDb = 3.0f;
        params.exciter = 0.4f;
        params.saturation = 0.3f;
        params.satType = 0;
    }
    vlp::Enhancer enhancer;
    enhancer.prepare (kRate);
    enhancer.design (params, false);
    vlp::bench::runBlocks (state, input(), [&] (float x) { return enhancer.process (x); });
}
BENCHMARK (BM_Enhancer)->Arg (0)->Arg (1);

/** Argument: lookahead in tenths of a millisecond (1 = 0.1 ms, 15 = the default 1.5 ms, 50 = 5 ms). */
void BM_Limiter (benchmark::State& state)
{
    vlp::ChainParams::Limiter params;
    params.lookaheadMs = (float)state.range (0) * 0.1f;
    vlp::Limiter limiter;
    limiter.prepare (kRate, 5.0f);
    limiter.setParams (params);
    vlp::bench::runBlocks (state, input(), [&] (float x) { return limiter.process (x); });
}
BENCHMARK (BM_Limiter)->Arg (1)->Arg (15)->Arg (50);

} // namespace
