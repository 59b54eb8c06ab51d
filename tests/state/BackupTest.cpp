/*
 * Checks writing the settings and user presets into one JSON backup and restoring them, against
 * real files in the fixture's folders. A test lets writeBackup make the file or builds its text by
 * hand, gives it to restoreBackup or startRestore, and then compares the returned message, the
 * running values and the bytes on disk. An empty message means success; otherwise it is the German
 * text for the user. Resetting `state` plays the end of the program and createState the next
 * start, so the order of edit, tick, reset and disk read decides what each check proves.
 */
#include "PresetFixture.h"

#include "dsp/FactoryPresets.h"
#include "dsp/ParamFields.h"
#include "state/BackupFile.h"
#include "state/JsonText.h"
#include "state/SettingsFileText.h"
#include "support/MessagePump.h"

#include <algorithm>
#include <functional>
#include <iostream>

#include <sys/stat.h>

namespace vlp::test
{
namespace
{
// Texts with umlauts go through here because the plain juce::String constructor takes a char
// pointer as ASCII, which would spoil the two bytes of an "ä".
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// One message for all refusals: the tests compare it whole, whatever made the file unusable.
const juce::String kInvalidBackup = u8 ("Keine gültige Sicherungsdatei.");

/** A backup text with these settings and preset elements (given as JSON texts). */
juce::String backupText (const juce::String& settingsJson, const juce::StringArray& presets = {})
{
    // Nothing is escaped or checked: both arguments land in the text as they are, so each must
    // bring its own quotes and braces. That lets a test plant bad elements: ("{}", {"null", "5"})
    // ends in "presets": [null, 5]}, and without presets the list is [].
    return "{\"format\": \"VelloraPro-Backup\", \"version\": 1, \"settings\": " + settingsJson + ", \"presets\": ["
           + presets.joinIntoString (", ") + "]}";
}

// The parameters are the defaults each time, so name and description are what tell such presets
// apart after a restore.
juce::String presetJson (const juce::String& name, const juce::String& description = {})
{
    return JsonText::toOneLine (PresetFile::makeObject (name, description, makeDefaultParams()));
}

/** Every key and value of a settings file on disk. */
juce::StringPairArray settingsOnDisk (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A negative delay means no save by timer. As nothing is set on this reader either, it has no
    // change to write when it is destroyed, and looking at the file leaves it as it was.
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile reader (file, options);
    // Returned by value, so the caller holds a copy that outlives the local reader.
    return reader.getAllProperties();
}
} // namespace

// Adds a documents folder for backups to the preset fixture, kept apart from the settings and
// presets that the tests compare.
class BackupFixture : public PresetFixture
{
protected:
    void SetUp() override
    {
        // GoogleTest calls just this override, so the base's preparation has to be called by hand,
        // and before anything that uses its folders.
        PresetFixture::SetUp();
        // A backup goes where the user chose, which exists: the documents folder here.
        ASSERT_TRUE (folders.documents.createDirectory());
    }

