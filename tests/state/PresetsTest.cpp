/*
 * Runs the app state's preset functions against real files in the fixture's Presets folder:
 * listing, loading, saving, exporting, importing and deleting. The tests put raw files there or
 * call a state method, then compare the returned error text (empty on success), the listed entries
 * and the bytes on disk. Where a table of cases drives a test, its order can matter: the list and
 * import tests build on the files of earlier cases, while the two tests of save names delete the
 * folder before each case.
 */
#include "PresetFixture.h"

#include "dsp/FactoryPresets.h"
#include "dsp/ParamFields.h"
#include "state/JsonText.h"

#include <sys/stat.h>

namespace vlp::test
{
namespace
{
// The framework's string constructor for a plain char pointer expects ASCII, so literals with
// umlauts or direction controls have to be decoded as UTF-8 explicitly.
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// A depth of 3 gives [[[]]]. This is valid JSON whose only difficulty is its depth: a parser that
// calls itself once per level could run out of stack at the 100000 levels used below.
juce::String nestedArrays (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}

/** A well-formed preset file text for a name, as another installation may have written it. */
juce::String presetText (const juce::String& name, const ChainParams& params = makeDefaultParams())
{
    // Goes through the program's own object builder, so the text carries the format mark an import
    // asks for. The import test relies on that when it changes the letter case of this mark.
    return JsonText::toMultiLine (PresetFile::makeObject (name, "", params));
}
} // namespace

//==============================================================================
// The list

TEST_F (PresetFixture, TheListFollowsEveryChangeOfAFileBetweenCalls)
{
    // This file is the one the steps below change; b.vlpreset stays untouched and has to be listed
    // after every step.
    const auto file = writePresetFile ("a.vlpreset", presetText ("Erster"));
    writePresetFile ("b.vlpreset", presetText ("Zweiter"));
    // Asks the state for a fresh list on each call. The names are sorted because the test is about
    // which files are listed, not about their order.
    const auto namesNow = [this]
    {
        juce::StringArray names;
        for (const auto& entry : userPresets())
            names.add (entry.name);
        names.sort (false);
        return names;
    };
    ASSERT_EQ (namesNow(), juce::StringArray ("Erster", "Zweiter"));

    struct Step
    {
        const char* name;
        // Returns nothing because the ASSERT macros need a void function. A failed one leaves only
        // the lambda; the loop then still compares the names.
        std::function<void()> change;
        juce::StringArray expected;
    };
    const Step steps[] = {
        { "edited in place, same size", [&]
          {
              // The framework opens an existing file for appending, so the position has to go back
              // to 0 and the rest be cut off before writing. "Erster" and "Ernst1" have six
              // characters each, which leaves the file's size as it was. The stream is flushed and
              // closed when the lambda ends, before the list is read.
              juce::FileOutputStream out (file);
              ASSERT_TRUE (out.openedOk());
              out.setPosition (0);
              ASSERT_TRUE (out.truncate().wasOk());
              out.writeText (presetText ("Ernst1"), false, false, nullptr);
          },
          { "Ernst1", "Zweiter" } },
        { "replaced through a new file", [&] { ASSERT_TRUE (PresetFile::write (file, PresetFile::makeObject ("Neu", "", makeDefaultParams())).isEmpty()); },
          { "Neu", "Zweiter" } },
        { "made unreadable", [&] { ASSERT_TRUE (file.replaceWithText ("{ kaputt")); }, { "Zweiter" } },
        { "readable again", [&] { ASSERT_TRUE (file.replaceWithText (presetText ("Wieder"))); }, { "Wieder", "Zweiter" } },
        { "removed", [&] { ASSERT_TRUE (file.deleteFile()); }, { "Zweiter" } },
        { "back under its old name", [&] { writePresetFile ("a.vlpreset", presetText ("Erster")); }, { "Erster", "Zweiter" } },
    };
    // The steps depend on their order: each one starts from the file as the step before left it,
    // so "back under its old name" needs the removal before it.
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();
        EXPECT_EQ (namesNow(), step.expected);
    }
}

