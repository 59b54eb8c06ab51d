#include "audio/AudioHealth.h"
#include "dsp/GermanText.h"
#include "ui/Translation.h"
#include "ui/TranslationTable.h"

#include <gtest/gtest.h>

#include <set>

namespace vlp::ui
{
namespace
{
    int countOf (const juce::String& text, juce::juce_wchar c)
    {
        int n = 0;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            n += *p == c ? 1 : 0;
        return n;
    }

    int leadingBlanks (const juce::String& text)
    {
        return text.length() - text.trimStart().length();
    }

    int trailingBlanks (const juce::String& text)
    {
        return text.length() - text.trimEnd().length();
    }
} // namespace

TEST (TranslationTable, EveryPairIsWellFormed)
{
    const auto pairs = getTranslationPairs();
    // The interface's texts, the main window's hint for desktops without a notification area, the Linux wording of
    // the cable and sound-server texts, the two texts about the settings file and the five refusals of update
    // manifests; pages add theirs, so none may go missing.
    ASSERT_GE (pairs.size(), 670u);

    std::set<juce::String> keys;
    int patterns = 0;

    for (const auto& pair : pairs)
    {
        const auto german = utf8 (pair.german), english = utf8 (pair.english);
        SCOPED_TRACE (pair.german);

        EXPECT_TRUE (german.isNotEmpty());
        EXPECT_TRUE (english.isNotEmpty());
        EXPECT_TRUE (keys.insert (german).second) << "duplicate key";
        EXPECT_FALSE (german.containsChar ('\n'));
        EXPECT_FALSE (english.containsChar ('\n'));
        EXPECT_EQ (countOf (german, '#'), countOf (english, '#'));
        EXPECT_EQ (leadingBlanks (german), leadingBlanks (english));
        EXPECT_EQ (trailingBlanks (german), trailingBlanks (english));
        EXPECT_EQ (juce::CharPointer_UTF8::isValidString (pair.english, 100000), true);

        patterns += german.containsChar ('#') ? 1 : 0;
    }

    EXPECT_EQ (patterns, 86); // among them the counts of a cloud-backup run and how far its writing has got,
                              // lengths of takes and of room left, a single buffer underrun, the MP3 encoder's
                              // error, the limits of a restored backup, the length of a long take played from its
                              // files and where another program cut it, a take recovered after an interruption
                              // (with or without its original track), the seconds a slow disk lost, a system error
                              // without words of its own and a file's size in bytes
}

TEST (TranslationTable, EveryKeyTranslatesToItsOwnValue)
{
    setLanguage ("en");
    clearTranslationCache();

    for (const auto& pair : getTranslationPairs())
    {
        EXPECT_EQ (lookUpTranslation (utf8 (pair.german)), utf8 (pair.english)) << pair.german;
        EXPECT_EQ (tr (utf8 (pair.german)), utf8 (pair.english)) << pair.german;
    }

    setLanguage ("de");
    clearTranslationCache();
}

TEST (TranslationTable, EveryFindingOfTheDiagnosticsHasAnEnglishTitleAndText)
{
    const auto withInput = [] (std::function<void (HealthInput&)> set)
    {
        HealthInput in;
        set (in);
        return in;
    };
    // Between them every branch of the health check: the findings that exclude each other come in different rows.
    const HealthInput inputs[] = {
        withInput ([] (HealthInput& in)
                   {
                       in.inputLost = in.formatError = in.monitorOnCable = true;
                       in.clipCount = in.underrunCount = 1;
                       in.dspLoad = 0.9f;
                   }),
        withInput ([] (HealthInput& in) { in.cablePresent = in.monitoring = in.monitorIsSpeaker = true; }),
        withInput ([] (HealthInput& in)
                   {
                       in.inputOpen = in.digitalSilence = true;
                       in.noiseFloorDb = -30.0f;
                       in.calibratedNoiseFloorDb = -60.0f;
                   }),
        withInput ([] (HealthInput& in)
                   {
                       in.inputOpen = in.speechSeen = true;
                       in.speechLevelDb = -50.0f;
                   }),
    };

    std::set<std::string> ids;
    for (const auto& in : inputs)
        for (const auto& issue : diagnoseAudioHealth (in))
        {
            ids.insert (issue.id);
            EXPECT_TRUE (lookUpTranslation (utf8 (issue.title.c_str())).isNotEmpty()) << issue.title;
            EXPECT_TRUE (lookUpTranslation (utf8 (issue.text.c_str())).isNotEmpty()) << issue.text;
        }
    EXPECT_EQ (ids.size(), 14u); // every finding the check knows
}

TEST (TranslationTable, PrefixKeysAreTheListedOnesLongestFirst)
{
    const char* const expected[] = {
        "Hinweis: Das Mikrofon l\xc3\xa4uft nicht mit 48 kHz \xe2\x80\x93 die KI ist nicht verf\xc3\xbc" "gbar, es wird der "
        "klassische Filter verwendet (Einstellungen > Abtastrate 48000 Hz). ",
        "Nicht gesichert, weil der Eintrag auf dem Server unlesbar ist: ",
        "Nicht geladen, weil die Antwort des Servers zu gro\xc3\x9f ist: ",
        "Nicht gesichert, weil der Server das Hochladen ablehnt: ",
        "Bitte im Browser anmelden und best\xc3\xa4tigen.  Code: ",
        "Die MP3-Datei konnte nicht geschrieben werden: ",
        "Der Server hat das Hochladen nicht best\xc3\xa4tigt: ",
        "Mikrofon wieder verf\xc3\xbc" "gbar \xe2\x80\x93 verbinde neu: ",
        "Update erfolgreich installiert \xe2\x80\x93 Version ",
        "Diese Datei kann nicht gelesen werden: ",
        "Equalizer an dein Mikrofon angepasst: ",
        "Low-Latency-Modus nicht m\xc3\xb6glich f\xc3\xbcr ",
        "Ordner kann nicht angelegt werden: ",
        "Exportiert (MP3, 192 kbit/s): ",
        "Speichern fehlgeschlagen: ",
        "Automatisch kalibriert am ",
        "Programm-Profil beendet: ",
        "Abgleich fehlgeschlagen: ",
        "Programm-Profil aktiv: ",
        "Installierte Version: ",
        "Zuletzt abgeglichen: ",
        "Aktives Mikrofon: ",
        "Windows-Standard: ",
        "Korrekturversion ",
        "Eingangsfehler: ",
        "Systemstandard: ",
        "Angemeldet als ",
        "Kalibriert - ",
        "Speicherort: ",
        "Neue Version ",
        "Gerettet in: ",
        "Exportiert: ",
        "Obergrenze ",
        "Versucht: ",
        "Erkannt: ",
        "Schwelle ",
        "Hochpass ",
        "Fehler: ",
        "Ordner: ",
        "Aktiv: ",
        "Fehler ",
        "Ger\xc3\xa4t: ",
        "Ziel ",
    };

    const auto& keys = getPrefixKeys();
    ASSERT_EQ (keys.size(), (int) std::size (expected));

    for (int i = 0; i < keys.size(); ++i)
    {
        EXPECT_EQ (keys[i], utf8 (expected[i])) << "position " << i;
        EXPECT_TRUE (lookUpTranslation (keys[i]).endsWithChar (' ')) << keys[i];
    }
}

} // namespace vlp::ui