    // The file name is fixed: a second call replaces the text of the first, so a test with several
    // backups at once needs names of its own.
    juce::File backupFile (const juce::String& text)
    {
        const auto file = folders.documents.getChildFile ("sicherung.json");
        file.getParentDirectory().createDirectory();
        // No UTF-16, no byte order mark, and nullptr leaves line ends alone: the file holds
        // exactly the UTF-8 bytes of the text, which the tests of broken input depend on.
        file.replaceWithText (text, false, false, nullptr);
        return file;
    }
};

//==============================================================================
// Writing

TEST_F (BackupFixture, ABackupHoldsEverySettingAndEveryUserPresetInTheFileForm)
{
    // Two texts and a number, to show below that the number becomes text in the backup as well.
    state->getSettings().setValue ("theme", "dark");
    state->getSettings().setValue ("serverUrl", "https://dienst.example");
    state->getSettings().setValue ("uiMode", 2);
    ASSERT_EQ (state->saveUserPreset (u8 ("Mein Ä"), ""), "");
    writePresetFile ("kaputt.vlpreset", "{\"name\": \"kaputt\"");   // not listed, not backed up
    // Valid JSON but no object, unlike the cut-off text above: two different ways for a preset
    // file to be unusable.
    writePresetFile ("array.vlpreset", "[1]");

    const auto target = folders.documents.getChildFile ("VelloraPro-Sicherung.json");
    ASSERT_EQ (state->writeBackup (target), "");

    const auto text = target.loadFileAsString();
    // The raw text is checked before parsing, because a parser would hide the CRLF line ends, the
    // two-space indent and the order of the keys.
    EXPECT_TRUE (text.startsWith ("{\r\n  \"format\": \"VelloraPro-Backup\",\r\n  \"version\": 1,\r\n  \"settings\": {\r\n"));
    EXPECT_TRUE (text.endsWith ("]\r\n}"));
    // The "Ä" of the preset name must stand in the file as UTF-8, not as an escape.
    EXPECT_FALSE (text.contains ("\\u"));

    const auto root = juce::JSON::parse (text);
    EXPECT_EQ (root["settings"]["theme"].toString(), "dark");
    EXPECT_EQ (root["settings"]["uiMode"].toString(), "2"); // every value as text
    EXPECT_TRUE (root["settings"]["uiMode"].isString());
    EXPECT_EQ (root["settings"]["serverUrl"].toString(), "https://dienst.example");
    // The test never set "state" itself, yet it is in the backup. Its value is JSON packed into a
    // string, not a nested object.
    EXPECT_TRUE (root["settings"]["state"].isString());
    // Three files lie in the folder and one is readable. An ASSERT, since the next line reads
    // element 0.
    ASSERT_EQ (root["presets"].size(), 1);
    EXPECT_EQ (root["presets"][0]["name"].toString(), u8 ("Mein Ä"));

    // Without user presets the list is empty.
    presetsFolder().deleteRecursively();
    // The target exists by now, so this also shows that a new backup replaces an older one.
    ASSERT_EQ (state->writeBackup (target), "");
    EXPECT_TRUE (target.loadFileAsString().contains ("\"presets\": []"));
}

TEST_F (BackupFixture, AFailedWriteKeepsThePreviousBackup)
{
    // A folder in the place of the target makes the write fail whatever rights the test runs with,
    // which a read-only file would not do for an administrator.
    const auto folderTarget = folders.documents.getChildFile ("ordner");
    folderTarget.createDirectory();
    EXPECT_EQ (state->writeBackup (folderTarget), "Sicherung fehlgeschlagen.");
    EXPECT_TRUE (folderTarget.isDirectory());

    // A folder that went away after it was chosen is not made again.
    const auto gone = folders.documents.getChildFile ("weg");
    EXPECT_EQ (state->writeBackup (gone.getChildFile ("sicherung.json")), "Sicherung fehlgeschlagen.");
    EXPECT_FALSE (gone.exists());
}

//==============================================================================
// Round trip

TEST_F (BackupFixture, BackupWipeAndRestoreGiveIdenticalSettingsAndPresetBytes)
{
    // Twelve user presets that came through codes, settings of every kind, a microphone profile.
    for (const auto& preset : factoryPresets())
    {
        juce::String name;
        // Import needs a code, so each factory preset is turned into one first and comes back as a
        // user preset with a file of its own.
        ASSERT_EQ (state->importShareCode (state->makeShareCode ({preset.name, preset.description, true, {}, preset.params}),
                                           name), "");
    }
    // Umlauts and quotes have to survive the file name as well as the JSON escaping.
    ASSERT_EQ (state->saveUserPreset (u8 ("Große Stimme"), u8 ("mit Ä und \"Zitat\"")), "");
    auto& settings = state->getSettings();
    settings.setValue ("inputDevice", "USB Mikrofon");
    settings.setValue ("theme", "dark");
    settings.setValue ("monitorVolume", 0.65);
    settings.setValue ("windowState", "10 20 1320 860");
    settings.setValue ("appRules", "[{\"enabled\": true, \"process\": \"zoom.exe\", \"preset\": \"Gaming Pro (geteilt)\"}]");
    // Moves the running setting away from what the presets left, so the saved "state" has
    // something of its own to bring back.
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 7.0f; });
    state->saveMicProfile ("USB Mikrofon");
    // Called by hand instead of waiting for the timer; the tick saves the running setting.
    state->timerCallback();

    const auto backup = folders.documents.getChildFile ("sicherung.json");
    ASSERT_EQ (state->writeBackup (backup), "");
    // Ends the program first, so that the snapshots below show the files as it finally leaves
    // them.
    state.reset();

    const auto settingsBefore = settingsOnDisk (settingsFile());
    const auto presetsBefore = presetFiles();
    // Twelve imported presets and the one saved by name: 12 + 1 = 13. A new factory preset changes
    // this number.
    ASSERT_EQ (presetsBefore.size(), 13u);

    // Wiped: no settings, no presets.
    settingsFile().deleteFile();
    presetsFolder().deleteRecursively();

    createState();
    ASSERT_EQ (state->restoreBackup (backup), "");
    state.reset(); // quitting must not write the running setting over what was restored

    EXPECT_EQ (presetFiles(), presetsBefore);
    const auto settingsAfter = settingsOnDisk (settingsFile());
    // Goes through the keys from before, so a key that is new afterwards is not noticed. A lost
    // key reads as an empty text and fails against any value that was not empty.
    for (const auto& key : settingsBefore.getAllKeys())
        EXPECT_EQ (settingsAfter[key], settingsBefore[key]) << key;
}

