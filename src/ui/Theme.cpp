/*
 * Keeps the colours of the current theme in static members of Theme and works out which text
 * colours read on them. setTheme overwrites all the roles from one of two constant palettes, and a
 * custom accent then replaces the two accent roles. The readable functions rest on contrastRatio;
 * readableText also reads the current card, background and text roles, so its results hold only
 * until the next setTheme. Nothing here repaints: a caller that changes the theme has to do that.
 */
#include "ui/Theme.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    struct Palette
    {
        // Both palettes are filled by position, so a role added or moved here must be added or
        // moved at the same place in each of them, or colours land on the wrong roles without a
        // compile error.
        juce::uint32 background, chrome, card, controlFill, border, text, textSecondary, textMuted, accent,
            accentSecondary, good, warning, danger, gainReduction;
    };

    constexpr Palette lightPalette { 0xfff4f6fa, 0xffffffff, 0xffffffff, 0xffeef1f6, 0xffdde2ea,
                                     0xff171a22, 0xff586072, 0xff8c94a4, 0xff6d4aff, 0xff2f7cf6,
                                     0xff0f9d63, 0xffc77c00, 0xffe03e4b, 0xffec7a1c };

    constexpr Palette darkPalette { 0xff17191e, 0xff1c1f25, 0xff22262d, 0xff2a2f38, 0xff353b46,
                                    0xffe7e9ef, 0xff9aa1ae, 0xff6b7280, 0xff8b7cff, 0xff4fa3ff,
                                    0xff3ecf8e, 0xffffb84d, 0xffff5c6c, 0xffff9f43 };

    constexpr float kTextRatio = 4.5f;
    constexpr int kTextSteps = 40; // steps from the colour to the primary text colour

    // A part of the full hue circle: 0.08 turns the hue by about 29 degrees.
    constexpr float kSecondAccentHueShift = 0.08f;
    constexpr float kSecondAccentBrightnessDark = 1.1f;
    constexpr float kSecondAccentBrightnessLight = 0.95f;

    const char* const kFontName = "DejaVu Sans";
} // namespace

juce::Colour Theme::background { lightPalette.background };
juce::Colour Theme::chrome { lightPalette.chrome };
juce::Colour Theme::card { lightPalette.card };
juce::Colour Theme::controlFill { lightPalette.controlFill };
juce::Colour Theme::border { lightPalette.border };
juce::Colour Theme::text { lightPalette.text };
juce::Colour Theme::textSecondary { lightPalette.textSecondary };
juce::Colour Theme::textMuted { lightPalette.textMuted };
juce::Colour Theme::accent { lightPalette.accent };
juce::Colour Theme::accentSecondary { lightPalette.accentSecondary };
juce::Colour Theme::good { lightPalette.good };
juce::Colour Theme::warning { lightPalette.warning };
juce::Colour Theme::danger { lightPalette.danger };
juce::Colour Theme::gainReduction { lightPalette.gainReduction };
const juce::Colour Theme::transparent { 0x00000000u };
bool Theme::dark = false;

void setTheme (bool dark, juce::Colour customAccent)
{
    const auto& palette = dark ? darkPalette : lightPalette;

    Theme::dark = dark;
    Theme::background = juce::Colour (palette.background);
    Theme::chrome = juce::Colour (palette.chrome);
    Theme::card = juce::Colour (palette.card);
    Theme::controlFill = juce::Colour (palette.controlFill);
    Theme::border = juce::Colour (palette.border);
    Theme::text = juce::Colour (palette.text);
    Theme::textSecondary = juce::Colour (palette.textSecondary);
    Theme::textMuted = juce::Colour (palette.textMuted);
    Theme::accent = juce::Colour (palette.accent);
    Theme::accentSecondary = juce::Colour (palette.accentSecondary);
    Theme::good = juce::Colour (palette.good);
    Theme::warning = juce::Colour (palette.warning);
    Theme::danger = juce::Colour (palette.danger);
    Theme::gainReduction = juce::Colour (palette.gainReduction);

    // The palette's own accents are already in place here, so leaving early also removes a custom
    // accent set before.
    if (customAccent.getAlpha() == 0)
        return;

    Theme::accent = customAccent;
    Theme::accentSecondary = customAccent.withRotatedHue (kSecondAccentHueShift)
                                 .withMultipliedBrightness (dark ? kSecondAccentBrightnessDark
                                                                 : kSecondAccentBrightnessLight);
}