TEST_F (PresetFixture, ListsTheFactoryPresetsFirstThenEveryReadablePresetFile)
{
    auto custom = makeDefaultParams();
    custom.comp.ratio = 6.0f;
    writePresetFile ("gut.vlpreset", presetText (u8 ("Gut ä"), custom));
    writePresetFile ("zweimal.vlpreset", presetText ("Doppelt"));
    writePresetFile ("zweimal2.vlpreset", presetText ("Doppelt"));
    writePresetFile ("array.vlpreset", "[1, 2]");
    writePresetFile ("kaputt.vlpreset", "{\"name\": ");
    // The name is readable and the JSON well-formed, so only the depth can keep this file out of
    // the list.
    writePresetFile ("tief.vlpreset", "{\"name\": \"Tief\", \"x\": " + nestedArrays (100000) + "}");
    // The filling alone is as long as the largest file allowed, so the name and the brackets
    // around it push the file over the limit.
    writePresetFile ("riesig.vlpreset", "{\"name\": \"Riesig\", \"d\": \"" + juce::String::repeatedString ("x", (int)PresetFile::kMaxFileBytes) + "\"}");
    writePresetFile (".versteckt.vlpreset", presetText ("Versteckt"));
    writePresetFile ("anders.json", presetText ("Andere Endung"));
    // A valid preset one folder further down shows that the list does not descend into subfolders.
    presetsFolder().getChildFile ("unter").createDirectory();
    presetsFolder().getChildFile ("unter").getChildFile ("tiefer.vlpreset").replaceWithText (presetText ("Unterordner"));
    // A pipe nobody writes would block a plain read for ever.
    ASSERT_EQ (::mkfifo (presetsFolder().getChildFile ("rohr.vlpreset").getFullPathName().toRawUTF8(), 0644), 0);

    const auto list = state->listPresets();
    // 12 factory presets and three files: gut, zweimal and zweimal2. Two files holding the same
    // name are two entries, as the list does not merge names. The array, the broken, too deep and
    // too large files, the hidden one, the other extension, the subfolder and the pipe add
    // nothing, and none of them stops the files beside it from being listed.
    ASSERT_EQ (list.size(), 15);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ (list[i].name, factoryPresets()[(size_t)i].name);
        EXPECT_TRUE (list[i].isFactory);
        EXPECT_EQ (list[i].file, juce::File());
    }

    juce::StringArray userNames;
    for (int i = 12; i < list.size(); ++i)
    {
        EXPECT_FALSE (list[i].isFactory);
        EXPECT_EQ (list[i].file.getParentDirectory(), presetsFolder());
        userNames.add (list[i].name);
    }
    // Only the factory presets have a checked order; the user's presets are sorted here before the
    // comparison.
    userNames.sort (false);
    EXPECT_EQ (userNames, juce::StringArray (juce::String ("Doppelt"), juce::String ("Doppelt"), u8 ("Gut ä")));

    // Has to be a named variable: the lookup below returns a pointer into this array, which would
    // dangle if the array were a temporary.
    auto user = userPresets();
    const auto* good = findUserPreset (user, u8 ("Gut ä"));
    ASSERT_NE (good, nullptr);
    EXPECT_TRUE (sameParams (good->params, custom));
}

TEST_F (PresetFixture, APresetFileLoadsWithDefaultsForMissingKeysAndClampedValues)
{
    // The file has no format mark and an unknown key, and is listed all the same. An import is
    // stricter and refuses a file whose mark is wrong.
    writePresetFile ("teil.vlpreset", "{\"name\": \"Teil\", \"params\": {\"comp.ratio\": 1000, \"gibt.es.nicht\": 5, "
                                      "\"output.gainDb\": 2.5}}");
    auto user = userPresets();
    ASSERT_EQ (user.size(), 1);

    auto expected = makeDefaultParams();
    expected.output.gainDb = 2.5f;
    // The value from the file goes in unchanged and sanitize() brings it into range, so the test
    // needs no copy of the limit. The last check makes sure that 1000 really was out of range;
    // without it, a missing limit would go unnoticed.
    expected.comp.ratio = 1000.0f;
    expected.sanitize();
    EXPECT_TRUE (sameParams (user[0].params, expected));
    EXPECT_LT (user[0].params.comp.ratio, 1000.0f);
}

