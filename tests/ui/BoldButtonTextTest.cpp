#include "UiTestSupport.h"
#include "app/AppFixture.h"
#include "ui/MainComponent.h"
#include "ui/Page.h"
#include "ui/Theme.h"
#include "ui/Translation.h"

namespace vlp::ui
{
namespace
{
    /** How far a pixel is from the background, in the largest channel difference. */
    int distance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                           std::abs (a.getBlue() - b.getBlue()));
    }

    /** What went wrong with one "i" of a drawn text, or nothing: the column through its stem, from the top of the
        line to the baseline, must show the dot, then a row of the background, then the stem. */
    juce::String checkI (const juce::Image& image, const juce::PositionedGlyph& glyph)
    {
        const auto column = (int) std::floor ((glyph.getLeft() + glyph.getRight()) * 0.5f);
        const auto top = juce::jmax (0, (int) std::floor (glyph.getTop()));
        const auto baseline = juce::jmin (image.getHeight(), juce::roundToInt (glyph.getBaselineY()));
        if (column < 0 || column >= image.getWidth() || baseline - top < 6)
            return "outside the picture";

        // The background is what lies above the line's tallest letters; the ink the stem's darkest pixel.
        const auto background = image.getPixelAt (column, juce::jmax (0, top - 1));
        int strongest = 0;
        for (int y = top; y < baseline; ++y)
            strongest = juce::jmax (strongest, distance (image.getPixelAt (column, y), background));
        if (strongest < 60)
            return "no ink in its column";

        juce::String profile;
        std::vector<float> ink;
        for (int y = top; y < baseline; ++y)
        {
            ink.push_back ((float) distance (image.getPixelAt (column, y), background) / (float) strongest);
            profile << juce::String (juce::roundToInt (ink.back() * 9.0f));
        }

        // From the baseline up: the stem, then a gap, then the dot.
        auto y = (int) ink.size() - 1;
        while (y >= 0 && ink[(size_t) y] < 0.5f)
            --y;
        while (y >= 0 && ink[(size_t) y] >= 0.5f)
            --y; // the stem
        float gap = 1.0f;
        while (y >= 0 && ink[(size_t) y] < 0.5f)
            gap = juce::jmin (gap, ink[(size_t) y--]);
        const bool dot = y >= 0;
        if (! dot)
            return "no dot above the stem (" + profile + ")";
        if (gap > 0.2f)
            return "dot and stem merge: the clearest row between them is " + juce::String (juce::roundToInt (gap * 100.0f))
                   + " % ink (" + profile + ")";
        return {};
    }

    class BoldButtonTextTest : public vlp::test::AppFixture
    {
    protected:
        void TearDown() override
        {
            main.reset();
            setLanguage ("de");
            initTheme();
            lookAndFeel.applyColourScheme();
            AppFixture::TearDown();
        }

        /** Every text button the main component shows, on every page and in its header. */
        std::vector<juce::TextButton*> everyTextButton()
        {
            std::vector<juce::TextButton*> buttons { &main->getMuteButton(), &main->getUpdateButton() };
            std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
            {
                for (auto* child : parent.getChildren())
                {
                    if (auto* button = dynamic_cast<juce::TextButton*> (child);
                        button != nullptr && button->getButtonText().trim().isNotEmpty())
                        buttons.push_back (button);
                    walk (*child);
                }
            };
            for (int i = 0; i < main->getNumPages(); ++i)
                walk (main->getPage (i)->content);
            return buttons;
        }

        std::unique_ptr<MainComponent> main;
    };
} // namespace

TEST_F (BoldButtonTextTest, TheDotOfEveryIOnEveryButtonStandsApartFromItsStemInBothLanguagesAndPalettes)
{
    // Bold captions at their usual 14 px, scale 1, as each button draws them at its own size: in the column through
    // each "i" the dot and the stem are parted by a row of the button's fill ("Auto-Kalibrierung starten" must not
    // read "Auto-Kallbrlerung", nor "Sign in" "SIgn In").
    state->setUiMode (2); // every page
    juce::StringArray faults, seen;
    int checked = 0;

    for (const auto dark : { false, true })
        for (const auto* language : { "de", "en" })
        {
            setTheme (dark, Theme::transparent);
            lookAndFeel.applyColourScheme();
            setLanguage (language);
            main = std::make_unique<MainComponent> (*state, *accountManager, *cloudSync, *updateManager);
            main->stopTimer();
            main->setSize (1320, 860);

            juce::Image sheet (juce::Image::ARGB, 360, 34 * 120, true);
            int row = 0;
            for (auto* button : everyTextButton())
            {
                if (button->getWidth() < 20 || button->getHeight() < 12)
                    button->setSize (juce::jmax (button->getWidth(), 200), juce::jmax (button->getHeight(), 32));

                const auto text = tr (button->getButtonText());
                const auto picture = test::render (*button, Theme::card);
                if (row < 120)
                {
                    juce::Graphics g (sheet);
                    g.drawImageAt (picture, 0, 34 * row++);
                }

                // The glyphs where the look-and-feel puts them.
                juce::GlyphArrangement glyphs;
                glyphs.addFittedText (lookAndFeel.getTextButtonFont (*button, button->getHeight()), text, 8.0f, 2.0f,
                                      (float) juce::jmax (0, button->getWidth() - 16),
                                      (float) juce::jmax (0, button->getHeight() - 4), juce::Justification::centred, 2);
                for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
                {
                    const auto& glyph = glyphs.getGlyph (i);
                    if (glyph.getCharacter() != 'i')
                        continue;
                    ++checked;
                    seen.addIfNotAlreadyThere (text);
                    if (const auto fault = checkI (picture, glyph); fault.isNotEmpty())
                        faults.addIfNotAlreadyThere (juce::String (dark ? "dark " : "light ") + language + " \"" + text
                                                     + "\" i at " + juce::String (glyph.getLeft(), 1) + ": " + fault);
                }
            }
            test::savePngForInspection (sheet, juce::String ("bold-buttons-") + (dark ? "dark-" : "light-") + language);
            main.reset();
        }

    EXPECT_GT (checked, 100);
    for (const auto* text : { "Auto-Kalibrierung starten", "Sign in" })
        EXPECT_TRUE (seen.contains (text)) << text;
    EXPECT_TRUE (faults.isEmpty()) << faults.size() << " of " << checked << ":\n" << faults.joinIntoString ("\n");
}

} // namespace vlp::ui
