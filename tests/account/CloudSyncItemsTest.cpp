// The cloud backup's items: names, keys and paths; collecting them from a real AppState, writing downloaded ones
// into another computer's AppState and deleting them; the sync state file.

#include "account/CloudSync.h"
#include "account/Sha256.h"
#include "dsp/FactoryPresets.h"
#include "dsp/ParamFields.h"
#include "state/AppStateFixture.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"
#include "support/FakeRunningPrograms.h"
#include "support/TemporaryHome.h"

#include <map>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

namespace vlp::test
{
namespace
{
// Registered while globals are initialised, so before main reaches RUN_ALL_TESTS, which is when
// GoogleTest needs environments added. GoogleTest owns the object and deletes it. The variable is
// never read; it exists only so that its initialiser runs.
[[maybe_unused]] auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome());

using namespace vlp::account;

// The tests' non-ASCII names must come through here, because juce::String's constructor from a
// plain char pointer expects ASCII and would not decode the two bytes of "ä" into one character.
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

juce::Array<AppRule> ruleList (std::initializer_list<AppRule> rules)
{
    juce::Array<AppRule> list;
    for (const auto& rule : rules)
        list.add (rule);
    return list;
}

/** The mark that tells an item apart from others of the same sanitized name. */
juce::String nameMark (const juce::String& source)
{
    // The hash runs over the UTF-8 bytes of the name before sanitizing, so "Talk/Stream" and
    // "Talk\Stream" get different marks although both sanitize to "Talk-Stream". The mark is
    // always 12 characters long: 3 for " (#", 8 hex digits and the closing bracket.
    return " (#" + juce::String (account::sha256Hex (source.toRawUTF8(), source.getNumBytesAsUTF8())).substring (0, 8) + ")";
}

/** Items by key, for comparing two collections. */
std::map<juce::String, SyncItem> byKey (const std::vector<SyncItem>& items)
{
    std::map<juce::String, SyncItem> map;
    for (const auto& item : items)
    {
        // Checked before the assignment below, which would silently replace the first of two items
        // with the same key. The expectation does not stop the test, so after a clash the map
        // holds the later item.
        EXPECT_EQ (map.count (syncItemKey (item.kind, item.name)), 0u) << "two items share " << item.kind << "/" << item.name;
        map[syncItemKey (item.kind, item.name)] = item;
    }
    return map;
}

/** A computer: AppState with the account services' item store, on folders of its own. */
class CloudSyncItemsTest : public AppStateFixture
{
protected:
    // Tests that need a second computer call startComputer again themselves, with another name.
    void SetUp() override { startComputer ("a"); }

    void TearDown() override
    {
        // Reverse order of construction: cloud was built from the manager and the state, the
        // manager from the state's settings. Both go here, before the base fixture gives up the
        // state.
        cloud.reset();
        accountManager.reset();
    }

    /** Ends the running AppState and starts another on fresh folders: the next computer. */
    void startComputer (const juce::String& name)
    {
        // The old objects go first, from the most dependent to the least, so that none of them is
        // still at work when the folders change underneath it.
        cloud.reset();
        accountManager.reset();
        state.reset();
        // The folders are set before createState so that the new AppState starts on them. The name
        // keeps computers apart below the one root; using the same name twice would come back to
        // the folders already filled.
        folders.roaming = folders.root.getChildFile ("config-" + name);
        folders.local = folders.root.getChildFile ("share-" + name);
        createState();
        accountManager = std::make_unique<AccountManager> (state->getSettings(), getAppDataFolder());
        cloud = std::make_unique<CloudSync> (*accountManager, *state);
    }

    // Asks PresetFile at every call instead of keeping the folder, since startComputer moves it in
    // the middle of a test.
    juce::File presetsFolder() const { return PresetFile::getFolder(); }

    // File name and preset name are separate so that a test can make them disagree, as with
    // "TalkStream.vlpreset" holding "Talk/Stream". The ratio serves to tell contents apart.
    // Writing to a file name already in use replaces that preset. PresetFile::write reports
    // success as an empty string.
    juce::File writePreset (const juce::String& fileName, const juce::String& presetName, float compRatio = 3.0f)
    {
        ChainParams params;
        params.comp.ratio = compRatio;
        params.sanitize();
        const auto file = presetsFolder().getChildFile (fileName);
        EXPECT_EQ (PresetFile::write (file, PresetFile::makeObject (presetName, "", params)), "");
        return file;
    }

