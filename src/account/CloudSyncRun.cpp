#include "CloudSync.h"

#include "account/AccountSyncTransport.h"
#include "account/HttpRequest.h"
#include "dsp/GermanText.h"
#include "platform/SystemFolders.h"
#include "state/AppState.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"

namespace vlp::account
{

namespace
{
constexpr int kTimerPeriodMs = 300000;
constexpr int kEnableDelayMs = 1500;
constexpr int kShutdownWaitMs = 20000;
constexpr double kCheckpointMs = 1000.0; // the longest stretch of requests whose agreements are not yet on disk
constexpr double kApplySliceMs = 30.0;   // what one slice of a run's items and its state save should take at most
constexpr int kSliceGapMs = 2;           // between two slices, for the window's own events

/** A run's state as it may be kept on disk while items are still waiting to be deleted here: their entries stay
    as they were, so that a run that ends before it deletes them leaves them as they were agreed. */
juce::var stateToKeep (const SyncResult& result, const juce::var& loaded, size_t deletesDone)
{
    if (deletesDone >= result.toDelete.size() || ! PresetFile::isObject (result.state) || ! PresetFile::isObject (loaded))
        return result.state;

    juce::var kept (new juce::DynamicObject (*result.state.getDynamicObject()));
    for (auto i = deletesDone; i < result.toDelete.size(); ++i)
    {
        const juce::Identifier key (syncItemKey (result.toDelete[i].kind, result.toDelete[i].name));
        if (loaded.getDynamicObject()->hasProperty (key))
            kept.getDynamicObject()->setProperty (key, loaded.getDynamicObject()->getProperty (key));
    }
    return kept;
}

/**
    The requests of a run that also keep what it agreed with the server on disk as it goes, at most once a
    second: a run killed while it talks to the server (the program killed, the computer off) leaves nothing to
    send again. The run's own thread writes the file; the message thread writes it only once the run has posted
    its result. Pool thread.
*/
class CheckpointingTransport : public AccountSyncTransport
{
public:
    CheckpointingTransport (AccountManager& account, uint64_t session, std::shared_ptr<std::atomic<bool>> alive,
                            const juce::var& loadedState, const juce::String& accountEmail)
        : AccountSyncTransport (account, session, std::move (alive)), loaded (loadedState), email (accountEmail)
    {
    }

    HttpResponse send (const juce::String& method, const juce::String& path, const juce::var& body) override
    {
        ++sentSinceCheckpoint;
        return AccountSyncTransport::send (method, path, body);
    }

    void itemDone (const SyncResult& soFar) override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (sentSinceCheckpoint == 0 || now - lastCheckpointMs < kCheckpointMs || shouldStop())
            return;
        sentSinceCheckpoint = 0;
        lastCheckpointMs = now;

        auto kept = stateToKeep (soFar, loaded, 0);
        saveSyncState (kept, email);
    }

private:
    const juce::var& loaded;
    const juce::String email;
    int sentSinceCheckpoint = 0;
    double lastCheckpointMs = juce::Time::getMillisecondCounterHiRes();
};
} // namespace

/** One run: what the message thread gathered at its start, and what the pool's job found. The job reads the
    gathered part and writes only the result, which the message thread reads after the job has posted it. */
struct CloudSync::Run
{
    AccountManager& account;
    uint64_t session = 0; // the sign-in the run belongs to
    std::shared_ptr<std::atomic<bool>> alive;
    std::vector<SyncItem> items;
    juce::var state;
    juce::String deviceName;
    std::function<void (const juce::String&)> onDone;
    SyncResult result;
    juce::String email; // the account's address at the start; the state written while the run goes is its

    // The apply on the message thread, a slice at a time.
    std::unique_ptr<LocalIndex> local; // set once the apply has begun
    size_t deletesDone = 0, downloadsDone = 0;
    bool stateChanged = false; // the result's state differs from what the file holds
    double lastSaveMs = 0;     // how long the state's last save took
    double itemMs = 0;         // how long an item takes, as the last ones took
};


CloudSync::CloudSync (AccountManager& manager, AppState& state)
    : accountManager (manager), appState (state), alive (std::make_shared<std::atomic<bool>> (true))
{
    accountManager.addListener (this);
    lastSync = appState.getSettings().getValue ("cloudLastSync", "0").getLargeIntValue();
    startTimer (kTimerPeriodMs);
}

CloudSync::~CloudSync()
{
    stopTimer();
    accountManager.removeListener (this);
    alive->store (false);
    // A running job sees itself asked to stop: its request in flight ends within about 50 ms and it sends no other.
    pool.removeAllJobs (true, kShutdownWaitMs);
}

