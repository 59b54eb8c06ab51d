// The settings page on the message thread: one paint of the whole page at the window's first size, with a
// selected accent swatch (the ring is drawn).

#include "StateRig.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/SettingsPage.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_SettingsPagePaint (benchmark::State& state)
{
    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    rig.state->getSettings().setValue ("accentColour", "#6D4AFF");
    {
        vlp::ui::SettingsPage page (*rig.state);
        page.setSize (1320, 860);

        juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
        {
            // The first paint of a process finds the fonts and renders the glyphs; the window's later paints do not.
            juce::Graphics g (image);
            page.paintEntireComponent (g, false);
        }

        for (auto _ : state)
        {
            juce::Graphics g (image);
            page.paintEntireComponent (g, false);
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_SettingsPagePaint)->Unit (benchmark::kMillisecond);

} // namespace
