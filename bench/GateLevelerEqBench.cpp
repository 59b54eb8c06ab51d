// Per-stage cost of the voice detector, gate, leveler and equaliser at 48 kHz in 480-sample blocks.
// The "realtime" counter is seconds of audio processed per second of CPU time.

#include "dsp/ChainParams.h"
#include "dsp/Equalizer.h"
#include "dsp/Leveler.h"
#include "dsp/NoiseGate.h"
#include "dsp/VoiceDetector.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using vlp::bench::kBlockSize;
constexpr double kRate = vlp::bench::kRateHz;

/** Ten seconds of a speech-like signal: bursts of a gliding tone with noise, separated by quiet pauses. */
std::vector<float> makeInput()
{
    std::vector<float> s ((size_t)(10 * kRate));
    std::uint32_t seed = 12345;
    double phase = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = ((float)(seed >> 8) / 16777216.0f - 0.5f) * 0.002f;
        const double t = (double)i / kRate;
        const bool talking = std::fmod (t, 1.0) < 0.7;
        phase += 2.0 * 3.14159265358979 * (180.0 + 60.0 * std::sin (t * 3.0)) / kRate;
        s[i] = noise + (talking ? 0.2f * (float)std::sin (phase) : 0.0f);
    }
    return s;
}

const std::vector<float>& input()
{
    static const std::vector<float> s = makeInput();
    return s;
}

void BM_VoiceDetector (benchmark::State& state)
{
    vlp::VoiceDetector detector;
    detector.prepare (kRate);
    vlp::bench::runBlocks (state, input(), [&] (float x) { return detector.process (x) ? x : -x; });
}
BENCHMARK (BM_VoiceDetector);

/** Argument: gate mode (1 voice activation with 10 ms lookahead, 0 soft expander). */
void BM_NoiseGate (benchmark::State& state)
{
    vlp::ChainParams::Gate params;
    params.mode = (int)state.range (0);
    vlp::NoiseGate gate;
    gate.prepare (kRate);
    gate.setParams (params);
    vlp::bench::runBlocks (state, input(), [&] (float x) { return gate.process (x); });
}
BENCHMARK (BM_NoiseGate)->Arg (1)->Arg (0);

void BM_Leveler (benchmark::State& state)
{
    vlp::ChainParams::Leveler params;
    params.enabled = true;
    vlp::VoiceDetector detector;
    detector.prepare (kRate);
    vlp::Leveler leveler;
    leveler.prepare (kRate);
    leveler.setParams (params);
    vlp::bench::runBlocks (state, input(), [&] (float x) { return leveler.process (x, detector.process (x)); });
}
BENCHMARK (BM_Leveler);

/** Argument: number of enabled bands (the default voice has all ten on). */
/** The default voice's equaliser with the first `bands` bands on, each lifting by 2 dB. */
void prepareBands (vlp::Equalizer& eq, int bands)
{
    vlp::EqSettings settings = vlp::makeDefaultParams().eq;
    for (int i = 0; i < vlp::EqSettings::numBands; ++i)
    {
        settings.bands[(size_t)i].enabled = i < bands;
        settings.bands[(size_t)i].gainDb = 2.0f;
    }
    eq.prepare (kRate);
    eq.design (settings, true);
}

void BM_Equalizer (benchmark::State& state)
{
    vlp::Equalizer eq;
    prepareBands (eq, (int)state.range (0));
    vlp::bench::runBlocks (state, input(), [&] (float x) { return eq.process (x); });
}
BENCHMARK (BM_Equalizer)->Arg (0)->Arg (1)->Arg (10);

/** As BM_Equalizer, a block at a time, as the chain runs it (the bands step together). */
void BM_EqualizerBlock (benchmark::State& state)
{
    vlp::Equalizer eq;
    prepareBands (eq, (int)state.range (0));

    const auto& take = input();
    std::vector<float> block (vlp::bench::kBlockSize);
    std::size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + block.size() > take.size())
            pos = 0;
        std::copy (take.begin() + (long)pos, take.begin() + (long)(pos + block.size()), block.begin());
        pos += block.size();
        eq.process (block.data(), (int)block.size());
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter ((double)state.iterations() * vlp::bench::kBlockSize / kRate,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK (BM_EqualizerBlock)->Arg (1)->Arg (4)->Arg (10);

/** One dragged band per block: the cost of a parameter update plus processing. */
void BM_EqualizerDraggedBand (benchmark::State& state)
{
    vlp::EqSettings settings = vlp::makeDefaultParams().eq;
    vlp::Equalizer eq;
    eq.prepare (kRate);
    eq.design (settings, true);
    float gain = 0.0f;
    const auto& in = input();
    std::vector<float> block (kBlockSize);
    size_t pos = 0;
    for (auto _ : state)
    {
        gain = gain > 11.0f ? -11.0f : gain + 0.1f;
        settings.bands[3].gainDb = gain;
        eq.design (settings, false);
        if (pos + kBlockSize > in.size())
            pos = 0;
        std::copy (in.begin() + (long)pos, in.begin() + (long)(pos + kBlockSize), block.begin());
        pos += kBlockSize;
        for (float& x : block)
            x = eq.process (x);
        benchmark::DoNotOptimize (block.data());
    }
    state.counters["realtime"] =
        benchmark::Counter ((double)state.iterations() * kBlockSize / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_EqualizerDraggedBand);

void BM_EqResponseCurve (benchmark::State& state)
{
    // The EQ curve editor evaluates about 600 points per repaint.
    const vlp::EqSettings settings = vlp::makeDefaultParams().eq;
    for (auto _ : state)
    {
        double sum = 0.0;
        for (int i = 0; i < 600; ++i)
            sum += vlp::eqResponseDb (settings, 20.0 * std::pow (1000.0, i / 600.0), kRate);
        benchmark::DoNotOptimize (sum);
    }
}
BENCHMARK (BM_EqResponseCurve);
} // namespace
