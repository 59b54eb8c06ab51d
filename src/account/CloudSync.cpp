/*
 * Turns this computer's presets, microphone profiles, program rules and main settings into sync
 * items with a hash each, and writes or deletes the items that a sync run names. Gathering builds
 * a plain list; indexing adds maps from item name to list position and a set of preset paths, so
 * that many writes and deletions can share one gathering. Gathering and writing share readPresets,
 * which keeps each parsed preset under its path until the file's stamp changes. Hashes of written
 * items are taken from what was stored, not from the download. Conflict copies need their names
 * before they are written, because writing looks an item up by its name.
 */
#include "CloudSync.h"

#include "state/AppState.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"

#include <set>

#include <sys/stat.h>

namespace vlp::account
{

namespace
{
/** The data of the item "app_rules": the program rules with their switch, as the settings hold them. */
juce::var rulesItemData (juce::PropertiesFile& settings)
{
    juce::var rules;
    // Damaged text or a value that is no array counts as no rules, so the item always holds an
    // array under "rules".
    if (! JsonText::parse (settings.getValue ("appRules", "[]"), rules) || ! rules.isArray())
        rules = juce::var (juce::Array<juce::var>());
    auto* rulesObject = new juce::DynamicObject();
    rulesObject->setProperty ("rules", rules);
    rulesObject->setProperty ("autoSwitch", settings.getBoolValue ("appAutoSwitch", false));
    return juce::var (rulesObject);
}

/** The data of the item "settings": the four main settings; the volume in single precision, as the engine holds it. */
juce::var settingsItemData (juce::PropertiesFile& settings)
{
    auto* settingsObject = new juce::DynamicObject();
    settingsObject->setProperty ("uiMode", settings.getIntValue ("uiMode", 0));
    // The detour over float gives a stored 0.8 the value 0.800000011920929, the one that also
    // results after the engine has held it; without it the hash could differ though the volume is
    // the same.
    settingsObject->setProperty ("monitorVolume", (double)(float)settings.getDoubleValue ("monitorVolume", 0.8));
    settingsObject->setProperty ("monitorProcessed", settings.getBoolValue ("monitorProcessed", true));
    settingsObject->setProperty ("closeToTray", settings.getBoolValue ("closeToTray", true));
    return juce::var (settingsObject);
}
} // namespace

//==============================================================================
// Collecting

CloudSync::FileStamp CloudSync::FileStamp::of (const juce::File& file)
{
    // Size and modification time alone miss a rewrite of equal length whose time was set back; the
    // inode shows a replaced file and the change time one altered in place. Both times are whole
    // nanoseconds: 2 s and 5 ns become 2000000005.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return {(juce::uint64)info.st_ino, (juce::int64)info.st_size, (juce::int64)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
            (juce::int64)info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec};
}

