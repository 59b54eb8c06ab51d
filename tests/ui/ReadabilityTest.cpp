/*
 * Renders controls off screen in the light and the dark palette, several of them with every accent
 * too, and measures on the pixels whether text and graphics stand out from what lies under them. A
 * test switches the palette with usePalette, builds the control, renders it over a known backdrop
 * and then checks contrast, colours or inked pixels in chosen rectangles. The palette must be set
 * first, because Theme's colours are shared state that is read while controls are set up and
 * painted. Many of the rectangles are fixed pixel positions, so a change to a control's layout has
 * to be followed here.
 */
#include "UiTestSupport.h"

#include "ui/Theme.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/SettingsPage.h"
#include "ui/widgets/ActivationMeter.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LevelMeter.h"

namespace vlp::ui
{
using namespace vlp::ui::test;

namespace
{
    // Contrast ratios run from 1:1 for equal colours to 21:1 for black on white. Text has to reach
    // 4.5:1; icons and swatches, which are larger shapes, need 3:1.
    constexpr float kTextRatio = 4.5f, kGraphicsRatio = 3.0f;

    /** Both palettes, with the look-and-feel's colour table following. */
    class ReadabilityTest : public InterfaceTest
    {
    protected:
        // The theme changes first and the colour table is filled again after it; otherwise
        // controls that paint through JUCE's colour ids would keep the previous palette. Call it
        // before building a control or reading a Theme colour.
        void usePalette (bool dark, juce::Colour accent = Theme::transparent)
        {
            setTheme (dark, accent);
            laf().applyColourScheme();
        }

        // Requires the fixture's look-and-feel to be a VelloraLookAndFeel; the cast's result is
        // dereferenced without a check.
        VelloraLookAndFeel& laf() { return *dynamic_cast<VelloraLookAndFeel*> (lookAndFeel); }
    };
} // namespace

TEST_F (ReadabilityTest, AKnobsValueEditorIsATextFieldOfThePaletteInBothPalettes)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        usePalette (dark);

        Knob knob ("Gain", -24.0, 24.0, 0.1, " dB", 0.0, 1);
        knob.setSize (110, 130);
        knob.slider.showTextBox();

        // The slider shows its value in a child label, and the label has an editor only while it
        // is being edited, which showTextBox() started. The assertion ends the test before a null
        // editor is used below.
        juce::TextEditor* editor = nullptr;
        for (auto* c : knob.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
                editor = label->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);

        const auto image = render (knob, Theme::card);
        savePngForInspection (image, dark ? "knob-editor-dark" : "knob-editor-light");
        // Taken in the knob's coordinates, which are also the image's. Trimmed by 3 px, it keeps
        // off the editor's edge, and the pixel sampled for the fill lies 4 px inside the editor's
        // corner.
        const auto area = knob.getLocalArea (editor, editor->getLocalBounds()).reduced (3);

        // The field's own fill, not the framework's black, and the value readable on it.
        EXPECT_TRUE (colourIs (image.getPixelAt (area.getX() + 1, area.getY() + 1), Theme::controlFill));
        EXPECT_GE (bestContrast (image, area, Theme::controlFill), kTextRatio);
    }
}

// The caption's colour is left to the look-and-feel and only the fill is set here, so the test
// covers how a readable text colour is found for any of these fills.
TEST_F (ReadabilityTest, CaptionsOnFilledButtonsReadInBothPalettesWithEveryAccent)
{
    const struct
    {
        const char* what;
        // A function instead of a colour, because the table is built before usePalette runs. A
        // stored colour would belong to whichever palette was active at that moment.
        std::function<juce::Colour()> fill;
    } cases[] = {
        { "the translucent second accent (sharing a preset)", [] { return Theme::accentSecondary.withAlpha ((juce::uint8) 0xB2); } },
        { "the accent (loading, applying)", [] { return Theme::accent; } },
        { "the plain control fill", [] { return Theme::controlFill; } },
    };

    for (const auto& [dark, accent] : everyPaletteAndAccent())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (dark ? "dark: " : "light: ") + accent.toDisplayString (true) + " " + c.what);
            usePalette (dark, accent);

            juce::TextButton button ("Mit Freunden teilen (Code kopieren)");
            button.setColour (juce::TextButton::buttonColourId, c.fill());
            button.setSize (360, 32);
            const auto image = render (button, Theme::card);
            savePngForInspection (image, juce::String ("caption-") + (dark ? "dark-" : "light-")
                                             + accent.toDisplayString (true) + "-" + c.what);

            // The fill is read from the picture, since a translucent one mixes with the card:
            // alpha 0xB2 is 178 of 255, about 70 percent. Column 4 at half height lies left of the
            // caption. The searched area leaves out 8 px at the sides and 2 px above and below, so
            // that the card showing at the button's corners can't pass for text.
            const auto fill = image.getPixelAt (4, 16);
            EXPECT_GE (bestContrast (image, { 8, 2, 344, 28 }, fill), kTextRatio);
        }
}

