#include "PresetFixture.h"

#include "dsp/FactoryPresets.h"
#include "state/BackupFile.h"
#include "state/JsonText.h"

#include <sys/stat.h>

namespace vlp::test
{
namespace
{
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

const juce::String kInvalidBackup = u8 ("Keine gültige Sicherungsdatei.");

/** A backup text with these settings and preset elements (given as JSON texts). */
juce::String backupText (const juce::String& settingsJson, const juce::StringArray& presets = {})
{
    return "{\"format\": \"VelloraPro-Backup\", \"version\": 1, \"settings\": " + settingsJson + ", \"presets\": ["
           + presets.joinIntoString (", ") + "]}";
}

juce::String presetJson (const juce::String& name, const juce::String& description = {})
{
    return JsonText::toOneLine (PresetFile::makeObject (name, description, makeDefaultParams()));
}

/** Every key and value of a settings file on disk. */
juce::StringPairArray settingsOnDisk (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile reader (file, options);
    return reader.getAllProperties();
}
} // namespace

class BackupFixture : public PresetFixture
{
protected:
    void SetUp() override
    {
        PresetFixture::SetUp();
        // A backup goes where the user chose, which exists: the documents folder here.
        ASSERT_TRUE (folders.documents.createDirectory());
    }

    juce::File backupFile (const juce::String& text)
    {
        const auto file = folders.documents.getChildFile ("sicherung.json");
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, nullptr);
        return file;
    }
};

//==============================================================================
// Writing

TEST_F (BackupFixture, ABackupHoldsEverySettingAndEveryUserPresetInTheFileForm)
{
    state->getSettings().setValue ("theme", "dark");
    state->getSettings().setValue ("serverUrl", "https://dienst.example");
    state->getSettings().setValue ("uiMode", 2);
    ASSERT_EQ (state->saveUserPreset (u8 ("Mein Ä"), ""), "");
    writePresetFile ("kaputt.vlpreset", "{\"name\": \"kaputt\"");   // not listed, not backed up
    writePresetFile ("array.vlpreset", "[1]");

    const auto target = folders.documents.getChildFile ("VelloraPro-Sicherung.json");
    ASSERT_EQ (state->writeBackup (target), "");

    const auto text = target.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("{\r\n  \"format\": \"VelloraPro-Backup\",\r\n  \"version\": 1,\r\n  \"settings\": {\r\n"));
    EXPECT_TRUE (text.endsWith ("]\r\n}"));
    EXPECT_FALSE (text.contains ("\\u"));

    const auto root = juce::JSON::parse (text);
    EXPECT_EQ (root["settings"]["theme"].toString(), "dark");
    EXPECT_EQ (root["settings"]["uiMode"].toString(), "2"); // every value as text
    EXPECT_TRUE (root["settings"]["uiMode"].isString());
    EXPECT_EQ (root["settings"]["serverUrl"].toString(), "https://dienst.example");
    EXPECT_TRUE (root["settings"]["state"].isString());
    ASSERT_EQ (root["presets"].size(), 1);
    EXPECT_EQ (root["presets"][0]["name"].toString(), u8 ("Mein Ä"));

    // Without user presets the list is empty.
    presetsFolder().deleteRecursively();
    ASSERT_EQ (state->writeBackup (target), "");
    EXPECT_TRUE (target.loadFileAsString().contains ("\"presets\": []"));
}

TEST_F (BackupFixture, AFailedWriteKeepsThePreviousBackup)
{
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
        ASSERT_EQ (state->importShareCode (state->makeShareCode ({preset.name, preset.description, true, {}, preset.params}),
                                           name), "");
    }
    ASSERT_EQ (state->saveUserPreset (u8 ("Große Stimme"), u8 ("mit Ä und \"Zitat\"")), "");
    auto& settings = state->getSettings();
    settings.setValue ("inputDevice", "USB Mikrofon");
    settings.setValue ("theme", "dark");
    settings.setValue ("monitorVolume", 0.65);
    settings.setValue ("windowState", "10 20 1320 860");
    settings.setValue ("appRules", "[{\"enabled\": true, \"process\": \"zoom.exe\", \"preset\": \"Gaming Pro (geteilt)\"}]");
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 7.0f; });
    state->saveMicProfile ("USB Mikrofon");
    state->timerCallback();

    const auto backup = folders.documents.getChildFile ("sicherung.json");
    ASSERT_EQ (state->writeBackup (backup), "");
    state.reset();

    const auto settingsBefore = settingsOnDisk (settingsFile());
    const auto presetsBefore = presetFiles();
    ASSERT_EQ (presetsBefore.size(), 13u);

    // Wiped: no settings, no presets.
    settingsFile().deleteFile();
    presetsFolder().deleteRecursively();

    createState();
    ASSERT_EQ (state->restoreBackup (backup), "");
    state.reset(); // quitting must not write the running setting over what was restored

    EXPECT_EQ (presetFiles(), presetsBefore);
    const auto settingsAfter = settingsOnDisk (settingsFile());
    for (const auto& key : settingsBefore.getAllKeys())
        EXPECT_EQ (settingsAfter[key], settingsBefore[key]) << key;
}