TEST_F (PresetFixture, LoadingKeepsTheUsersInputAndMacrosAndClearsModified)
{
    // These three values are put back into the expected parameters below, on top of the preset's
    // own; everything else has to come from the preset.
    state->updateParams ([] (ChainParams& p)
                         {
                             p.input.gainDb = 7.0f;
                             p.input.mute = true;
                             p.macros.warmth = 80.0f;
                         });
    RecordingListener listener;
    state->addListener (&listener);

    const auto& preset = factoryPresets()[3];
    state->loadPreset ({preset.name, preset.description, true, {}, preset.params});

    auto expected = preset.params;
    expected.input.gainDb = 7.0f;
    expected.input.mute = true;
    expected.macros.warmth = 80.0f;
    EXPECT_TRUE (sameParams (state->getParams(), expected));
    EXPECT_EQ (state->getPresetName(), preset.name);
    EXPECT_FALSE (state->isModified());
    // One call for the whole load, however many parameters it changes.
    EXPECT_EQ (listener.params, 1);
    // The listener lives on this function's stack and the state outlives it, so it has to be
    // removed before the test ends.
    state->removeListener (&listener);
}

//==============================================================================
// Saving

TEST_F (PresetFixture, SaveNames)
{
    struct Case
    {
        const char* what;
        juce::String name;
        juce::String error;    // expected message; empty for success
        juce::String fileName; // expected file on success
        juce::String listedName;
    };
    const Case cases[] = {
        {"blanks around the name are trimmed", "  Mein Preset \t", "", "Mein Preset.vlpreset", "Mein Preset"},
        {"only blanks", "   ", "Bitte einen Namen eingeben.", "", ""},
        {"a factory name in other letter case", "natural STUDIO",
         u8 ("Werkspresets können nicht überschrieben werden – bitte einen anderen Namen wählen."), "", ""},
        {"characters a file name cannot hold", "Stream/Abend: laut?", "", "StreamAbend laut.vlpreset",
         "Stream/Abend: laut?"},
        {"umlauts stay", u8 ("Größe Ä"), "", u8 ("Größe Ä.vlpreset"), u8 ("Größe Ä")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts without the folder, so the files found afterwards are its own and a
        // successful save has to create the folder again.
        presetsFolder().deleteRecursively();
        const auto before = state->getPresetName();

        EXPECT_EQ (state->saveUserPreset (c.name, "Beschreibung"), c.error);

        if (c.error.isNotEmpty())
        {
            // A refused name must leave no file behind, and the preset shown as current has to
            // stay the one from before the call.
            EXPECT_TRUE (presetFiles().empty());
            EXPECT_EQ (state->getPresetName(), before);
            continue;
        }

        const auto files = presetFiles();
        ASSERT_EQ (files.size(), 1u);
        EXPECT_EQ (files.begin()->first, c.fileName);
        const auto list = userPresets();
        ASSERT_EQ (list.size(), 1);
        // The file name loses characters, the listed name does not: "Stream/Abend: laut?" is
        // stored as "StreamAbend laut.vlpreset" but read back in full from the file's contents.
        EXPECT_EQ (list[0].name, c.listedName);
        EXPECT_EQ (list[0].description, "Beschreibung");
        EXPECT_EQ (state->getPresetName(), c.listedName);
        EXPECT_FALSE (state->isModified());
    }
}

TEST_F (PresetFixture, ASavedFileHasTheFixedByteForm)
{
    // A whole number is chosen on purpose: it has to be written as 3.0 with its decimal place, not
    // as 3.
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 3.0f; });
    ASSERT_EQ (state->saveUserPreset (u8 ("Stimme Ä"), u8 ("für \"alle\"")), "");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (presetsFolder().getChildFile (u8 ("Stimme Ä.vlpreset")).loadFileAsData (bytes));
    const auto text = bytes.toString();
    // Keeps the bytes beside the decoded text, because decoding would hide whether Ä was stored as
    // the two bytes C3 84 or as an escape.
    const std::string raw (static_cast<const char*> (bytes.getData()), bytes.getSize());

    EXPECT_TRUE (text.startsWith (u8 ("{\r\n  \"format\": \"VelloraPro-Preset\",\r\n  \"version\": 1,\r\n"
                                      "  \"name\": \"Stimme Ä\",\r\n  \"description\": \"für \\\"alle\\\"\",\r\n"
                                      "  \"params\": {\r\n    \"comp.attackMs\": ")));
    EXPECT_TRUE (text.endsWith ("\r\n  }\r\n}")); // no line end after the last brace
    EXPECT_NE (raw.find ("\xc3\x84"), std::string::npos);  // raw UTF-8, no \u escapes
    EXPECT_EQ (raw.find ("\\u"), std::string::npos);
    EXPECT_NE (raw.find ("\"comp.ratio\": 3.0,"), std::string::npos);
    // The start and end checks see only a few lines; this loop covers the whole file. A line feed
    // at index 0 counts as bare too, and the test for 0 also keeps raw[i - 1] from reading before
    // the string.
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const bool bareLineFeed = raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r');
        ASSERT_FALSE (bareLineFeed) << "at " << i;
    }

    juce::StringArray keys;
    auto object = juce::JSON::parse (text);
    for (const auto& property : object["params"].getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys.size(), 111);
    auto sorted = keys;
    // The order is that of the UTF-8 bytes, so capitals come before small letters and no language
    // rules apply.
    std::sort (sorted.begin(), sorted.end(), [] (const juce::String& a, const juce::String& b)
               { return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0; });
    EXPECT_EQ (keys, sorted);
}

