/*
 * Pins how German interface texts become English: whole sentences, number patterns, prefixes,
 * joined parts, and the decimals and dates built around user data. The language and the
 * translation cache are shared by the whole process, so the fixture starts its tests in English
 * with an empty cache and puts German back afterwards. Tests outside the fixture set the language
 * themselves right before a call that depends on it and leave it German. Expected texts are UTF-8
 * bytes that pass through utf8() before they are compared.
 */
#include "dsp/GermanText.h"
#include "ui/Translation.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstdlib>

namespace vlp::ui
{
namespace
{
    // Tests that count cache entries rely on this fixture, because results left by an earlier test
    // would shift their exact numbers.
    class Translation : public ::testing::Test
    {
    protected:
        // Clearing drops whatever tests outside the fixture left in the cache, so counting starts
        // at zero.
        void SetUp() override
        {
            clearTranslationCache();
            setLanguage ("en");
        }

        void TearDown() override
        {
            // German is what the tests without the fixture also leave behind, so a later test
            // finds the same language whichever ran before it.
            setLanguage ("de");
            clearTranslationCache();
        }
    };

    // One row: input, expected English and a label for the failure message. Where input and output
    // are equal, as in "Band 3", the row shows either that the English wording is the same or that
    // an unknown text comes back as it was.
    struct Example
    {
        const char* what;
        const char* german;
        const char* english;
    };