TEST_F (ReadabilityTest, ALabelInAnyStatusColourReadsOnCardsAndThePageInBothPalettesWithEveryAccent)
{
    // Whatever state a page is in, its coloured lines are labels in one of these colours on a card or on the page.
    const struct
    {
        const char* what;
        std::function<juce::Colour()> colour;
    } colours[] = {
        { "success", [] { return Theme::good; } },
        { "warning", [] { return Theme::warning; } },
        { "the devices page's translucent hint", [] { return Theme::warning.withAlpha ((juce::uint8) 230); } },
        { "error", [] { return Theme::danger; } },
        { "the accent", [] { return Theme::accent; } },
        { "the second accent (an update on offer)", [] { return Theme::accentSecondary; } },
        { "muted", [] { return Theme::textMuted; } },
        { "secondary", [] { return Theme::textSecondary; } },
    };

    for (const auto& [dark, accent] : everyPaletteAndAccent())
        for (const auto& c : colours)
            for (const bool onCard : { true, false })
            {
                SCOPED_TRACE (juce::String (dark ? "dark: " : "light: ") + accent.toDisplayString (true) + " " + c.what
                              + (onCard ? " on a card" : " on the page"));
                usePalette (dark, accent);

                juce::Label label ({}, juce::String::fromUTF8 ("Hinweis: Mikrofonvorverstärkung"));
                label.setFont (uiFont (13.0f));
                label.setColour (juce::Label::textColourId, c.colour());
                label.setSize (240, 20);
                // Read after usePalette, so it belongs to the palette under test. The label has no
                // background of its own, so whatever differs from the backdrop is text and the
                // whole picture can be searched.
                const auto backdrop = onCard ? Theme::card : Theme::background;
                const auto image = render (label, backdrop);
                EXPECT_GE (bestContrast (image, image.getBounds(), backdrop), kTextRatio);
            }
}

TEST_F (ReadabilityTest, AComboBoxsPromptReadsOnTheBoxInBothPalettes)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        usePalette (dark);

        // The box has an item but no selection, so it paints its prompt. The searched area ends at
        // column 206 of 300, which keeps the arrow at the right end out of the measurement.
        juce::ComboBox box;
        box.addItem ("Headset", 1);
        box.setTextWhenNothingSelected (juce::String::fromUTF8 ("Kopfhörer wählen ..."));
        box.setSize (300, 30);
        const auto image = render (box, Theme::card);
        savePngForInspection (image, dark ? "combo-prompt-dark" : "combo-prompt-light");
        EXPECT_GE (bestContrast (image, { 6, 6, 200, 18 }, Theme::controlFill), kTextRatio);
    }
}

TEST_F (ReadabilityTest, ProgressTextReadsOnTheFillAndOnTheTrackWithEveryAccent)
{
    const struct
    {
        const char* what;
        // The text is looked for in columns 170 to 230 of a 400 px bar. Progress 0.8 ends the fill
        // at 320, beyond the text; 0.2 ends it at 80, before the text; 0.5 ends it at 200 and
        // leaves 30 px of text on either side.
        double progress;
    } cases[] = { { "text on the fill", 0.8 }, { "text on the track", 0.2 }, { "text across the fill's end", 0.5 } };

    for (const auto& [dark, accent] : everyPaletteAndAccent())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (dark ? "dark: " : "light: ") + accent.toDisplayString (true) + " " + c.what);
            usePalette (dark, accent);

            // juce::ProgressBar keeps a reference to this variable, so it has to be a modifiable
            // copy that outlives the bar.
            double progress = c.progress;
            juce::ProgressBar bar (progress);
            bar.setSize (400, 22);
            juce::Image image (juce::Image::ARGB, 400, 22, true);
            {
                juce::Graphics g (image);
                g.fillAll (Theme::card);
                // Painted directly with a fixed caption, so that the text stays the same in all
                // three cases and only the fill's end moves beneath it.
                laf().drawProgressBar (g, bar, 400, 22, c.progress, "50%");
            }
            savePngForInspection (image, juce::String ("progress-") + (dark ? "dark-" : "light-")
                                             + accent.toDisplayString (true) + "-" + c.what);

            // Each half of the text against what lies under it there.
            const int fillEnd = juce::roundToInt (400 * c.progress);
            const juce::Rectangle<int> text (170, 3, 60, 16);
            // An intersection is empty when the text lies wholly on the other side, and the width
            // check then skips that half. Where both exist, 2 px are trimmed at the seam so that
            // the neighbouring colour doesn't count as contrast. The reference pixels avoid the
            // text: the fill's is in row 2, above it, and the track's is at column 240 or 300, to
            // the right of it.
            const auto onFill = text.getIntersection ({ 0, 0, fillEnd, 22 });
            const auto onTrack = text.getIntersection ({ fillEnd, 0, 400 - fillEnd, 22 });
            if (onFill.getWidth() > 4)
                EXPECT_GE (bestContrast (image, onFill.withTrimmedRight (2), image.getPixelAt (fillEnd / 2, 2)), kTextRatio);
            if (onTrack.getWidth() > 4)
                EXPECT_GE (bestContrast (image, onTrack.withTrimmedLeft (2), image.getPixelAt ((fillEnd + 400) / 2, 11)),
                           kTextRatio);
        }
}

