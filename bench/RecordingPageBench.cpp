// The recording page on the message thread: a paint at the main window's size with a loaded pair, its 41 ms refresh
// while the preview plays, and the load of a 20-minute pair on its worker with the longest gap the message thread
// sees meanwhile, the hand-over included.

#include "StateRig.h"
#include "support/MessagePump.h"

#include "ui/Theme.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/RecordingPage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>

namespace
{
constexpr double kRate = 44100.0;

/** Writes a mono 24-bit WAV file of a slowly changing tone, `seconds` long, in blocks. */
void writeTake (const juce::File& file, double seconds, float level)
{
    if (file.existsAsFile())
        return;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), kRate, 1, 24, {}, 0));
    std::vector<float> block (65536);
    const auto total = (std::int64_t) (seconds * kRate);
    for (std::int64_t done = 0; done < total;)
    {
        const int n = (int) std::min<std::int64_t> ((std::int64_t) block.size(), total - done);
        for (int i = 0; i < n; ++i)
            block[(size_t) i] = level * (float) std::sin (0.0625 * (double) (done + i));
        const float* channels[] = { block.data() };
        writer->writeFromFloatArrays (channels, 1, n);
        done += n;
    }
}

/** A state rig with the application's look and a recording page at the main window's content size. */
struct PageRig
{
    PageRig()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        folder = rig.state->getRecordingsFolder();
        folder.createDirectory();
        page = std::make_unique<vlp::ui::RecordingPage> (*rig.state);
        page->setSize (1320 + vlp::ui::Page::kScrollBarThickness, 860);
        page->setVisible (true);
    }

    ~PageRig()
    {
        page.reset();
        finish();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    static void finish()
    {
        while (vlp::ui::NewestJob::running().load() > 0)
            juce::Thread::sleep (2);
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    void loadPair (double seconds)
    {
        writeTake (folder.getChildFile ("Aufnahme_bench_original.wav"), seconds, 0.5f);
        writeTake (folder.getChildFile ("Aufnahme_bench_bearbeitet.wav"), seconds, 0.3f);
        page->refreshList();
        page->list.selectRow (0);
        finish();
    }

    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    juce::File folder;
    std::unique_ptr<vlp::ui::RecordingPage> page;
};
} // namespace

// The whole page with a loaded pair and its row selected, painted at 1320 x 860.
void BM_RecordingPagePaint (benchmark::State& state)
{
    PageRig r;
    r.loadPair (10.0);
    juce::Image image (juce::Image::ARGB, r.page->getWidth(), r.page->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (vlp::ui::Theme::background);
        r.page->paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_RecordingPagePaint)->Unit (benchmark::kMillisecond);

// One refresh while the preview plays (the playhead moves; the waveform is marked for repainting).
void BM_RecordingPageRefreshWhilePlaying (benchmark::State& state)
{
    PageRig r;
    r.loadPair (10.0);
    r.rig.engine->startPreview (true); // without a monitor device the flag is what the page reads

    for (auto _ : state)
    {
        r.page->refresh();
        benchmark::ClobberMemory();
    }
    state.counters["playing"] = r.rig.engine->isPreviewPlaying() ? 1.0 : 0.0;
}
BENCHMARK (BM_RecordingPageRefreshWhilePlaying)->Unit (benchmark::kMicrosecond);

// A 20-minute pair (at 44.1 kHz, within the take limit) loaded on the worker; the message thread dispatches
// meanwhile and records its longest gap, the hand-over to the waveform and the player included. Each iteration
// loads the pair again over the one loaded before.
void BM_RecordingPageLoadTwentyMinutes (benchmark::State& state)
{
    PageRig r;
    double longestGapMs = 0.0;
    r.loadPair (20.0 * 60.0);

    const auto timed = [&longestGapMs] (const std::function<void()>& step)
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        step();
        longestGapMs = std::max (longestGapMs, juce::Time::getMillisecondCounterHiRes() - start);
    };

    for (auto _ : state)
    {
        const auto* before = r.page->takeB.data();
        r.page->list.deselectAllRows();
        timed ([&r] { r.page->list.selectRow (0); }); // starts the worker
        while (r.page->takeB.data() == before || vlp::ui::NewestJob::running().load() > 0)
        {
            timed ([] { juce::dispatchNextMessageOnSystemQueue (true); });
            juce::Thread::sleep (1);
        }
    }
    state.counters["longestGapMs"] = benchmark::Counter (longestGapMs);
    state.counters["takeSamples"] = (double) r.page->takeB.size();
}
BENCHMARK (BM_RecordingPageLoadTwentyMinutes)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