bool CloudSync::isEnabled() const
{
    const auto& profile = accountManager.getProfile();
    if (! accountManager.isSignedIn() || profile.isArray() || profile.getDynamicObject() == nullptr)
        return false;
    return JsonText::flagOf (profile.getDynamicObject()->getProperty ("cloud_sync"));
}

void CloudSync::timerCallback()
{
    if (isEnabled() && ! busy)
        syncNow();
}

void CloudSync::accountStateChanged()
{
    const bool enabled = isEnabled();
    if (enabled && ! wasEnabled && ! busy)
    {
        juce::Timer::callAfterDelay (kEnableDelayMs, [this, flag = alive] {
            if (flag->load() && isEnabled())
                syncNow();
        });
    }
    wasEnabled = enabled;
}

void CloudSync::syncNow (std::function<void (const juce::String&)> onDone)
{
    if (busy)
        return;

    if (! isEnabled())
    {
        if (onDone)
            onDone ("Cloud-Sicherung ist ausgeschaltet.");
        return;
    }

    busy = true;
    statusText = utf8 ("Abgleich läuft …");

    auto run = std::make_shared<Run> (Run { accountManager, accountManager.getSession(), alive, {}, {}, {}, std::move (onDone), {} });
    run->items = collectLocalItems();
    run->state = loadSyncState();
    run->deviceName = accountManager.getDeviceName();
    run->email = accountManager.getEmail();

    pool.addJob ([this, run] { syncJob (this, run); });
}

void CloudSync::syncJob (CloudSync* self, std::shared_ptr<Run> run)
{
    // One connection for all of the run's requests, where the service keeps it open.
    const ConnectionReuse connection;
    CheckpointingTransport transport (run->account, run->session, run->alive, run->state, run->email);
    run->result = runSyncRequests (run->items, run->state, run->deviceName, transport);

    if (! run->alive->load())
        return;
    juce::MessageManager::callAsync ([self, flag = run->alive, run] { finishSync (self, flag, run); });
}

void CloudSync::finishSync (CloudSync* self, std::shared_ptr<std::atomic<bool>> aliveFlag, std::shared_ptr<Run> run)
{
    if (! aliveFlag->load())
        return; // gone: the completion is released without a call
    self->applyResult (std::move (run));
}

juce::File CloudSync::firstContactBackupFile()
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");
    return getAppDataFolder().getChildFile ("Sicherungen").getNonexistentChildFile ("vor-Cloud-Abgleich_" + stamp, ".json", false);
}

void CloudSync::startApply (Run& run)
{
    auto& result = run.result;

    // Values the account's own replace on a computer that has just joined it stay recoverable: a backup of every
    // setting and preset is written first, and without it they are not replaced.
    const auto replacesLocal = std::any_of (result.downloads.begin(), result.downloads.end(),
                                            [] (const SyncDownload& d) { return d.firstContact; });
    if (replacesLocal)
    {
        const auto backup = firstContactBackupFile();
        if (! backup.getParentDirectory().createDirectory() || appState.writeBackup (backup).isNotEmpty())
        {
            const auto kept = std::remove_if (result.downloads.begin(), result.downloads.end(),
                                              [] (const SyncDownload& d) { return d.firstContact; });
            result.downloaded -= (int)std::distance (kept, result.downloads.end());
            result.downloads.erase (kept, result.downloads.end());
            result.error = utf8 ("Die eigenen Werte dieses Computers konnten nicht gesichert werden; die Werte aus der Cloud wurden nicht übernommen.");
        }
    }

    // The local items are collected once, when there is anything to write or delete; each write and deletion
    // keeps the index up to date.
    currentProfileChanged = false;
    run.local = std::make_unique<LocalIndex>();
    if (! result.toDelete.empty() || ! result.downloads.empty())
    {
        auto local = gatherLocalItems();
        nameConflictCopies (local, result.downloads);
        *run.local = indexLocalItems (std::move (local));
    }

    // A run that changed nothing leaves the file as it is (its write waits for the disk).
    run.stateChanged = ! PresetFile::isObject (run.state) || ! run.state.hasProperty ("account")
                       || JsonText::toOneLine (result.state) != JsonText::toOneLine (run.state);
}

