#pragma once

#include "account/AccountManager.h"
#include "account/SyncItem.h"
#include "state/PresetEntry.h"

#include <unordered_map>
#include <vector>

namespace vlp
{
class AppState;
}

namespace vlp::account
{

/**
    The cloud backup of user presets, microphone profiles, program rules and four settings. This build holds
    the items: it collects the local ones, writes downloaded ones back and deletes local ones, always through
    AppState and the preset store. The run against the web service comes with the account service. Both
    partners outlive it.

    Message thread only.
*/
class CloudSync
{
public:
    CloudSync (AccountManager& accountManager, AppState& appState);
    ~CloudSync();

    /** Stores the current microphone's profile, then gathers every item: presets, profiles, the program rules
        and the settings, in that order. Items of one kind never share a name (giveDistinctNames). */
    std::vector<SyncItem> collectLocalItems();

    /** Writes a downloaded item locally after checking it as an import (presets) or a stored profile
        (profiles); data that fails the check changes nothing. A preset goes into the file that holds the item
        of that name, else into a new file that touches no other preset. */
    void applyDownloadedItem (const juce::String& kind, const juce::String& name, const juce::var& data);

    /** Deletes the one local preset or profile collected under that name; program rules and settings are never
        deleted. */
    void deleteLocalItem (const juce::String& kind, const juce::String& name);

    /** Set by applyDownloadedItem when the profile of the current microphone arrived; the run clears it. */
    bool currentProfileChanged = false;

private:
    /** A collected item and where it lives. */
    struct LocalItem
    {
        SyncItem item;
        PresetEntry preset;      // presets: the entry of its file
        juce::String settingsKey; // profiles: the settings key
    };

    /** The items in collection order, and the files of every user preset (collected or not). */
    struct LocalItems
    {
        std::vector<LocalItem> items;
        juce::Array<juce::File> presetFiles;
    };

    /** What identifies one version of a file: a write through a temporary file gives a new inode, a write in
        place a new change time. */
    struct FileStamp
    {
        juce::uint64 inode = 0;
        juce::int64 size = -1, modifiedNs = 0, changedNs = 0;

        static FileStamp of (const juce::File& file);
        bool operator== (const FileStamp&) const = default;
    };

    /** A preset file as last read: its parsed object (void when it is no preset) and that object's hash. Items
        share the object; nothing changes it. */
    struct ReadPreset
    {
        FileStamp stamp;
        juce::var data;
        juce::String hash;
    };

    LocalItems gatherLocalItems();
    const LocalItem* findLocalItem (const LocalItems& local, const juce::String& kind, const juce::String& name) const;

    AccountManager& accountManager;
    AppState& appState;

    // The preset files of the previous collection by path, so that a run reads only what changed since.
    std::unordered_map<juce::String, ReadPreset> readPresets;

    JUCE_DECLARE_NON_COPYABLE (CloudSync)
};

} // namespace vlp::account
