#include "state/AppState.h"

#include "dsp/GermanText.h"
#include "state/BackupFile.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"
#include "state/SafeFile.h"
#include "state/SettingsFileText.h"

#include <map>
#include <set>

namespace vlp
{

juce::String AppState::writeBackup (const juce::File& target)
{
    // The last second's edit belongs in the backup too, in "state" and in the current microphone's profile (which
    // a restore, like a start, applies over "state"), as the timer would save them.
    if (dirty)
    {
        dirty = false;
        saveState();
        saveMicProfile (getInputDeviceName());
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("format", BackupFile::kFormat);
    root->setProperty ("version", 1);

    auto* settings = new juce::DynamicObject();
    {
        auto& file = getSettings();
        const juce::ScopedLock lock (file.getLock());
        const auto& values = file.getAllProperties();
        for (int i = 0; i < values.size(); ++i)
            settings->setProperty (values.getAllKeys()[i], values.getAllValues()[i]);
    }
    root->setProperty ("settings", juce::var (settings));

    juce::Array<juce::var> presets;
    for (const auto& entry : listPresets())
    {
        if (entry.isFactory)
            continue;

        juce::var object; // stays null when the file is not JSON
        PresetFile::readJson (entry.file, object);
        presets.add (object);
    }
    root->setProperty ("presets", presets);

    // The user chose the place: a folder that has gone away meanwhile is a failure to report, not one to make.
    if (target == juce::File()
        || SafeFile::replaceWithText (target, JsonText::toMultiLine (juce::var (root)), SafeFile::MissingFolder::fail)
               .isNotEmpty())
        return "Sicherung fehlgeschlagen.";
    return {};
}

//==============================================================================
// Restore

struct AppState::RestoreJob final : juce::Thread
{
    RestoreJob (const juce::File& backup, juce::WeakReference<AppState> owner)
        : juce::Thread ("Sicherung wiederherstellen"), source (backup), folder (PresetFile::getFolder()), state (owner)
    {
    }

    ~RestoreJob() override { stopAndWait(); }

    void stopAndWait()
    {
        stop = true;
        waitForThreadToExit (-1); // each preset is one small file: the loop ends within moments
    }

    void run() override
    {
        outcome = BackupFile::restoreFiles (source, folder, &progress, &stop);
        juce::MessageManager::callAsync ([owner = state]
                                         {
                                             if (auto* live = owner.get())
                                                 live->finishRestore();
                                         });
    }

    const juce::File source, folder;
    const juce::WeakReference<AppState> state;
    RestoreDone done;
    std::atomic<float> progress { 0.0f }; // written by the worker, read on the message thread
    std::atomic<bool> stop { false };
    BackupFile::Outcome outcome; // the worker's until it ended
};

juce::String AppState::restoreBackup (const juce::File& source)
{
    auto outcome = BackupFile::restoreFiles (source, PresetFile::getFolder(), nullptr, nullptr);
    return takeRestoredSettings (outcome);
}

bool AppState::startRestore (const juce::File& source, RestoreDone done)
{
    if (restoreJob != nullptr)
        return false;

    restoreJob = std::make_shared<RestoreJob> (source, this);
    restoreJob->done = std::move (done);
    if (! restoreJob->startThread())
    {
        // No thread to be had: the restore runs here.
        auto job = std::exchange (restoreJob, nullptr);
        job->outcome = BackupFile::restoreFiles (source, job->folder, nullptr, nullptr);
        const auto error = takeRestoredSettings (job->outcome);
        if (job->done)
            job->done (error, ! job->outcome.refused);
    }
    return true;
}

float AppState::getRestoreProgress() const noexcept
{
    return restoreJob != nullptr ? restoreJob->progress.load() : 0.0f;
}

void AppState::cancelRestore()
{
    if (auto job = std::exchange (restoreJob, nullptr))
        job->stopAndWait();
}

void AppState::finishRestore()
{
    auto job = std::exchange (restoreJob, nullptr);
    if (job == nullptr)
        return;

    job->waitForThreadToExit (-1); // it has posted this call as its last step
    const auto error = takeRestoredSettings (job->outcome);
    if (job->done)
        job->done (error, ! job->outcome.refused);
}

juce::String AppState::takeRestoredSettings (BackupFile::Outcome& outcome)
{
    // A refused file changed nothing.
    if (outcome.refused)
        return outcome.content.refusal;

    auto& content = outcome.content;
    juce::StringArray problems;

    // The settings file holds at most SettingsFileText::kMaxKeys keys (a larger one counts as damaged at the next
    // start): profiles of microphones that are new here are left out beyond that.
    {
        auto& settings = getSettings();
        std::map<juce::String, juce::String> restored;
        int numProfilesLeftOut = 0;
        {
            const juce::ScopedLock lock (settings.getLock());
            const auto& current = settings.getAllProperties().getAllKeys();
            std::set<juce::String> present (current.begin(), current.end());
            // Room is kept for the program's own keys and the profiles of microphones chosen later.
            constexpr int kReservedKeys = 64;
            auto room = (int) SettingsFileText::kMaxKeys - kReservedKeys - (int) present.size();

            for (int i = 0; i < content.keys.size(); ++i)
            {
                const auto& key = content.keys[i];
                if (present.count (key) == 0)
                {
                    if (room <= 0 && key.startsWith ("profile_"))
                    {
                        ++numProfilesLeftOut;
                        continue;
                    }
                    --room;
                    present.insert (key);
                }
                restored[key] = content.values[i];
            }

            settings.getAllProperties().addMap (restored);
        }
        settings.setNeedsToBeSaved (true);
        settings.sendChangeMessage();

        if (numProfilesLeftOut > 0)
            problems.add (juce::String (numProfilesLeftOut)
                          + utf8 (" Mikrofonprofile wurden nicht übernommen: die Einstellungen fassen höchstens ")
                          + juce::String ((int) SettingsFileText::kMaxKeys) + utf8 (" Einträge."));
    }

    if (auto error = saveSettingsNow(); error.isNotEmpty())
        problems.add (error);

    applyRestoredSettings();

    if (outcome.numPresetsLeftOut > 0)
        problems.add (utf8 ("Eine Sicherung stellt höchstens ") + juce::String (BackupFile::kMaxPresets)
                      + utf8 (" Presets wieder her; ") + juce::String (outcome.numPresetsLeftOut)
                      + utf8 (" weitere wurden nicht übernommen."));

    if (! outcome.failed.isEmpty())
        problems.add (utf8 ("Diese Presets konnten nicht gespeichert werden: ") + outcome.failed.joinIntoString (", "));

    if (problems.isEmpty())
        return {};

    return utf8 ("Die Sicherung wurde nicht vollständig wiederhergestellt. ") + problems.joinIntoString (" ");
}

void AppState::applyRestoredSettings()
{
    // As at a start: the restored voice setting, then the devices, which take the microphone's profile over it,
    // then the per-program rules anew. The setting in force before is dropped, not saved over what was restored.
    setRuleAside();
    restoreState();
    dirty = false;
    restoreAudioSetup();

    callListeners (&Listener::paramsChanged);
    callListeners (&Listener::devicesChanged);
    callListeners (&Listener::settingsChanged);
    pollAppRules();
}

} // namespace vlp