// Reads the settings and preset files as they are stored; live microphone state that has not been
// saved is not included, which is why collectLocalItems saves it first. Presets come first, then
// profiles, the rules and the settings.
CloudSync::LocalItems CloudSync::gatherLocalItems()
{
    LocalItems local;

    // Presets: every user preset that parses and has a name; factory presets never travel. The files are the
    // ones AppState::listPresets lists after the factory presets, each read and parsed once here.
    std::vector<SyncItem> presets;
    // presets, presetEntries and presetNames grow together, after the last check that can skip a
    // file, so index i means the same preset in all three. A skip between the pushes would pair an
    // item with another preset's file.
    std::vector<PresetEntry> presetEntries;
    juce::StringArray presetNames;
    const auto files = PresetFile::getFolder().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                               false, juce::String ("*") + PresetFile::kExtension);
    // Collects the cache entries of the files found this time; it replaces readPresets after the
    // loop, so entries of deleted or renamed files do not pile up.
    std::unordered_map<juce::String, ReadPreset> stillThere;
    stillThere.reserve ((size_t)files.size());
    presets.reserve ((size_t)files.size());
    presetEntries.reserve ((size_t)files.size());
    local.items.reserve ((size_t)files.size() + 32);
    for (const auto& file : files)
    {
        // A file read before and unchanged since is not read again.
        const auto stamp = FileStamp::of (file);
        const auto path = file.getFullPathName();
        auto known = readPresets.find (path);
        // A failed stat gives the empty stamp. Two failures would compare equal and pass for an
        // unchanged file, so the empty stamp forces a fresh read.
        if (known == readPresets.end() || ! (known->second.stamp == stamp) || stamp == FileStamp())
        {
            // The stamp was taken before the read: a file that changes in between is kept under
            // its older stamp and read again next time. An unreadable preset is kept too, with
            // void data, so it is not parsed again until it changes.
            ReadPreset read {stamp, {}, {}};
            if (PresetFile::readJson (file, read.data) && PresetFile::isObject (read.data))
                read.hash = itemHash (read.data);
            else
                read.data = juce::var();
            known = readPresets.insert_or_assign (path, read).first;
        }
        stillThere.insert (*known);

        const auto& data = known->second.data;
        if (data.isVoid())
            continue;
        // Listed before the name is checked: a preset without a usable name makes no item, but its
        // file must still count as a preset's, so that a download does not take it.
        local.presetFiles.add (file);

        const auto presetName = JsonText::textOf (data["name"]);
        const auto name = sanitizeItemName (presetName);
        if (name.isEmpty())
            continue;

        presets.push_back ({"preset", name, data, known->second.hash});
        presetEntries.push_back ({presetName, {}, false, file, {}});
        presetNames.add (presetName);
    }
    // Only after the loop, since known and data refer into the old map.
    readPresets = std::move (stillThere);
    giveDistinctNames (presets, presetNames);
    for (size_t i = 0; i < presets.size(); ++i)
        local.items.push_back ({presets[i], presetEntries[i], {}});

    // Profiles: every stored microphone profile, in the settings file's order.
    auto& settings = appState.getSettings();
    std::vector<SyncItem> profiles;
    juce::StringArray profileKeys, mics;
    const auto& values = settings.getAllProperties();
    // Keys and values are parallel lists, so the same i gives a key and its own value. The key is
    // kept beside the item because deletion removes the setting by it.
    for (int i = 0; i < values.size(); ++i)
    {
        const auto key = values.getAllKeys()[i];
        if (! key.startsWith ("profile_"))
            continue;

        juce::var data;
        if (! JsonText::parse (values.getAllValues()[i], data) || ! PresetFile::isObject (data))
            continue;
        const auto mic = JsonText::textOf (data["mic"]);
        const auto name = sanitizeItemName (mic);
        if (name.isEmpty())
            continue;

        profiles.push_back ({"profile", name, data, itemHash (data)});
        profileKeys.add (key);
        mics.add (mic);
    }
    giveDistinctNames (profiles, mics);
    for (size_t i = 0; i < profiles.size(); ++i)
        local.items.push_back ({profiles[i], {}, profileKeys[(int)i]});

    // The program rules with their switch, and the four main settings.
    const auto rulesData = rulesItemData (settings);
    local.items.push_back ({{"app_rules", kSingleItemName, rulesData, itemHash (rulesData)}, {}, {}});
    const auto settingsData = settingsItemData (settings);
    local.items.push_back ({{"settings", kSingleItemName, settingsData, itemHash (settingsData)}, {}, {}});

    return local;
}

std::vector<SyncItem> CloudSync::collectLocalItems()
{
    // The live state of the current microphone is part of its profile item.
    appState.saveMicProfile (appState.getInputDeviceName());

    std::vector<SyncItem> items;
    // The loop binds directly to a member of the returned temporary, which keeps the whole of it
    // alive until the loop ends; the items can therefore be moved out.
    for (auto& local : gatherLocalItems().items)
        items.push_back (std::move (local.item));
    return items;
}

// Takes the list over by value and moves it item by item. The paths come from presetFiles first,
// which also covers presets that have no item of their own.
CloudSync::LocalIndex CloudSync::indexLocalItems (LocalItems local)
{
    LocalIndex index;
    auto items = std::move (local.items);
    index.local.presetFiles = std::move (local.presetFiles);
    for (const auto& file : index.local.presetFiles)
        index.presetPaths.insert (file.getFullPathName());
    index.local.items.reserve (items.size());
    for (auto& item : items)
        addToIndex (index, std::move (item));
    return index;
}