//==============================================================================
// Refusals

TEST_F (BackupFixture, WrongFilesAreRefusedAndChangeNothing)
{
    // A preset and a theme that a wrongly accepted file could damage.
    ASSERT_EQ (state->saveUserPreset ("Vorhanden", ""), "");
    state->getSettings().setValue ("theme", "light");
    state->timerCallback();
    state->waitForSettingsWrite(); // the file as the tick left it

    const auto preset = juce::String ("{\"format\": \"VelloraPro-Preset\", \"name\": \"X\"}");
    struct Case
    {
        const char* what;
        juce::String text;
    };
    // The three cases made with backupText carry the theme "dark", so a restore that slipped
    // through would show against "light". The deep one would exhaust the stack of a parser that
    // calls itself for each bracket.
    const Case cases[] = {
        {"not JSON", "{\"format\": \"VelloraPro-Backup\", "},
        {"a JSON array", "[" + backupText ("{\"theme\": \"dark\"}") + "]"},
        {"a single preset file", preset},
        {"the format in other letter case", backupText ("{\"theme\": \"dark\"}").replace ("VelloraPro-Backup", "vellorapro-backup")},
        {"nested a hundred thousand deep",
         backupText ("{\"theme\": \"dark\"}").replace ("\"presets\": [", "\"x\": " + juce::String::repeatedString ("[", 100000) + ", \"presets\": [")},
        {"empty", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Taken anew for each case, before backupFile writes the next text. That file lies outside
        // the compared folder, otherwise the two listings would differ.
        const auto settingsBefore = filesBelow (settingsFile().getParentDirectory());
        EXPECT_EQ (state->restoreBackup (backupFile (c.text)), kInvalidBackup);
        EXPECT_EQ (filesBelow (settingsFile().getParentDirectory()), settingsBefore); // settings and presets, byte for byte
        EXPECT_EQ (state->getSettings().getValue ("theme"), "light");
    }

    // Too large for a backup, a pipe, a folder, nothing.
    const auto large = folders.documents.getChildFile ("gross.json");
    {
        // The scope closes the stream, so the whole file is on disk before the restore opens it.
        juce::FileOutputStream out (large);
        // Dropping the last brace leaves the object open for one more member. The result is
        // well-formed JSON again, so its size is what is wrong with it.
        out << backupText ("{\"theme\": \"dark\"}").dropLastCharacters (1) << ", \"x\": \"";
        // The filler alone reaches the limit; the JSON around it goes beyond.
        out.writeRepeatedByte ('x', BackupFile::kMaxFileBytes);
        out << "\"}";
    }
    const auto pipe = folders.documents.getChildFile ("rohr.json");
    // Opening a pipe that has no writer normally blocks, so a restore that simply opened it for
    // reading would hang here instead of failing.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    for (const auto& file : {large, pipe, folders.documents, folders.documents.getChildFile ("fehlt.json")})
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        EXPECT_EQ (state->restoreBackup (file), kInvalidBackup);
        EXPECT_EQ (state->getSettings().getValue ("theme"), "light");
    }
}

//==============================================================================
// What a restore takes over

