// The equaliser, dynamics, noise-and-tone and signal-chain pages on the message thread: one refresh of the visible
// page (every 41 ms), one paint of the page at the window's first size, and one knob step while every page of the
// main window listens (each step of a drag is one parameter edit).

#include "StateRig.h"
#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "ui/MainComponent.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/DynamicsPage.h"
#include "ui/pages/EnhancePage.h"
#include "ui/pages/EqPage.h"
#include "ui/pages/SignalChainPage.h"

#include <benchmark/benchmark.h>

namespace
{
enum PageId
{
    eqPage = 3,
    dynamicsPage = 4,
    enhancePage = 5,
    signalChainPage = 9
};

std::unique_ptr<vlp::ui::Page> makePage (int index, vlp::AppState& state)
{
    switch (index)
    {
        case eqPage:       return std::make_unique<vlp::ui::EqPage> (state);
        case dynamicsPage: return std::make_unique<vlp::ui::DynamicsPage> (state);
        case enhancePage:  return std::make_unique<vlp::ui::EnhancePage> (state);
        default:           return std::make_unique<vlp::ui::SignalChainPage> (state);
    }
}

/** The state rig with the application's look; the page at the window's first page area. */
struct PageRig
{
    explicit PageRig (int index)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        page = makePage (index, *rig.state);
        page->setSize (1320, 860);
    }
    ~PageRig()
    {
        page.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    std::unique_ptr<vlp::ui::Page> page;
};

void BM_ChainPageRefresh (benchmark::State& state)
{
    PageRig rig ((int) state.range (0));
    for (auto _ : state)
        rig.page->refresh();
}
BENCHMARK (BM_ChainPageRefresh)->Arg (eqPage)->Arg (dynamicsPage)->Arg (enhancePage)->Arg (signalChainPage)
    ->Unit (benchmark::kMicrosecond);

void BM_ChainPagePaint (benchmark::State& state)
{
    PageRig rig ((int) state.range (0));
    rig.page->refresh();
    juce::Image image (juce::Image::ARGB, rig.page->getWidth(), rig.page->getHeight(), true);
    {
        // The first paint of a process finds the fonts and renders the glyphs; the window's later paints do not.
        juce::Graphics g (image);
        rig.page->paintEntireComponent (g, false);
    }

    for (auto _ : state)
    {
        juce::Graphics g (image);
        rig.page->paintEntireComponent (g, false);
    }
}
BENCHMARK (BM_ChainPagePaint)->Arg (eqPage)->Arg (dynamicsPage)->Arg (enhancePage)->Arg (signalChainPage)
    ->Unit (benchmark::kMillisecond);

/** One step of a knob on the page while the main window with all its pages is alive and listening. */
void BM_ChainPageKnobStepWithAllPages (benchmark::State& state)
{
    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    {
        vlp::account::AccountManager accountManager { rig.state->getSettings(), rig.folders.root };
        vlp::account::CloudSync cloudSync { accountManager, *rig.state };
        vlp::account::UpdateManager updateManager { accountManager };
        vlp::ui::MainComponent main (*rig.state, accountManager, cloudSync, updateManager);
        main.stopTimer();

        const int index = (int) state.range (0);
        main.showPage (index);
        juce::Slider* slider = nullptr;
        if (auto* eq = dynamic_cast<vlp::ui::EqPage*> (main.getPage (index)))
            slider = &eq->gainKnob.slider;
        else if (auto* dynamics = dynamic_cast<vlp::ui::DynamicsPage*> (main.getPage (index)))
            slider = &dynamics->compThreshold.slider;
        else if (auto* enhance = dynamic_cast<vlp::ui::EnhancePage*> (main.getPage (index)))
            slider = &enhance->presenceKnob.slider;

        if (slider == nullptr)
        {
            state.SkipWithError ("the main window does not build this page yet");
        }
        else
        {
            const double low = slider->getMinimum() + slider->getInterval();
            const double high = low + 10.0 * slider->getInterval();
            bool up = true;
            for (auto _ : state)
            {
                slider->setValue (up ? high : low, juce::sendNotificationSync);
                up = ! up;
            }
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_ChainPageKnobStepWithAllPages)->Arg (eqPage)->Arg (dynamicsPage)->Arg (enhancePage)
    ->Unit (benchmark::kMicrosecond);

} // namespace