void CloudSync::addToIndex (LocalIndex& index, LocalItem item)
{
    auto& byName = item.item.kind == "preset" ? index.presets : index.profiles;
    if (item.item.kind == "preset")
        index.presetPaths.insert (item.preset.file.getFullPathName());
    // The position is the size before the push, so this has to stand before it; afterwards the
    // name has also been moved away. Positions rather than pointers are kept because the vector
    // may move its items as it grows.
    if (item.item.kind == "preset" || item.item.kind == "profile")
        byName[item.item.name] = index.local.items.size(); // a later item of one name replaces the earlier
    index.local.items.push_back (std::move (item));
}

// The pointer leads into the index's vector and may dangle after the next addToIndex. Rules and
// settings are not looked up by name and give null.
const CloudSync::LocalItem* CloudSync::findLocalItem (const LocalIndex& index, const juce::String& kind,
                                                      const juce::String& name)
{
    const auto& byName = kind == "preset" ? index.presets : index.profiles;
    if (kind != "preset" && kind != "profile")
        return nullptr;
    const auto found = byName.find (name);
    return found != byName.end() ? &index.local.items[found->second] : nullptr;
}

//==============================================================================
// The sync state

juce::var CloudSync::loadSyncState()
{
    // The qualifier is needed: inside the class the plain name finds this method, which hides the
    // free function. The state is asked for by the e-mail in force now.
    return account::loadSyncState (accountManager.getEmail());
}

void CloudSync::saveSyncState (juce::var& state)
{
    account::saveSyncState (state, accountManager.getEmail());
}

//==============================================================================
// Writing and deleting

juce::File CloudSync::applyDownloadedItem (const juce::String& kind, const juce::String& name, const juce::var& data)
{
    // Gathers afresh for a single item; a run with many items calls writeDownloadedItem with one
    // index instead.
    auto index = indexLocalItems (gatherLocalItems());
    juce::String storedHash;
    return writeDownloadedItem (index, kind, name, data, false, storedHash);
}

juce::String CloudSync::storedPresetHash (const juce::File& file)
{
    // Read back as the next collection reads it, and kept so that it does not read the file again.
    ReadPreset read { FileStamp::of (file), {}, {} };
    if (! PresetFile::readJson (file, read.data) || ! PresetFile::isObject (read.data))
        return {};
    read.hash = itemHash (read.data);
    readPresets.insert_or_assign (file.getFullPathName(), read);
    return read.hash;
}

// Parses the stored text again, as gathering does, so that both arrive at the same hash.
juce::String CloudSync::storedProfileHash (const juce::String& mic)
{
    juce::var stored;
    if (! JsonText::parse (appState.getSettings().getValue (makeDeviceProfileKey (mic)), stored) || ! PresetFile::isObject (stored))
        return {};
    return itemHash (stored);
}

