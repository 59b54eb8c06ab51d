#pragma once

#include <juce_core/juce_core.h>

namespace vlp::ui
{

/** The interface is written in German; while English is active this returns the English form of a German
    interface text (exact entries, texts with numbers, lines, bullet lists, separated parts, a trailing full stop
    and fixed beginnings). In German mode it returns the text unchanged at no cost. Message thread only. */
juce::String tr (const juce::String& text);

/** Switches to English for the code "en" exactly, to German for anything else. */
void setLanguage (const juce::String& languageCode);

/** True while English is active. */
bool isEnglish() noexcept;

/** "de" when the user's display language is German, otherwise "en". */
juce::String systemLanguage();

/** The language rule of systemLanguage applied to a given display-language name such as "de-AT". */
juce::String languageForDisplayName (const juce::String& displayLanguage);

/** A text with its numbers taken out: each number becomes "#" in the pattern; decimal commas become points
    and the typographic minus becomes "-". */
struct NumberPattern
{
    juce::String pattern;
    juce::StringArray numbers;
};

NumberPattern extractNumbers (const juce::String& text);

/** Puts the numbers back in place of the "#" marks, in order; "#" marks beyond the numbers stay. */
juce::String restoreNumbers (const juce::String& pattern, const juce::StringArray& numbers);

/** The keys that also translate the beginning of a longer text, longest first. */
const juce::StringArray& getPrefixKeys();

/** The exact English entry for a German key, or an empty string when the table has none. */
juce::String lookUpTranslation (const juce::String& german);

/** Number of texts the translation cache holds (for tests and measurements). */
size_t getTranslationCacheSize();

/** Empties the translation cache (for tests and measurements). */
void clearTranslationCache();

} // namespace vlp::ui
