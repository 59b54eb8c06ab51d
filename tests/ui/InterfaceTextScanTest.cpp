/*
 * Reads the program's own source from disk, below VLP_SOURCE_DIR, and fails where a text or an
 * include breaks a rule. The scanners of SourceScan pick literals out of a file, and the tests
 * filter them and report each with its place. Interface texts are held against the translation
 * table and against umlaut spelling, non-ASCII literals against how a framework string reads them,
 * and the lower layers against including the interface. The first two scanners are also tried on
 * snippets with known answers. In the text scans, lower bounds on counts keep a run that found
 * nothing from passing.
 */
#include "SourceScan.h"

#include "ui/Translation.h"
#include "ui/TranslationTable.h"

#include <map>
#include <utility>

#include <gtest/gtest.h>

namespace vlp::ui
{
namespace
{
    /** True when the English interface shows the text in English: an entry of its own (which may read the same
        in both languages) or a translation that the rules of tr build from entries. */
    bool hasEnglish (const juce::String& german)
    {
        // The lookup accepts an entry whose English equals its German, which a comparison alone
        // would report as missing. The comparison accepts texts that tr composes without an entry
        // of their own; it works only while English is the current language, so callers depend on
        // the fixture's SetUp.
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
        // A returned text counts at each reach. With allButSettings the other kinds count as well,
        // except the arguments of setValue; with onlyReturned a setButtonText call, for instance,
        // is passed over. The reported form, file:line (kind) "text", is compared literally by the
        // self-check below.
        for (const auto& found : test::findInterfaceTexts (source))
            if ((reach == Reach::all || found.where == "return" || (reach == Reach::allButSettings && found.where != "setValue"))
                && ! hasEnglish (found.text))
                missing.add (file + ":" + juce::String (found.line) + " (" + found.where + ") \"" + found.text + "\"");
        return missing;
    }

    // The language is state shared by the whole process, so TearDown goes back to German;
    // otherwise tests that run later in the same program would see English texts.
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

    // What the list leaves out matters as much as what it holds: the commented-out tr call, the
    // units " dB" and ":1", the code "en", the compared text and the two texts joined with + are
    // not to be found. Both arms of the ?: count, and the neighbouring literals "Zwei " "Teile"
    // make one text.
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

    // The order in which texts are found is not part of the check: "Zwei Teile" stands after the
    // returned texts in the snippet but before them in the list. Sorting both sides and joining
    // them still shows a text that is missing, extra or found twice.
    texts.sort (false);
    auto sortedExpected = expected;
    sortedExpected.sort (false);
    EXPECT_EQ (texts.joinIntoString ("|"), sortedExpected.joinIntoString ("|"));

    const auto missing = textsWithoutEnglish (source, "example.cpp");
    // Eight of the nineteen expected texts must lack English and the other eleven must have it. A
    // table entry added for one of the invented texts, or one removed for a real text such as
    // "Speichern", changes this number.
    EXPECT_EQ (missing.size(), 8) << missing.joinIntoString ("\n");
    EXPECT_TRUE (missing.joinIntoString ("\n").contains ("example.cpp:2 (Section) \"Gibt es nicht als Untertitel\""))
        << missing.joinIntoString ("\n");
}

TEST_F (InterfaceTextScan, EveryGermanTextOfTheInterfaceCodeHasEnglish)
{
    const auto root = juce::File (VLP_SOURCE_DIR).getChildFile ("src");
    // Stops at once when the path is wrong; the loop below skips folders that don't exist and
    // would otherwise have nothing to report.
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
            // This goes by the start of the name, so a new file called Translation-something in
            // one of these folders is left out of the scan too.
            if (file.getFileNameWithoutExtension().startsWith ("Translation"))
                continue; // the table and the rules themselves
            if (file.getFileNameWithoutExtension() == "SettingsFileText")
                continue; // its faults of a damaged settings file go only into the log

            const auto source = file.loadFileAsString();
            ++filesScanned;
            // Counts what the scanner finds before the reach filter, so the number shows that the
            // scanner works and not how many texts were checked for English.
            textsFound += (int) test::findInterfaceTexts (source).size();
            const juce::String layer (folder);
            // For example, a text returned in "audio" needs English while one passed to another
            // call there does not; in "account" both do, unless the call is setValue. A folder
            // added to the list above falls under onlyReturned if it isn't named here.
            const auto reach = (layer == "ui" || layer == "app") ? Reach::all
                               : layer == "account"             ? Reach::allButSettings
                                                                 : Reach::onlyReturned;
            missing.addArray (textsWithoutEnglish (source, file.getRelativePathFrom (root), reach));
        }
    }

    // An empty list of missing texts means something only if files were read and texts were found
    // in them.
    EXPECT_GT (filesScanned, 5);
    EXPECT_GT (textsFound, 0);
    EXPECT_TRUE (missing.isEmpty()) << "German interface texts without English:\n" << missing.joinIntoString ("\n");
}

} // namespace vlp::ui