TEST_F (BackupFixture, OnlyTheProgramsOwnKeysAreRestored)
{
    auto& settings = state->getSettings();
    // These two get values beforehand, so the test can tell "kept" from "never there" when the
    // backup brings others.
    settings.setValue ("serverUrl", "https://dienst.example");
    settings.setValue ("cloudLastSync", "100");

    // One text mixes the kinds of key: known ones with text, number, boolean and object values,
    // known names the backup may not change, unknown ones, a wrong capital letter, and profile
    // keys with a hex, a non-hex and an empty ending.
    const auto text = backupText ("{\"serverUrl\": \"https://angreifer.example\", \"cloudLastSync\": \"999\", "
                                  "\"accountToken\": \"geheim\", \"theme\": \"dark\", \"uiMode\": 2, \"closeToTray\": false, "
                                  "\"profile_1a2b\": \"{}\", \"profile_XYZ\": \"x\", \"profile_\": \"x\", "
                                  "\"Theme\": \"x\", \"language\": \"en\", \"accentColour\": {\"x\": 1}}");
    ASSERT_EQ (state->restoreBackup (backupFile (text)), "");

    EXPECT_EQ (settings.getValue ("serverUrl"), "https://dienst.example");
    EXPECT_EQ (settings.getValue ("cloudLastSync"), "100");
    EXPECT_FALSE (settings.containsKey ("accountToken"));
    EXPECT_FALSE (settings.containsKey ("profile_XYZ"));
    EXPECT_FALSE (settings.containsKey ("profile_"));
    EXPECT_FALSE (settings.containsKey ("Theme"));
    EXPECT_EQ (settings.getValue ("theme"), "dark");
    EXPECT_EQ (settings.getValue ("uiMode"), "2");
    // Settings are text, so the JSON value false arrives as "0", just as the number 2 arrives as
    // "2".
    EXPECT_EQ (settings.getValue ("closeToTray"), "0");
    // Of the three profile keys the one ending in hex digits passes; "XYZ" and the empty ending
    // were refused above.
    EXPECT_EQ (settings.getValue ("profile_1a2b"), "{}");
    EXPECT_EQ (settings.getValue ("language"), "en");
    EXPECT_EQ (settings.getValue ("accentColour"), ""); // an object has no text (the framework's would be an address)

    // On disk at once.
    EXPECT_EQ (readSettingOnDisk ("theme"), "dark");
    EXPECT_EQ (readSettingOnDisk ("serverUrl"), "https://dienst.example");
}

TEST_F (BackupFixture, PresetsOfABackupNeverOverwriteOtherPresets)
{
    // Two presets that the backup could hit: "Preset" by a file name that clashes, "Abend" by the
    // same name.
    ASSERT_EQ (state->saveUserPreset ("Preset", "echt"), "");
    ASSERT_EQ (state->saveUserPreset ("Abend", "alt"), "");
    const auto realPreset = presetsFolder().getChildFile ("Preset.vlpreset").loadFileAsString();

    const auto text = backupText ("{}", {"null", "5", "[1]", presetJson ("a:b", "erster"), presetJson ("ab", "zweiter"),
                                         presetJson ("Abend", "aus der Sicherung"), presetJson ("???", "verboten"),
                                         "{\"format\": \"VelloraPro-Preset\", \"description\": \"ohne Namen\"}"});
    ASSERT_EQ (state->restoreBackup (backupFile (text)), "");

    // The broken elements were skipped; the real "Preset" is as it was.
    EXPECT_EQ (presetsFolder().getChildFile ("Preset.vlpreset").loadFileAsString(), realPreset);

    const auto list = userPresets();
    // Two were there and five elements are usable, of which "Abend" replaces its namesake: 2 + 5 -
    // 1 = 6.
    EXPECT_EQ (list.size(), 6);
    for (const auto& [name, description] : std::vector<std::pair<juce::String, juce::String>> {
             {"Preset", "echt"}, {"a:b", "erster"}, {"ab", "zweiter"}, {"Abend", "aus der Sicherung"}, {"???", "verboten"},
             {"", "ohne Namen"}})
    {
        const auto* entry = findUserPreset (list, name);
        ASSERT_NE (entry, nullptr) << name;
        EXPECT_EQ (entry->description, description) << name;
    }
}

