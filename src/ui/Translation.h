#pragma once

#include <juce_core/juce_core.h>

namespace vlp::ui
{

/** The interface is written in German; while English is active this returns the English form of a German
    interface text (exact entries, texts with numbers, lines, bullet lists, separated parts, a trailing full stop
    and fixed beginnings). In German mode it returns the text unchanged at no cost. Message thread only. */
juce::String tr (const juce::String& text);

/** A text joined from German words and one piece of user data (a version, a name, a code): the words before and
    after the first occurrence of the piece are translated each on its own and joined around the unchanged piece.
    A text without the piece (or an empty piece) is translated whole. */
juce::String trAround (const juce::String& text, const juce::String& userPart);

/** A sentence around one piece of user data, whose place differs between the languages: the German sentence
    holds "{}" where the piece goes (the table's English holds it too), e.g. "\"{}\" wirklich löschen?". */
juce::String trFill (const juce::String& sentence, const juce::String& userPart);

/** A count with the German singular or plural form of its noun, translated: "1 Pufferunterlauf",
    "3 Pufferunterläufe", "1 buffer underrun". */
juce::String trCount (juce::int64 count, const juce::String& singular, const juce::String& plural);

/** A number with the given decimals and the active language's decimal mark: "3,7" in German, "3.7" in English. */
juce::String formatDecimal (double value, int decimals);

/** A file's size as the active language writes it: "736,6 KB" in German, "736.6 KB" in English (bytes below
    1 KB as a count: "512 Bytes", "512 bytes"). */
juce::String formatFileSize (juce::int64 bytes);

/** A date with its time of day as the active language writes it: "13.12.2026 18:32" in German,
    "13 Dec 2026 6:32pm" in English. */
juce::String formatDateTime (juce::Time time);

/** Switches to English for the code "en" exactly, to German for anything else. The framework's own texts (file
    chooser, colour picker, message box buttons) follow the same language. */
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
