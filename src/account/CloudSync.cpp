#include "CloudSync.h"

#include "state/AppState.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"

#include <set>

#include <sys/stat.h>

namespace vlp::account
{

//==============================================================================
// Collecting

CloudSync::FileStamp CloudSync::FileStamp::of (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return {(juce::uint64)info.st_ino, (juce::int64)info.st_size, (juce::int64)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
            (juce::int64)info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec};
}

CloudSync::LocalItems CloudSync::gatherLocalItems()
{
    LocalItems local;

    // Presets: every user preset that parses and has a name; factory presets never travel. The files are the
    // ones AppState::listPresets lists after the factory presets, each read and parsed once here.
    std::vector<SyncItem> presets;
    std::vector<PresetEntry> presetEntries;
    juce::StringArray presetNames;
    const auto files = PresetFile::getFolder().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                               false, juce::String ("*") + PresetFile::kExtension);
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
        if (known == readPresets.end() || ! (known->second.stamp == stamp) || stamp == FileStamp())
        {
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
        local.presetFiles.add (file);

        const auto presetName = JsonText::textOf (data["name"]);
        const auto name = sanitizeItemName (presetName);
        if (name.isEmpty())
            continue;

        presets.push_back ({"preset", name, data, known->second.hash});
        presetEntries.push_back ({presetName, {}, false, file, {}});
        presetNames.add (presetName);
    }
    readPresets = std::move (stillThere);
    giveDistinctNames (presets, presetNames);
    for (size_t i = 0; i < presets.size(); ++i)
        local.items.push_back ({presets[i], presetEntries[i], {}});

    // Profiles: every stored microphone profile, in the settings file's order.
    auto& settings = appState.getSettings();
    std::vector<SyncItem> profiles;
    juce::StringArray profileKeys, mics;
    const auto& values = settings.getAllProperties();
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

    // The program rules with their switch.
    juce::var rules;
    if (! JsonText::parse (settings.getValue ("appRules", "[]"), rules) || ! rules.isArray())
        rules = juce::var (juce::Array<juce::var>());
    auto* rulesObject = new juce::DynamicObject();
    rulesObject->setProperty ("rules", rules);
    rulesObject->setProperty ("autoSwitch", settings.getBoolValue ("appAutoSwitch", false));
    const juce::var rulesData (rulesObject);
    local.items.push_back ({{"app_rules", kSingleItemName, rulesData, itemHash (rulesData)}, {}, {}});

    // The four main settings; the volume in single precision, as the engine holds it.
    auto* settingsObject = new juce::DynamicObject();
    settingsObject->setProperty ("uiMode", settings.getIntValue ("uiMode", 0));
    settingsObject->setProperty ("monitorVolume", (double)(float)settings.getDoubleValue ("monitorVolume", 0.8));
    settingsObject->setProperty ("monitorProcessed", settings.getBoolValue ("monitorProcessed", true));
    settingsObject->setProperty ("closeToTray", settings.getBoolValue ("closeToTray", true));
    const juce::var settingsData (settingsObject);
    local.items.push_back ({{"settings", kSingleItemName, settingsData, itemHash (settingsData)}, {}, {}});

    return local;
}

std::vector<SyncItem> CloudSync::collectLocalItems()
{
    // The live state of the current microphone is part of its profile item.
    appState.saveMicProfile (appState.getInputDeviceName());

    std::vector<SyncItem> items;
    for (auto& local : gatherLocalItems().items)
        items.push_back (std::move (local.item));
    return items;
}

const CloudSync::LocalItem* CloudSync::findLocalItem (const LocalItems& local, const juce::String& kind,
                                                      const juce::String& name) const
{
    for (const auto& candidate : local.items)
        if (candidate.item.kind == kind && candidate.item.name == name)
            return &candidate;
    return nullptr;
}

//==============================================================================
// The sync state

juce::var CloudSync::loadSyncState()
{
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
    if (kind == "preset")
    {
        juce::var preset;
        const auto folder = PresetFile::getFolder();
        if (! readDownloadedPreset (data, name, preset) || ! folder.isDirectory())
            return {};

        // The item's own file; a new item gets a file of its own and never one of another preset.
        const auto local = gatherLocalItems();
        auto target = juce::File();
        if (const auto* existing = findLocalItem (local, kind, name))
            target = existing->preset.file;
        else
            target = PresetFile::findTargetFor (folder, JsonText::textOf (preset["name"]), local.presetFiles);

        if (target != juce::File() && PresetFile::write (target, preset).isEmpty())
            return target;
    }
    else if (kind == "profile")
    {
        juce::var profile;
        if (! readDownloadedProfile (data, profile))
            return {};

        // Stored under another microphone than its item names, it would be collected as another item, fetched
        // again at every run and sent back as a new one.
        if (sanitizeItemName (profile["mic"].toString()) != name && sanitizeItemName (name).isNotEmpty())
            profile.getDynamicObject()->setProperty ("mic", name);

        const auto mic = profile["mic"].toString();
        appState.getSettings().setValue (makeDeviceProfileKey (mic), JsonText::toOneLine (profile));
        if (mic == appState.getInputDeviceName())
            currentProfileChanged = true;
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
    }
    else if (kind == "settings")
    {
        const auto settings = readDownloadedSettings (data);
        appState.setUiMode (settings.uiMode);
        appState.setMonitorVolume (settings.monitorVolume);
        appState.setMonitorProcessed (settings.monitorProcessed);
        appState.setCloseToTray (settings.closeToTray);
    }
    return {};
}

void CloudSync::nameConflictCopies (std::vector<SyncDownload>& downloads)
{
    // Every name a preset has here or gets in this run; a copy never takes one of them, so it never replaces a
    // preset (an earlier copy the user may have changed included).
    std::set<juce::String> taken;
    for (const auto& local : gatherLocalItems().items)
    {
        if (local.item.kind != "preset")
            continue;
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

        auto name = conflictCopyName (download.copyOf, 1);
        for (int number = 2; taken.count (name) > 0; ++number)
            name = conflictCopyName (download.copyOf, number);
        taken.insert (name);

        download.name = name;
        if (PresetFile::isObject (download.data))
            download.data.getDynamicObject()->setProperty ("name", name);
    }
}

void CloudSync::renameStrayPresets (const std::vector<SyncDownload>& downloads, const juce::Array<juce::File>& written)
{
    // A preset whose data names it otherwise than its item is collected under that other name: it would be
    // fetched again at every run and sent back as a new item. It takes its item's name.
    const auto local = gatherLocalItems();
    for (size_t i = 0; i < downloads.size(); ++i)
    {
        const auto& download = downloads[i];
        const auto file = written[(int)i];
        if (download.kind != "preset" || download.version < 0 || file == juce::File()
            || findLocalItem (local, "preset", download.name) != nullptr)
            continue;

        juce::var preset;
        if (PresetFile::readJson (file, preset) && PresetFile::isObject (preset))
        {
            preset.getDynamicObject()->setProperty ("name", download.name);
            PresetFile::write (file, preset);
        }
    }
}

void CloudSync::deleteLocalItem (const juce::String& kind, const juce::String& name)
{
    if (kind != "preset" && kind != "profile")
        return;

    const auto local = gatherLocalItems();
    const auto* item = findLocalItem (local, kind, name);
    if (item == nullptr)
        return;

    if (kind == "preset")
        appState.deleteUserPreset (item->preset);
    else
        appState.getSettings().removeValue (item->settingsKey);
}

} // namespace vlp::account
