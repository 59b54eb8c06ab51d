/*
 * Checks the layout, text and painting of the small widgets: sections, knobs, captioned controls
 * and frequency texts. Layout tests compare exact bounds, worked out from fixed paddings and row
 * heights. Drawing tests render into an image and count colours. The expected texts depend on the
 * active language, which is shared by the whole program, so a test that switches it must go back
 * to German for those that follow. The frequency tests run without the fixture and rely on German
 * being active when they start.
 */
#include "UiTestSupport.h"
#include "VisibleText.h"

#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/widgets/FrequencyText.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LabeledControl.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/Section.h"

#include <cmath>

namespace vlp::ui
{
using namespace vlp::ui::test;

namespace
{
    class WidgetsTest : public InterfaceTest
    {
    };

    struct Box : juce::Component
    {
    };
} // namespace

TEST_F (WidgetsTest, SectionFlowsItemsInRowsThatWrapAtItsWidth)
{
    Section section ("Kompressor", "Gleicht aus.", true);
    Box a, b, c, d;
    section.addItem (&a, 100);
    section.addItem (&b, 100);
    section.addItem (&c, 100);
    section.addItem (&d, 400);
    section.setBounds (0, 0, 300, 400);

    // Header: title row 40 + subtitle row 38; content width 300 - 32 = 268.
    EXPECT_EQ (section.getContentBounds(), juce::Rectangle<int> (16, 78, 268, 400 - 78 - 12));
    // Items start at x 16 with gaps of 8, so b is at 16 + 100 + 8 = 124. The third would end at
    // 332, past the content edge at 284, and wraps. Rows follow each other every 100 pixels: 94
    // for the item and 6 between.
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (16, 78, 100, 94));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (124, 78, 100, 94));
    EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (16, 178, 100, 94));
    EXPECT_EQ (d.getBounds(), juce::Rectangle<int> (16, 278, 400, 94)); // wider than the row: a row of its own
    EXPECT_EQ (section.activeToggle.getBounds(), juce::Rectangle<int> (190, 10, 96, 24));
    EXPECT_TRUE (section.activeToggle.isVisible());
    EXPECT_EQ (section.activeToggle.getButtonText(), "Aktiv");

    // The 90 is the header of 78 plus 12 below the content, followed by three rows of 100.
    EXPECT_EQ (section.getPreferredHeight (300), 90 + 300);
}

TEST_F (WidgetsTest, NarrowSectionPutsEveryItemOnItsOwnRow)
{
    Section section ("Gate", {}, false);
    Box a, b;
    section.addItem (&a, 50);
    section.addItem (&b, 50);
    section.setBounds (0, 0, 20, 300);

    // 20 - 32 would be negative, so the content width is held at 0. Each item is then too wide,
    // yet still gets placed as the first of its row. Without a subtitle the rows start at 40.
    EXPECT_EQ (section.getContentBounds().getWidth(), 0);
    EXPECT_EQ (a.getBounds().getTopLeft(), juce::Point<int> (16, 40));
    EXPECT_EQ (b.getBounds().getTopLeft(), juce::Point<int> (16, 140));
    EXPECT_FALSE (section.activeToggle.isVisible());
}

TEST_F (WidgetsTest, SectionHeightWithSideComponentAndWithoutItems)
{
    Section empty ("Leer", {}, false);
    // Only the title row of 40 and the bottom padding of 12 remain.
    EXPECT_EQ (empty.getPreferredHeight (800), 52);

    Section withSide ("Kompressor", {}, true);
    Box side, item;
    withSide.sideComponent = &side;
    withSide.sideWidth = 230;
    withSide.addItem (&item, 96);
    EXPECT_EQ (withSide.getPreferredHeight (800), 52 + 120); // one row, raised to 120 for the side component

    withSide.setBounds (0, 0, 800, 200);
    // The side component sits at the right end of the content, which is 800 - 32 = 768 wide, and
    // takes the full content height of 200 - 40 - 12 = 148.
    EXPECT_EQ (side.getBounds(), juce::Rectangle<int> (16 + 768 - 230, 40, 230, 148));
}