void CloudSync::applyResult (std::shared_ptr<Run> run)
{
    auto& result = run->result;

    // The run belongs to the sign-in it began under: after a sign-out or another sign-in nothing more of it is
    // written (what it wrote before stays recorded for its own account).
    if (accountManager.getSession() != run->session)
    {
        busy = false;
        statusText = "Abgleich fehlgeschlagen: " + signInChangedError();
        if (run->onDone)
            run->onDone (statusText);
        return;
    }

    if (run->local == nullptr)
        startApply (*run);

    // A slice of the deletions and downloads, then the state as far as it got: the window stays responsive
    // however many items arrive, and a program killed at any moment finds what it wrote recorded, apart from the
    // items of the slice under way (the next run finds those equal to the server's and records them). Items go on
    // while the next one and the save are likely to fit in the slice, as the last ones took; one at least.
    const auto sliceStart = juce::Time::getMillisecondCounterHiRes();
    const auto total = result.toDelete.size() + result.downloads.size();
    for (bool first = true; run->deletesDone + run->downloadsDone < total; first = false)
    {
        const auto itemStart = juce::Time::getMillisecondCounterHiRes();
        if (! first && itemStart - sliceStart + run->itemMs + run->lastSaveMs > kApplySliceMs)
            break;

        if (run->deletesDone < result.toDelete.size())
        {
            const auto& item = result.toDelete[run->deletesDone++];
            deleteIndexedItem (*run->local, item.kind, item.name);
        }
        else
        {
            const auto& download = result.downloads[run->downloadsDone++];
            juce::String storedHash;
            writeDownloadedItem (*run->local, download.kind, download.name, download.data, download.version >= 0, storedHash);
            // Recorded with the hash of what is stored now, as the next collection will see it; a conflict copy
            // travels as a new item next time.
            if (download.version >= 0 && storedHash.isNotEmpty())
                recordItemState (result.state, syncItemKey (download.kind, download.name), download.version, storedHash);
        }
        run->stateChanged = true;
        run->itemMs = 0.75 * run->itemMs + 0.25 * (juce::Time::getMillisecondCounterHiRes() - itemStart);
    }

    if (run->stateChanged)
    {
        const auto saveStart = juce::Time::getMillisecondCounterHiRes();
        auto kept = stateToKeep (result, run->state, run->deletesDone);
        saveSyncState (kept);
        run->stateChanged = false;
        run->lastSaveMs = juce::Time::getMillisecondCounterHiRes() - saveStart;
    }

    if (run->deletesDone + run->downloadsDone < total)
    {
        statusText = utf8 ("Abgleich läuft … ") + juce::String ((juce::int64)(run->deletesDone + run->downloadsDone))
                     + " von " + juce::String ((juce::int64)total) + utf8 (" übernommen");
        // The next slice is posted from the pool a moment after this one has ended. The framework's loop runs every
        // call posted while it empties its queue before it reads the window's events again: a call posted from
        // here, or by the timer thread (which posts as soon as this callback wakes it), often runs right after this
        // one, in the same turn.
        pool.addJob ([this, flag = alive, run] {
            juce::Thread::sleep (kSliceGapMs);
            juce::MessageManager::callAsync ([this, flag, run] {
                if (flag->load())
                    applyResult (run);
            });
        });
        return;
    }

    finishApply (*run);
}

void CloudSync::finishApply (Run& run)
{
    auto& result = run.result;

    if (currentProfileChanged)
    {
        appState.loadMicProfile (appState.getSettings().getValue ("inputDevice"));

        // Stored again from the live state, as the next collection stores it, and recorded with that hash.
        const auto mic = appState.getInputDeviceName();
        appState.saveMicProfile (mic);
        const auto storedHash = storedProfileHash (mic);
        for (const auto& download : result.downloads)
            if (download.kind == "profile" && download.version >= 0 && download.name == sanitizeItemName (mic)
                && storedHash.isNotEmpty())
                recordItemState (result.state, syncItemKey (download.kind, download.name), download.version, storedHash);
        saveSyncState (result.state);
    }

    run.local.reset();
    appState.notifyParamsChanged();
    busy = false;

    if (result.error.isNotEmpty())
    {
        statusText = "Abgleich fehlgeschlagen: " + result.error;
    }
    else
    {
        lastSync = juce::Time::currentTimeMillis();
        appState.getSettings().setValue ("cloudLastSync", juce::String (lastSync));
        statusText = "Zuletzt abgeglichen: " + juce::Time (lastSync).formatted ("%d.%m.%Y %H:%M");
        if (result.uploaded + result.downloaded + result.deleted >= 1)
        {
            statusText << "  (" << result.uploaded << " hochgeladen, " << result.downloaded << " geladen";
            if (result.conflicts >= 1)
                statusText << ", " << result.conflicts << " Konflikte";
            statusText << ")";
        }
    }

    // Left out at every run without a word otherwise: the user must hear of it, under the outcome.
    for (const auto& note : syncResultNotes (result))
    {
        juce::Logger::writeToLog ("Cloud-Abgleich: " + note);
        statusText << "\n" << note;
    }

    if (run.onDone)
        run.onDone (statusText);
}

} // namespace vlp::account
