// Application state: one parameter edit from the control to both engine buffers and ten listeners (a knob
// drag calls it many times a second), and saving "state", a microphone profile and the settings file.

#include "StateRig.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

using vlp::bench::StateRig;

/** A page that re-reads a few bound values on every change. */
struct ReadingListener : vlp::AppState::Listener
{
    // Keeps only a reference, so the state has to outlive the listener.
    explicit ReadingListener (vlp::AppState& s) : state (s) {}
    void paramsChanged() override
    {
        const auto& p = state.getParams();
        // Adding the values to a member that is read after the loop keeps the compiler from
        // dropping these reads.
        sum += p.input.gainDb + p.comp.thresholdDb + p.eq.bands[3].gainDb + p.output.gainDb;
    }
    vlp::AppState& state;
    float sum = 0.0f;
};

void BM_UpdateParamsTenListeners (benchmark::State& bench)
{
    StateRig rig;
    // The state is given raw pointers to the listeners. Holding each one through unique_ptr keeps
    // its address fixed while the vector grows.
    std::vector<std::unique_ptr<ReadingListener>> listeners;
    for (int i = 0; i < 10; ++i)
    {
        listeners.push_back (std::make_unique<ReadingListener> (*rig.state));
        rig.state->addListener (listeners.back().get());
    }

    float gain = 0.0f;
    for (auto _ : bench)
    {
        // Climbs in steps of 0.1 until it has passed 20, then jumps to -20, so each edit carries a
        // value different from the one before and stays in a bounded range.
        gain = gain > 20.0f ? -20.0f : gain + 0.1f;
        rig.state->updateParams ([gain] (vlp::ChainParams& p) { p.eq.bands[3].gainDb = gain; });
    }

    // The listeners are destroyed before the rig, being declared after it, so they must be removed
    // here or the state would be left with dangling pointers.
    for (auto& l : listeners)
    {
        benchmark::DoNotOptimize (l->sum);
        rig.state->removeListener (l.get());
    }
}
BENCHMARK (BM_UpdateParamsTenListeners)->Unit (benchmark::kMicrosecond);

void BM_SaveState (benchmark::State& bench)
{
    StateRig rig;
    float gain = 0.0f;
    for (auto _ : bench)
    {
        // The edit and its notifications stay outside the measurement; they only give saveState a
        // changed value to store.
        bench.PauseTiming();
        gain = gain > 20.0f ? -20.0f : gain + 0.1f;
        rig.state->updateParams ([gain] (vlp::ChainParams& p) { p.output.gainDb = gain; });
        bench.ResumeTiming();
        rig.state->saveState();
    }
}
BENCHMARK (BM_SaveState)->Unit (benchmark::kMicrosecond);

void BM_SaveMicProfileWithNoiseData (benchmark::State& bench)
{
    StateRig rig;
    vlp::CalibrationReport report;
    report.valid = true;
    report.noiseProfile.assign (1025, 0.0f);
    // A rising ramp from 3.7e-7 to about 3.8e-4 (1025 * 3.7e-7), so the 1025 entries differ
    // instead of repeating one number.
    for (size_t k = 0; k < report.noiseProfile.size(); ++k)
        report.noiseProfile[k] = 3.7e-7f * (float)(k + 1);
    rig.state->applyCalibration (report);

    float gain = 0.0f;
    for (auto _ : bench)
    {
        bench.PauseTiming();
        gain = gain > 20.0f ? -20.0f : gain + 0.1f;
        rig.state->updateParams ([gain] (vlp::ChainParams& p) { p.output.gainDb = gain; });
        bench.ResumeTiming();
        // The name stays the same throughout, so the loop does not ask for a further profile with
        // each iteration.
        rig.state->saveMicProfile ("USB Mikrofon");
    }
}
BENCHMARK (BM_SaveMicProfileWithNoiseData)->Unit (benchmark::kMicrosecond);

void BM_WriteSettingsFile (benchmark::State& bench)
{
    // The file with "state" and two profiles, written through the checked temporary file (fsync included).
    StateRig rig;
    vlp::CalibrationReport report;
    report.valid = true;
    report.noiseProfile.assign (1025, 1.0e-6f);
    rig.state->applyCalibration (report);
    rig.state->saveMicProfile ("Headset");

    float gain = 0.0f;
    for (auto _ : bench)
    {
        // Both the edit and saveState run untimed, so the measured part is saveSettingsNow alone,
        // called after the state has changed.
        bench.PauseTiming();
        gain = gain > 20.0f ? -20.0f : gain + 0.1f;
        rig.state->updateParams ([gain] (vlp::ChainParams& p) { p.output.gainDb = gain; });
        rig.state->saveState();
        bench.ResumeTiming();
        benchmark::DoNotOptimize (rig.state->saveSettingsNow());
    }
}
BENCHMARK (BM_WriteSettingsFile)->Unit (benchmark::kMillisecond);

} // namespace