//==============================================================================
// Refusals

TEST_F (BackupFixture, WrongFilesAreRefusedAndChangeNothing)
{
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
        const auto settingsBefore = filesBelow (settingsFile().getParentDirectory());
        EXPECT_EQ (state->restoreBackup (backupFile (c.text)), kInvalidBackup);
        EXPECT_EQ (filesBelow (settingsFile().getParentDirectory()), settingsBefore); // settings and presets, byte for byte
        EXPECT_EQ (state->getSettings().getValue ("theme"), "light");
        EXPECT_FALSE (state->isRestorePending());
    }

    // Too large for a backup, a pipe, a folder, nothing.
    const auto large = folders.documents.getChildFile ("gross.json");
    {
        juce::FileOutputStream out (large);
        out << backupText ("{\"theme\": \"dark\"}").dropLastCharacters (1) << ", \"x\": \"";
        out.writeRepeatedByte ('x', BackupFile::kMaxFileBytes);
        out << "\"}";
    }
    const auto pipe = folders.documents.getChildFile ("rohr.json");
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
    settings.setValue ("serverUrl", "https://dienst.example");
    settings.setValue ("cloudLastSync", "100");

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
    EXPECT_EQ (settings.getValue ("closeToTray"), "0");
    EXPECT_EQ (settings.getValue ("profile_1a2b"), "{}");
    EXPECT_EQ (settings.getValue ("language"), "en");
    EXPECT_EQ (settings.getValue ("accentColour"), ""); // an object has no text (the framework's would be an address)

    // On disk at once.
    EXPECT_EQ (readSettingOnDisk ("theme"), "dark");
    EXPECT_EQ (readSettingOnDisk ("serverUrl"), "https://dienst.example");
}

TEST_F (BackupFixture, PresetsOfABackupNeverOverwriteOtherPresets)
{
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

TEST_F (BackupFixture, ARestoreSticksAgainstTheRunningProgramsWritesAtExit)
{
    auto& settings = state->getSettings();
    settings.setValue ("inputDevice", "USB Mikrofon");
    const auto profileKey = makeDeviceProfileKey ("USB Mikrofon");

    const auto restoredState = juce::String ("{\"params\": {\"comp.ratio\": 9.0}, \"preset\": \"Aus der Sicherung\", \"modified\": false}");
    const auto text = backupText ("{\"state\": " + JsonText::toOneLine (restoredState) + ", \""
                                  + profileKey + "\": \"{\\\"mic\\\": \\\"USB Mikrofon\\\", \\\"preset\\\": \\\"Gesichert\\\"}\", "
                                  "\"windowState\": \"1 2 1400 900\"}");
    ASSERT_EQ (state->restoreBackup (backupFile (text)), "");
    EXPECT_TRUE (state->isRestorePending());

    // The running program goes on: an edit, its timer, its microphone's profile, and the window saving its place.
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 2.0f; });
    state->timerCallback();
    state->saveMicProfile ("USB Mikrofon");
    settings.setValue ("windowState", "5 5 1020 680");
    settings.setValue ("theme", "dark"); // not in the backup: the program's own writes still count
    state.reset();

    EXPECT_EQ (readSettingOnDisk ("state"), restoredState);
    EXPECT_TRUE (readSettingOnDisk (profileKey).contains ("Gesichert"));
    EXPECT_EQ (readSettingOnDisk ("windowState"), "1 2 1400 900");
    EXPECT_EQ (readSettingOnDisk ("theme"), "dark");

    // And the next start runs the restored setting.
    createState();
    EXPECT_EQ (state->getPresetName(), "Aus der Sicherung");
    EXPECT_EQ (state->getParams().comp.ratio, 9.0f);
}

TEST_F (BackupFixture, PresetsThatCannotBeWrittenAreReported)
{
    presetsFolder().deleteRecursively();
    ASSERT_TRUE (presetsFolder().replaceWithText ("kein Ordner"));

    const auto error = state->restoreBackup (backupFile (backupText ("{\"theme\": \"dark\"}", {presetJson ("Eins"), presetJson ("Zwei")})));
    EXPECT_EQ (error, u8 ("Die Sicherung wurde nicht vollständig wiederhergestellt. "
                          "Diese Presets konnten nicht gespeichert werden: Eins, Zwei"));
    EXPECT_EQ (readSettingOnDisk ("theme"), "dark"); // the settings are restored all the same
}

} // namespace vlp::test