TEST_F (ReadabilityTest, MessageBoxIconsAreWholeAndStandOutInBothPalettes)
{
    const juce::MessageBoxIconType types[] = { juce::MessageBoxIconType::InfoIcon, juce::MessageBoxIconType::WarningIcon,
                                               juce::MessageBoxIconType::QuestionIcon };
    for (const bool dark : { false, true })
        for (const auto type : types)
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + juce::String ((int) type));
            usePalette (dark);

            // createAlertWindow() hands over a window that the caller owns, hence the unique_ptr.
            std::unique_ptr<juce::AlertWindow> box (laf().createAlertWindow (
                "Profil gespeichert", "Das Profil wurde als Preset gespeichert.", "OK", {}, {}, type, 1, nullptr));
            const auto image = render (*box, Theme::background);
            savePngForInspection (image, juce::String ("alert-") + (dark ? "dark-" : "light-") + juce::String ((int) type));

            const juce::Rectangle<int> icon (VelloraLookAndFeel::kAlertIconX, VelloraLookAndFeel::kAlertIconY,
                                             VelloraLookAndFeel::kAlertIconSize, VelloraLookAndFeel::kAlertIconSize);
            // An icon reaching over the box's edge would be cut off; the 2 px margin also keeps it
            // clear of the frame.
            EXPECT_TRUE (box->getLocalBounds().reduced (2).contains (icon));
            EXPECT_GE (bestContrast (image, icon, Theme::card), kGraphicsRatio);

            // The box is an opaque window: drawn where nothing was drawn before, its corners show its frame.
            EXPECT_TRUE (box->isOpaque());
            // A window that claims to be opaque must paint all of its pixels. On black, a corner
            // left out stays black and can't be mistaken for the frame's colour.
            const auto onBlack = render (*box, juce::Colours::black);
            for (const auto corner : { juce::Point<int> (0, 0), juce::Point<int> (image.getWidth() - 1, 0),
                                       juce::Point<int> (0, image.getHeight() - 1),
                                       juce::Point<int> (image.getWidth() - 1, image.getHeight() - 1) })
                EXPECT_TRUE (colourIs (onBlack.getPixelAt (corner.x, corner.y), Theme::border, 24)) << corner.toString();

            // Nothing of the icon in the box's corner or beyond the space left of the text.
            EXPECT_EQ (countPixelsNot (image, { 3, 3, 10, 10 }, Theme::card, 3), 0);
            EXPECT_EQ (countPixelsNot (image, { icon.getX(), icon.getBottom() + 2, VelloraLookAndFeel::kAlertIconSpace - icon.getX(), 6 },
                                       Theme::card, 3),
                       0);
        }
}

TEST_F (ReadabilityTest, EveryAccentSwatchStandsOutFromTheCardInBothPalettes)
{
    for (const bool dark : { false, true })
        for (const auto colour : accentSwatches())
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + colour.toDisplayString (false));
            usePalette (dark);

            // A swatch may be nearly the card's own colour, white on a light card for instance, so
            // it can't rely on its fill alone to be seen.
            SettingsPage::Swatch swatch (colour, false);
            swatch.setSize (SettingsPage::kSwatchSize, SettingsPage::kSwatchSize);
            const auto image = render (swatch, Theme::card);
            EXPECT_GE (bestContrast (image, image.getBounds(), Theme::card), kGraphicsRatio);
            savePngForInspection (image, juce::String (dark ? "swatch-dark-" : "swatch-light-") + colour.toDisplayString (false));

            // The circle's whole round shows: from its centre out to the left, right, top and bottom, each way
            // crosses a pixel that stands 3:1 from the card.
            const auto centre = image.getBounds().getCentre();
            for (const auto direction : { juce::Point<int> (-1, 0), juce::Point<int> (1, 0), juce::Point<int> (0, -1),
                                          juce::Point<int> (0, 1) })
            {
                // 1 is the lowest possible ratio, that of two equal colours. The walk includes the
                // centre, so a fill that stands out passes in all four directions at once; a fill
                // close to the card passes only where the walk crosses a visible edge. Taking each
                // direction by itself catches an outline that is cut off on one side, which the
                // search over the whole picture would miss.
                float best = 1.0f;
                for (auto p = centre; image.getBounds().contains (p); p += direction)
                    best = juce::jmax (best, contrastRatio (image.getPixelAt (p.x, p.y), Theme::card));
                EXPECT_GE (best, kGraphicsRatio) << direction.toString();
            }
        }
}

