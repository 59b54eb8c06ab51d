#pragma once

#include "account/AccountManager.h"
#include "account/SyncItem.h"
#include "state/PresetEntry.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace vlp
{
class AppState;
}

namespace vlp::account
{

/**
    The cloud backup of user presets, microphone profiles, program rules and four settings.

    A run starts every five minutes, 1.5 s after cloud backup becomes enabled, and when the account page asks
    (syncNow). It gathers the local items and the sync state on the message thread, compares them with the
    service's list on its own one-thread pool, uploads, downloads and deletes through the account manager's
    authorised requests (over one connection where the service keeps it open), and finishes on the message
    thread: it writes and deletes local items in short slices (the status counts them), tells AppState's
    listeners that parameters may have changed and sets a German status text. The sync state is kept on disk as
    the run goes, at most a second behind its requests and after every slice of its writing, so that a run that
    is killed leaves nothing to be sent or copied twice.

    A run belongs to the sign-in it started under: once that ends (sign-out, another account) it sends no further
    request and applies and saves nothing. It stops at the first lost connection and when the object goes.

    CloudSync tells nobody when a run starts or ends: a view polls isBusy and getStatusText, or passes a
    completion to syncNow. Both partners outlive it. Message thread only, unless said otherwise.
*/
class CloudSync : public juce::Timer, public AccountManager::Listener
{
public:
    CloudSync (AccountManager& accountManager, AppState& appState);

    /** Stops the timer and the run in flight (its request is aborted) and waits for the pool's job; no completion
        runs afterwards, and the state file keeps what it held. */
    ~CloudSync() override;

    /** Starts a run. onDone (may be empty) receives the final status text on the message thread. While a run is
        under way nothing happens and onDone is never called; with cloud backup off onDone gets
        "Cloud-Sicherung ist ausgeschaltet." and the status text stays. */
    void syncNow (std::function<void (const juce::String&)> onDone = {});

    /** Signed in, and the account profile's "cloud_sync" is true. */
    bool isEnabled() const;

    /** A run is under way. */
    bool isBusy() const noexcept { return busy; }

    /** The last status: empty, "Abgleich läuft …", "Zuletzt abgeglichen: …" or "Abgleich fehlgeschlagen: …". */
    juce::String getStatusText() const { return statusText; }

    /** Milliseconds since 1970 of the last run without error ("cloudLastSync"); 0 when there was none. */
    juce::int64 getLastSync() const noexcept { return lastSync; }

    /** Every five minutes: a run when enabled and idle. */
    void timerCallback() override;

    /** Enable trigger: a run 1.5 s after cloud backup becomes enabled. */
    void accountStateChanged() override;

    //==========================================================================================================
    // The items and the state file (message thread); the run uses these, the tests call them directly.

    /** Stores the current microphone's profile, then gathers every item: presets, profiles, the program rules
        and the settings, in that order. Items of one kind never share a name (giveDistinctNames). */
    std::vector<SyncItem> collectLocalItems();

    /** Writes a downloaded item locally after checking it as an import (presets) or a stored profile
        (profiles); data that fails the check changes nothing. A preset goes into the file that holds the item
        of that name, else into a new file that touches no other preset; the file written is returned (none for
        the other kinds). A profile is stored for the microphone its item names. */
    juce::File applyDownloadedItem (const juce::String& kind, const juce::String& name, const juce::var& data);

    /** Deletes the one local preset or profile collected under that name; program rules and settings are never
        deleted. */
    void deleteLocalItem (const juce::String& kind, const juce::String& name);

    /** The sync state of the signed-in account (AccountManager::getEmail); a new empty object for another
        account, a missing or damaged file. Never void. */
    juce::var loadSyncState();

    /** Writes the state for the signed-in account, "account" set to its e-mail address. */
    void saveSyncState (juce::var& state);

    /** Set by applyDownloadedItem when the profile of the current microphone arrived; the run clears it. */
    bool currentProfileChanged = false;

private:
    struct Run;

    static void syncJob (CloudSync* self, std::shared_ptr<Run> run);
    static void finishSync (CloudSync* self, std::shared_ptr<std::atomic<bool>> aliveFlag, std::shared_ptr<Run> run);
    void applyResult (std::shared_ptr<Run> run);
    void startApply (Run& run);
    void finishApply (Run& run);
    static juce::File firstContactBackupFile();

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

    /** The local items while a run's result is applied: collected once at its start and kept up to date as items
        are written and deleted, so that each item costs the same however many there are. */
    struct LocalIndex
    {
        LocalItems local;
        std::unordered_map<juce::String, size_t> presets, profiles; // item name -> index in local.items
        std::set<juce::String> presetPaths;                         // every user preset's file: never a new target
    };

    LocalItems gatherLocalItems();
    static LocalIndex indexLocalItems (LocalItems local);
    static void addToIndex (LocalIndex& index, LocalItem item);
    void nameConflictCopies (const LocalItems& local, std::vector<SyncDownload>& downloads);
    static const LocalItem* findLocalItem (const LocalIndex& index, const juce::String& kind, const juce::String& name);
    juce::File writeDownloadedItem (LocalIndex& index, const juce::String& kind, const juce::String& name,
                                    const juce::var& data, bool takeItemName, juce::String& storedHash);
    void deleteIndexedItem (LocalIndex& index, const juce::String& kind, const juce::String& name);
    juce::String storedPresetHash (const juce::File& file);
    juce::String storedProfileHash (const juce::String& mic);

    AccountManager& accountManager;
    AppState& appState;
    bool busy = false;                        // a run is under way
    juce::String statusText;                  // the last status
    juce::int64 lastSync = 0;                 // ms since 1970 of the last run without error
    bool wasEnabled = false;                  // enabled as seen by the previous accountStateChanged
    std::shared_ptr<std::atomic<bool>> alive; // true until the destructor starts; copied into every job and call
    juce::ThreadPool pool { 1 };

    // The preset files of the previous collection by path, so that a run reads only what changed since.
    std::unordered_map<juce::String, ReadPreset> readPresets;

    JUCE_DECLARE_NON_COPYABLE (CloudSync)
};

} // namespace vlp::account