TEST_F (PresetFixture, SavingTheSameNameAgainReplacesItsOwnFile)
{
    ASSERT_EQ (state->saveUserPreset ("Abend", "eins"), "");
    state->updateParams ([] (ChainParams& p) { p.output.gainDb = 4.0f; });
    // Added only after updateParams, so that the one notification counted below is that of the
    // second save.
    RecordingListener listener;
    state->addListener (&listener);
    ASSERT_EQ (state->saveUserPreset ("Abend", "zwei"), "");
    state->removeListener (&listener);

    EXPECT_EQ (listener.params, 1);
    const auto list = userPresets();
    // Still one entry with the second description and gain: a save under a listed name updates its
    // file, whereas importing the same preset twice makes a second file.
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0].description, "zwei");
    EXPECT_EQ (list[0].params.output.gainDb, 4.0f);
}

TEST_F (PresetFixture, HostileNamesStayInsideThePresetsFolder)
{
    struct Case
    {
        const char* what;
        juce::String name;
        juce::String fileName;
    };
    // None of these names is refused. Characters that cannot stay are dropped, and when nothing is
    // left the file is called "Preset". The long name is cut to 100 characters: "ä" takes two
    // bytes in UTF-8, so that is 200 bytes plus 9 for the extension, below the usual limit of 255
    // bytes for a file name.
    const Case cases[] = {
        {"a leading tilde (the framework reads it as a home folder)", "~root", "root.vlpreset"},
        {"a tilde and a slash", "~/ausbruch", "ausbruch.vlpreset"},
        {"only a tilde", "~", "Preset.vlpreset"},
        {"only characters a file name cannot hold", "???", "Preset.vlpreset"},
        {"parent folders", "../../Ausbruch", "Ausbruch.vlpreset"},
        {"two dots", "..", "Preset.vlpreset"},
        {"a leading dot would hide the file", ".versteckt", "versteckt.vlpreset"},
        {"control characters", "Zeile\neins\ttab", "Zeileeinstab.vlpreset"},
        {"a name longer than a file name may be", juce::String::repeatedString (u8 ("ä"), 300),
         juce::String::repeatedString (u8 ("ä"), 100) + ".vlpreset"},
        // A right-to-left override makes "Stimme\u202Egpj.exe" show as "Stimmeexe.jpg".
        {"a right-to-left override", u8 ("Stimme\u202egpj.exe"), "Stimmegpj.exe.vlpreset"},
        {"every control of the text direction", u8 ("a\u202ab\u202bc\u202cd\u202de\u2066f\u2067g\u2068h\u2069i\u200ej\u200fk\u061cl"),
         "abcdefghijkl.vlpreset"},
        {"only direction controls", u8 ("\u202e\u2066"), "Preset.vlpreset"},
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        presetsFolder().deleteRecursively();
        // Taken before the save and compared by number of files at any depth below the home
        // folder, so a file that escaped through a tilde would show up as one more.
        const auto homeBefore = filesBelow (home);

        ASSERT_EQ (state->saveUserPreset (c.name, ""), "");
        const auto files = presetFiles();
        ASSERT_EQ (files.size(), 1u);
        EXPECT_EQ (files.begin()->first, c.fileName);
        const auto list = userPresets();
        ASSERT_EQ (list.size(), 1); // listed: not hidden
        // The list shows the name as typed, apart from blanks at its ends: "../../Ausbruch" stays
        // "../../Ausbruch" although its file is "Ausbruch.vlpreset".
        EXPECT_EQ (list[0].name, c.name.trim());
        EXPECT_EQ (filesBelow (home).size(), homeBefore.size()); // nothing written elsewhere
    }
}