TEST_F (ReadabilityTest, TheActivationMetersScaleStaysWhole)
{
    ActivationMeter meter;
    meter.setBounds (0, 0, 604, 74);
    meter.setState (0.0f, -45.0f, true, true);
    const auto image = render (meter, Theme::card);
    savePngForInspection (image, "activation-full");

    // "-80" starts at the meter's left edge instead of hanging out of it.
    const juce::Rectangle<int> scaleStart (0, 40, 40, 12); // the scale's row below the 30 px track
    // Text hanging out on the left would lose its first columns. The inked columns must therefore
    // come close to the measured width of "-80", with 2 px allowed for the blank space around the
    // glyphs.
    EXPECT_GE (inkedColumns (image, scaleStart, Theme::card),
               juce::roundToInt (uiFont (11.0f).getStringWidthFloat ("-80")) - 2);
}

TEST_F (ReadabilityTest, AGainMetersValueFitsTheMeterAndReadsOverItsBarInBothPalettes)
{
    const struct
    {
        const char* what;
        float reductionDb;
        int width;
    } cases[] = { { "a closed gate beside the dynamics knobs", -120.0f, 40 },
                    { "a compressor at work", -6.5f, 44 },
                    { "a closed gate on the dashboard", -120.0f, 48 } };

    for (const bool dark : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (dark ? "dark: " : "light: ") + c.what);
            usePalette (dark);
            LevelMeter meter ({}, LevelMeter::gainReductionMode);
            meter.setBounds (0, 0, c.width, 200);
            meter.setGainReduction (c.reductionDb);
            const auto image = render (meter, Theme::card);
            savePngForInspection (image, juce::String ("gain-value-") + (dark ? "dark-" : "light-") + c.what);

            // The row spans 83 to 97, so its centre is at 90, half of 180.
            const juce::Rectangle<int> valueRow (0, 83, c.width, 14); // about the middle of the 180 px bar
            // In the inner 8 rows, 86 to 94, the bar's colour must not appear across the whole
            // width: the value sits on the background colour, against which its contrast is
            // measured next.
            EXPECT_EQ (countPixels (image, valueRow.withSizeKeepingCentre (c.width, 8), Theme::gainReduction, 10), 0);
            EXPECT_GE (bestContrast (image, valueRow, Theme::background), kTextRatio);
            // The first and the last column must still be plain card. A value too wide for the
            // meter would leave ink there, which matters most at the narrowest width of 40 px.
            EXPECT_EQ (countPixelsNot (image, { 0, valueRow.getY(), 1, valueRow.getHeight() }, Theme::card), 0);
            EXPECT_EQ (countPixelsNot (image, { c.width - 1, valueRow.getY(), 1, valueRow.getHeight() }, Theme::card), 0);
        }
}

TEST_F (ReadabilityTest, AShortLevelMetersScaleMarksDoNotOverlap)
{
    for (const int height : { 80, 120, 300 })
    {
        SCOPED_TRACE (height);
        LevelMeter meter ("Pegel", LevelMeter::levelMode);
        meter.setBounds (0, 0, 64, height);
        const auto image = render (meter, Theme::card);
        savePngForInspection (image, "level-scale-" + juce::String (height));

        // The marks' column, read as bands of inked rows: one mark is at most about a glyph high.
        const int x = 41 + 2;
        int band = 0, tallest = 0;
        for (int y = 0; y < height - 16; ++y)
        {
            // Counts inked rows in succession and starts again at a blank one. Two marks of 8 rows
            // that touch would make a band of 16 and break the limit of 11.
            band = countPixelsNot (image, { x, y, 64 - x, 1 }, Theme::card, 24) > 0 ? band + 1 : 0;
            tallest = juce::jmax (tallest, band);
        }
        // Without this, a meter that drew no marks at all would pass the limit below.
        EXPECT_GT (tallest, 0);
        EXPECT_LE (tallest, 11);
    }
}

} // namespace vlp::ui
