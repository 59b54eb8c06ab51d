#include "CloudSync.h"

#include "account/AccountSyncTransport.h"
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

    pool.addJob ([this, run] { syncJob (this, run); });
}

void CloudSync::syncJob (CloudSync* self, std::shared_ptr<Run> run)
{
    AccountSyncTransport transport (run->account, run->session, run->alive);
    run->result = runSyncRequests (run->items, run->state, run->deviceName, transport);

    if (! run->alive->load())
        return;
    juce::MessageManager::callAsync ([self, flag = run->alive, run] { finishSync (self, flag, run); });
}

void CloudSync::finishSync (CloudSync* self, std::shared_ptr<std::atomic<bool>> aliveFlag, std::shared_ptr<Run> run)
{
    if (! aliveFlag->load())
        return; // gone: the completion is released without a call
    self->applyResult (*run);
}

juce::File CloudSync::firstContactBackupFile()
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");
    return getAppDataFolder().getChildFile ("Sicherungen").getNonexistentChildFile ("vor-Cloud-Abgleich_" + stamp, ".json", false);
}

void CloudSync::applyResult (Run& run)
{
    auto& result = run.result;

    // The run belongs to the sign-in it began under: after a sign-out or another sign-in nothing of it is written.
    if (accountManager.getSession() != run.session)
    {
        busy = false;
        statusText = "Abgleich fehlgeschlagen: " + signInChangedError();
        if (run.onDone)
            run.onDone (statusText);
        return;
    }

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

    currentProfileChanged = false;
    for (const auto& item : result.toDelete)
        deleteLocalItem (item.kind, item.name);
    nameConflictCopies (result.downloads);
    juce::Array<juce::File> written;
    for (const auto& download : result.downloads)
        written.add (applyDownloadedItem (download.kind, download.name, download.data));
    if (! result.downloads.empty())
        renameStrayPresets (result.downloads, written);

    if (currentProfileChanged)
        appState.loadMicProfile (appState.getSettings().getValue ("inputDevice"));

    if (! result.downloads.empty())
    {
        // Recorded with the hash of what is stored now, as the next collection will see it.
        const auto fresh = collectLocalItems();
        for (const auto& download : result.downloads)
        {
            if (download.version < 0)
                continue; // a conflict copy travels as a new item next time
            for (const auto& item : fresh)
                if (item.kind == download.kind && item.name == download.name)
                    recordItemState (result.state, syncItemKey (item.kind, item.name), download.version, item.hash);
        }
    }

    // A run that changed nothing leaves the file as it is (its write waits for the disk).
    if (! PresetFile::isObject (run.state) || ! run.state.hasProperty ("account")
        || JsonText::toOneLine (result.state) != JsonText::toOneLine (run.state))
        saveSyncState (result.state);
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
