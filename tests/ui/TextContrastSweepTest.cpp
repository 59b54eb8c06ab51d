#include "UiTestSupport.h"
#include "app/AppFixture.h"
#include "ui/MainComponent.h"
#include "ui/Page.h"
#include "ui/Theme.h"
#include "ui/pages/AccountPage.h"
#include "ui/pages/RecordingPage.h"
#include "ui/pages/SignalChainPage.h"
#include "ui/widgets/ActivationMeter.h"
#include "ui/widgets/CompCurveView.h"
#include "ui/widgets/EqCurveEditor.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/SpectrumView.h"
#include "ui/widgets/ToneBalanceView.h"

#include <map>

namespace vlp::ui
{
namespace
{
    constexpr float kTextRatio = 4.5f;

    bool showsOnItsPage (juce::Component& c, juce::Component& page)
    {
        for (auto* p = &c; p != nullptr && p != &page; p = p->getParentComponent())
            if (! p->isVisible())
                return false;
        return true;
    }

    /** The colour most pixels of the area have: what a text is drawn on. */
    juce::Colour backdropOf (const juce::Image& image, juce::Rectangle<int> area)
    {
        std::map<juce::uint32, int> counts;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ++counts[image.getPixelAt (x, y).getARGB()];
        auto most = counts.begin();
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it->second > most->second)
                most = it;
        return juce::Colour (most->first);
    }

    /** A widget's scale and axis texts that it draws itself: which widget, and where (widget coordinates). */
    struct DrawnTexts
    {
        const char* kind = nullptr; // nullptr: a component that draws no text of this kind
        std::vector<juce::Rectangle<int>> areas;
    };

    /** The labels around a frequency plot: frequencies below it, levels left of it. */
    std::vector<juce::Rectangle<int>> frequencyPlotLabels (juce::Rectangle<float> plotArea)
    {
        const auto plot = plotArea.toNearestInt();
        return { { plot.getX() - 20, plot.getBottom() + 1, plot.getWidth() + 40, 12 },
                 { plot.getX() - 34, plot.getY() - 6, 30, plot.getHeight() + 12 } };
    }

    DrawnTexts drawnTextsOf (juce::Component& c)
    {
        if (auto* editor = dynamic_cast<EqCurveEditor*> (&c))
            return { "EQ editor", frequencyPlotLabels (editor->plotArea()) };
        if (auto* spectrum = dynamic_cast<SpectrumView*> (&c))
        {
            const auto plot = SpectrumView::plotArea (c.getWidth(), c.getHeight());
            auto areas = frequencyPlotLabels (plot);
            areas.push_back ({ (int) plot.getRight() - 150, 12, 70, 14 }); // the legend's "bearbeitet", in the accent
            if (spectrum->showUnprocessed)
                areas.push_back ({ (int) plot.getRight() - 70, 12, 66, 14 }); // the legend's "original"
            return { "spectrum", areas };
        }
        if (dynamic_cast<ToneBalanceView*> (&c) != nullptr)
        {
            const auto plot = ToneBalanceView::plotArea (c.getWidth(), c.getHeight()).toNearestInt();
            return { "tone balance", { { 6, plot.getY() - 7, 34, plot.getHeight() + 14 },
                                       { plot.getX() - 30, plot.getBottom() + 2, plot.getWidth() + 60, 14 } } };
        }
        if (dynamic_cast<CompCurveView*> (&c) != nullptr)
        {
            const auto plot = CompCurveView::plotArea (c.getWidth(), c.getHeight()).toNearestInt();
            return { "compressor curve", { { plot.getX(), plot.getBottom() + 1, plot.getWidth(), 12 } } };
        }
        if (auto* meter = dynamic_cast<LevelMeter*> (&c); meter != nullptr && meter->mode == LevelMeter::levelMode
                                                            && c.getWidth() >= LevelMeter::kMinimumScaleWidth)
        {
            const auto bar = meter->getBarArea().toNearestInt();
            return { "level meter scale", { { bar.getRight() + 2, 0, c.getWidth() - bar.getRight() - 2, bar.getBottom() + 6 } } };
        }
        if (auto* meter = dynamic_cast<ActivationMeter*> (&c))
            return { "activation meter scale", { { 0, (int) meter->getTrackHeight() + 10, c.getWidth(), 12 } } };
        if (auto* block = dynamic_cast<SignalChainPage::Block*> (&c); block != nullptr && ! block->active)
            return { "bypassed signal block", { { 12, 8, c.getWidth() - 24, 20 } } };
        return {};
    }