TEST_F (WidgetsTest, SectionDrawsItsCardAndNothingWhenEmpty)
{
    Section section ("Kompressor", juce::String::fromUTF8 ("Gleicht Lautst\xc3\xa4rkeschwankungen aus."), true);
    section.setBounds (0, 0, 400, 200);
    const auto image = render (section, Theme::background);
    savePngForInspection (image, "section");

    EXPECT_TRUE (colourIs (image.getPixelAt (200, 150), Theme::card));
    EXPECT_TRUE (colourIs (image.getPixelAt (0, 0), Theme::background)); // rounded corner
    EXPECT_GT (countPixelsNot (image, { 16, 10, 120, 22 }, Theme::card), 30); // the title

    // Both sizes are smaller than the paddings, so the inner areas have no room; painting must
    // still get through.
    for (const auto size : { juce::Rectangle<int> (0, 0, 0, 0), juce::Rectangle<int> (0, 0, 3, 1) })
    {
        section.setBounds (size);
        render (section);
    }
}

TEST_F (WidgetsTest, KnobReturnsOnDoubleClickToZeroMidOrMinimum)
{
    struct Case
    {
        double min, max, mid, expected;
    };
    // The return value is the mid point limited to the range: -3 in 5..50 becomes 5, and 9 in 1..4
    // becomes 4.
    for (const auto& c : { Case { -18.0, 18.0, 0.0, 0.0 }, Case { 20.0, 400.0, 100.0, 100.0 }, Case { 0.1, 18.0, 1.0, 1.0 },
                           Case { 0.0, 80.0, 0.0, 0.0 }, Case { 5.0, 50.0, -3.0, 5.0 }, Case { 1.0, 4.0, 9.0, 4.0 } })
    {
        Knob knob ("Threshold", c.min, c.max, 0.1, " dB", c.mid, 1);
        EXPECT_TRUE (knob.slider.isDoubleClickReturnEnabled());
        EXPECT_DOUBLE_EQ (knob.slider.getDoubleClickReturnValue(), c.expected) << c.min << ".." << c.max;
    }
}

TEST_F (WidgetsTest, KnobSkewPutsTheMidPointAtTheCentreOfItsTravel)
{
    Knob knob ("Frequenz", 20.0, 20000.0, 1.0, {}, 1000.0, 0, true);
    EXPECT_NEAR (knob.slider.valueToProportionOfLength (1000.0), 0.5, 1e-9);

    // A mid point of 30 is outside 1..20, so the knob stays linear and its centre is the plain
    // average, (1 + 20) / 2 = 10.5.
    Knob linear ("Ratio", 1.0, 20.0, 0.1, ":1", 30.0, 1);
    EXPECT_NEAR (linear.slider.valueToProportionOfLength (10.5), 0.5, 1e-9);

    knob.setBounds (0, 0, 96, 94);
    EXPECT_EQ (knob.label.getBounds(), juce::Rectangle<int> (0, 0, 96, 18));
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 18, 96, 76));
}

TEST_F (WidgetsTest, KnobInFrequencyModeShowsHzOrKhzAndReadsTypedText)
{
    Knob knob ("Frequenz", 20.0, 20000.0, 0.0, {}, 1000.0, 0, true);

    // The unit is chosen before rounding: 999.6 is below 1000, so it stays in Hz although it
    // prints as 1000.
    EXPECT_EQ (knob.slider.getTextFromValue (999.6), "1000 Hz");
    EXPECT_EQ (knob.slider.getTextFromValue (1000.0), "1,00 kHz");
    EXPECT_DOUBLE_EQ (knob.slider.getValueFromText ("2,5k"), 2500.0);

    knob.slider.setValue (1500.0, juce::dontSendNotification);
    EXPECT_EQ (knob.slider.getTextFromValue (knob.slider.getValue()), "1,50 kHz");
}