TEST_F (BackupFixture, TheProgramRunsOnTheRestoredSettingsAtOnceAndSavesEveryLaterChange)
{
    const juce::String usb = "USB Mikrofon", headset = "Headset Mikrofon", phones = "Kopfhoerer (USB)";
    // The order matters: the engine with its test devices has to exist before the state is
    // created, and restoreAudioSetup then opens the devices.
    startOverWith ({});
    createEngineWith ({usb, headset}, {"Lautsprecher (Test)", phones});
    createState();
    state->restoreAudioSetup();
    state->getSettings().setValue ("inputDevice", usb);
    state->setAppRules ({});
    ASSERT_EQ (state->saveUserPreset ("Abend", ""), "");
    // The precondition for the switch below: without a running USB microphone, its absence after
    // the restore would prove nothing.
    ASSERT_NE (running (usb), nullptr);

    // Added after the set-up, so its counts come from the restore alone.
    RecordingListener listener;
    state->addListener (&listener);

    // The backup: another microphone with its own profile, a voice setting, rules, theme, accent and language.
    const auto restoredState = juce::String ("{\"params\": {\"comp.ratio\": 9.0}, \"preset\": \"Aus der Sicherung\", \"modified\": true}");
    // The ratio is 6 here but 9 in the restored state, and the preset names differ too, so the
    // checks can tell which of the two won.
    const auto profile = juce::String ("{\"mic\": \"Headset Mikrofon\", \"params\": {\"comp.ratio\": 6.0}, "
                                       "\"preset\": \"Profil Headset\", \"modified\": false, \"noiseFloor\": -70.0}");
    const auto rules = juce::String ("[{\"enabled\": true, \"process\": \"zoom\", \"preset\": \"Abend\"}]");
    // Built as an object because the values are JSON texts themselves, whose quotes toOneLine
    // escapes. The juce::var made from the pointer below takes over ownership by reference count.
    auto* settings = new juce::DynamicObject();
    settings->setProperty ("state", restoredState);
    settings->setProperty ("inputDevice", headset);
    settings->setProperty ("monitorDevice", phones);
    // The key comes from the program's own function, so the restore finds this profile when it
    // opens the headset.
    settings->setProperty (makeDeviceProfileKey (headset), profile);
    settings->setProperty ("appRules", rules);
    settings->setProperty ("theme", "dark");
    settings->setProperty ("accentColour", "#FF8800");
    settings->setProperty ("language", "en");
    settings->setProperty ("uiMode", "2");
    ASSERT_EQ (state->restoreBackup (backupFile (backupText (JsonText::toOneLine (juce::var (settings))))), "");

    // At once, as a start with these settings would run.
    EXPECT_NE (running (headset), nullptr);
    // The old microphone must be closed, not merely joined by the new one.
    EXPECT_EQ (running (usb), nullptr);
    EXPECT_NE (running (phones), nullptr); // the restored monitor
    EXPECT_EQ (state->getPresetName(), "Profil Headset"); // the microphone's profile, as at a start
    EXPECT_EQ (state->getParams().comp.ratio, 6.0f);
    EXPECT_EQ (state->getNoiseFloor(), -70.0f);
    ASSERT_EQ (state->getAppRules().size(), 1);
    EXPECT_EQ (state->getAppRules()[0].process, "zoom");
    EXPECT_EQ (state->getTheme(), "dark");
    EXPECT_EQ (state->getAccentColour(), "#FF8800");
    EXPECT_EQ (state->getSettings().getValue ("language"), "en");
    // At least one call each: how often a restore notifies is left open.
    EXPECT_GE (listener.params, 1);
    EXPECT_GE (listener.devices, 1);
    EXPECT_GE (listener.settings, 1);
    // The listener is a local of this test and `state` belongs to the fixture, so it is taken out
    // before it can dangle.
    state->removeListener (&listener);

    // Every later change is saved: a mute, the timer, the end of the program.
    state->setMicMuted (true);
    state->timerCallback();
    juce::var saved;
    // The setting is a string that holds JSON, so it needs a parse of its own.
    ASSERT_TRUE (JsonText::parse (readSettingOnDisk ("state"), saved));
    EXPECT_TRUE (JsonText::flagOf (saved["params"]["input.mute"]));
    EXPECT_EQ (saved["preset"].toString(), "Profil Headset");

    // No tick follows this change, so the reset is what has to save it: the ratio goes from 6 to 2
    // and must be 2 at the next start.
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 2.0f; });
    state.reset();
    createState();
    EXPECT_EQ (state->getParams().comp.ratio, 2.0f);
    EXPECT_TRUE (state->getParams().input.mute);
}

