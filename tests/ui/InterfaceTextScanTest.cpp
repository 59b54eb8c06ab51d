#include "SourceScan.h"

#include "ui/Translation.h"

#include <gtest/gtest.h>

namespace vlp::ui
{
namespace
{
    /** True when the English interface shows the text in English: an entry of its own (which may read the same
        in both languages) or a translation that the rules of tr build from entries. */
    bool hasEnglish (const juce::String& german)
    {
        return lookUpTranslation (german).isNotEmpty() || tr (german) != german;
    }

    /** Which of a source's texts reach the window. */
    enum class Reach
    {
        all,            // the interface's own code
        onlyReturned,   // below the interface only returned texts do (as error texts); other calls there are no interface
        allButSettings  // the account services: every text but the settings they write
    };

    /** The texts of a source that the English interface would show in German. */
    juce::StringArray textsWithoutEnglish (const juce::String& source, const juce::String& file, Reach reach = Reach::all)
    {
        juce::StringArray missing;
        for (const auto& found : test::findInterfaceTexts (source))
            if ((reach == Reach::all || found.where == "return" || (reach == Reach::allButSettings && found.where != "setValue"))
                && ! hasEnglish (found.text))
                missing.add (file + ":" + juce::String (found.line) + " (" + found.where + ") \"" + found.text + "\"");
        return missing;
    }

    class InterfaceTextScan : public ::testing::Test
    {
    protected:
        void SetUp() override { setLanguage ("en"); }
        void TearDown() override { setLanguage ("de"); }
    };
} // namespace

TEST_F (InterfaceTextScan, FindsEveryKindOfInterfaceTextAndFlagsTheOnesWithoutEnglish)
{
    const juce::String source = juce::String::fromUTF8 (R"SRC(
        Section compressorSection { "Kompressor", utf8 ("Gibt es nicht als Untertitel"), true };
        Knob threshold { "Threshold", -60.0, 0.0, 0.1, " dB", -20.0, 1 };
        auto knob = std::make_unique<Knob> ("Ratio-Regler ohne Eintrag", 1.0, 20.0, 0.1, ":1", 4.0, 1);
        LabeledControl modeControl { utf8 ("Modus"), modeBox };
        // tr ("Kommentare zählen nicht")
        button.setButtonText (tr ("Speichern"));
        label.setText (juce::String::fromUTF8 ("Ungültig und unübersetzt"), juce::dontSendNotification);
        box.addItem ("Leicht", 1);
        menu.addItem (2, "Unbekannter Menüeintrag");
        g.drawText (tr (open ? "MIKRO OFFEN" : "Zu fehlt"), area, juce::Justification::centred);
        status.setValue (tr ("Band " + juce::String (3)), colour); // built text: not a key
        showMessage (MessageKind::warning, "Achtung", utf8 ("Speichern fehlgeschlagen: Platte voll"));
        juce::String check() { return utf8 ("Diese Meldung hat keinen Eintrag."); }
        juce::String ok() { return "Keine Audiodaten."; }
        juce::String code() { return "en"; }
        auto x = tr ("Zwei " "Teile");
        statusText = utf8 ("Abgleich läuft …");
        result.error = "Liste ohne Eintrag kaputt";
        statusText = "Zuletzt abgeglichen: " + when; // built text: not a key
        if (statusText == "Nur ein Vergleich") {}
        setState (checking, utf8 ("Suche nach Updates …"));
    )SRC");

    juce::StringArray texts;
    for (const auto& found : test::findInterfaceTexts (source))
        texts.add (found.text);

    const juce::StringArray expected { "Kompressor",
                                       "Gibt es nicht als Untertitel",
                                       "Threshold",
                                       juce::String::fromUTF8 ("Ratio-Regler ohne Eintrag"),
                                       "Modus",
                                       "Speichern",
                                       juce::String::fromUTF8 ("Ungültig und unübersetzt"),
                                       "Leicht",
                                       juce::String::fromUTF8 ("Unbekannter Menüeintrag"),
                                       "MIKRO OFFEN",
                                       "Zu fehlt",
                                       "Achtung",
                                       "Speichern fehlgeschlagen: Platte voll",
                                       "Zwei Teile",
                                       "Diese Meldung hat keinen Eintrag.",
                                       "Keine Audiodaten.",
                                       juce::String::fromUTF8 ("Abgleich läuft …"),
                                       "Liste ohne Eintrag kaputt",
                                       juce::String::fromUTF8 ("Suche nach Updates …") };

    texts.sort (false);
    auto sortedExpected = expected;
    sortedExpected.sort (false);
    EXPECT_EQ (texts.joinIntoString ("|"), sortedExpected.joinIntoString ("|"));

    const auto missing = textsWithoutEnglish (source, "example.cpp");
    EXPECT_EQ (missing.size(), 8) << missing.joinIntoString ("\n");
    EXPECT_TRUE (missing.joinIntoString ("\n").contains ("example.cpp:2 (Section) \"Gibt es nicht als Untertitel\""))
        << missing.joinIntoString ("\n");
}

TEST_F (InterfaceTextScan, EveryGermanTextOfTheInterfaceCodeHasEnglish)
{
    const auto root = juce::File (VLP_SOURCE_DIR).getChildFile ("src");
    ASSERT_TRUE (root.getChildFile ("ui").isDirectory()) << root.getFullPathName();

    juce::StringArray missing;
    int filesScanned = 0, textsFound = 0;

    // Every layer whose texts reach the window: error texts of the engine, the state and the platform layers are
    // shown as they are returned; the account services' status and error texts reach the window wherever they are
    // written, like the interface's own.
    for (const auto* folder : { "ui", "app", "audio", "state", "platform", "account", "dsp" })
    {
        const auto dir = root.getChildFile (folder);
        if (! dir.isDirectory())
            continue;

        for (const auto& file : dir.findChildFiles (juce::File::findFiles, true, "*.cpp;*.h"))
        {
            if (file.getFileNameWithoutExtension().startsWith ("Translation"))
                continue; // the table and the rules themselves
            if (file.getFileNameWithoutExtension() == "SettingsFileText")
                continue; // its faults of a damaged settings file go only into the log

            const auto source = file.loadFileAsString();
            ++filesScanned;
            textsFound += (int) test::findInterfaceTexts (source).size();
            const juce::String layer (folder);
            const auto reach = (layer == "ui" || layer == "app") ? Reach::all
                               : layer == "account"             ? Reach::allButSettings
                                                                 : Reach::onlyReturned;
            missing.addArray (textsWithoutEnglish (source, file.getRelativePathFrom (root), reach));
        }
    }

    EXPECT_GT (filesScanned, 5);
    EXPECT_GT (textsFound, 0);
    EXPECT_TRUE (missing.isEmpty()) << "German interface texts without English:\n" << missing.joinIntoString ("\n");
}

} // namespace vlp::ui
