#include "UiTestSupport.h"
#include "app/AppFixture.h"
#include "ui/MainComponent.h"
#include "ui/Page.h"
#include "ui/Theme.h"
#include "ui/pages/AccountPage.h"
#include "ui/pages/RecordingPage.h"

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

} // namespace vlp::ui