TEST_F (BackupFixture, ABackupRightAfterAnEditRestoresExactlyWhatRan)
{
    const juce::String usb = "USB Mikrofon";
    startOverWith ({});
    createEngineWith ({usb}, {"Lautsprecher (Test)"});
    createState();
    state->restoreAudioSetup();
    // The microphone must be the current one, or the tick below would have no profile to save for
    // it.
    ASSERT_EQ (state->getInputDeviceName(), usb);

    // An older setting that the timer saved, in "state" and in the microphone's profile.
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 4.0f; p.input.gainDb = 2.0f; });
    state->timerCallback();

    // Edited within the second before the backup: nothing has saved it yet.
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 7.0f; p.eq.bands[3].gainDb = -5.0f; });
    // Noted before the backup is written, so it is what ran and not what writing may have left.
    const auto ran = paramsToJson (state->getParams());
    const auto ranPreset = state->getPresetName();
    const bool ranModified = state->isModified();
    const auto target = folders.documents.getChildFile ("gleich-danach.json");
    ASSERT_EQ (state->writeBackup (target), "");

    // Later changes, then the restore: what ran at the backup comes back, at once and after a new start.
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 2.0f; p.eq.bands[3].gainDb = 3.0f; });
    // Saves the later values too, so the restore has to replace what is on disk and not just what
    // runs. The ratio was 4 when saved, 7 at the backup and 2 now; 7 alone is right.
    state->timerCallback();
    ASSERT_EQ (state->restoreBackup (target), "");
    // Compared as text, because two juce::var objects are equal only if they are the same object,
    // not if their contents agree.
    EXPECT_EQ (JsonText::toOneLine (paramsToJson (state->getParams())), JsonText::toOneLine (ran));
    EXPECT_EQ (state->getParams().comp.ratio, 7.0f);
    EXPECT_EQ (state->getPresetName(), ranPreset);
    EXPECT_EQ (state->isModified(), ranModified);

    state.reset();
    createState();
    // Opening the microphone applies its profile, so a profile left at ratio 4 or 2 would show
    // here even if "state" were right.
    state->restoreAudioSetup();
    EXPECT_EQ (JsonText::toOneLine (paramsToJson (state->getParams())), JsonText::toOneLine (ran));
}