    /** Every drawn text of every widget below root that does not read 4.5:1 on what it is drawn on, on an image of
        root; the kinds of widget looked at are noted. */
    void sweepDrawnTexts (juce::Component& root, const juce::Image& image, const juce::String& where,
                          std::vector<std::string>& faults, juce::StringArray& kindsSeen)
    {
        std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
        {
            for (auto* child : parent.getChildren())
            {
                if (! showsOnItsPage (*child, root))
                    continue;
                walk (*child);

                const auto drawn = drawnTextsOf (*child);
                if (drawn.kind == nullptr)
                    continue;
                kindsSeen.addIfNotAlreadyThere (drawn.kind);
                for (const auto& local : drawn.areas)
                {
                    const auto area = root.getLocalArea (child, local).getIntersection (image.getBounds());
                    if (area.getWidth() < 4 || area.getHeight() < 4)
                        continue;
                    const auto backdrop = backdropOf (image, area);
                    const auto ratio = test::bestContrast (image, area, backdrop);
                    if (ratio < kTextRatio)
                        faults.push_back ((where + " " + drawn.kind + " " + area.toString() + " on "
                                           + backdrop.toDisplayString (false) + ": " + juce::String (ratio, 2) + ":1")
                                              .toStdString());
                }
            }
        };
        walk (root);
    }

    /** Every page of the main component in both palettes with every accent, in the states that colour its texts:
        every label drawn on a page reads 4.5:1 on what it is drawn on. */
    class TextContrastSweepTest : public vlp::test::AppFixture
    {
    protected:
        void TearDown() override
        {
            main.reset();
            initTheme();
            lookAndFeel.applyColourScheme();
            AppFixture::TearDown();
        }

        /** The states in which pages show their coloured texts: a warning on the headphones, the strongest noise
            suppression's warning, the live hint of a take, and the account page's messages in their colours. */
        void bringOutColouredTexts()
        {
            state->setMonitorDevice ("CABLE Input (Test)"); // refused as the monitor: said in the warning colour
            state->updateParams ([] (ChainParams& p) { p.noise.level = 3; });

            for (int i = 0; i < main->getNumPages(); ++i)
            {
                if (auto* recording = dynamic_cast<RecordingPage*> (main->getPage (i)))
                    recording->selectSource (2);
                if (auto* account = dynamic_cast<AccountPage*> (main->getPage (i)))
                {
                    AccountPage::setMessage (account->statusLabel, "Bitte E-Mail und Passwort eingeben.", Theme::warning);
                    AccountPage::setMessage (account->resultLabel, "Angemeldet.", Theme::good);
                }
            }
        }

        /** The labels of one page that do not read, one line each. */
        void sweep (Page& page, const juce::String& where, std::vector<std::string>& faults)
        {
            const auto image = test::render (page.content, Theme::background);
            std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
            {
                for (auto* child : parent.getChildren())
                {
                    if (! showsOnItsPage (*child, page))
                        continue;
                    walk (*child);

                    auto* label = dynamic_cast<juce::Label*> (child);
                    if (label == nullptr || label->getText().trim().isEmpty() || label->isBeingEdited()
                        || ! label->isEnabled()) // a disabled label is dimmed on purpose
                        continue;

                    const auto area = page.content.getLocalArea (label, label->getBorderSize().subtractedFrom (label->getLocalBounds()))
                                          .getIntersection (image.getBounds());
                    if (area.getWidth() < 4 || area.getHeight() < 4)
                        continue;

                    const auto backdrop = backdropOf (image, area);
                    const auto ratio = test::bestContrast (image, area, backdrop);
                    seen.addIfNotAlreadyThere (label->getText().substring (0, 12));
                    if (ratio < kTextRatio)
                        faults.push_back ((where + " \"" + label->getText().substring (0, 40) + "\" in "
                                           + label->findColour (juce::Label::textColourId).toDisplayString (true) + " on "
                                           + backdrop.toDisplayString (false) + ": " + juce::String (ratio, 2) + ":1")
                                              .toStdString());
                }
            };
            walk (page.content);
        }

        std::unique_ptr<MainComponent> main;
        juce::StringArray seen; // the beginnings of the texts looked at
    };
} // namespace

