#pragma once

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>

namespace vlp::ui
{

/** The one colour palette of the interface: one colour per role and whether the dark variant is active.
    Components read it when they paint; only setTheme writes it. Message thread only. */
struct Theme
{
    static juce::Colour background;      // window and page background
    static juce::Colour chrome;          // header bar and navigation sidebar
    static juce::Colour card;            // cards, menus, list boxes, alert windows
    static juce::Colour controlFill;     // buttons, combo boxes, text editors, knob bodies
    static juce::Colour border;          // outlines, separators, tracks
    static juce::Colour text;            // primary text, thumbs, knob pointer
    static juce::Colour textSecondary;   // captions, value boxes
    static juce::Colour textMuted;       // muted and disabled text
    static juce::Colour accent;          // selected and active state, values, focus
    static juce::Colour accentSecondary; // second accent for gradients, second lane, links
    static juce::Colour good;            // success, connected, green meter zone
    static juce::Colour warning;         // warnings, amber states
    static juce::Colour danger;          // errors, clipping
    static juce::Colour gainReduction;   // gain-reduction bars
    static const juce::Colour transparent;

    static bool dark;

    Theme() = delete;
};

/** Writes every role for the light or dark variant. A custom accent with alpha 0 means none is set; otherwise it
    becomes the accent and the second accent is derived from it (hue + 0.08, brightness × 1.1 dark / × 0.95 light). */
void setTheme (bool dark, juce::Colour customAccent);

/** The light palette without a custom accent, as at start-up. */
void initTheme();

/** The eight accent colours the settings offer, in display order. */
juce::Array<juce::Colour> accentSwatches();

/** The contrast ratio of two opaque colours by their relative luminance, from 1 (equal) to 21 (black on white).
    Text needs at least 4.5 against its background, graphics that carry meaning at least 3. */
float contrastRatio (juce::Colour a, juce::Colour b);

/** White or black, whichever reads better on an opaque fill: one of them always reaches 4.5:1. */
juce::Colour inkOn (juce::Colour fill);

/** The first of the colours that reads as text on the opaque fill (4.5:1), else the ink that reads best there. */
juce::Colour readableOn (juce::Colour fill, std::initializer_list<juce::Colour> preferred);

/** A colour as text on the page: its own hue, moved towards the primary text colour just far enough to read 4.5:1
    (or the given ratio) on the page background, on cards and on the given fill (when it is opaque). A translucent colour counts as drawn
    over a card, a fully transparent one stays so. Status colours and accents that read well already stay as they
    are. */
juce::Colour readableText (juce::Colour colour, juce::Colour fill = Theme::transparent, float ratio = 4.5f);

/** What small text (scales, axis labels and legends of 12 px and less) asks of its colour. Their thin strokes are
    drawn antialiased, so that hardly a pixel shows the colour itself: a colour of 7:1 lets the drawn text read
    4.5:1. */
constexpr float kSmallTextRatio = 7.0f;

/** readableText for small text: the colour moved towards the primary text colour until it reads kSmallTextRatio. */
juce::Colour readableSmallText (juce::Colour colour, juce::Colour fill = Theme::transparent);

/** The one interface font: DejaVu Sans, which renders the same on every machine, "Bold" or "Regular". */
juce::Font uiFont (float height, bool bold = false);

} // namespace vlp::ui
