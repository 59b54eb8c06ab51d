#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui::test
{

/** The texts a component shows as it paints them with its children: read back from the glyphs drawn, one entry
    for each run of glyphs on one line (words joined by one blank). Catches texts whatever draws them: labels,
    buttons, text fields, and widgets that draw their own. */
juce::StringArray collectVisibleTexts (juce::Component& component);

/** The texts of the list that an English interface must not show: the German table's keys (those whose English
    differs), texts with letters only German writes (ä, ö, ü, ß), and words that occur only in German keys. Each
    entry names the text and why. Texts that contain one of the allowed parts (user data) are left alone. */
juce::StringArray findGermanTexts (const juce::StringArray& texts, const juce::StringArray& allowedParts = {});

} // namespace vlp::ui::test