TEST_F (TextContrastSweepTest, EveryLabelOnEveryPageReadsInBothPalettesWithEveryAccent)
{
    state->setUiMode (2); // every page
    std::vector<std::string> faults;

    for (const auto& [dark, accent] : test::everyPaletteAndAccent())
    {
        // A change of theme or accent rebuilds the interface, as the application does.
        setTheme (dark, accent);
        lookAndFeel.applyColourScheme();
        main = std::make_unique<MainComponent> (*state, *accountManager, *cloudSync, *updateManager);
        main->stopTimer();
        main->setSize (1320, 860);
        bringOutColouredTexts();

        for (int i = 0; i < main->getNumPages(); ++i)
        {
            main->showPage (i);
            auto* page = main->getPage (i);
            page->refresh();
            page->setSize (page->getWidth(), juce::jmax (page->getHeight(), page->content.getHeight())); // all of it seen
            const auto where = juce::String (dark ? "dark " : "light ") + accent.toDisplayString (true) + " page "
                               + juce::String (i);
            sweep (*page, where, faults);

            if (accent.getAlpha() == 0)
                test::savePngForInspection (test::render (page->content, Theme::background),
                                            juce::String ("contrast-") + (dark ? "dark" : "light") + "-page" + juce::String (i));
        }
        main.reset();
    }

    // The texts this sweep is about were among them.
    for (const auto* start : { "Hinweis: Mik", "Live-Modus: ", "Das virtuell", "Bitte E-Mail" })
        EXPECT_TRUE (seen.contains (juce::String::fromUTF8 (start))) << start;
    for (const auto& fault : faults)
        ADD_FAILURE() << fault;
}

TEST_F (TextContrastSweepTest, ScaleAxisAndLegendTextsThatWidgetsDrawReadInBothPalettesWithEveryAccent)
{
    state->setUiMode (2); // every page
    std::vector<std::string> faults;
    juce::StringArray kindsSeen;

    for (const auto& [dark, accent] : test::everyPaletteAndAccent())
    {
        // The muted texts are the palette's own; the accent colours the texts around them.
        const auto palette = juce::String (dark ? "dark " : "light ") + accent.toDisplayString (true);
        setTheme (dark, accent);
        lookAndFeel.applyColourScheme();
        main = std::make_unique<MainComponent> (*state, *accountManager, *cloudSync, *updateManager);
        main->stopTimer();
        main->setSize (1320, 860);

        for (int i = 0; i < main->getNumPages(); ++i)
        {
            main->showPage (i);
            auto* page = main->getPage (i);
            page->refresh();
            page->setSize (page->getWidth(), juce::jmax (page->getHeight(), page->content.getHeight())); // all of it seen
            const auto image = test::render (page->content, Theme::background);
            sweepDrawnTexts (page->content, image, palette + " page " + juce::String (i), faults, kindsSeen);
            if (accent.getAlpha() == 0)
                test::savePngForInspection (image, "drawn-texts-" + palette + "-page" + juce::String (i));
        }

        // The header's line under the program's name, on the header's own fill.
        const auto window = test::render (*main, Theme::background);
        const juce::Rectangle<int> subtitle (58, 30, 200, 16);
        if (const auto ratio = test::bestContrast (window, subtitle, Theme::chrome); ratio < kTextRatio)
            faults.push_back ((palette + " header subtitle: " + juce::String (ratio, 2) + ":1").toStdString());
        main.reset();

        // The calibration result's tone balance, with a result to show.
        ToneBalanceView toneBalance;
        toneBalance.setData ({ 100.0f, 1000.0f, 8000.0f }, { -6.0f, 0.0f, 3.0f }, { -2.0f, 0.0f, 1.0f },
                             { -3.0f, 0.0f, 2.0f }, 9000.0f);
        toneBalance.setSize (560, 240);
        juce::Component holder;
        holder.setSize (560, 240);
        holder.addAndMakeVisible (toneBalance);
        sweepDrawnTexts (holder, test::render (holder, Theme::card), palette, faults, kindsSeen);
    }

    // Every kind of widget this is about was looked at.
    for (const auto* kind : { "EQ editor", "spectrum", "tone balance", "compressor curve", "level meter scale",
                              "activation meter scale", "bypassed signal block" })
        EXPECT_TRUE (kindsSeen.contains (kind)) << kind;
    for (const auto& fault : faults)
        ADD_FAILURE() << fault;
}

} // namespace vlp::ui
