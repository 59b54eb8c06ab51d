// The calibration result on the message thread: its 41 ms refresh with the A/B alternation, a paint of the whole
// result at the main window's size, and the render of take B on its worker, with the longest gap the message thread
// sees meanwhile and the render's speed against real time.

#include "StateRig.h"
#include "support/MessagePump.h"

#include "dsp/DspChain.h"
#include "dsp/ToneMacros.h"
#include "ui/Theme.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/CalibrationPage.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
/** A state rig with the application's look and a calibration page that shows the demo result, 1320 x 860. */
struct ResultRig
{
    ResultRig()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        page = std::make_unique<vlp::ui::CalibrationPage> (*rig.state);
        page->setSize (1320 + vlp::ui::Page::kScrollBarThickness, 860);
        page->setVisible (true);
        page->runDemoCalibration();
    }

    ~ResultRig()
    {
        page.reset();
        while (vlp::ui::NewestJob::running().load() > 0)
            juce::Thread::sleep (5);
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    std::unique_ptr<vlp::ui::CalibrationPage> page;
};

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

// One refresh of the result while A and B alternate (a switch every 3 s of the page's clock).
void BM_CalibrationRefreshAlternating (benchmark::State& state)
{
    ResultRig r;
    double clock = 0.0;
    r.page->clock = [&clock] { return clock; };
    r.page->alternating = true;
    r.rig.engine->startPreview (true);

    for (auto _ : state)
    {
        clock += 41.0;
        r.page->refresh();
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_CalibrationRefreshAlternating)->Unit (benchmark::kMicrosecond);

// The whole result page painted at the main window's content size.
void BM_CalibrationPaintResult (benchmark::State& state)
{
    ResultRig r;
    juce::Image image (juce::Image::ARGB, r.page->getWidth(), r.page->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (vlp::ui::Theme::background);
        r.page->paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_CalibrationPaintResult)->Unit (benchmark::kMillisecond);

// Take B of the demo (3 s of room + 18 s of voice) rendered on the worker after a tone click; the message thread
// dispatches meanwhile and records its longest gap, including the delivery of B.
void BM_CalibrationRenderOnWorker (benchmark::State& state)
{
    ResultRig r;
    double longestGapMs = 0.0;
    const double seconds = (double) r.page->previewBefore.size() / r.page->takeRate;

    for (auto _ : state)
    {
        const int job = r.page->renderJob.newestNumber() + 1;
        r.page->toneButtons[1]->triggerClick(); // posted: delivered below like a user's click
        double last = nowMs();
        bool delivered = false;
        while (! delivered)
        {
            juce::dispatchNextMessageOnSystemQueue (true);
            const double now = nowMs();
            longestGapMs = std::max (longestGapMs, now - last);
            last = now;
            delivered = r.page->renderJob.newestNumber() >= job && vlp::ui::NewestJob::running().load() == 0;
            juce::Thread::sleep (1);
        }
        juce::dispatchNextMessageOnSystemQueue (true); // the result itself
        longestGapMs = std::max (longestGapMs, nowMs() - last);
    }
    state.counters["longestGapMs"] = benchmark::Counter (longestGapMs);
    state.counters["takeSeconds"] = seconds;
}
BENCHMARK (BM_CalibrationRenderOnWorker)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// The worker's part alone on one core: how many times real time the whole chain renders take B.
void BM_CalibrationRenderTakeB (benchmark::State& state)
{
    ResultRig r;
    const auto params = vlp::applyMacros (r.page->tunedParams, r.rig.state->getParams().macros);
    const double seconds = (double) r.page->previewBefore.size() / r.page->takeRate;
    double total = 0.0;
    int runs = 0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto b = vlp::DspChain::renderOffline (params, r.page->previewBefore, r.page->takeRate, r.page->report.noiseProfile);
        benchmark::DoNotOptimize (b.data());
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    state.counters["timesRealTime"] = seconds * runs / total;
}
BENCHMARK (BM_CalibrationRenderTakeB)->Unit (benchmark::kMillisecond)->Iterations (3);

// The hand-over of A and B to the engine's preview player, which the delivery of every render ends with.
void BM_CalibrationPreviewHandOver (benchmark::State& state)
{
    ResultRig r;
    const auto takeB = r.page->previewBefore;
    for (auto _ : state)
    {
        r.rig.engine->setPreviewTake (r.page->previewBefore, takeB, r.page->takeRate);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_CalibrationPreviewHandOver)->Unit (benchmark::kMillisecond);