namespace vlp::ui
{
namespace
{
    /** Every source file below src/, in every folder. */
    juce::Array<juce::File> allSources()
    {
        const auto root = juce::File (VLP_SOURCE_DIR).getChildFile ("src");
        return root.findChildFiles (juce::File::findFiles, true, "*.cpp;*.h");
    }

    // Names of functions that may be handed a non-ASCII literal: readers turn their bytes into a
    // text as UTF-8, byteTextFunctions take them as plain bytes, like a std::string parameter. The
    // file a name came from is not kept.
    struct LiteralReaders
    {
        std::set<std::string> readers, byteTextFunctions;
    };

    LiteralReaders readersOf (const juce::Array<juce::File>& files)
    {
        LiteralReaders found;
        for (const auto& file : files)
        {
            const auto source = file.loadFileAsString();
            for (const auto& name : test::findUtf8Readers (source))
                found.readers.insert (name);
            for (const auto& name : test::findByteTextFunctions (source))
                found.byteTextFunctions.insert (name);
        }
        return found;
    }
} // namespace

TEST (Utf8LiteralScan, TellsLiteralsReadAsUtf8FromOnesTheFrameworkReadsAsLatin1)
{
    // "\xc3\xa4" is "ä": written raw into each snippet, as a source file holds it.
    struct Case
    {
        const char* what;
        const char* code;
        // True when the scanner must report the snippet's literal, that is, when its bytes reach a
        // framework text without being read as UTF-8.
        bool unread;
    };
    // Some literals are split, as in "\xc3\xbc" "fsumme", because a hex escape takes in each hex
    // digit that follows, and f or b would become part of it. The row with doubled backslashes
    // puts the escapes themselves into the snippet, which is then pure ASCII.
    const Case cases[] = {
        { "an argument of the framework's reader", "auto t = juce::String::fromUTF8 (\"sp\xc3\xa4ter\");", false },
        { "a character pointer read as UTF-8", "juce::String t (juce::CharPointer_UTF8 (\"sp\xc3\xa4ter\"));", false },
        { "an argument of a helper defined as a reader",
          "juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }\n"
          "void f() { setState (failed, text (\"Download fehlgeschlagen. Bitte sp\xc3\xa4ter erneut versuchen.\")); }", false },
        { "a raw literal handed to a call", "void f() { setState (failed, \"Bitte sp\xc3\xa4ter erneut versuchen.\"); }", true },
        { "a tooltip", "button.setTooltip (\"Kopfh\xc3\xb6rer verwenden\");", true },
        { "joined to a text", "auto t = name + \" (ge\xc3\xa4ndert)\";", true },
        { "streamed into a text", "text << \"ge\xc3\xa4ndert\";", true },
        { "assigned to a text", "void f() { statusText = \"ge\xc3\xa4ndert\"; }", true },
        { "returned as a framework text", "juce::String f() { return \"ge\xc3\xa4ndert\"; }", true },
        { "returned as bytes", "std::string f (int x) { if (x) return \"ge\xc3\xa4ndert\"; return {}; }", false },
        { "a byte-string constant", "const char* const kError = \"Pr\xc3\xbc" "fsumme falsch\";", false },
        { "rows of a data table", "static const Pair pairs[] = { { \"M\xc3\xbcll\", \"waste\" }, { \"a\", \"b\" } };", false },
        { "a widget's own braces", "Section section { \"Ger\xc3\xa4te\" };", true },
        { "an argument of a byte-text function",
          "void add (std::vector<Issue>& issues, const std::string& title);\nvoid g() { add (issues, \"\xc3\x9c" "berlauf\"); }", false },
        { "inside a comment", "// \"sp\xc3\xa4ter\"\nint x = 0;", false },
        { "written with escapes only", "if (startsWith (\"\\xef\\xbb\\xbf\")) p += 3;", false },
        { "a choice between two texts read as UTF-8", "auto t = juce::String::fromUTF8 (big ? \"zu gro\xc3\x9f\" : \"leer\");", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = juce::String::fromUTF8 (c.code);
        // An empty file list gives empty sets, so each case knows just the functions its own
        // snippet declares and no case can lean on another.
        const auto readers = readersOf ({});
        std::set<std::string> own (readers.readers), bytes (readers.byteTextFunctions);
        for (const auto& name : test::findUtf8Readers (source))
            own.insert (name);
        for (const auto& name : test::findByteTextFunctions (source))
            bytes.insert (name);
        // Compares only whether something was reported, not how many literals or where.
        EXPECT_EQ (! test::findUnreadUtf8Literals (source, own, bytes).empty(), c.unread);
    }
}

TEST (Utf8LiteralScan, NoSourceHandsTheFrameworkANonAsciiLiteralUnreadAsUtf8)
{
    const auto files = allSources();
    ASSERT_GT (files.size(), 50);
    // Needs a pass of its own over all files before the check: a helper may be declared in one
    // file and called in another, and its calls would be reported if its name were not known yet.
    const auto readers = readersOf (files);

    juce::StringArray unread;
    for (const auto& file : files)
        for (const auto& found : test::findUnreadUtf8Literals (file.loadFileAsString(), readers.readers, readers.byteTextFunctions))
            unread.add (file.getFileName() + ":" + juce::String (found.line) + "  ..." + found.context);

    EXPECT_TRUE (unread.isEmpty()) << "Non-ASCII literals the framework would read as Latin-1:\n" << unread.joinIntoString ("\n");
}

namespace
{
    /** The words of a text: runs of letters (Latin ones, umlauts and "ß" included whatever the C locale says). */
    juce::StringArray wordsOf (const juce::String& text)
    {
        juce::StringArray words;
        juce::String word;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            // The upper range covers the accented Latin letters; 0xd7 and 0xf7 are the signs × and
            // ÷ in the middle of it and separate words. Digits and hyphens separate too: "2
            // Kanäle" gives the one word "Kanäle".
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7))
                word += c;
            else if (word.isNotEmpty())
                words.add (std::exchange (word, {}));
        }
        // A text that ends in a letter has no separator to close its last word.
        if (word.isNotEmpty())
            words.add (word);
        return words;
    }

    /** The ways a word with umlauts or "ß" is typed on a keyboard without them: "Kanäle" as "Kanale" and "Kanaele". */
    juce::StringArray typedWithoutUmlauts (const juce::String& word)
    {
        const struct
        {
            const char* letter;
            const char *plain, *spelt;
        } umlauts[] = { { "ä", "a", "ae" }, { "ö", "o", "oe" }, { "ü", "u", "ue" },
                        { "Ä", "A", "Ae" }, { "Ö", "O", "Oe" }, { "Ü", "U", "Ue" }, { "ß", "ss", "ss" } };

        // Starts with one empty form, since each step extends the forms it finds; an empty list
        // would stay empty. Each umlaut can double the number: "Größe" goes from "Gr" to "Gro" and
        // "Groe", then to "Gross" and "Groess", and ends as "Grosse" and "Groesse". The two equal
        // spellings of "ß" are added once.
        juce::StringArray forms { "" };
        for (auto p = word.getCharPointer(); ! p.isEmpty(); ++p)
        {
            juce::StringArray next;
            bool replaced = false;
            for (const auto& u : umlauts)
                if (juce::String::fromUTF8 (u.letter)[0] == *p)
                {
                    for (const auto& f : forms)
                    {
                        next.addIfNotAlreadyThere (f + u.plain);
                        next.addIfNotAlreadyThere (f + u.spelt);
                    }
                    replaced = true;
                }
            if (! replaced)
                for (const auto& f : forms)
                    next.add (f + juce::String::charToString (*p));
            forms = next;
        }
        // A word without umlauts comes out unchanged as its own single form; removing it leaves an
        // empty list, so a correct spelling is never taken for a lost one.
        forms.removeString (word);
        return forms;
    }
} // namespace

