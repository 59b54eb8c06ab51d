// The dashboard on the message thread: one refresh (meters, spectrum, tiles and the health check) as the main
// component's 41 ms timer runs it, with and without drawing what it asked to redraw, the status part alone, a whole paint at the window's first size, and one
// parameter edit (one knob step) with every page alive and 500 own presets in the Presets folder.

#include "StateRig.h"
#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "dsp/FactoryPresets.h"
#include "state/PresetFile.h"
#include "state/PresetListCache.h"
#include "ui/MainComponent.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/DashboardPage.h"

#include <benchmark/benchmark.h>

namespace
{
/** The state rig with the demo voice running through the live chain, so that meters, spectrum and tiles move. */
struct DashboardRig
{
    DashboardRig()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        rig.engine->runDemoInput (2.0);
    }
    ~DashboardRig() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    void writeOwnPresets (int count)
    {
        const auto folder = vlp::PresetFile::getFolder();
        folder.createDirectory();
        for (int i = 0; i < count; ++i)
        {
            auto params = vlp::factoryPresets()[(size_t) (i % 12)].params;
            params.output.gainDb = (float) (i % 10) - 5.0f;
            const auto name = "Preset Nummer " + juce::String (i);
            vlp::PresetFile::write (vlp::PresetFile::fileFor (folder, name), vlp::PresetFile::makeObject (name, "", params));
        }
    }

    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
};

void BM_DashboardRefresh (benchmark::State& state)
{
    DashboardRig rig;
    vlp::ui::DashboardPage page (*rig.rig.state);
    page.setSize (1320 - 237, 860 - 57);
    for (auto _ : state)
    {
        rig.rig.engine->runDemoInput (0.001); // fresh peaks, as between two ticks
        page.refresh();
    }
}
BENCHMARK (BM_DashboardRefresh)->Unit (benchmark::kMicrosecond);

/** What the window draws after a refresh: the areas the refresh asked to redraw, painted at once with them as the
    clip (as the window's repaint does), over the page at the window's size; with the spectrum (argument 1) or with
    it hidden, to see the meters, tiles and texts alone (argument 0). */
void BM_DashboardRefreshAndRepaint (benchmark::State& state)
{
    struct Areas : juce::CachedComponentImage
    {
        explicit Areas (juce::Component& c) : owner (c) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { areas.add (owner.getLocalBounds()); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return true; }
        void releaseResources() override {}
        juce::Component& owner;
        juce::RectangleList<int> areas;
    };

    DashboardRig rig;
    vlp::ui::DashboardPage page (*rig.rig.state);
    page.setSize (1320 - 237, 860 - 57);
    page.setVisible (true);
    page.spectrum.setVisible (state.range (0) != 0);
    auto* areas = new Areas (page);
    page.setCachedComponentImage (areas);
    juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
    for (int i = 0; i < 50; ++i) // the meters and tiles moving as with the voice flowing
    {
        rig.rig.engine->runDemoInput (0.041);
        page.refresh();
    }
    areas->areas.clear();

    for (auto _ : state)
    {
        state.PauseTiming();
        rig.rig.engine->runDemoInput (0.041); // the voice of one tick, not timed
        state.ResumeTiming();
        page.refresh();
        {
            juce::Graphics g (image);
            g.reduceClipRegion (areas->areas);
            g.fillAll (juce::Colours::black);
            page.paintEntireComponent (g, false);
        }
        areas->areas.clear();
    }
    page.setCachedComponentImage (nullptr);
}
BENCHMARK (BM_DashboardRefreshAndRepaint)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

void BM_DashboardStatusAndHealthCheck (benchmark::State& state)
{
    DashboardRig rig;
    vlp::ui::DashboardPage page (*rig.rig.state);
    page.setSize (1320 - 237, 860 - 57);
    for (auto _ : state)
        page.updateStatus();
}
BENCHMARK (BM_DashboardStatusAndHealthCheck)->Unit (benchmark::kMicrosecond);

void BM_DashboardPaint1320x860 (benchmark::State& state)
{
    DashboardRig rig;
    vlp::ui::DashboardPage page (*rig.rig.state);
    page.setSize (1320, 860);
    page.refresh();
    juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        page.paintEntireComponent (g, false);
    }
}
BENCHMARK (BM_DashboardPaint1320x860)->Unit (benchmark::kMillisecond);

/** One knob step (an edit through AppState) while the main window with all its pages lives and the Presets
    folder holds 500 own presets: every page re-reads its controls, the dashboard its preset combo. */
void BM_ParameterEditWithAllPagesAnd500Presets (benchmark::State& state)
{
    DashboardRig rig;
    rig.writeOwnPresets (500);
    vlp::account::AccountManager accountManager { rig.rig.state->getSettings(), rig.rig.folders.root };
    vlp::account::CloudSync cloudSync { accountManager, *rig.rig.state };
    vlp::account::UpdateManager updateManager { accountManager };
    vlp::ui::MainComponent main (*rig.rig.state, accountManager, cloudSync, updateManager);
    main.stopTimer();

    auto* dashboard = dynamic_cast<vlp::ui::DashboardPage*> (main.getPage (0));
    if (dashboard == nullptr || dashboard->presetCombo.getNumItems() != 512)
        state.SkipWithError ("the dashboard does not list every preset");

    float threshold = -50.0f;
    for (auto _ : state)
    {
        threshold = threshold > -40.0f ? -50.0f : threshold + 0.5f;
        rig.rig.state->updateParams ([threshold] (vlp::ChainParams& p) { p.gate.thresholdDb = threshold; });
    }
}
BENCHMARK (BM_ParameterEditWithAllPagesAnd500Presets)->Unit (benchmark::kMicrosecond);

/** What the preset combo costs per change when the folder did not change: looking at the 500 files. */
void BM_PresetListUnchangedFolder500 (benchmark::State& state)
{
    DashboardRig rig;
    rig.writeOwnPresets (500);
    vlp::PresetListCache cache (*rig.rig.state);
    cache.get();
    for (auto _ : state)
        benchmark::DoNotOptimize (cache.get().size());
}
BENCHMARK (BM_PresetListUnchangedFolder500)->Unit (benchmark::kMicrosecond);

} // namespace