TEST_F (BackupFixture, HostileBackupsRestoreBesideTheWindowWithinNamedLimits)
{
    // Built as bytes: texts of many megabytes.
    const auto makeBackup = [this] (const juce::String& name, const std::function<void (juce::MemoryOutputStream&)>& settings,
                                    int numPresets, const std::function<juce::String (int)>& preset)
    {
        juce::MemoryOutputStream out;
        out << "{\"format\": \"VelloraPro-Backup\", \"version\": 1, \"settings\": {";
        settings (out);
        out << "}, \"presets\": [";
        // With zero presets the function is never called, so those cases may pass an empty one.
        // The settings function is always called, hence noSettings.
        for (int i = 0; i < numPresets; ++i)
            out << (i > 0 ? ", " : "") << preset (i);
        out << "]}";
        const auto file = folders.documents.getChildFile (name);
        // An EXPECT, since an ASSERT returns without a value and cannot stand in a lambda that
        // returns a file.
        EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
        return file;
    };
    const auto noSettings = [] (juce::MemoryOutputStream&) {};
    const auto profiles = [] (int count, int first)
    {
        // Captured by value: the inner lambda runs after the outer one has returned and its
        // parameters are gone.
        return [count, first] (juce::MemoryOutputStream& out)
        {
            for (int i = 0; i < count; ++i)
                out << (i > 0 ? ", " : "") << "\"profile_" << juce::String::toHexString ((juce::int64) (first + i))
                    << "\": \"{}\"";
        };
    };
    const auto samePreset = presetJson ("Gleich");
    const auto namelessPreset = juce::String ("{\"format\": \"VelloraPro-Preset\", \"description\": \"ohne Namen\"}");
    // Makes the large case large: 2500 descriptions of 4000 characters are 10 million characters
    // before the parameters.
    const auto padding = juce::String::repeatedString ("x", 4000);

    // The order of the cases matters, because the settings stay from one to the next. The last
    // brings profile_186a0 onwards while profile_1 to profile_fa0 are still there, and 4000 + 4000
    // is more than the 4096 entries allowed. Of 2500 presets, 2000 are written and 500 reported.
    const struct
    {
        const char* what;
        juce::File backup;
        size_t presetFiles;  // in the folder afterwards
        juce::String error;  // empty: success; else a part the message holds
    } cases[] = {
        {"2000 presets of one name", makeBackup ("gleich.json", noSettings, 2000, [&] (int) { return samePreset; }), 2000, {}},
        {"2000 presets without a name", makeBackup ("namenlos.json", noSettings, 2000, [&] (int) { return namelessPreset; }),
         2000, {}},
        {"100000 microphone profiles", makeBackup ("profile.json", profiles (100000, 1), 0, {}), 0,
         u8 ("mehr als 4096 Einträge")},
        {"16 MB of presets", makeBackup ("gross.json", noSettings, 2500,
                                         [&] (int i) { return presetJson ("Nummer " + juce::String (i), padding); }),
         2000, u8 ("höchstens 2000 Presets wieder her; 500 weitere")},
        {"4000 microphone profiles", makeBackup ("viele.json", profiles (4000, 1), 0, {}), 0, {}},
        {"4000 other profiles beyond what the settings hold", makeBackup ("mehr.json", profiles (4000, 100000), 0, {}), 0,
         u8 ("Mikrofonprofile wurden nicht übernommen: die Einstellungen fassen höchstens 4096")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts with an empty folder, so the number of files afterwards is its own.
        presetsFolder().deleteRecursively();
        presetsFolder().createDirectory();

        // The window goes on while the file work runs: the longest the message thread is held is short.
        juce::String error;
        bool done = false;
        ASSERT_TRUE (state->startRestore (c.backup, [&] (const juce::String& e, bool) { error = e; done = true; }));
        EXPECT_FALSE (state->startRestore (c.backup, {})); // one at a time

        double longestStallMs = 0.0;
        // A deadline of two minutes, so a restore that never reports back fails the test instead
        // of hanging it.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (! done && juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            // Stands in for the message loop of the window. Each round is timed by itself and
            // without the sleep, so the longest round is the longest time the window would have
            // stood still.
            dispatchPendingMessages();
            longestStallMs = std::max (longestStallMs, juce::Time::getMillisecondCounterHiRes() - start);
            juce::Thread::sleep (2);
        }
        ASSERT_TRUE (done);
        EXPECT_FALSE (state->isRestoring());
        EXPECT_LT (longestStallMs, 10000.0); // seconds at most even under the sanitizers; minutes before
        std::cout << c.what << ": longest stall " << longestStallMs << " ms" << std::endl;

        if (c.error.isEmpty())
            EXPECT_EQ (error, "");
        else
            EXPECT_TRUE (error.contains (c.error)) << error;
        EXPECT_EQ (presetFiles().size(), c.presetFiles);

        // The next start reads the whole settings file: nothing is set aside as damaged.
        state.reset();
        createState();
        EXPECT_FALSE (state->wasSettingsFileDamaged());
        // The limit covers all settings, not just the profiles, so the restore has to leave room
        // for the others.
        EXPECT_LE (state->getSettings().getAllProperties().size(), (int) SettingsFileText::kMaxKeys);
    }
}

TEST_F (BackupFixture, PresetsThatCannotBeWrittenAreReported)
{
    // A file in the place of the presets folder: nothing can be created below it, so both presets
    // fail for certain.
    presetsFolder().deleteRecursively();
    ASSERT_TRUE (presetsFolder().replaceWithText ("kein Ordner"));

    const auto error = state->restoreBackup (backupFile (backupText ("{\"theme\": \"dark\"}", {presetJson ("Eins"), presetJson ("Zwei")})));
    // The message names the presets in the order of the backup, so the user knows which ones are
    // missing.
    EXPECT_EQ (error, u8 ("Die Sicherung wurde nicht vollständig wiederhergestellt. "
                          "Diese Presets konnten nicht gespeichert werden: Eins, Zwei"));
    EXPECT_EQ (readSettingOnDisk ("theme"), "dark"); // the settings are restored all the same
}

} // namespace vlp::test