TEST_F (PresetFixture, NamesThatMeetInOneFileNameNeverOverwriteEachOther)
{
    // Both names reduce to "ab". "a:b" comes first and takes ab.vlpreset; "ab" finds that file
    // holding another name and goes to ab2.vlpreset. The third save finds "a:b" in ab.vlpreset and
    // replaces it, so no third file appears.
    ASSERT_EQ (state->saveUserPreset ("a:b", "erster"), "");
    ASSERT_EQ (state->saveUserPreset ("ab", "zweiter"), "");
    ASSERT_EQ (state->saveUserPreset ("a:b", "erster, neu"), ""); // its own file again
    writePresetFile ("Preset.vlpreset", presetText ("Preset"));
    // Nothing of this name can stay, so it falls back to "Preset". That file belongs to a preset
    // really called "Preset", which leads to Preset2.vlpreset and four files in all.
    ASSERT_EQ (state->saveUserPreset ("?*?", "nur verbotene Zeichen"), "");

    const auto files = presetFiles();
    EXPECT_EQ (files.size(), 4u);
    EXPECT_EQ (files.count ("ab.vlpreset"), 1u);
    EXPECT_EQ (files.count ("ab2.vlpreset"), 1u);
    EXPECT_EQ (files.count ("Preset2.vlpreset"), 1u);

    const auto list = userPresets();
    ASSERT_EQ (list.size(), 4);
    ASSERT_NE (findUserPreset (list, "a:b"), nullptr);
    EXPECT_EQ (findUserPreset (list, "a:b")->description, "erster, neu");
    ASSERT_NE (findUserPreset (list, "ab"), nullptr);
    EXPECT_EQ (findUserPreset (list, "ab")->description, "zweiter");
    ASSERT_NE (findUserPreset (list, "Preset"), nullptr);
    ASSERT_NE (findUserPreset (list, "?*?"), nullptr);
}

TEST_F (PresetFixture, ManyTargetsInARowGiveWhatOneSearchEachWouldGive)
{
    // Existing files that hold other names, the same names, no preset at all, and gaps between numbered names.
    writePresetFile ("ab.vlpreset", presetText ("ab"));
    // "a?b" and "a*b" both reduce to "ab" and sit in numbered files, with ab3.vlpreset left free
    // as a gap between them.
    writePresetFile ("ab2.vlpreset", presetText ("a?b"));
    writePresetFile ("ab4.vlpreset", presetText ("a*b"));
    writePresetFile ("Preset.vlpreset", "kein JSON");
    writePresetFile ("Preset2.vlpreset", presetText (""));
    writePresetFile ("x1.vlpreset", presetText ("x1"));
    // The stem "x1" ends in a digit, so its number follows an underscore: without it, a second
    // "x1" would read as "x12".
    writePresetFile ("x1_2.vlpreset", presetText ("x|1"));
    writePresetFile ("k (2).vlpreset", presetText ("k (2)"));

    const juce::StringArray names { "a*b", "ab", "a?b", "a:b", "ab", "a*b", "", "???", "", "x|1", "x1", "x:1",
                                    "k (2)", "k (2)", "k (2)?", "Neu", "Neu" };

    // Made once, before the loop writes anything, and asked for one target after the other. It has
    // to keep agreeing with the single search, which gets the folder as it is at that moment and
    // the files given out so far.
    PresetFile::TargetFinder finder (presetsFolder());
    juce::Array<juce::File> given;
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        // Has to be worked out before the file is written below, as the write changes what a
        // search of the folder finds.
        const auto expected = PresetFile::findTargetFor (presetsFolder(), name, given);
        EXPECT_EQ (finder.next (name), expected);
        given.add (expected);
        ASSERT_TRUE (expected.replaceWithText (presetText (name))); // as a restore writes it
    }
}

