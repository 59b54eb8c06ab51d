// The main window's content on the message thread: building it with its twelve pages (each time the window is
// opened from the tray), painting it whole at its first size, and the header's update every eighth timer tick.

#include "StateRig.h"
#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"
#include "ui/VelloraLookAndFeel.h"

#include <benchmark/benchmark.h>

namespace
{
/** The state rig, the account services and the application's look, for the main component. */
struct MainComponentRig
{
    MainComponentRig() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~MainComponentRig() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    std::unique_ptr<vlp::ui::MainComponent> build()
    {
        auto main = std::make_unique<vlp::ui::MainComponent> (*rig.state, accountManager, cloudSync, updateManager);
        main->stopTimer();
        return main;
    }

    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    vlp::account::AccountManager accountManager { rig.state->getSettings(), rig.folders.root };
    vlp::account::CloudSync cloudSync { accountManager, *rig.state };
    vlp::account::UpdateManager updateManager { accountManager };
};

void BM_MainComponentBuild (benchmark::State& state)
{
    MainComponentRig rig;
    for (auto _ : state)
        benchmark::DoNotOptimize (rig.build());
}
BENCHMARK (BM_MainComponentBuild)->Unit (benchmark::kMillisecond);

void BM_MainComponentPaintWhole (benchmark::State& state)
{
    MainComponentRig rig;
    auto main = rig.build();
    main->updateHeader();
    juce::Image image (juce::Image::ARGB, main->getWidth(), main->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        main->paintEntireComponent (g, false);
    }
}
BENCHMARK (BM_MainComponentPaintWhole)->Unit (benchmark::kMillisecond);

void BM_MainComponentHeaderUpdate (benchmark::State& state)
{
    MainComponentRig rig;
    auto main = rig.build();
    for (auto _ : state)
        main->updateHeader();
}
BENCHMARK (BM_MainComponentHeaderUpdate)->Unit (benchmark::kMicrosecond);

} // namespace
