// The live spectrum on the message thread: one analyser update with both 4096-point spectra (three pages do it
// every 41 ms), and one paint of the spectrum view and of the EQ curve editor at 1200 x 400 in the framework's
// software renderer.

#include "BenchSupport.h"
#include "StateRig.h"

#include "ui/SpectrumAnalyzer.h"
#include "ui/Theme.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/widgets/EqCurveEditor.h"
#include "ui/widgets/SpectrumView.h"

#include <benchmark/benchmark.h>

namespace
{
using vlp::bench::StateRig;

/** An analyser holding the spectra of a voice-like take, as after a few updates while someone speaks. */
void fillWithVoice (vlp::ui::SpectrumAnalyzer& analyser)
{
    const auto take = vlp::bench::voiceLikeTake (1.0);
    for (size_t start = 0; start + vlp::ui::SpectrumAnalyzer::kSize <= take.size(); start += 2048)
    {
        analyser.analyse (take.data() + start, analyser.processedDb);
        analyser.analyse (take.data() + start, analyser.unprocessedDb);
    }
}

/** Paints the component into a software image of its size, as the window's repaint does. */
void paintInto (juce::Component& component, benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        component.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}

void BM_SpectrumAnalyzerUpdate (benchmark::State& state)
{
    StateRig rig; // the engine's rings, read as the pages read them
    vlp::ui::SpectrumAnalyzer analyser;
    analyser.update (*rig.engine); // the first update allocates window and spectra

    for (auto _ : state)
    {
        analyser.update (*rig.engine);
        benchmark::DoNotOptimize (analyser.processedDb.data());
    }
}
BENCHMARK (BM_SpectrumAnalyzerUpdate)->Unit (benchmark::kMicrosecond);

void BM_PaintSpectrumView1200x400 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        vlp::ui::SpectrumAnalyzer analyser;
        fillWithVoice (analyser);
        vlp::ui::SpectrumView view (&analyser);
        view.setSize (1200, 400);
        paintInto (view, state);
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_PaintSpectrumView1200x400)->Unit (benchmark::kMicrosecond);

/** A shown spectrum view at 1200 x 400 refreshed as voice flows: per refresh the next spectra of a voice-like take
    (played in a loop), the view told of them, then `paint` called with the view and an image of its size. With
    `noisyOriginal` the unprocessed take carries a noise floor that the processed one lacks (as after the suppressor),
    so that the two curves part; else both spectra are the same. */
template <typename Paint>
void refreshWithVoice (benchmark::State& state, bool noisyOriginal, Paint&& paint)
{
    juce::ScopedJuceInitialiser_GUI gui;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        vlp::ui::SpectrumAnalyzer analyser;
        std::vector<std::pair<std::vector<float>, std::vector<float>>> frames;
        const auto take = vlp::bench::voiceLikeTake (2.0);
        auto original = take;
        std::uint32_t noise = 777;
        for (auto& sample : original)
        {
            noise = noise * 1664525u + 1013904223u;
            sample += noisyOriginal ? 0.02f * ((float) (noise >> 8) / 16777216.0f - 0.5f) : 0.0f;
        }
        for (size_t start = 0; start + vlp::ui::SpectrumAnalyzer::kSize <= take.size(); start += 2048)
        {
            analyser.analyse (take.data() + start, analyser.processedDb, 2);
            analyser.analyse (original.data() + start, analyser.unprocessedDb, 2);
            frames.emplace_back (analyser.processedDb, analyser.unprocessedDb);
        }
        vlp::ui::SpectrumView view (&analyser);
        view.setSize (1200, 400);
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true, juce::SoftwareImageType());
        size_t next = 0;
        for (auto _ : state)
        {
            const auto& frame = frames[next++ % frames.size()];
            std::copy (frame.first.begin(), frame.first.end(), analyser.processedDb.begin());
            std::copy (frame.second.begin(), frame.second.end(), analyser.unprocessedDb.begin());
            view.curvesChanged();
            juce::Graphics g (image);
            paint (view, g);
            benchmark::ClobberMemory();
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

/** One refresh of a shown spectrum view as voice flows: the next spectra, the view told of them, and the view painted
    (the plot's picture brought up to date where the curves moved, then copied). */
void BM_SpectrumViewRefresh1200x400 (benchmark::State& state)
{
    refreshWithVoice (state, false, [] (vlp::ui::SpectrumView& view, juce::Graphics& g)
                      { view.paintEntireComponent (g, false); });
}
BENCHMARK (BM_SpectrumViewRefresh1200x400)->Unit (benchmark::kMicrosecond);

/** The same refresh with the original's curve above the processed one, without the copy into the window: the view
    told of the new spectra and its picture brought up to date (the paint reaches one pixel of the plot), which is
    what the lines and the fill cost. */
void BM_SpectrumPictureRefresh1200x400 (benchmark::State& state)
{
    refreshWithVoice (state, true, [] (vlp::ui::SpectrumView& view, juce::Graphics& g)
    {
        const auto plot = vlp::ui::SpectrumView::plotArea (view.getWidth(), view.getHeight()).toNearestInt();
        g.reduceClipRegion (plot.getCentreX(), plot.getCentreY(), 1, 1);
        view.paintEntireComponent (g, false);
    });
}
BENCHMARK (BM_SpectrumPictureRefresh1200x400)->Unit (benchmark::kMicrosecond);

/** The EQ editor at 1200 x 400 with six bands on, as a voice preset uses them, and a voice's spectrum behind the
    curve, handed to `run` under the application's look-and-feel. */
template <typename Run>
void withEqEditor (Run&& run)
{
    StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        rig.state->updateParams ([] (vlp::ChainParams& p)
        {
            p.eq.enabled = true;
            const float freqs[] = { 80, 200, 500, 2000, 5000, 10000 };
            for (int i = 0; i < 6; ++i)
                p.eq.bands[(size_t) i] = { true, i == 0 ? 1 : 0, freqs[i], i % 2 == 0 ? 3.0f : -2.5f, 1.2f };
        });
        vlp::ui::SpectrumAnalyzer analyser;
        fillWithVoice (analyser);
        vlp::ui::EqCurveEditor editor (*rig.state, &analyser);
        editor.setSize (1200, 400);
        run (editor);
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void BM_PaintEqCurveEditor1200x400 (benchmark::State& state)
{
    withEqEditor ([&] (vlp::ui::EqCurveEditor& editor) { paintInto (editor, state); });
}
BENCHMARK (BM_PaintEqCurveEditor1200x400)->Unit (benchmark::kMicrosecond);

/** One new spectrum on the EQ page: the editor paints what the page's refresh asks it to redraw (the plot). */
void BM_EqCurveEditorSpectrumRefresh1200x400 (benchmark::State& state)
{
    withEqEditor ([&] (vlp::ui::EqCurveEditor& editor)
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, false); // the editor as first shown
        }
        for (auto _ : state)
        {
            juce::Graphics g (image);
            g.reduceClipRegion (editor.plotArea().getSmallestIntegerContainer().expanded (2));
            editor.paintEntireComponent (g, false);
            benchmark::ClobberMemory();
        }
    });
}
BENCHMARK (BM_EqCurveEditorSpectrumRefresh1200x400)->Unit (benchmark::kMicrosecond);

} // namespace