TEST_F (PresetFixture, AFailedSaveReportsThePathAndChangesNothing)
{
    presetsFolder().deleteRecursively();
    // A file in the folder's place makes the save fail for every user, while a folder without
    // write permission would not stop root.
    ASSERT_TRUE (presetsFolder().replaceWithText ("kein Ordner")); // "Presets" is a file: nothing can go in

    const auto before = state->getPresetName();
    const auto error = state->saveUserPreset ("Abend", "");
    // The message holds the full path of the intended file, so the file name is worked out even
    // though the save cannot succeed.
    EXPECT_EQ (error, "Speichern fehlgeschlagen: " + presetsFolder().getChildFile ("Abend.vlpreset").getFullPathName());
    EXPECT_EQ (state->getPresetName(), before);
    EXPECT_EQ (presetsFolder().loadFileAsString(), "kein Ordner");
}

//==============================================================================
// Export, import, delete

TEST_F (PresetFixture, ExportWritesAnyEntryAndReportsAFailure)
{
    const auto& factory = factoryPresets()[0];
    // The entry has no file of its own, so its contents can come only from the name, description
    // and parameters it carries.
    const PresetEntry entry {factory.name, factory.description, true, {}, factory.params};
    const auto target = folders.documents.getChildFile ("export.json");

    // Only into a folder that exists: a missing one is not made.
    const auto missing = folders.documents.getChildFile ("fehlt").getChildFile ("export.vlpreset");
    EXPECT_EQ (state->exportPreset (entry, missing), "Export fehlgeschlagen.");
    // The documents folder itself does not exist yet, so this also shows that no parent folder was
    // made on the way. The check has to stay before the line that creates it.
    EXPECT_FALSE (folders.documents.exists());

    ASSERT_TRUE (folders.documents.createDirectory());
    ASSERT_EQ (state->exportPreset (entry, target), "");
    const auto exported = target.loadFileAsString();
    EXPECT_TRUE (exported.startsWith ("{\r\n  \"format\": \"VelloraPro-Preset\",\r\n  \"version\": 1,\r\n"
                                      "  \"name\": \"Natural Studio\",\r\n"));
    EXPECT_EQ (readObject (target)["description"].toString(), factory.description);
    // Reads the written parameters back and compares them with the originals, so a value lost or
    // changed on its way through the JSON text would be noticed.
    EXPECT_TRUE (sameParams (paramsFromJson (readObject (target)["params"]), factory.params));

    const auto folderTarget = folders.documents.getChildFile ("ordner");
    folderTarget.createDirectory();
    // A folder standing under the target's name is an error and has to survive the attempt.
    EXPECT_EQ (state->exportPreset (entry, folderTarget), "Export fehlgeschlagen.");
    EXPECT_TRUE (folderTarget.isDirectory());
}

