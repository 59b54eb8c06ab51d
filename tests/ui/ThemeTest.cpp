/*
 * Pins the palette rules that the rest of the interface draws with: which accents each variant
 * has, how a second accent is derived from a custom one, how far a text colour is moved to reach
 * 4.5:1, and which font and widget colours result. Theme holds its current colours as shared
 * static state, so the tests call setTheme and then read the fields back. Widget colours need a
 * second step, because applyColourScheme carries the palette over into the look-and-feel after a
 * switch.
 */
#include "UiTestSupport.h"

#include "ui/Theme.h"
#include "ui/VelloraLookAndFeel.h"

namespace vlp::ui
{
namespace
{
    class ThemeTest : public ::testing::Test
    {
    protected:
        // Theme outlives a test, so without this reset a dark palette or custom accent would leak
        // into the next test, and the one that checks the starting state would depend on the order
        // of execution.
        void TearDown() override { initTheme(); }
    };

    // Written out as numbers instead of read from Theme, so a changed palette value fails here
    // rather than being compared with itself.
    const juce::Colour lightAccent { 0xff6d4aff }, lightSecond { 0xff2f7cf6 };
    const juce::Colour darkAccent { 0xff8b7cff }, darkSecond { 0xff4fa3ff };

    using test::hueDistance;
} // namespace

TEST_F (ThemeTest, StartsLightAndATransparentAccentKeepsTheVariantsOwnAccents)
{
    // Read before any setTheme call: these are the values that initTheme or static initialisation
    // leaves behind.
    EXPECT_FALSE (Theme::dark);
    EXPECT_EQ (Theme::background, juce::Colour (0xfff4f6fa));
    EXPECT_EQ (Theme::accent, lightAccent);

    // The second value has a red part but alpha 0. It must count as "no custom accent" too, so the
    // decision rests on alpha and not on equality with Theme::transparent.
    for (const auto custom : { Theme::transparent, juce::Colour (0x00ff0000) })
    {
        setTheme (true, custom);
        EXPECT_TRUE (Theme::dark);
        EXPECT_EQ (Theme::accent, darkAccent);
        EXPECT_EQ (Theme::accentSecondary, darkSecond);

        setTheme (false, custom);
        EXPECT_EQ (Theme::accent, lightAccent);
        EXPECT_EQ (Theme::accentSecondary, lightSecond);
    }
}

TEST_F (ThemeTest, CustomAccentDerivesTheSecondAccentByHueAndBrightness)
{
    const juce::Colour custom (0xff6d4aff); // brightness 1 (largest channel 255)

    setTheme (false, custom);
    EXPECT_EQ (Theme::accent, custom);
    // The hue moves on by 0.08 of the colour circle: about 0.70 for this violet becomes about
    // 0.78.
    EXPECT_NEAR (hueDistance (Theme::accentSecondary.getHue(), custom.getHue() + 0.08f), 0.0f, 0.01f);
    // The tolerance is one step of an 8-bit channel, since the derived colour is stored rounded.
    EXPECT_NEAR (Theme::accentSecondary.getBrightness(), 0.95f, 1.0f / 255.0f);
    EXPECT_NEAR (Theme::accentSecondary.getSaturation(), custom.getSaturation(), 0.02f);

    setTheme (true, custom);
    EXPECT_NEAR (Theme::accentSecondary.getBrightness(), 1.0f, 1.0f / 255.0f); // × 1.1, at most 1

    // Dark enough that the factor shows without reaching the limit: 128/255 is about 0.50, times
    // 1.1 about 0.55.
    const juce::Colour dim (0xff3a2a80); // brightness about 0.5
    setTheme (true, dim);
    EXPECT_NEAR (Theme::accentSecondary.getBrightness(), dim.getBrightness() * 1.1f, 1.5f / 255.0f);

    // Any alpha above 0 makes the accent a custom one, and the derived colour takes over the same
    // alpha.
    const juce::Colour translucent (0x806d4aff);
    setTheme (false, translucent);
    EXPECT_EQ (Theme::accent.getAlpha(), 0x80);
    EXPECT_EQ (Theme::accentSecondary.getAlpha(), 0x80);
}

TEST_F (ThemeTest, HueNearOneWrapsToRed)
{
    const juce::Colour pink (0xffe0336e);
    ASSERT_NEAR (pink.getHue(), 0.94f, 0.01f);

    setTheme (false, pink);
    // 0.94 + 0.08 is 1.02, which has to come out as 0.02, just past red.
    EXPECT_NEAR (Theme::accentSecondary.getHue(), 0.02f, 0.01f);
    EXPECT_GT (Theme::accentSecondary.getRed(), Theme::accentSecondary.getBlue());
}

TEST_F (ThemeTest, SwitchingBackRestoresEveryLightValue)
{
    // Copies, not references: the switches below overwrite the Theme fields themselves.
    const juce::Colour light[] = { Theme::background, Theme::chrome, Theme::card, Theme::controlFill, Theme::border,
                                   Theme::text, Theme::textSecondary, Theme::textMuted, Theme::accent,
                                   Theme::accentSecondary, Theme::good, Theme::warning, Theme::danger,
                                   Theme::gainReduction };

    // A custom accent as well as the dark variant, so both accent fields also have to find their
    // way back.
    setTheme (true, juce::Colour (0xff16a34a));
    EXPECT_EQ (Theme::card, juce::Colour (0xff22262d));
    setTheme (false, Theme::transparent);

    const juce::Colour again[] = { Theme::background, Theme::chrome, Theme::card, Theme::controlFill, Theme::border,
                                   Theme::text, Theme::textSecondary, Theme::textMuted, Theme::accent,
                                   Theme::accentSecondary, Theme::good, Theme::warning, Theme::danger,
                                   Theme::gainReduction };

    // Both arrays must list the fields in the same order; the index in the message points into
    // that list, for example role 8 is the accent.
    for (size_t i = 0; i < std::size (light); ++i)
        EXPECT_EQ (again[i], light[i]) << "role " << i;
    EXPECT_EQ (Theme::transparent.getARGB(), 0u);
}

TEST_F (ThemeTest, SwatchesAreEightIndependentListsInOrder)
{
    auto swatches = accentSwatches();
    ASSERT_EQ (swatches.size(), 8);
    EXPECT_EQ (swatches[0], lightAccent);
    EXPECT_EQ (swatches[1], lightSecond);
    EXPECT_EQ (swatches[7], juce::Colour (0xff111827));

    // Changes only the local list. If callers shared one list, the next call would return red
    // first.
    swatches.set (0, juce::Colours::red);
    EXPECT_EQ (accentSwatches()[0], lightAccent);
    EXPECT_EQ (accentSwatches(), accentSwatches());
}

TEST_F (ThemeTest, ReadableTextKeepsAReadableColourAndMovesAnotherJustFarEnoughKeepingItsHue)
{
    const struct
    {
        const char* what;
        bool dark;
        // The fill is a further surface the text must read on, besides card and background; a
        // transparent one is left out. In the last case the accent that passes on the light page
        // has to change because of the tinted row.
        juce::Colour colour, fill;
        bool unchanged;
    } cases[] = {
        { "the light accent reads as it is", false, lightAccent, Theme::transparent, true },
        { "the light warning is darkened", false, juce::Colour (0xffc77c00), Theme::transparent, false },
        { "the light success colour is darkened", false, juce::Colour (0xff0f9d63), Theme::transparent, false },
        { "the amber accent swatch is darkened", false, juce::Colour (0xffe8a317), Theme::transparent, false },
        { "the dark warning reads as it is", true, juce::Colour (0xffffb84d), Theme::transparent, true },
        { "the darkest swatch is lightened on the dark page", true, juce::Colour (0xff111827), Theme::transparent, false },
        { "a selected row's tint counts as well", false, lightAccent, juce::Colour (0xffc9bcff), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setTheme (c.dark, Theme::transparent);
        const auto text = readableText (c.colour, c.fill);
        // Works both ways: a colour that already reads must come back exactly, and one that does
        // not must differ.
        EXPECT_EQ (text == c.colour, c.unchanged) << text.toDisplayString (true);
        EXPECT_GE (contrastRatio (text, Theme::card), 4.5f);
        EXPECT_GE (contrastRatio (text, Theme::background), 4.5f);
        if (c.fill.isOpaque())
            EXPECT_GE (contrastRatio (text, c.fill), 4.5f);
        // Hue says little about nearly grey colours, so only clearly saturated ones are compared.
        if (! c.unchanged && c.colour.getSaturation() > 0.3f)
            EXPECT_LT (hueDistance (text.getHue(), c.colour.getHue()), 0.03f) << "still the colour it was";

        // No further than needed: one step less would not read.
        const auto shortOfIt = c.colour.interpolatedWith (text, 0.8f);
        // The trial colour lies four fifths of the way to the result: a channel moved from 200 to
        // 150 would be at 160. It must still fail on at least one surface, which catches a result
        // that overshoots by more than about a quarter.
        if (! c.unchanged)
            EXPECT_TRUE (contrastRatio (shortOfIt, Theme::card) < 4.5f || contrastRatio (shortOfIt, Theme::background) < 4.5f
                         || (c.fill.isOpaque() && contrastRatio (shortOfIt, c.fill) < 4.5f));
    }
}

TEST_F (ThemeTest, FontIsTheInstalledFaceAtTheLimitedHeight)
{
    const auto tiny = uiFont (0.0f);
    // A height of zero is raised to the lower limit instead of being passed on.
    EXPECT_FLOAT_EQ (tiny.getHeight(), 0.1f);

    const auto bold = uiFont (14.0f, true);
    EXPECT_FLOAT_EQ (bold.getHeight(), 14.0f);
    EXPECT_TRUE (bold.isBold());
    EXPECT_FALSE (uiFont (14.0f).isBold());

    // The face must really be there, or text would render differently from machine to machine.
    EXPECT_EQ (bold.getTypefacePtr()->getName(), "DejaVu Sans");
    // Nine letters at height 14 must have real width, which a face without usable glyphs would not
    // give.
    EXPECT_GT (bold.getStringWidthFloat ("Speichern"), 40.0f);
}

TEST_F (ThemeTest, ColourSchemeFollowsThePaletteAndKeepsWhiteOnTextOfToggledButtons)
{
    // Declared before the look-and-feel so that JUCE is running when that is built and still
    // running when it is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    VelloraLookAndFeel lookAndFeel;

    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    EXPECT_EQ (lookAndFeel.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedText),
               Theme::text);
    // 0x59 is 89 of 255, an accent tint of about 35 percent.
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), Theme::accent.withAlpha ((juce::uint8) 0x59));

    setTheme (true, Theme::transparent);
    // The look-and-feel holds copies of the colours, so the new palette is applied before they are
    // checked.
    lookAndFeel.applyColourScheme();

    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    // Highlighted text differs by variant, the normal text colour in light and white in dark,
    // while toggled buttons stay white in both.
    EXPECT_EQ (lookAndFeel.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedText),
               juce::Colours::white);
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff17191e));
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxOutlineColourId), Theme::transparent);
    EXPECT_EQ (lookAndFeel.findColour (juce::AlertWindow::outlineColourId), Theme::border);
}

} // namespace vlp::ui