// Only a written preset returns its file; the other kinds return an empty one even when they
// succeed, so the return value does not tell failure for them. storedHash is emptied first and
// stays empty on every early return. A missing preset folder ends the call and is not created.
juce::File CloudSync::writeDownloadedItem (LocalIndex& index, const juce::String& kind, const juce::String& name,
                                           const juce::var& data, bool takeItemName, juce::String& storedHash)
{
    storedHash = {};
    if (kind == "preset")
    {
        juce::var preset;
        const auto folder = PresetFile::getFolder();
        if (! readDownloadedPreset (data, name, preset) || ! folder.isDirectory())
            return {};

        if (takeItemName)
            nameAfterItem (kind, name, preset);

        // The item's own file; a new item gets a file of its own and never one of another preset.
        const auto* existing = findLocalItem (index, kind, name);
        const auto isPreset = [&index] (const juce::File& file) { return index.presetPaths.count (file.getFullPathName()) > 0; };
        const auto target = existing != nullptr ? existing->preset.file
                                                : PresetFile::findTargetKeeping (folder, JsonText::textOf (preset["name"]), isPreset);

        // PresetFile::write returns an error text, so a non-empty result is the failure.
        if (target == juce::File() || PresetFile::write (target, preset).isNotEmpty())
            return {};

        storedHash = storedPresetHash (target);
        const auto storedName = JsonText::textOf (preset["name"]);
        // A new preset joins the index at once, so that a later download in the same run finds its
        // file by name and does not take its path for another preset.
        if (existing == nullptr)
            addToIndex (index, { { kind, sanitizeItemName (storedName), preset, storedHash },
                                 { storedName, {}, false, target, {} }, {} });
        return target;
    }

    if (kind == "profile")
    {
        juce::var profile;
        if (! readDownloadedProfile (data, profile))
            return {};

        nameAfterItem (kind, name, profile);

        const auto mic = profile["mic"].toString();
        const auto key = makeDeviceProfileKey (mic);
        appState.getSettings().setValue (key, JsonText::toOneLine (profile));
        // Only marks that the stored profile of the microphone in use was replaced; this method
        // does not load it.
        if (mic == appState.getInputDeviceName())
            currentProfileChanged = true;

        storedHash = storedProfileHash (mic);
        if (findLocalItem (index, kind, sanitizeItemName (mic)) == nullptr)
            addToIndex (index, { { kind, sanitizeItemName (mic), profile, storedHash }, {}, key });
    }
    else if (! isOwnItemName (kind, name))
    {
        return {}; // rules or settings of another program's: never this computer's
    }
    else if (kind == "app_rules")
    {
        bool autoSwitch = false;
        const auto rules = readDownloadedRules (data, autoSwitch);
        appState.setAppRules (rules);
        appState.setAppAutoSwitch (autoSwitch);
        // Hashed from the settings after both setters, by the function that gathering uses, so it
        // describes what was kept even where reading the download left something out.
        storedHash = itemHash (rulesItemData (appState.getSettings()));
    }
    else if (kind == "settings")
    {
        const auto settings = readDownloadedSettings (data);
        appState.setUiMode (settings.uiMode);
        appState.setMonitorVolume (settings.monitorVolume);
        appState.setMonitorProcessed (settings.monitorProcessed);
        appState.setCloseToTray (settings.closeToTray);
        storedHash = itemHash (settingsItemData (appState.getSettings()));
    }
    return {};
}

// A download with a negative version and a copyOf is a conflict copy. All other names are
// collected before the first copy is named, since a download further down the list may bring one
// that a copy would choose.
void CloudSync::nameConflictCopies (const LocalItems& localItems, std::vector<SyncDownload>& downloads)
{
    // Every name a preset has here or gets in this run; a copy never takes one of them, so it never replaces a
    // preset (an earlier copy the user may have changed included).
    std::set<juce::String> taken;
    for (const auto& local : localItems.items)
    {
        if (local.item.kind != "preset")
            continue;
        // Both forms count: the item name may have been changed to make it distinct from another
        // preset's, while the file still holds the original.
        taken.insert (local.item.name);
        taken.insert (sanitizeItemName (local.preset.name));
    }
    for (const auto& download : downloads)
        if (download.kind == "preset" && download.version >= 0)
            taken.insert (download.name);

    for (auto& download : downloads)
    {
        if (download.kind != "preset" || download.version >= 0 || download.copyOf.isEmpty())
            continue;

        // Numbers are tried from 1 upwards: if the names for 1 and 2 are taken, the copy gets the
        // one for 3. Inserting it then sends a second copy of the same preset on to 4.
        auto name = conflictCopyName (download.copyOf, 1);
        for (int number = 2; taken.count (name) > 0; ++number)
            name = conflictCopyName (download.copyOf, number);
        taken.insert (name);

        download.name = name;
        // Changes the object in place; a var that shares it sees the new name as well.
        if (PresetFile::isObject (download.data))
            download.data.getDynamicObject()->setProperty ("name", name);
    }
}

void CloudSync::deleteLocalItem (const juce::String& kind, const juce::String& name)
{
    if (kind != "preset" && kind != "profile")
        return;
    auto index = indexLocalItems (gatherLocalItems());
    deleteIndexedItem (index, kind, name);
}

// Drops only the name and the path from the index. The item stays in the vector, because removing
// it would shift the positions that the maps hold for later items.
void CloudSync::deleteIndexedItem (LocalIndex& index, const juce::String& kind, const juce::String& name)
{
    const auto* item = findLocalItem (index, kind, name);
    if (item == nullptr)
        return;

    if (kind == "preset")
    {
        appState.deleteUserPreset (item->preset);
        index.presetPaths.erase (item->preset.file.getFullPathName());
        index.presets.erase (name);
    }
    else
    {
        appState.getSettings().removeValue (item->settingsKey);
        index.profiles.erase (name);
    }
}

} // namespace vlp::account