    juce::StringArray presetFileNames() const
    {
        juce::StringArray names;
        // Without JUCE's flag for ignoring hidden files the search returns them too, which the
        // checks for names with a leading dot rely on. The order of a folder search is not fixed,
        // hence the case-sensitive sort below.
        for (const auto& f : presetsFolder().findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    // Builds the object in memory, as a download would deliver it, and writes no file. The
    // description differs from the empty one writePreset gives.
    static juce::var presetData (const juce::String& name, float compRatio = 3.0f)
    {
        ChainParams params;
        params.comp.ratio = compRatio;
        return PresetFile::makeObject (name, "aus der Cloud", params);
    }

    // The result points into the vector passed in, so the caller must keep that vector in a
    // variable for as long as it uses the pointer. Null when no item has this kind and name.
    const SyncItem* find (const std::vector<SyncItem>& items, const juce::String& kind, const juce::String& name)
    {
        for (const auto& item : items)
            if (item.kind == kind && item.name == name)
                return &item;
        return nullptr;
    }

    // Members are destroyed from last to first, so cloud has to stay below the manager it was
    // built from.
    std::unique_ptr<AccountManager> accountManager;
    std::unique_ptr<CloudSync> cloud;
};
} // namespace

TEST (SyncItemNamesTest, NamesKeysAndPaths)
{
    struct Case
    {
        const char* what;
        juce::String text, name, path;
    };
    // Slashes and backslashes become "-", tabs and line breaks vanish, outer blanks are trimmed
    // and the rest is cut at 120 characters. "Talk/Stream\tHD " thus becomes "Talk-StreamHD". In
    // the path, dots are escaped only when they make up the whole name: ".." turns into "%2E%2E",
    // but "..-x" keeps its dots.
    const Case cases[] = {
        {"a tab for the blank and a trailing blank", "Talk/Stream\tHD ", "Talk-StreamHD", "/api/v1/sync/preset/Talk-StreamHD"},
        {"a backslash", "a\\b", "a-b", "/api/v1/sync/preset/a-b"},
        {"line breaks go, inner blanks stay", " Mein\r\n Preset ", "Mein Preset", "/api/v1/sync/preset/Mein%20Preset"},
        {"round brackets are escaped", "Voice (warm)", "Voice (warm)", "/api/v1/sync/preset/Voice%20%28warm%29"},
        {"German letters as UTF-8 bytes", u8 ("Stimme ä"), u8 ("Stimme ä"), "/api/v1/sync/preset/Stimme%20%C3%A4"},
        {"the legal marks stay", ",$_-.*!'", ",$_-.*!'", "/api/v1/sync/preset/,$_-.*!'"},
        {"a query or fragment cannot start", "a?b#c&d=e+f%g", "a?b#c&d=e+f%g", "/api/v1/sync/preset/a%3Fb%23c%26d%3De%2Bf%25g"},
        {"dots alone do not climb", "..", "..", "/api/v1/sync/preset/%2E%2E"},
        {"a dot alone", ".", ".", "/api/v1/sync/preset/%2E"},
        {"a slash cannot make a level", "../x", "..-x", "/api/v1/sync/preset/..-x"},
        {"only blanks: empty", " \t\r\n ", "", "/api/v1/sync/preset/"},
        {"150 characters: the first 120", juce::String::repeatedString ("x", 150), juce::String::repeatedString ("x", 120),
         "/api/v1/sync/preset/" + juce::String::repeatedString ("x", 120)},
    };

    for (const auto& c : cases)
    {
        const auto name = sanitizeItemName (c.text);
        EXPECT_EQ (name, c.name) << c.what;
        // Path and key are built from the sanitized name, not from the raw text, so the two steps
        // are tested in the order in which they belong together.
        EXPECT_EQ (syncItemPath ("preset", name), c.path) << c.what;
        EXPECT_EQ (syncItemKey ("preset", name), "preset/" + name) << c.what;
    }
    EXPECT_EQ (syncItemKey ("settings", "main"), "settings/main");
}

TEST (SyncItemNamesTest, NamesThatSanitizeAlikeGetDistinctNamesInAnyOrder)
{
    struct Source
    {
        juce::String original, hash;
    };
    const auto y125 = juce::String::repeatedString ("y", 125), y130 = juce::String::repeatedString ("y", 130);
    // The hashes are mere labels: they tell the three presets called "Same" apart and decide which
    // of them comes first. Their order in the list is mixed on purpose.
    const std::vector<Source> sources = {
        {"Talk/Stream", "2"}, {"Talk-Stream", "1"}, {"Talk-Stream (2)", "3"}, {"Talk\\Stream", "4"}, {"Same", "b"},
        {"Same", "a"},        {"Same", "c"},        {y130, "5"},              {y125, "6"},            {"Allein", "7"},
    };
    const auto mark = nameMark;
    // Keyed by original and hash, because the original alone does not identify the three "Same".
    // An item whose own name is already the sanitized one keeps it; otherwise the smaller original
    // does, so y125 wins over y130 although its hash is the higher one. Equal originals go by
    // hash: "a" stays plain, "b" gets the mark of "Same", and "c", finding that taken, is marked
    // from "Same\nc". For y130, 108 characters plus the mark of 12 give exactly 120.
    const std::map<juce::String, juce::String> expected = {
        {"Talk-Stream|1", "Talk-Stream"},
        {"Talk-Stream (2)|3", "Talk-Stream (2)"},
        {"Talk/Stream|2", "Talk-Stream" + mark ("Talk/Stream")},
        {"Talk\\Stream|4", "Talk-Stream" + mark ("Talk\\Stream")},
        {"Same|a", "Same"},
        {"Same|b", "Same" + mark ("Same")},
        {"Same|c", "Same" + mark ("Same\nc")},
        {y125 + "|6", juce::String::repeatedString ("y", 120)},
        {y130 + "|5", juce::String::repeatedString ("y", 108) + mark (y130)},
        {"Allein|7", "Allein"},
    };

    std::vector<size_t> order (sources.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    // The names depend only on the set of items, never on the order they were found in.
    std::mt19937 random (2);
    // The generator has a fixed seed, so the eight orders are the same at every run and a failure
    // can be repeated.
    for (int round = 0; round < 8; ++round)
    {
        std::shuffle (order.begin(), order.end(), random);
        std::vector<SyncItem> items;
        juce::StringArray originals;
        for (const auto i : order)
        {
            // Items and originals are filled in step: the same index must mean the same preset in
            // both, as the sanitized name no longer shows what it came from.
            items.push_back ({"preset", sanitizeItemName (sources[i].original), {}, sources[i].hash});
            originals.add (sources[i].original);
        }
        // Changes the names in place. The loop below still pairs items[k] with originals[k], so
        // the call must not reorder the items.
        giveDistinctNames (items, originals);

        for (size_t k = 0; k < items.size(); ++k)
        {
            const auto id = originals[(int)k] + "|" + items[k].hash;
            EXPECT_EQ (items[k].name, expected.at (id)) << id;
            // The mark has to fit within the limit of sanitizeItemName; a long name is shortened
            // to make room for it.
            EXPECT_LE (items[k].name.length(), 120);
        }
    }
}

TEST_F (CloudSyncItemsTest, AFreshInstallationHasTheDefaultSettingsAndNoRules)
{
    const auto items = cloud->collectLocalItems();
    // A wrong count stops the test here, because the lines below index both items directly.
    ASSERT_EQ (items.size(), 2u) << "factory presets never travel";
    EXPECT_EQ (items[0].kind, "app_rules");
    EXPECT_EQ (items[0].name, "main");
    // Comparing the whole text also fixes the order of the properties and the form of the numbers.
    EXPECT_EQ (JsonText::toOneLine (items[0].data), "{\"rules\": [], \"autoSwitch\": false}");
    EXPECT_EQ (items[1].kind, "settings");
    EXPECT_EQ (items[1].name, "main");
    // The default volume is 0.8 held as a float; widened to a double it reads 0.800000011920929.
    EXPECT_EQ (JsonText::toOneLine (items[1].data),
               "{\"uiMode\": 0, \"monitorVolume\": 0.800000011920929, \"monitorProcessed\": true, \"closeToTray\": true}");

    for (const auto& item : items)
        EXPECT_EQ (item.hash, itemHash (item.data));
    // A void var is written as the text null, so even an item without data has a defined hash.
    EXPECT_EQ (itemHash (juce::var()), "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b") << "SHA-256 of null";
}

TEST_F (CloudSyncItemsTest, CollectedItemsArriveWholeOnAnotherComputer)
{
    // Computer A: presets with awkward names, two microphones, rules, settings.
    writePreset ("Talk-Stream.vlpreset", "Talk-Stream", 2.0f);
    // Sanitizes to "Talk-Stream" like the preset above. That one owns the plain name, so this one
    // must be collected with the mark of "Talk/Stream".
    writePreset ("TalkStream.vlpreset", "Talk/Stream", 3.0f);
    writePreset ("Stimme.vlpreset", u8 ("Stimme ä"), 4.0f);
    writePreset ("Preset.vlpreset", "..", 5.0f);
    writePreset ("Preset2.vlpreset", "???", 6.0f);
    writePreset ("Lang.vlpreset", juce::String::repeatedString ("L", 150), 7.0f);
    writePreset ("Leer.vlpreset", "   ", 8.0f); // a name that empties: not synced
    // JSON that breaks off. Together with the blank name above it must yield no item, so eight
    // files give six preset items.
    presetsFolder().getChildFile ("Kaputt.vlpreset").replaceWithText ("{\"format\": ");

    state->getSettings().setValue ("inputDevice", "USB Mikrofon");
    state->updateParams ([] (ChainParams& p) { p.eq.enabled = true; p.input.gainDb = 6.5f; });
    // Stores the gain of 6.5 dB for the headset only. The change to -3 dB that follows is not
    // saved by the test, so it reaches the profile of "USB Mikrofon" only if collecting stores the
    // live state itself.
    state->saveMicProfile ("Headset");
    state->updateParams ([] (ChainParams& p) { p.input.gainDb = -3.0f; });

    state->setAppRules (ruleList ({{true, "discord", "Talk-Stream"}, {false, "obs", u8 ("Stimme ä")}}));
    // This and the four settings below are all moved away from the defaults of a fresh
    // installation. Otherwise computer B could match without having taken over anything.
    state->setAppAutoSwitch (true);
    state->setUiMode (1);
    state->setMonitorVolume (0.5f);
    state->setMonitorProcessed (false);
    state->setCloseToTray (false);

    const auto itemsA = cloud->collectLocalItems();
    const auto mapA = byKey (itemsA);
    const juce::StringArray expectedKeys = {"preset/Talk-Stream", "preset/Talk-Stream" + nameMark ("Talk/Stream"), u8 ("preset/Stimme ä"),
                                            "preset/..", "preset/???",
                                            "preset/" + juce::String::repeatedString ("L", 120),
                                            "profile/USB Mikrofon", "profile/Headset", "app_rules/main", "settings/main"};
    juce::StringArray keysA;
    for (const auto& [key, item] : mapA)
        keysA.add (key);
    // The map hands out its keys in sorted order, so the expected ones are sorted as well. Joined
    // into one text, a failure shows both complete lists.
    auto sortedExpected = expectedKeys;
    sortedExpected.sort (false);
    EXPECT_EQ (keysA.joinIntoString ("|"), sortedExpected.joinIntoString ("|"));

    // Kinds come in their order: presets, profiles, rules, settings.
    const juce::StringArray kindOrder = {"preset", "profile", "app_rules", "settings"};
    // Neighbours may be of the same kind but must never step back in the list, which proves the
    // order without fixing how many items each kind has.
    for (size_t i = 1; i < itemsA.size(); ++i)
        EXPECT_LE (kindOrder.indexOf (itemsA[i - 1].kind), kindOrder.indexOf (itemsA[i].kind));

    // The live state of the current microphone was stored first.
    EXPECT_FLOAT_EQ ((float)(double)mapA.at ("profile/USB Mikrofon").data["params"]["input.gainDb"], -3.0f);

    // Computer B, a fresh installation: every item written there is collected with the same hash.
    startComputer ("b");
    for (const auto& item : itemsA)
        cloud->applyDownloadedItem (item.kind, item.name, item.data);

    const auto mapB = byKey (cloud->collectLocalItems());
    // The counts must agree too; otherwise an item that B added by itself would go unnoticed, as
    // the loop walks only through A's keys.
    ASSERT_EQ (mapB.size(), mapA.size());
    for (const auto& [key, item] : mapA)
    {
        ASSERT_EQ (mapB.count (key), 1u) << key;
        // Equal hashes mean that writing the item on B and collecting it again changed nothing in
        // its data. A difference would make an untouched item look edited on the second computer.
        EXPECT_EQ (mapB.at (key).hash, item.hash) << key << "\nA: " << JsonText::toOneLine (item.data)
                                                   << "\nB: " << JsonText::toOneLine (mapB.at (key).data);
    }

    // Settings and rules took effect through AppState; no preset file is hidden or outside the folder.
    EXPECT_EQ (state->getSettings().getIntValue ("uiMode"), 1);
    EXPECT_EQ (state->getAppRules().size(), 2);
    for (const auto& name : presetFileNames())
        EXPECT_FALSE (name.startsWithChar ('.')) << name;
    // One file for each of the six preset items: the two names that sanitize alike, and the two
    // made only of signs, have not been merged.
    EXPECT_EQ (presetFileNames().size(), 6);
}

TEST_F (CloudSyncItemsTest, PresetsThatShareAFileNameNeverOverwriteEachOther)
{
    const auto plain = writePreset ("Talk-Stream.vlpreset", "Talk-Stream", 2.0f);
    const auto slashed = writePreset ("TalkStream.vlpreset", "Talk/Stream", 3.0f);
    // Reads the file itself rather than collecting again, so the test sees which file a download
    // really went to.
    const auto ratioIn = [] (const juce::File& f)
    {
        juce::var object;
        EXPECT_TRUE (PresetFile::readJson (f, object)) << f.getFullPathName();
        return (float)(double)object["params"]["comp.ratio"];
    };

    const auto items = cloud->collectLocalItems();
    // Two presets plus the rules and the settings.
    ASSERT_EQ (items.size(), 4u);
    ASSERT_EQ (items[0].kind, "preset");
    ASSERT_EQ (items[1].kind, "preset");
    // Which of the two presets comes first is not assumed. The stored data keeps the unsanitized
    // name, so that decides which item is the slashed one.
    const auto slashedName = items[0].data["name"] == juce::var ("Talk/Stream") ? items[0].name : items[1].name;
    EXPECT_TRUE (slashedName.startsWith ("Talk-Stream (#")) << slashedName;
    EXPECT_NE (find (items, "preset", "Talk-Stream"), nullptr);

    // A new version of each item goes into that item's file only.
    cloud->applyDownloadedItem ("preset", "Talk-Stream", presetData ("Talk-Stream", 9.0f));
    EXPECT_FLOAT_EQ (ratioIn (plain), 9.0f);
    EXPECT_FLOAT_EQ (ratioIn (slashed), 3.0f);
    // The preset's name sanitizes to "Talk-Stream", which is the other item's name. Only a lookup
    // by the item's full name, mark included, finds the right file; the ratio of 9 in the plain
    // file shows that it was left alone.
    cloud->applyDownloadedItem ("preset", slashedName, presetData ("Talk/Stream", 10.0f));
    EXPECT_FLOAT_EQ (ratioIn (plain), 9.0f);
    EXPECT_FLOAT_EQ (ratioIn (slashed), 10.0f);

    // A deletion removes only its own item's preset.
    cloud->deleteLocalItem ("preset", slashedName);
    EXPECT_TRUE (plain.existsAsFile());
    EXPECT_FALSE (slashed.existsAsFile());
    // An unknown name and the two kinds that exist once must leave the presets as they are.
    cloud->deleteLocalItem ("preset", "Nicht da");
    cloud->deleteLocalItem ("settings", "main");
    cloud->deleteLocalItem ("app_rules", "main");
    EXPECT_EQ (presetFileNames(), juce::StringArray ({"Talk-Stream.vlpreset"}));

    // A new item whose preset name meets an existing file takes a file of its own.
    cloud->applyDownloadedItem ("preset", "Talk-Stream (#0)", presetData ("Talk-Stream", 11.0f));
    EXPECT_FLOAT_EQ (ratioIn (plain), 9.0f);
    EXPECT_EQ (presetFileNames(), juce::StringArray ({"Talk-Stream.vlpreset", "Talk-Stream2.vlpreset"}));

    // A name the file system cannot hold never becomes a hidden file, nor replaces another preset.
    writePreset ("Preset.vlpreset", "Preset", 4.0f);
    cloud->applyDownloadedItem ("preset", "???", presetData ("???", 12.0f));
    cloud->applyDownloadedItem ("preset", "..", presetData ("..", 13.0f));
    EXPECT_EQ (presetFileNames(), juce::StringArray ({"Preset.vlpreset", "Preset2.vlpreset", "Preset3.vlpreset",
                                                      "Talk-Stream.vlpreset", "Talk-Stream2.vlpreset"}));
    EXPECT_FLOAT_EQ (ratioIn (presetsFolder().getChildFile ("Preset.vlpreset")), 4.0f);
}

TEST_F (CloudSyncItemsTest, ARunReadsAgainEveryPresetChangedSinceTheLastOne)
{
    const auto file = writePreset ("Gut.vlpreset", "Gut", 2.0f);
    // Runs a full collection each time, as a sync run does. An empty text means that the preset
    // was not among the items.
    const auto hashOf = [this]
    {
        const auto items = cloud->collectLocalItems();
        const auto* item = find (items, "preset", "Gut");
        return item != nullptr ? item->hash : juce::String();
    };
    const auto first = hashOf();
    ASSERT_TRUE (first.isNotEmpty());
    EXPECT_EQ (hashOf(), first);

    // Written by the preset store (a new file), in place with the same size and time, and removed.
    writePreset ("Gut.vlpreset", "Gut", 4.0f);
    const auto second = hashOf();
    EXPECT_NE (second, first);

    // The hardest change to notice: the same file, with its old size and times. They are recorded
    // before the edit so that they can be put back after it.
    struct stat before {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &before), 0);
    auto text = file.loadFileAsString();
    // Without this text the replacement below would change nothing. "4.0" and "5.0" are equally
    // long, which keeps the file size.
    ASSERT_TRUE (text.contains ("\"comp.ratio\": 4.0"));
    {
        // JUCE opens an existing file without emptying it and stands at its end, so the position
        // goes back to 0 to overwrite in place. The null line ending leaves line breaks alone,
        // which would otherwise alter the size. The inner block closes the stream before the times
        // are reset; a later flush would move the modification time again.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.writeText (text.replace ("\"comp.ratio\": 4.0", "\"comp.ratio\": 5.0"), false, false, nullptr);
    }
    // utimensat takes the access time first, then the modification time. It cannot restore the
    // time of the last status change, so size and modification time alone must not be what decides
    // whether a preset is read again.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    EXPECT_NE (hashOf(), second);

    file.deleteFile();
    // Whatever was remembered about the file must not bring the deleted preset back as an item.
    EXPECT_EQ (hashOf(), "");
}

TEST_F (CloudSyncItemsTest, DownloadsAreCheckedBeforeAnythingIsWritten)
{
    const auto good = writePreset ("Gut.vlpreset", "Gut", 2.0f);
    const auto goodBefore = good.loadFileAsString();

    struct Case
    {
        const char* what;
        juce::var data;
    };
    // A valid preset except for its format, so a refusal can come from nothing else.
    juce::var wrongFormat = presetData ("Gut");
    wrongFormat.getDynamicObject()->setProperty ("format", "Other");
    juce::var notAnObject;
    JsonText::parse ("[1, 2]", notAnObject);
    const Case refused[] = {
        {"another format", wrongFormat},
        {"an array", notAnObject},
        {"a text", juce::var ("Gut")},
        {"nothing", juce::var()},
    };
    for (const auto& c : refused)
    {
        cloud->applyDownloadedItem ("preset", "Gut", c.data);
        // The item's name matches an existing preset, so accepted data would have overwritten it.
        // The count of files below catches data written beside it instead.
        EXPECT_EQ (good.loadFileAsString(), goodBefore) << c.what;
        EXPECT_EQ (presetFileNames().size(), 1) << c.what;
    }

    // Parameters out of range are clamped as on import; a preset without a name takes the item's; a name that
    // empties writes nothing.
    juce::var loud;
    JsonText::parse (R"({"format": "VelloraPro-Preset", "version": 1, "name": "A:B", "params": {"output.gainDb": 400}})", loud);
    // The colon cannot stay in the file name, so "A:B" goes to "AB.vlpreset".
    cloud->applyDownloadedItem ("preset", "AB", loud);
    juce::var written;
    ASSERT_TRUE (PresetFile::readJson (presetsFolder().getChildFile ("AB.vlpreset"), written));
    ChainParams clamped = paramsFromJson (written["params"]);
    // Sanitizing the written values once more must change nothing. That proves the clamp for the
    // gain of 400 without repeating the allowed range here.
    auto reclamped = clamped;
    reclamped.sanitize();
    EXPECT_EQ (collectFieldMap (clamped), collectFieldMap (reclamped));
    // The download named a single parameter, yet the file holds every field: the missing ones were
    // filled in.
    EXPECT_EQ (written["params"].getDynamicObject()->getProperties().size(), (int)collectFieldMap (clamped).size());

    juce::var unnamed;
    JsonText::parse (R"({"format": "VelloraPro-Preset", "version": 1, "params": {}})", unnamed);
    cloud->applyDownloadedItem ("preset", "Ohne Namen", unnamed);
    ASSERT_TRUE (PresetFile::readJson (presetsFolder().getChildFile ("Ohne Namen.vlpreset"), written));
    EXPECT_EQ (written["name"].toString(), "Ohne Namen");
    cloud->applyDownloadedItem ("preset", " ", unnamed);
    // "Gut", "AB" and "Ohne Namen". The item named with a blank had no preset name to fall back on
    // either, so it added no file.
    EXPECT_EQ (presetFileNames().size(), 3);

    // A folder removed since the start is not made again for a download.
    ASSERT_TRUE (presetsFolder().deleteRecursively());
    cloud->applyDownloadedItem ("preset", "Neu", presetData ("Neu"));
    EXPECT_FALSE (presetsFolder().exists());

    // Profiles: only objects with a microphone and parameters.
    const auto profileKeys = [this]
    {
        juce::StringArray keys;
        for (const auto& key : state->getSettings().getAllProperties().getAllKeys())
            if (key.startsWith ("profile_"))
                keys.add (key);
        return keys;
    };
    // In turn: an array around a valid profile, no microphone, an empty one, a number as
    // microphone, no parameters, and parameters that are an array.
    for (const auto* text : {R"([{"mic": "X", "params": {}}])", R"({"params": {}})", R"({"mic": "", "params": {}})",
                             R"({"mic": 5, "params": {}})", R"({"mic": "X"})", R"({"mic": "X", "params": [1]})"})
    {
        juce::var data;
        ASSERT_TRUE (JsonText::parse (juce::String (text), data)) << text;
        cloud->applyDownloadedItem ("profile", "X", data);
        EXPECT_TRUE (profileKeys().isEmpty()) << text;
    }
    // Refused data must not raise the flag either, since no profile was changed.
    EXPECT_FALSE (cloud->currentProfileChanged);
}

TEST_F (CloudSyncItemsTest, AProfileOfTheCurrentMicrophoneIsFlaggedAndStoredLikeAStoredOne)
{
    state->getSettings().setValue ("inputDevice", "USB Mikrofon");
    juce::var profile;
    // One flaw of each sort: a gain far out of range, a noise floor that is text and a field that
    // profiles do not have. The profile is still accepted; the gain is limited, the noise floor
    // becomes 0 and the extra field is dropped.
    ASSERT_TRUE (JsonText::parse (R"({"mic": "Headset", "params": {"input.gainDb": 99}, "noiseFloor": "laut", "extra": 1})", profile));

    cloud->applyDownloadedItem ("profile", "Headset", profile);
    EXPECT_FALSE (cloud->currentProfileChanged) << "another microphone";
    juce::var stored;
    ASSERT_TRUE (JsonText::parse (state->getSettings().getValue (makeDeviceProfileKey ("Headset")), stored));
    EXPECT_EQ (JsonText::textOf (stored["mic"]), "Headset");
    EXPECT_FALSE (stored.hasProperty ("extra"));
    EXPECT_EQ ((double)stored["noiseFloor"], 0.0);
    EXPECT_LT ((double)stored["params"]["input.gainDb"], 99.0) << "parameters are clamped";

    // Only the microphone changes, so the flag can depend on nothing but the match with the
    // current input device.
    profile.getDynamicObject()->setProperty ("mic", "USB Mikrofon");
    cloud->applyDownloadedItem ("profile", "USB Mikrofon", profile);
    EXPECT_TRUE (cloud->currentProfileChanged);
    // The stored form must also be one that AppState can load again.
    EXPECT_TRUE (state->loadMicProfile ("USB Mikrofon"));
}

TEST_F (CloudSyncItemsTest, SettingsAreKeptInTheirRanges)
{
    struct Case
    {
        const char* what;
        const char* data;
        int uiMode;
        double monitorVolume;
        bool monitorProcessed, closeToTray;
    };
    // The cases run one after another on the same computer, and a missing or unusable field falls
    // back to its default instead of keeping the last value. So "uiMode 7" expects a volume of 0.8
    // and both switches on, although the case before it set 0.25 and false. A factor of 40 is 20 *
    // log10 (40), about 32 dB. 1e300 fits in no int, so it has to be limited before it is
    // converted.
    const Case cases[] = {
        {"in range", R"({"uiMode": 1, "monitorVolume": 0.25, "monitorProcessed": false, "closeToTray": false})", 1, 0.25, false, false},
        {"uiMode 7", R"({"uiMode": 7})", 2, 0.800000011920929, true, true},
        {"uiMode -1", R"({"uiMode": -1})", 0, 0.800000011920929, true, true},
        {"a monitor volume 32 dB too loud", R"({"monitorVolume": 40})", 0, 1.0, true, true},
        {"a negative monitor volume", R"({"monitorVolume": -3})", 0, 0.0, true, true},
        {"a volume that is text", R"({"monitorVolume": "laut"})", 0, 0.800000011920929, true, true},
        {"huge numbers", R"({"uiMode": 1e300, "monitorVolume": 1e300})", 2, 1.0, true, true},
        {"not an object", R"([1])", 0, 0.800000011920929, true, true},
    };

    for (const auto& c : cases)
    {
        juce::var data;
        ASSERT_TRUE (JsonText::parse (juce::String (c.data), data)) << c.what;
        cloud->applyDownloadedItem ("settings", "main", data);
        auto& settings = state->getSettings();
        EXPECT_EQ (settings.getIntValue ("uiMode"), c.uiMode) << c.what;
        EXPECT_NEAR (settings.getDoubleValue ("monitorVolume"), c.monitorVolume, 1e-9) << c.what;
        // The fallback is the opposite of the expected value, so a key that was never written
        // fails the test instead of passing by chance.
        EXPECT_EQ (settings.getBoolValue ("monitorProcessed", ! c.monitorProcessed), c.monitorProcessed) << c.what;
        EXPECT_EQ (settings.getBoolValue ("closeToTray", ! c.closeToTray), c.closeToTray) << c.what;
    }

    // The clamp is AppState's own, so every caller has it.
    state->setMonitorVolume (40.0f);
    EXPECT_EQ (state->getSettings().getDoubleValue ("monitorVolume"), 1.0);
    // Ordinary comparisons with NaN are all false, so it can slip through a clamp built on them;
    // it has to end up as the default. The tolerance allows for 0.8 having been a float.
    state->setMonitorVolume (std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR (state->getSettings().getDoubleValue ("monitorVolume"), 0.8, 1e-6);
}

TEST_F (CloudSyncItemsTest, RulesWithoutAnArrayBecomeNoRules)
{
    // A rule is in place first, so the empty list further down is an effect of the download.
    state->setAppRules (ruleList ({{true, "discord", "Gaming Pro"}}));
    juce::var data;
    // Unusable rules do not spoil the rest of the item: the switch beside them is still taken
    // over.
    ASSERT_TRUE (JsonText::parse (R"({"rules": {"process": "x"}, "autoSwitch": true})", data));
    cloud->applyDownloadedItem ("app_rules", "main", data);
    EXPECT_TRUE (state->getAppRules().isEmpty());
    EXPECT_TRUE (state->getSettings().getBoolValue ("appAutoSwitch"));

    // The process name is trimmed and put in lower case. An entry without fields, or one that is
    // no object such as the 3, still becomes a rule with default values, so positions and count
    // are kept. The missing autoSwitch turns the switch off again.
    ASSERT_TRUE (JsonText::parse (R"({"rules": [{"process": " OBS ", "preset": "P"}, {"enabled": false}, 3]})", data));
    cloud->applyDownloadedItem ("app_rules", "main", data);
    const auto rules = state->getAppRules();
    ASSERT_EQ (rules.size(), 3);
    EXPECT_EQ (rules[0], (AppRule {true, "obs", "P"}));
    EXPECT_EQ (rules[1], (AppRule {false, "", ""}));
    EXPECT_EQ (rules[2], (AppRule {true, "", ""}));
    EXPECT_FALSE (state->getSettings().getBoolValue ("appAutoSwitch"));

    cloud->applyDownloadedItem ("something else", "main", data);
    EXPECT_EQ (state->getAppRules().size(), 3);
}

TEST_F (CloudSyncItemsTest, DeletingAProfileRemovesOnlyThatItemsMicrophone)
{
    auto& settings = state->getSettings();
    // The inner blank survives sanitizing, so this microphone's item is called "USB Mic" and does
    // not clash with the next two, which both come to "USBMic".
    state->saveMicProfile ("USB Mic");
    state->saveMicProfile ("USB\tMic");  // sanitizes to USBMic
    state->saveMicProfile ("USBMic");
    state->saveMicProfile ("Headset");
    // A profile that cannot be read has no microphone to compare, so the deletion below must pass
    // over it and leave it stored.
    settings.setValue ("profile_broken", "{not json");

    const auto items = cloud->collectLocalItems();
    ASSERT_NE (find (items, "profile", "USBMic"), nullptr);
    ASSERT_NE (find (items, "profile", "USBMic" + nameMark ("USB\tMic")), nullptr);

    cloud->deleteLocalItem ("profile", "USB Mic");
    EXPECT_FALSE (settings.containsKey (makeDeviceProfileKey ("USB Mic")));
    EXPECT_TRUE (settings.containsKey (makeDeviceProfileKey ("USBMic")));
    EXPECT_TRUE (settings.containsKey (makeDeviceProfileKey ("USB\tMic")));
    EXPECT_TRUE (settings.containsKey ("profile_broken"));

    // The microphone whose own name is the plain one holds it.
    cloud->deleteLocalItem ("profile", "USBMic");
    EXPECT_FALSE (settings.containsKey (makeDeviceProfileKey ("USBMic")));
    EXPECT_TRUE (settings.containsKey (makeDeviceProfileKey ("USB\tMic")));
    EXPECT_TRUE (settings.containsKey (makeDeviceProfileKey ("Headset")));
}

TEST_F (CloudSyncItemsTest, WhileARuleIsInForceTheProfileKeepsTheUsersOwnSetting)
{
    // Stands in for the list of running programs and has to live as long as the test polls.
    FakeRunningPrograms programs;
    state->getSettings().setValue ("inputDevice", "USB Mikrofon");
    // Two values set by hand on top of the loaded preset. They later show whose parameters were
    // collected, and they are why the profile must be marked as modified.
    state->updateParams ([] (ChainParams& p) { p.input.gainDb = 4.5f; p.comp.ratio = 5.5f; });
    // Taken before the poll, because the rule replaces the current preset name.
    const auto userPreset = state->getPresetName();

    state->setAppRules (ruleList ({{true, "discord", factoryPresets()[1].name}}));
    state->setAppAutoSwitch (true);
    programs.running = {"discord"};
    // Polled by hand, so the test waits for no timer. The two assertions that follow make sure the
    // rule has really switched the preset; otherwise the rest would pass without testing anything.
    state->pollAppRules();
    ASSERT_EQ (state->getActiveRuleProcess(), "discord");
    ASSERT_EQ (state->getPresetName(), factoryPresets()[1].name);

    const auto items = cloud->collectLocalItems();
    const auto* profile = find (items, "profile", "USB Mikrofon");
    ASSERT_NE (profile, nullptr);
    EXPECT_EQ (profile->data["preset"].toString(), userPreset);
    EXPECT_FLOAT_EQ ((float)(double)profile->data["params"]["comp.ratio"], 5.5f);
    EXPECT_TRUE ((bool)profile->data["modified"]);
    EXPECT_EQ (state->getActiveRuleProcess(), "discord") << "collecting leaves the rule in force";
}

TEST_F (CloudSyncItemsTest, TheSyncStateBelongsToOneAccount)
{
    auto stateObject = loadSyncState ("a@example.de");
    ASSERT_TRUE (stateObject.getDynamicObject() != nullptr);
    EXPECT_EQ (stateObject.getDynamicObject()->getProperties().size(), 0) << "no file yet";

    // A second record under the same key replaces the first. The saved file therefore has three
    // properties: the account and two items.
    recordItemState (stateObject, "preset/Gut", 3, "abc");
    recordItemState (stateObject, "preset/Gut", 4, "def");
    recordItemState (stateObject, u8 ("preset/Stimme ä"), 1, "123");
    saveSyncState (stateObject, "a@example.de");
    EXPECT_TRUE (syncStateFile().existsAsFile());
    EXPECT_EQ (syncStateFile().getFileName(), "cloud_sync_state.json");
    // The file is written with Windows line ends.
    EXPECT_TRUE (syncStateFile().loadFileAsString().contains ("\r\n"));

    const auto again = loadSyncState ("a@example.de");
    EXPECT_EQ (again.getDynamicObject()->getProperties().size(), 3);
    EXPECT_EQ (again["account"].toString(), "a@example.de");
    EXPECT_EQ (JsonText::toOneLine (again[juce::Identifier (u8 ("preset/Stimme ä"))]), "{\"v\": 1, \"h\": \"123\"}");
    EXPECT_EQ ((int)again["preset/Gut"]["v"], 4);
    EXPECT_EQ (again["preset/Gut"]["h"].toString(), "def");

    // Another account starts empty, and its save replaces the file.
    auto other = loadSyncState ("b@example.de");
    // State of another account counts as none. Its versions describe other data, and comparing
    // against them would misjudge what has changed.
    EXPECT_EQ (other.getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (loadSyncState ("A@example.de").getDynamicObject()->getProperties().size(), 0) << "compared exactly";
    saveSyncState (other, "b@example.de");
    EXPECT_EQ (loadSyncState ("a@example.de").getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (loadSyncState ("b@example.de")["account"].toString(), "b@example.de");

    // Through CloudSync: the state of the account signed in now (none here).
    ASSERT_EQ (accountManager->getEmail(), "");
    // With nobody signed in the account is the empty text, which is treated as an account of its
    // own: it does not see b's state, and saving replaces that.
    auto own = cloud->loadSyncState();
    EXPECT_EQ (own.getDynamicObject()->getProperties().size(), 0) << "the file is b@example.de's";
    recordItemState (own, "settings/main", 2, "s");
    cloud->saveSyncState (own);
    EXPECT_EQ (loadSyncState ("b@example.de").getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ ((int)cloud->loadSyncState()["settings/main"]["v"], 2);

    // A version past 2^31 is saved and read back whole.
    recordItemState (own, "preset/Zeit", 1765900000000, "t");
    cloud->saveSyncState (own);
    // Read as a 64-bit number, since an int ends at 2147483647 and could not hold this version.
    EXPECT_EQ ((juce::int64)cloud->loadSyncState()["preset/Zeit"]["v"], 1765900000000);

    struct Case
    {
        const char* what;
        const char* text;
        const char* kept;
    };
    // Text that does not parse, is no object or names no account gives an empty state. Otherwise
    // each entry is judged alone: the key needs its kind and a slash, v must be a whole number and
    // not text, and h must be present but may be empty. So 1.5 and 1e20 are dropped, while -1
    // stays. 1e15 is whole and comes back written out in digits. Upwards the range goes beyond 32
    // bits, but -2147483649, one below the smallest int, is left out.
    const Case cases[] = {
        {"not JSON", "{\"account\": \"a@x\",", "{}"},
        {"an array", "[{\"account\": \"a@x\"}]", "{}"},
        {"no account", "{\"preset/x\": {\"v\": 1, \"h\": \"h\"}}", "{}"},
        {"entries of the wrong shape are left out",
         R"({"account": "a@x", "preset/a": {"v": 1, "h": "h"}, "b": {"v": 1, "h": "h"}, "preset/c": {"v": "1", "h": "h"},
             "preset/d": {"v": 1.5, "h": "h"}, "preset/e": {"v": 1}, "preset/f": [1], "preset/g": {"v": 1e20, "h": "h"},
             "preset/h": {"v": -1, "h": ""}})",
         R"({"account": "a@x", "preset/a": {"v": 1, "h": "h"}, "preset/h": {"v": -1, "h": ""}})"},
        {"versions past 2^31 (a 64-bit counter, a time stamp in ms) are kept whole beside the small ones",
         R"({"account": "a@x", "preset/a": {"v": 2147483648, "h": "h"}, "preset/b": {"v": 1765900000000, "h": "h"},
             "preset/c": {"v": 3, "h": "h"}, "preset/d": {"v": 1e15, "h": "h"}, "preset/e": {"v": -2147483649, "h": "h"}})",
         R"({"account": "a@x", "preset/a": {"v": 2147483648, "h": "h"}, "preset/b": {"v": 1765900000000, "h": "h"}, "preset/c": {"v": 3, "h": "h"}, "preset/d": {"v": 1000000000000000, "h": "h"}})"},
    };
    for (const auto& c : cases)
    {
        // Parses the text directly, without a file, and for the account that the cases name, so
        // only the shape of the content decides.
        const auto parsed = parseSyncState (c.text, "a@x");
        EXPECT_EQ (JsonText::toOneLine (parsed), c.kept) << c.what;
    }
}

} // namespace vlp::test