TEST (GermanSpelling, NoInterfaceTextTypesAWordWithoutItsUmlauts)
{
    // The German interface's own words with umlauts are the dictionary: wherever such a word shows up typed
    // without them ("2 Kanale"), an umlaut was lost on the way.
    juce::StringArray texts;
    for (const auto& pair : getTranslationPairs())
        texts.add (juce::String::fromUTF8 (pair.german));
    for (const auto& file : allSources())
        for (const auto& found : test::findInterfaceTexts (file.loadFileAsString()))
            texts.add (found.text);
    ASSERT_GT (texts.size(), 500);

    // When two words share a typed form, emplace keeps the first; that changes only which word the
    // message names. Keys are case-sensitive, so "Kanale" is recognised but "kanale" is not,
    // unless the lower-case word occurs as well.
    std::map<juce::String, juce::String> lostForms; // typed form -> the word it stands for
    for (const auto& text : texts)
        for (const auto& word : wordsOf (text))
            if (word.containsAnyOf (juce::String::fromUTF8 ("äöüÄÖÜß")))
                for (const auto& form : typedWithoutUmlauts (word))
                    lostForms.emplace (form, word);
    ASSERT_GT (lostForms.size(), 100u);
    // Without this, a correct "andere" would be reported as soon as some text contains "ändere". A
    // real word that happens to equal a typed form belongs in this list.
    for (const auto* word : { "andere" }) // German words of their own ("ändere" is another)
        lostForms.erase (word);

    juce::StringArray lost;
    for (const auto& text : texts)
        for (const auto& word : wordsOf (text))
            if (const auto found = lostForms.find (word); found != lostForms.end())
                lost.addIfNotAlreadyThere ("\"" + text + "\": " + word + " for " + found->second);

    EXPECT_TRUE (lost.isEmpty()) << lost.joinIntoString ("\n");

    // The check itself finds what it is there for.
    EXPECT_TRUE (lostForms.count ("Kanale") + lostForms.count ("Gerate") + lostForms.count ("Gerat") > 0);
}

TEST (LayerIncludes, OnlyTheApplicationAndTheInterfaceIncludeTheInterface)
{
    const auto root = juce::File (VLP_SOURCE_DIR).getChildFile ("src");
    juce::StringArray upward;

    // The folders "ui" and "app" are absent because they may include the interface. A new lower
    // layer is checked only once it is named here.
    for (const auto* folder : { "account", "state", "audio", "dsp", "platform", "updater" })
        for (const auto& file : root.getChildFile (folder).findChildFiles (juce::File::findFiles, true, "*.cpp;*.h"))
        {
            juce::StringArray lines;
            lines.addLines (file.loadFileAsString());
            for (int i = 0; i < lines.size(); ++i)
                if (lines[i].trimStart().startsWith ("#include") && lines[i].contains ("\"ui/"))
                    upward.add (file.getRelativePathFrom (root) + ":" + juce::String (i + 1) + "  " + lines[i].trim());
        }

    EXPECT_TRUE (upward.isEmpty()) << upward.joinIntoString ("\n");
}

} // namespace vlp::ui
