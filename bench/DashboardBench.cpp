// The dashboard on the message thread: one refresh (meters, spectrum, tiles and the health check) as the main
// component's 41 ms timer runs it, the status part alone, a whole paint at the window's first size, and one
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