void initTheme()
{
    setTheme (false, Theme::transparent);
}

juce::Array<juce::Colour> accentSwatches()
{
    // The first two equal the light palette's accent and second accent. Each one is opaque, so
    // setTheme never takes a swatch for "no custom accent".
    return { juce::Colour (0xff6d4aff), juce::Colour (0xff2f7cf6), juce::Colour (0xff0ea5a4),
             juce::Colour (0xff16a34a), juce::Colour (0xffe8a317), juce::Colour (0xfff2552c),
             juce::Colour (0xffe0336e), juce::Colour (0xff111827) };
}

float contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto luminance = [] (juce::Colour c)
    {
        const auto linear = [] (juce::uint8 channel)
        {
            // Undoes the sRGB gamma, because luminance adds up linear light: a straight line near
            // black, a power curve above it.
            const auto v = (float) channel / 255.0f;
            return v <= 0.03928f ? v / 12.92f : std::pow ((v + 0.055f) / 1.055f, 2.4f);
        };
        return 0.2126f * linear (c.getRed()) + 0.7152f * linear (c.getGreen()) + 0.0722f * linear (c.getBlue());
    };

    const auto la = luminance (a), lb = luminance (b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives (1 + 0.05) / (0 + 0.05) = 21. Alpha is ignored, hence opaque colours only.
    return (juce::jmax (la, lb) + 0.05f) / (juce::jmin (la, lb) + 0.05f);
}

juce::Colour inkOn (juce::Colour fill)
{
    const juce::Colour white (0xffffffffu), black (0xff000000u);
    // The two inks are equal at a fill luminance of about 0.179, where both reach about 4.58. A
    // tie goes to white.
    return contrastRatio (white, fill) >= contrastRatio (black, fill) ? white : black;
}

juce::Colour readableOn (juce::Colour fill, std::initializer_list<juce::Colour> preferred)
{
    // The order is the preference: the first colour that passes wins, even when a later one has
    // more contrast.
    for (const auto colour : preferred)
        if (contrastRatio (colour, fill) >= kTextRatio)
            return colour;
    return inkOn (fill);
}

juce::Colour readableText (juce::Colour colour, juce::Colour fill, float ratio)
{
    if (colour.isTransparent())
        return colour; // a text hidden on purpose (the framework's own, for screen readers) stays hidden

    // Contrast can only be measured on an opaque colour, so a translucent one is first blended
    // over the card.
    const auto opaque = Theme::card.overlaidWith (colour);
    const auto readsOn = [fill, ratio] (juce::Colour c)
    {
        // A fill that is not fully opaque, such as the default, is left out of the test, since its
        // RGB values alone do not tell what is seen.
        return contrastRatio (c, Theme::card) >= ratio && contrastRatio (c, Theme::background) >= ratio
               && (! fill.isOpaque() || contrastRatio (c, fill) >= ratio);
    };

    // Step 0 is the colour itself and step 40 the primary text colour, so each step moves 2.5 % of
    // the way and the first that reads keeps the most of the hue.
    for (int step = 0; step <= kTextSteps; ++step)
        if (const auto c = opaque.interpolatedWith (Theme::text, (float) step / (float) kTextSteps); readsOn (c))
            return c;
    // Even the primary text colour can miss the ratio on an unusual fill; it is then returned as
    // the best this path offers.
    return Theme::text;
}

juce::Colour readableSmallText (juce::Colour colour, juce::Colour fill)
{
    return readableText (colour, fill, kSmallTextRatio);
}

juce::Font uiFont (float height, bool bold)
{
    return juce::Font (kFontName, bold ? "Bold" : "Regular", height);
}

} // namespace vlp::ui