// A knob with decimals writes the active language's decimal mark and reads either mark back.
TEST_F (WidgetsTest, KnobWritesAndReadsTheLanguagesDecimalMark)
{
    Knob knob ("Gain", -24.0, 24.0, 0.1, " dB", 0.0, 1, false);
    knob.setBounds (0, 0, 96, 94);
    const struct
    {
        const char* language;
        const char* text;
    } cases[] = { { "de", "-3,5 dB" }, { "en", "-3.5 dB" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.language);
        setLanguage (c.language);
        knob.slider.setValue (-3.5, juce::dontSendNotification);
        // In the second round the value is already -3.5, so setting it changes nothing, and the
        // text box must be refreshed explicitly to pick up the new language.
        knob.slider.updateText();
        EXPECT_EQ (knob.slider.getTextFromValue (-3.5), c.text);
        const auto shown = collectVisibleTexts (knob);
        EXPECT_TRUE (shown.contains (c.text)) << shown.joinIntoString ("|");
        // Typed text is read with either mark in both rounds, with or without the unit or a plus
        // sign.
        EXPECT_DOUBLE_EQ (knob.slider.getValueFromText ("-7,5 dB"), -7.5);
        EXPECT_DOUBLE_EQ (knob.slider.getValueFromText ("+2.5"), 2.5);
    }
    setLanguage ("de");
}

TEST (FrequencyText, FormatsHertzAndKilohertz)
{
    struct Case
    {
        double hz;
        const char* german;
        const char* english;
    };
    // From 1000 Hz the text has two decimals, from 10000 Hz one. The choice uses the unrounded
    // value, so 9999 prints as 10,00 and 10000 as 10,0. Not-a-number reads as 0, and huge values
    // are held at a fixed limit.
    for (const auto& c : { Case { 20.0, "20 Hz", "20 Hz" }, Case { 999.4, "999 Hz", "999 Hz" },
                           Case { 999.5, "1000 Hz", "1000 Hz" }, Case { 1000.0, "1,00 kHz", "1.00 kHz" },
                           Case { 1500.0, "1,50 kHz", "1.50 kHz" }, Case { 9999.0, "10,00 kHz", "10.00 kHz" },
                           Case { 10000.0, "10,0 kHz", "10.0 kHz" }, Case { 12000.0, "12,0 kHz", "12.0 kHz" },
                           Case { 0.0, "0 Hz", "0 Hz" }, Case { std::nan (""), "0 Hz", "0 Hz" },
                           Case { -1.0e300, "-1000000000000000 Hz", "-1000000000000000 Hz" } })
    {
        EXPECT_EQ (formatFrequency (c.hz), c.german) << c.hz;
        setLanguage ("en");
        EXPECT_EQ (formatFrequency (c.hz), c.english) << c.hz;
        setLanguage ("de");
    }
}