TEST_F (PresetFixture, ImportNamesAndRefusals)
{
    // Writes the source outside the Presets folder, so it never counts among the imported files.
    // Passing no line ending keeps the text as given; the framework would otherwise turn line ends
    // into its default.
    const auto source = [this] (const juce::String& fileName, const juce::String& text)
    {
        const auto file = folders.documents.getChildFile (fileName);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, nullptr);
        return file;
    };
    const juce::String invalid = u8 ("Keine gültige Vellora-Pro-Presetdatei.");

    struct Case
    {
        const char* what;
        juce::String fileName, text;
        juce::String error;
        juce::StringArray filesAfter; // the folder's files afterwards, sorted
    };
    const auto preset = [] (const juce::String& name) { return presetText (name); };
    // The cases share one folder and must keep their order: each list of files holds everything
    // imported up to then. Refused cases leave the list empty because they are compared with the
    // folder's state before the call instead.
    const Case cases[] = {
        {"a preset", "a.vlpreset", preset ("Abend"), "", {"Abend.vlpreset"}},
        {"the same again gets a number", "a.vlpreset", preset ("Abend"), "", {"Abend.vlpreset", "Abend2.vlpreset"}},
        {"a name ending in a digit gets an underscore", "b.vlpreset", preset ("Take 1"), "",
         {"Abend.vlpreset", "Abend2.vlpreset", "Take 1.vlpreset"}},
        {"...the second time", "b.vlpreset", preset ("Take 1"), "",
         {"Abend.vlpreset", "Abend2.vlpreset", "Take 1.vlpreset", "Take 1_2.vlpreset"}},
        {"an empty name takes the source's file name", "Vom Freund.vlpreset", preset ("  "), "",
         {"Abend.vlpreset", "Abend2.vlpreset", "Take 1.vlpreset", "Take 1_2.vlpreset", "Vom Freund.vlpreset"}},
        {"format in other letter case", "c.vlpreset",
         preset ("X").replace ("VelloraPro-Preset", "velloraPro-Preset"), invalid, {}},
        {"a backup file", "d.json", "{\"format\": \"VelloraPro-Backup\"}", invalid, {}},
        {"a JSON array", "e.vlpreset", "[{\"format\": \"VelloraPro-Preset\"}]", invalid, {}},
        {"not JSON", "f.vlpreset", "{format: ", invalid, {}},
        {"nested a hundred thousand deep", "g.vlpreset",
         "{\"format\": \"VelloraPro-Preset\", \"x\": " + nestedArrays (100000) + "}", invalid, {}},
        {"larger than a preset can be", "h.vlpreset",
         "{\"format\": \"VelloraPro-Preset\", \"d\": \"" + juce::String::repeatedString ("x", 2 * 1024 * 1024) + "\"}",
         invalid, {}},
        {"a leading tilde in the name", "i.vlpreset", preset ("~root"), "",
         {"Abend.vlpreset", "Abend2.vlpreset", "Take 1.vlpreset", "Take 1_2.vlpreset", "Vom Freund.vlpreset",
          "root.vlpreset"}},
        // Found by fuzzing: the framework's text of an object is "Object 0x" and a heap address.
        {"a name that is no text takes the source's file name", "Objekt.vlpreset",
         "{\"format\": \"VelloraPro-Preset\", \"name\": {\"a\": 1}}", "",
         {"Abend.vlpreset", "Abend2.vlpreset", "Objekt.vlpreset", "Take 1.vlpreset", "Take 1_2.vlpreset",
          "Vom Freund.vlpreset", "root.vlpreset"}},
    };

    juce::StringArray expected;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = presetFiles();
        EXPECT_EQ (state->importPreset (source (c.fileName, c.text)), c.error);

        if (c.error.isNotEmpty())
        {
            // Compares names and contents, so a refused import that rewrote an existing file would
            // fail here as well.
            EXPECT_EQ (presetFiles(), before); // byte-identical
            continue;
        }

        // The map is ordered by its keys, so the names come out sorted and need no sorting of
        // their own; capitals come first, which puts "root.vlpreset" last.
        juce::StringArray names;
        for (const auto& [name, bytes] : presetFiles())
            names.add (name);
        EXPECT_EQ (names, c.filesAfter);
        // Exactly one file more each time: a name already taken leads to a new numbered file, not
        // to a replaced one.
        EXPECT_EQ (before.size() + 1, names.size()); // nothing overwritten
    }

    // A source that does not exist gives the same message as one that is no preset.
    EXPECT_EQ (state->importPreset (folders.documents.getChildFile ("fehlt.vlpreset")), invalid);
}