    // Every UTF-8 text is written with escapes: "\xc3\xa4" is "ä", "\xc2\xb7" is "·", "\xe2\x80\x93" is "–",
    // "\xe2\x88\x92" is the typographic minus, "\xe2\x80\xa2" is the bullet.
    const Example examples[] = {
        { "number pattern with a single number", "Band 3", "Band 3" },
        { "number pattern with dots and a percent", "Aufnahme l\xc3\xa4uft ... 42 %", "Recording ... 42 %" },
        { "pattern with a separator is found whole before any split", "Leicht \xc2\xb7 Latenz 20 ms",
          "Light \xc2\xb7 latency 20 ms" },
        { "decimal comma becomes a point",
          "Latenz Mith\xc3\xb6ren: ca. 12,5 ms (berechnet aus Treiberangaben + gemessener Pufferf\xc3\xbcllung)",
          "Monitoring latency: approx. 12.5 ms (calculated from driver data + measured buffer fill)" },
        { "typographic minus and several numbers", "Kompressor 4:1 ab \xe2\x88\x92" "18,5 dB",
          "Compressor 4:1 from -18.5 dB" },
        { "trailing full stop the table lacks", "Mikrofon stumm geschaltet.", "Microphone muted." },
        { "longest prefix wins and an unknown rest stays", "Fehler: Datei fehlt", "Error: Datei fehlt" },
        { "shorter prefix when the longer does not match", "Fehler 42x", "Error 42x" },
        { "prefix with a translatable rest", "Programm-Profil aktiv: Einfach", "Program profile active: Simple" },
        { "blanks around an entry are kept", "  Speichern  ", "  Save  " },
        { "two lines with a bullet", "Kein Mikrofon aktiv\n\xe2\x80\xa2  Stille", "No microphone active\n\xe2\x80\xa2  Silence" },
        { "a trailing line break stays", "Kein Mikrofon aktiv\n", "No microphone active\n" },
        { "empty lines stay", "Stumm\n\nAktiv", "Mute\n\nActive" },
        { "text without digits never reaches a pattern", "Kompressor ab dB", "Kompressor ab dB" },
        { "the mute button says what it does", "Mikrofon stumm", "Mute microphone" },
        { "a key that differs only by its full stop", "Kein Mikrofon aktiv.", "No microphone active." },
        { "parts joined by a wide middle dot", "Leicht  \xc2\xb7  Stark", "Light  \xc2\xb7  Strong" },
        { "parts joined by a comma", "Stumm, Aktiv, unbekannt", "Mute, Active, unbekannt" },
        { "prefix, then parts with numbers", "Schwelle -45.0 dB \xc2\xb7 W\xc3\xa4rme 2 dB",
          "Threshold -45.0 dB \xc2\xb7 Warmth 2 dB" },
        { "a pattern the prefix list does not cover", "De-Esser 6500 Hz", "De-esser 6500 Hz" },
        { "pattern ahead of a prefix", "Hochpass 80 Hz", "High-pass 80 Hz" },
        { "a date is one number", "Zuletzt abgeglichen: 10.12.2026 14:05", "Last synced: 10.12.2026 14:05" },
        { "a prefix before a whole sentence with its full stop",
          "Abgleich fehlgeschlagen: Keine Verbindung zum Server. Pr\xc3\xbc" "fe deine Internetverbindung.",
          "Sync failed: No connection to the server. Check your internet connection." },
        { "a sentence and its reason in brackets, each translated",
          "Keine Verbindung zum Server. Pr\xc3\xbc" "fe deine Internetverbindung. (Verbindung fehlgeschlagen)",
          "No connection to the server. Check your internet connection. (Connection failed)" },
        { "a prefix before a sentence with its reason",
          "Abgleich fehlgeschlagen: Keine Verbindung zum Server. Pr\xc3\xbc" "fe deine Internetverbindung. (unsichere Serveradresse)",
          "Sync failed: No connection to the server. Check your internet connection. (unsafe server address)" },
        { "an unknown part in brackets stays", "Stumm (xyz)", "Mute (xyz)" },
        { "a version before a known ending", "Neue Version 1.2.0 verf\xc3\xbc" "gbar", "New version 1.2.0 available" },
        { "two known endings", "Neue Version 1.2.0 verf\xc3\xbc" "gbar \xe2\x80\x93 wichtiges Sicherheitsupdate",
          "New version 1.2.0 available \xe2\x80\x93 important security update" },
        { "a code between a beginning and an ending",
          "Bitte im Browser anmelden und best\xc3\xa4tigen.  Code: DMZA-45P9  \xe2\x80\x93 pr\xc3\xbc" "fe, dass im Browser derselbe Code steht.",
          "Please sign in and confirm in the browser.  Code: DMZA-45P9  \xe2\x80\x93 check that the browser shows the same code." },
        { "blanks at the ends of a pattern", "Band 4 ", "Band 4 " },
        { "untranslatable text comes back unchanged", "Unbekannter Text", "Unbekannter Text" },
    };
} // namespace

TEST_F (Translation, WorkedExamples)
{
    // The rows share one cache, so a result kept for one text must not leak into a similar one:
    // "Kein Mikrofon aktiv", with and without its full stop or line break, has to keep its own
    // ending. EXPECT rather than ASSERT lets the remaining rows run after a failure.
    for (const auto& example : examples)
        EXPECT_EQ (tr (utf8 (example.german)), utf8 (example.english)) << example.what;
}

// The expected value here is the German input itself, so rows with blanks, line breaks or a
// typographic minus also prove that nothing is normalised on the way through.
TEST_F (Translation, GermanModeReturnsEveryTextUnchangedAndCachesNothing)
{
    setLanguage ("de");

    for (const auto& example : examples)
        EXPECT_EQ (tr (utf8 (example.german)), utf8 (example.german)) << example.what;

    // SetUp emptied the cache, so zero means that none of the calls above stored an entry. German
    // texts kept there would be returned untranslated after a switch to English.
    EXPECT_EQ (getTranslationCacheSize(), 0u);
    EXPECT_FALSE (isEnglish());
}

// The code is compared as it stands: another case, a region suffix, a leading blank and an empty
// string each fail to select English.
TEST_F (Translation, OnlyTheExactCodeEnSwitchesToEnglish)
{
    for (const auto* code : { "EN", "en-GB", " en", "de", "" })
    {
        // The fixture starts in English, so the first round also shows that a code which is not
        // recognised switches English off instead of keeping the previous language.
        setLanguage (code);
        EXPECT_FALSE (isEnglish()) << code;
        EXPECT_EQ (tr ("Speichern"), "Speichern") << code;
    }

    // The last code of the loop left English off. The same word was just returned in German five
    // times, so "Save" also proves that none of those answers was kept.
    setLanguage ("en");
    EXPECT_TRUE (isEnglish());
    EXPECT_EQ (tr ("Speichern"), "Save");
}

// The bound is checked before a new entry goes in, so the cache may hold 4001 entries for a
// moment, and the next new text empties it completely instead of pushing out single entries.
TEST_F (Translation, CacheIsEmptiedBeforeItGrowsPastItsBound)
{
    // "Band 0" to "Band 4000" are 4001 different texts. Each gets its own entry although they
    // share one number pattern, because the full text is the key.
    for (int i = 0; i < 4001; ++i)
        tr ("Band " + juce::String (i));

    EXPECT_EQ (getTranslationCacheSize(), 4001u);

    // The 4002nd text finds the cache over its bound, so everything is dropped and only this
    // result is stored, which leaves a size of 1.
    EXPECT_EQ (tr ("Band 99999"), "Band 99999");
    EXPECT_EQ (getTranslationCacheSize(), 1u);

    // Cached results are the same as computed ones.
    EXPECT_EQ (tr ("Band 99999"), "Band 99999");
    // The first call computes and stores, the second must give the same answer from the cache.
    // With "Band 99999" that makes two entries, so repeated calls add none.
    EXPECT_EQ (tr (utf8 ("Aufnahme l\xc3\xa4uft ... 7 %")), "Recording ... 7 %");
    EXPECT_EQ (tr (utf8 ("Aufnahme l\xc3\xa4uft ... 7 %")), "Recording ... 7 %");
    EXPECT_EQ (getTranslationCacheSize(), 2u);
}

// Prefixes are resolved by translating the rest again, so nested input makes the translation call
// itself. The bound keeps a long text from exhausting the stack.
TEST_F (Translation, DeepNestingStopsWithoutRunningAway)
{
    // A long chain of prefixes and lines must end: depth is bounded.
    juce::String text;
    // Fifty prefixes are meant to lie far beyond the bound. The checks ask for two translated
    // levels at least and do not fix the exact depth, so the bound can change within that range.
    for (int i = 0; i < 50; ++i)
        text << "Fehler: ";
    text << "Stumm";

    const auto result = tr (text);
    // Had the nesting been followed to its end, the last word would have become "Mute". "Stumm"
    // shows that the remainder was handed back as it was and not cut off.
    EXPECT_TRUE (result.startsWith ("Error: Error: "));
    EXPECT_TRUE (result.endsWith ("Stumm")); // beyond the depth bound the rest stays German
}

// Extraction turns a text into a table key with # for each number, and restoring puts the numbers
// into the translated pattern. Neither depends on the language, so the fixture is not needed.
TEST (TranslationNumbers, ExtractAndRestore)
{
    // The colon separates two numbers, while the decimal comma stays inside one. The typographic
    // minus joins its number as a plain "-" and the comma becomes a point, which gives "-18.5".
    const auto extracted = extractNumbers (utf8 ("Kompressor 4:1 ab \xe2\x88\x92" "18,5 dB"));
    EXPECT_EQ (extracted.pattern, "Kompressor #:# ab # dB");
    EXPECT_EQ (extracted.numbers, juce::StringArray ({ "4", "1", "-18.5" }));

    // Points between digits hold the date together as one number. The last point has no digit
    // after it, so it remains in the pattern as a full stop.
    const auto date = extractNumbers ("am 10.12.2026.");
    EXPECT_EQ (date.pattern, "am #.");
    EXPECT_EQ (date.numbers, juce::StringArray ({ "10.12.2026" }));

    // A sign belongs to a number only when a digit follows directly: "+3" is taken whole, "-x" is
    // left alone, and in "- 4" the blank keeps the minus in the pattern. The comma in "1,a" stays
    // too, as no digit follows.
    const auto signs = extractNumbers ("+3 -x - 4 1,a");
    EXPECT_EQ (signs.pattern, "# -x - # #,a");
    EXPECT_EQ (signs.numbers, juce::StringArray ({ "+3", "4", "1" }));

    // Numbers fill the marks from left to right. A mark without a number stays visible as #, and a
    // number without a mark is ignored.
    EXPECT_EQ (restoreNumbers ("# und # und #", { "1", "2" }), "1 und 2 und #");
    EXPECT_EQ (restoreNumbers ("kein Zeichen", { "1" }), "kein Zeichen");
}

// German is chosen for any of the German rows regardless of region or letter case; the other rows,
// the empty name among them, fall back to English.
TEST (TranslationLanguage, SystemLanguageFromDisplayNameAndLocale)
{
    struct Case
    {
        const char* display;
        const char* expected;
    };
    for (const auto& c : { Case { "de-AT", "de" }, Case { "de-CH", "de" }, Case { "DE", "de" }, Case { "fr-FR", "en" },
                           Case { "", "en" }, Case { "en-US", "en" } })
        EXPECT_EQ (languageForDisplayName (c.display), c.expected) << c.display;

    // Linux desktops name the language in the locale variables; the first one set decides.
    const auto saved = juce::String (std::getenv ("LANGUAGE") != nullptr ? std::getenv ("LANGUAGE") : "");
    ::setenv ("LANGUAGE", "de_AT:en", 1);
    // LANGUAGE may hold a list separated by colons. "de_AT" stands first and wins over the "en"
    // behind it.
    EXPECT_EQ (systemLanguage(), "de");
    ::setenv ("LANGUAGE", "fr_FR", 1);
    // The answer changes within one process, so the variable is read again on each call and not
    // remembered from the first.
    EXPECT_EQ (systemLanguage(), "en");
    ::setenv ("LANGUAGE", saved.toRawUTF8(), 1);
}


// Covers texts assembled at run time. The piece in the middle, such as "1.2.0-beta.1" or a name
// chosen by the user, must come through untouched while the words around it are translated. A
// count of 0 takes the plural form, and juce::Time counts months from 0, so 11 is December.
TEST (TranslationJoined, PartsAroundUserDataCountsDecimalsAndDatesFollowTheLanguage)
{
    struct Case
    {
        const char* what;
        // A function and not a finished string, because the text has to be built anew under each
        // language.
        std::function<juce::String()> make;
        const char* german;
        const char* english;
    };
    // "\xc3\xa4" is "ä", "\xc3\xbc" is "ü", "\xe2\x80\x93" is "–".
    const Case cases[] = {
        { "an offer names its version between two parts",
          [] { return trAround (utf8 ("Neue Version 1.2.0 verf\xc3\xbcgbar"), "1.2.0"); },
          "Neue Version 1.2.0 verf\xc3\xbcgbar", "New version 1.2.0 available" },
        { "a critical offer",
          [] { return trAround (utf8 ("Korrekturversion 1.2.0-beta.1 verf\xc3\xbcgbar \xe2\x80\x93 wichtiges Sicherheitsupdate"), "1.2.0-beta.1"); },
          "Korrekturversion 1.2.0-beta.1 verf\xc3\xbcgbar \xe2\x80\x93 wichtiges Sicherheitsupdate",
          "Correction version 1.2.0-beta.1 available \xe2\x80\x93 important security update" },
        { "a text without the piece is translated whole", [] { return trAround ("Abgemeldet.", "1.2.0"); }, "Abgemeldet.", "Signed out." },
        { "an empty piece", [] { return trAround ("Abgemeldet.", {}); }, "Abgemeldet.", "Signed out." },
        { "one underrun", [] { return trCount (1, "Pufferunterlauf", utf8 ("Pufferunterl\xc3\xa4ufe")); },
          "1 Pufferunterlauf", "1 buffer underrun" },
        { "no underruns", [] { return trCount (0, "Pufferunterlauf", utf8 ("Pufferunterl\xc3\xa4ufe")); },
          "0 Pufferunterl\xc3\xa4ufe", "0 buffer underruns" },
        { "many underruns", [] { return trCount (12, "Pufferunterlauf", utf8 ("Pufferunterl\xc3\xa4ufe")); },
          "12 Pufferunterl\xc3\xa4ufe", "12 buffer underruns" },
        { "a name whose place differs", [] { return trFill (utf8 ("\"{}\" wirklich l\xc3\xb6schen?"), utf8 ("M\xc3\xbcll 2")); },
          "\"M\xc3\xbcll 2\" wirklich l\xc3\xb6schen?", "Really delete \"M\xc3\xbcll 2\"?" },
        { "a decimal", [] { return formatDecimal (-4.75, 1); }, "-4,8", "-4.8" },
        { "a date with its time", [] { return formatDateTime (juce::Time (2026, 11, 13, 18, 32)); },
          "13.12.2026 18:32", "13 Dec 2026 6:32pm" },
    };

    for (const auto& c : cases)
    {
        // Both comparisons below can fail for the same row, and the trace names the row in either
        // case.
        SCOPED_TRACE (c.what);
        setLanguage ("de");
        EXPECT_EQ (c.make(), utf8 (c.german));
        setLanguage ("en");
        EXPECT_EQ (c.make(), utf8 (c.english));
    }
    setLanguage ("de");
}

// The expected digits come from juce::String itself, so rounding, signs and special values have to
// agree with it and only the decimal mark may differ.
TEST (TranslationJoined, DecimalsReadAsTheFrameworksOwnConversionWithTheLanguagesMark)
{
    const struct
    {
        const char* what;
        double value;
        int decimals;
    } cases[] = { { "a tie rounds as printf does", -4.75, 1 },  { "a tie that rounds down", 0.125, 2 },
                  { "a reduction too small to show", -0.04, 1 }, { "a floor", -120.0, 1 },
                  { "a load", 0.012345678, 3 },                  { "no decimals", 2.5, 0 },
                  { "too long to write fixed", 1.0e300, 1 },     { "not a number", std::nan (""), 1 },
                  { "infinite", -HUGE_VAL, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // This conversion does not look at the interface language, so one result serves both
        // comparisons.
        const auto framework = juce::String (c.value, c.decimals);
        setLanguage ("en");
        EXPECT_EQ (formatDecimal (c.value, c.decimals), framework);
        // The texts for infinity and for not-a-number contain no point, so the replacement leaves
        // them alone and both languages expect the same. Ending each round in German also leaves
        // that language set for later tests.
        setLanguage ("de");
        EXPECT_EQ (formatDecimal (c.value, c.decimals), framework.replaceCharacter ('.', ','));
    }
}

} // namespace vlp::ui
