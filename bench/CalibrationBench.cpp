// Calibration speed: one whole analysis of the calibration page's demonstration takes at 48 kHz
// (5 s of room noise, 18 s of a speech-like signal at level 0.05, 5 s at level 0.15, random seed 7),
// measuring, proposing and every checking render included. Reported in seconds of wall time per
// analysis on one thread; the aim is well below 3 s.

#include "dsp/CalibrationAnalysis.h"
#include "dsp/ChainParams.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

constexpr double kRateHz = 48000.0;

struct DemoTakes
{
    std::vector<float> silence, speech, loud;
};

/**
    A speech-like signal: a gliding harmonic tone in syllables of about 0.3 s with pauses between
    phrases, a little breath noise on top, scaled to the given peak level.
*/
std::vector<float> speechLike (double seconds, double level, std::mt19937& rng)
{
    std::normal_distribution<double> noise (0.0, 1.0);
    std::vector<float> s ((size_t)(seconds * kRateHz));
    double phase = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = (double)i / kRateHz;
        const double f0 = 125.0 + 20.0 * std::sin (2.0 * M_PI * 0.35 * t);
        phase += 2.0 * M_PI * f0 / kRateHz;
        double voice = 0.0;
        for (int k = 1; k <= 20; ++k)
            voice += std::sin ((double)k * phase) / (double)k;

        const double syllables = std::pow (std::max (std::sin (2.0 * M_PI * 3.1 * t), 0.0), 0.7);
        const bool speaking = std::fmod (t, 3.0) < 2.3;
        s[i] = (float)(speaking ? level * (0.5 * syllables * voice + 0.02 * noise (rng)) : 0.0);
    }
    return s;
}

const DemoTakes& demoTakes()
{
    static const DemoTakes takes = []
    {
        DemoTakes t;
        std::mt19937 rng (7);
        std::normal_distribution<double> noise (0.0, 1.0);

        auto room = [&] (size_t n)
        {
            std::vector<float> r (n);
            for (auto& x : r)
                x = (float)(0.002 * noise (rng));
            return r;
        };

        t.silence = room ((size_t)(5.0 * kRateHz));
        t.speech = speechLike (18.0, 0.05, rng);
        t.loud = speechLike (5.0, 0.15, rng);
        const auto speechRoom = room (t.speech.size());
        const auto loudRoom = room (t.loud.size());
        for (size_t i = 0; i < t.speech.size(); ++i)
            t.speech[i] += speechRoom[i];
        for (size_t i = 0; i < t.loud.size(); ++i)
            t.loud[i] += loudRoom[i];
        return t;
    }();
    return takes;
}

void BM_CalibrationDemo (benchmark::State& state)
{
    const auto& takes = demoTakes();
    const auto current = vlp::makeDefaultParams();
    bool valid = true;

    for (auto _ : state)
    {
        auto report = vlp::analyseCalibration (takes.silence, takes.speech, takes.loud, kRateHz, current);
        valid = valid && report.valid;
        benchmark::DoNotOptimize (report);
    }

    if (! valid)
        state.SkipWithError ("the demonstration takes gave no valid report");
    state.counters["audioSeconds"] = (double)(takes.silence.size() + takes.speech.size() + takes.loud.size()) / kRateHz;
}

BENCHMARK (BM_CalibrationDemo)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

} // namespace