TEST_F (PresetFixture, ImportKeepsEveryMemberAndWritesAllParameters)
{
    const auto file = folders.documents.getChildFile ("fremd.vlpreset");
    file.getParentDirectory().createDirectory();
    // The members stand in another order than the program writes them, with one it does not know,
    // a version other than 1 and a name with blanks at both ends, so that any tidying up would
    // show.
    file.replaceWithText (u8 ("{\"format\": \"VelloraPro-Preset\", \"version\": 7, \"name\": \" Fremd \", "
                              "\"extra\": [1, \"zwei\"], \"params\": {\"comp.ratio\": 99}, \"description\": \"ä\"}"));
    ASSERT_EQ (state->importPreset (file), "");

    const auto stored = readObject (presetsFolder().getChildFile ("Fremd.vlpreset"));
    const auto& props = stored.getDynamicObject()->getProperties();
    juce::StringArray order;
    for (const auto& p : props)
        order.add (p.name.toString());
    // The order is the source's: "description" stays behind "params", although a preset saved by
    // the program has it before them.
    EXPECT_EQ (order, juce::StringArray ({"format", "version", "name", "extra", "params", "description"}));
    EXPECT_EQ ((int)stored["version"], 7);
    // The blanks stay in the stored name and are left out only of the file name, "Fremd.vlpreset".
    EXPECT_EQ (stored["name"].toString(), " Fremd ");
    // One parameter went in and all 111 come out. Unlike the other members, the parameters are not
    // copied as they are: the gaps are filled and 99 is brought into range.
    EXPECT_EQ (stored["params"].getDynamicObject()->getProperties().size(), 111);
    EXPECT_LT ((double)stored["params"]["comp.ratio"], 99.0);

    // Without "params" the default voice is written out in full.
    file.replaceWithText ("{\"format\": \"VelloraPro-Preset\", \"name\": \"Ohne\"}");
    ASSERT_EQ (state->importPreset (file), "");
    EXPECT_TRUE (sameParams (paramsFromJson (readObject (presetsFolder().getChildFile ("Ohne.vlpreset"))["params"]),
                             makeDefaultParams()));
    EXPECT_EQ (readObject (presetsFolder().getChildFile ("Ohne.vlpreset"))["params"].getDynamicObject()->getProperties().size(), 111);
}

TEST_F (PresetFixture, DeleteTouchesOnlyPresetFilesOfTheFolder)
{
    ASSERT_EQ (state->saveUserPreset ("Weg", ""), "");
    const auto outside = folders.documents.getChildFile ("wichtig.vlpreset");
    outside.getParentDirectory().createDirectory();
    outside.replaceWithText ("bleibt");
    const auto otherKind = writePresetFile ("notiz.txt", "bleibt");

    auto list = userPresets();
    ASSERT_EQ (list.size(), 1);
    // A copy, so its file can still be asked about after the preset is gone.
    auto entry = list[0];

    const auto& factory = factoryPresets()[0];
    // Four refusals, each for its own reason: a factory preset, a file outside the folder, a file
    // in the folder with another extension, and the folder itself. The last three are marked as
    // user presets, so only their path can stop the deletion.
    EXPECT_FALSE (state->deleteUserPreset ({factory.name, "", true, {}, factory.params}));
    EXPECT_FALSE (state->deleteUserPreset ({"x", "", false, outside, {}}));
    EXPECT_FALSE (state->deleteUserPreset ({"x", "", false, otherKind, {}}));
    EXPECT_FALSE (state->deleteUserPreset ({"x", "", false, presetsFolder(), {}}));
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (otherKind.existsAsFile());

    EXPECT_TRUE (state->deleteUserPreset (entry));
    EXPECT_FALSE (entry.file.exists());
    // The same entry a second time reports failure, because its file no longer exists; a list read
    // earlier may hold such entries.
    EXPECT_FALSE (state->deleteUserPreset (entry)); // already gone
}

} // namespace vlp::test
