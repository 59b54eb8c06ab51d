// The presets page on the message thread: one paint at the window's first page size with own presets in the list
// and a row selected, and one refresh of its status line (every 41 ms while it is visible).

#include "StateRig.h"
#include "dsp/FactoryPresets.h"
#include "state/PresetFile.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/PresetsPage.h"

#include <benchmark/benchmark.h>

namespace
{

/** The state rig with the application's look, 40 own presets and rules, and the page at 1320 x 860. */
struct PresetsPageRig
{
    PresetsPageRig()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        const auto folder = vlp::PresetFile::getFolder();
        for (int i = 0; i < 40; ++i)
        {
            const auto name = "Eigenes Preset " + juce::String (i);
            vlp::PresetFile::write (vlp::PresetFile::fileFor (folder, name),
                                    vlp::PresetFile::makeObject (name, "Beschreibung " + juce::String (i),
                                                                 vlp::factoryPresets()[(size_t) (i % 12)].params));
        }
        juce::Array<vlp::AppRule> rules;
        rules.add ({ true, "discord.exe", "Natural Studio" });
        rules.add ({ false, "obs64.exe", "Eigenes Preset 3" });
        rig.state->setAppRules (rules);

        page = std::make_unique<vlp::ui::PresetsPage> (*rig.state);
        page->setSize (1320, 860);
        page->list.selectRow (14);
    }
    ~PresetsPageRig()
    {
        page.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    std::unique_ptr<vlp::ui::PresetsPage> page;
};

void BM_PresetsPagePaint (benchmark::State& state)
{
    PresetsPageRig rig;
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
BENCHMARK (BM_PresetsPagePaint)->Unit (benchmark::kMillisecond);

void BM_PresetsPageRefresh (benchmark::State& state)
{
    PresetsPageRig rig;
    for (auto _ : state)
        rig.page->refresh();
}
BENCHMARK (BM_PresetsPageRefresh)->Unit (benchmark::kMicrosecond);

} // namespace
