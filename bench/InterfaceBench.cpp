// Cost of the interface on the message thread: translating texts as every repaint does, and painting a section
// with eight knobs and two meters at the main window's width, so that a page refreshed 24 times a second stays
// light on one core.

#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/Section.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
/** The framework's GUI state, the application's look and English, for every interface benchmark. */
struct InterfaceScope
{
    InterfaceScope()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        vlp::ui::setLanguage ("en");
    }

    ~InterfaceScope()
    {
        vlp::ui::setLanguage ("de");
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
};

// A repeated text: one look-up in the cache.
void BM_TrCached (benchmark::State& state)
{
    InterfaceScope scope;
    const auto text = juce::String::fromUTF8 ("Latenz Mith\xc3\xb6ren: ca. 12,5 ms (berechnet aus Treiberangaben + "
                                              "gemessener Pufferf\xc3\xbcllung)");
    vlp::ui::tr (text);

    for (auto _ : state)
        benchmark::DoNotOptimize (vlp::ui::tr (text));
}
BENCHMARK (BM_TrCached);

// A text never seen before: two lines, a prefix, separators and numbers, translated from scratch each time.
void BM_TrColdComposite (benchmark::State& state)
{
    InterfaceScope scope;
    const auto head = juce::String::fromUTF8 ("Programm-Profil aktiv: Studio \xc2\xb7 Schwelle ");
    const auto tail = juce::String::fromUTF8 (" dB, W\xc3\xa4rme 2 dB\n\xe2\x80\xa2  Kein Mikrofon aktiv.");
    int counter = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        vlp::ui::clearTranslationCache();
        const auto text = head + juce::String (-(counter++ % 80)) + tail;
        state.ResumeTiming();

        benchmark::DoNotOptimize (vlp::ui::tr (text));
    }
}
BENCHMARK (BM_TrColdComposite);

// A section with eight knobs and two meters, 1320 px wide, painted with all its children into an image.
void BM_PaintSectionWithKnobsAndMeters (benchmark::State& state)
{
    InterfaceScope scope;

    vlp::ui::Section section ("Kompressor",
                              juce::String::fromUTF8 ("Gleicht Lautst\xc3\xa4rkeschwankungen aus und macht die Stimme "
                                                      "dichter und pr\xc3\xa4senter."),
                              true);
    std::vector<std::unique_ptr<vlp::ui::Knob>> knobs;
    for (const auto* caption : { "Threshold", "Ratio", "Attack", "Release", "Knee", "Makeup", "Hold", "Tiefe" })
    {
        knobs.push_back (std::make_unique<vlp::ui::Knob> (caption, -24.0, 24.0, 0.1, " dB", 0.0, 1));
        knobs.back()->slider.setValue ((double) knobs.size() * 5.0 - 20.0, juce::dontSendNotification);
        section.addItem (knobs.back().get(), 96);
    }
    vlp::ui::LevelMeter input ("Eingang", vlp::ui::LevelMeter::levelMode);
    vlp::ui::LevelMeter reduction ("Komp.", vlp::ui::LevelMeter::gainReductionMode);
    section.addItem (&input, 44);
    section.addItem (&reduction, 44);
    section.setBounds (0, 0, 1320, section.getPreferredHeight (1320));

    juce::Image image (juce::Image::ARGB, section.getWidth(), section.getHeight(), true);
    float level = -30.0f;

    for (auto _ : state)
    {
        level = level > -6.0f ? -40.0f : level + 1.0f; // the meters move as on a live page
        input.setLevels (level, level + 6.0f);
        reduction.setGainReduction (level / 4.0f);

        juce::Graphics g (image);
        g.fillAll (vlp::ui::Theme::background);
        section.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }

    state.counters["width"] = section.getWidth();
    state.counters["height"] = section.getHeight();
}
BENCHMARK (BM_PaintSectionWithKnobsAndMeters)->Unit (benchmark::kMicrosecond);
} // namespace