TEST (FrequencyText, ReadsTypedFrequencies)
{
    struct Case
    {
        const char* text;
        double hz;
    };
    // A single mark before exactly three digits groups thousands in Hz or without a unit, so
    // "1,500 Hz" is 1500. With kHz it is a decimal mark, so "0,125 kHz" is 125. Where both marks
    // occur, the last is the decimal one, and a repeated mark only groups. The first number
    // counts, with the unit right after it; without digits the result is 0.
    const Case cases[] = {
        { "1,5 kHz", 1500.0 },       { "800", 800.0 },          { "2K", 2000.0 },
        { "2,5k", 2500.0 },          { "1.5 kHz", 1500.0 },     { "12.0 kHz", 12000.0 },
        { "1,500 Hz", 1500.0 },      { "1.500 Hz", 1500.0 },    { "12,000", 12000.0 },
        { "1,500 kHz", 1500.0 },     { "0,125 kHz", 125.0 },    { "999,5 Hz", 999.5 },
        { "1.234,5 Hz", 1234.5 },    { "1,234.5 Hz", 1234.5 },  { "1.000.000", 1000000.0 },
        { "Peak 800 Hz", 800.0 },    { "800 Hz (klar)", 800.0 }, { "20 Hz bis 4 kHz", 20.0 },
        { "", 0.0 },                 { "kHz", 0.0 },            { "Hz.", 0.0 },
        { " 4 k", 4000.0 },          { "3.", 3.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (parseFrequencyText (c.text), c.hz) << '"' << c.text << '"';
}

TEST_F (WidgetsTest, LabeledControlPutsItsCaptionAboveTheControl)
{
    juce::ComboBox combo;
    LabeledControl control ("Klangcharakter", combo);
    control.setBounds (0, 0, 180, 94);

    EXPECT_EQ (control.label.getBounds(), juce::Rectangle<int> (0, 0, 180, 18));
    EXPECT_EQ (combo.getBounds(), juce::Rectangle<int> (0, 26, 180, 30));
    EXPECT_EQ (control.label.findColour (juce::Label::textColourId), Theme::textSecondary);

    // The control would start at 26, below the bottom edge at 20. Its top is held at the edge and
    // its height becomes 0, not negative.
    control.setBounds (0, 0, 180, 20);
    EXPECT_EQ (combo.getBounds(), juce::Rectangle<int> (0, 20, 180, 0));

    const auto info = makeInfoLabel ("Hinweis");
    EXPECT_EQ (info->getJustificationType(), juce::Justification::topLeft);
    // A minimum scale of 1 keeps long texts from being squeezed horizontally.
    EXPECT_EQ (info->getMinimumHorizontalScale(), 1.0f);
}

TEST_F (WidgetsTest, SectionWithKnobsAndMetersRendersInBothPalettesAndLanguages)
{
    for (const bool dark : { false, true })
    {
        setTheme (dark, Theme::transparent);
        // The palette is switched first, then the look-and-feel is told to apply it. The cast
        // relies on the fixture having installed this type.
        static_cast<VelloraLookAndFeel*> (lookAndFeel)->applyColourScheme();
        setLanguage (dark ? "en" : "de");

        Section section ("Kompressor",
                         juce::String::fromUTF8 ("Gleicht Lautst\xc3\xa4rkeschwankungen aus und macht die Stimme "
                                                 "dichter und pr\xc3\xa4senter."),
                         true);
        std::vector<std::unique_ptr<Knob>> knobs;
        const char* captions[] = { "Threshold", "Ratio", "Attack", "Release", "Knee", "Makeup", "Hold", "Tiefe" };
        for (auto* caption : captions)
        {
            knobs.push_back (std::make_unique<Knob> (caption, -24.0, 24.0, 0.1, " dB", 0.0, 1));
            // The count already includes the new knob, so the values run from -15 to 20 in steps
            // of 5. The fourth knob lands on 0, which is why the arc check below has a condition.
            knobs.back()->slider.setValue (knobs.size() * 5.0 - 20.0, juce::dontSendNotification);
            section.addItem (knobs.back().get(), 96);
        }
        LevelMeter input ("Eingang", LevelMeter::levelMode), reduction ("Komp.", LevelMeter::gainReductionMode);
        input.setLevels (-12.0f, -3.0f);
        reduction.setGainReduction (-6.0f);
        section.addItem (&input, 44);
        section.addItem (&reduction, 44);

        section.setBounds (0, 0, 1320, section.getPreferredHeight (1320));
        const auto image = render (section, Theme::background);
        savePngForInspection (image, dark ? "section-dark-en" : "section-light-de");

        // Eight knobs of 96, two meters of 44 and nine gaps of 8 take 928 pixels, which fits the
        // content width of 1288, so there is one row.
        EXPECT_EQ (section.getHeight(), 90 + 100);
        // Every knob draws its track, and every knob away from 0 its value arc.
        for (auto& knob : knobs)
        {
            const auto area = knob->getBounds();
            EXPECT_GT (countPixels (image, area, Theme::border, 8), 50);
            if (knob->slider.getValue() != 0.0)
            {
                EXPECT_GT (countPixels (image, area, Theme::accent, 8), 10);
            }
        }
    }
}

} // namespace vlp::ui
