#pragma once

#include "account/CloudSync.h"
#include "account/TestService.h"
#include "state/AppState.h"
#include "state/AppStateFixture.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>

namespace vlp::test
{

/**
    One computer of the cloud-backup tests: an AppState with the account services signed in to the test service.
    Driven by commands (JSON objects with "do"), so that the same computer runs in the test process or in a child
    process that gets its commands through a pipe. Each command answers with an object.
*/
class SyncComputer
{
public:
    static constexpr const char* kEmail = "anna@example.org";
    static constexpr const char* kPassword = "geheim 123";

    SyncComputer (AppState& state, const juce::String& serverUrl) : appState (state)
    {
        appState.getSettings().setValue ("serverUrl", serverUrl);
        manager = std::make_unique<account::AccountManager> (appState.getSettings(), getAppDataFolder());
        cloud = std::make_unique<account::CloudSync> (*manager, appState);
        appState.addListener (&runEnds);
    }

    ~SyncComputer()
    {
        appState.removeListener (&runEnds);
        cloud.reset();
        manager.reset();
        dispatchPendingMessages();
    }

    account::AccountManager& account() { return *manager; }
    account::CloudSync& sync() { return *cloud; }

    /** Waits for a run that the sign-in or the switch starts by itself (1.5 s later) and for its end; its status. */
    juce::String awaitAutomaticRun (int finishedBefore)
    {
        // Started, or already over (its end tells AppState's listeners).
        runMessagesUntil ([&] { return cloud->isBusy() || runEnds.params > finishedBefore; }, 10000);
        runMessagesUntil ([this] { return ! cloud->isBusy(); }, 60000);
        return cloud->getStatusText();
    }

    /** A run started by hand; its status as the completion got it. */
    juce::String syncNow()
    {
        juce::String result;
        bool done = false;
        cloud->syncNow ([&] (const juce::String& text) { result = text; done = true; });
        runMessagesUntil ([&] { return done; }, 60000);
        return done ? result : juce::String ("(no completion)");
    }

    juce::var execute (const juce::var& command)
    {
        const auto what = command["do"].toString();
        auto* reply = new juce::DynamicObject();
        const juce::var answer (reply);

        if (what == "signIn")
        {
            bool done = false;
            const auto finishedBefore = runEnds.params;
            manager->signIn (kEmail, kPassword, {}, [&] (const account::HttpResponse&) { done = true; });
            runMessagesUntil ([&] { return done && ! manager->isBusy(); }, 20000);
            reply->setProperty ("status", cloud->isEnabled() ? awaitAutomaticRun (finishedBefore) : juce::String());
        }
        else if (what == "enable")
        {
            bool done = false;
            const auto finishedBefore = runEnds.params;
            manager->setCloudSyncEnabled (true, [&] (const account::HttpResponse&) { done = true; });
            runMessagesUntil ([&] { return done; }, 20000);
            reply->setProperty ("status", awaitAutomaticRun (finishedBefore));
        }
        else if (what == "sync")
        {
            reply->setProperty ("status", syncNow());
        }
        else if (what == "writePreset")
        {
            // A preset file made or changed outside the live setting (an import, say): its own file when it has one.
            const auto name = command["name"].toString();
            auto target = PresetFile::fileFor (PresetFile::getFolder(), name);
            for (const auto& entry : appState.listPresets())
                if (! entry.isFactory && entry.name == name)
                    target = entry.file;
            ChainParams params;
            params.comp.ratio = (float)(double)command["ratio"];
            params.sanitize();
            reply->setProperty ("error", PresetFile::write (target, PresetFile::makeObject (name, {}, params)));
        }
        else if (what == "deletePreset")
        {
            bool deleted = false;
            for (const auto& entry : appState.listPresets())
                if (! entry.isFactory && entry.name == command["name"].toString())
                    deleted = appState.deleteUserPreset (entry);
            reply->setProperty ("deleted", deleted);
        }
        else if (what == "presets")
        {
            auto* presets = new juce::DynamicObject();
            for (const auto& entry : appState.listPresets())
                if (! entry.isFactory)
                    presets->setProperty (entry.name, (double)entry.params.comp.ratio);
            reply->setProperty ("presets", juce::var (presets));
        }
        else if (what == "set")
        {
            if (command.hasProperty ("uiMode"))
                appState.setUiMode ((int)command["uiMode"]);
            if (command.hasProperty ("monitorVolume"))
                appState.setMonitorVolume ((float)(double)command["monitorVolume"]);
            if (command.hasProperty ("closeToTray"))
                appState.setCloseToTray ((bool)command["closeToTray"]);
            if (const auto* rules = command["rules"].getArray())
            {
                juce::Array<AppRule> list;
                for (const auto& r : *rules)
                    list.add ({ true, r["process"].toString(), r["preset"].toString() });
                appState.setAppRules (list);
            }
            if (command.hasProperty ("autoSwitch"))
                appState.setAppAutoSwitch ((bool)command["autoSwitch"]);
        }
        else if (what == "get")
        {
            auto& settings = appState.getSettings();
            reply->setProperty ("uiMode", settings.getIntValue ("uiMode", 0));
            reply->setProperty ("monitorVolume", (double)(float)settings.getDoubleValue ("monitorVolume", 0.8));
            reply->setProperty ("closeToTray", settings.getBoolValue ("closeToTray", true));
            reply->setProperty ("autoSwitch", settings.getBoolValue ("appAutoSwitch", false));
            juce::StringArray rules;
            for (const auto& rule : appState.getAppRules())
                rules.add (rule.process + ">" + rule.preset);
            reply->setProperty ("rules", rules.joinIntoString ("|"));
        }
        else if (what == "mic")
        {
            // The microphone in use and the live gain on it, as a calibration would leave them.
            appState.getSettings().setValue ("inputDevice", command["name"].toString());
            const auto gain = (float)(double)command["gain"];
            appState.updateParams ([gain] (ChainParams& p) { p.input.gainDb = gain; });
        }
        else if (what == "gains")
        {
            // The live gain and the stored profile's gain of a microphone.
            reply->setProperty ("live", (double)appState.getParams().input.gainDb);
            juce::var profile;
            JsonText::parse (appState.getSettings().getValue (makeDeviceProfileKey (command["mic"].toString())), profile);
            reply->setProperty ("profile", profile["params"]["input.gainDb"]);
        }
        else if (what == "syncState")
        {
            reply->setProperty ("state", cloud->loadSyncState());
        }
        else if (what == "backups")
        {
            reply->setProperty ("count", getAppDataFolder().getChildFile ("Sicherungen").getNumberOfChildFiles (juce::File::findFiles));
        }
        else if (what == "signOut")
        {
            manager->signOut();
        }
        else
        {
            ADD_FAILURE() << "unknown command " << what;
        }
        return answer;
    }

private:
    AppState& appState;
    RecordingListener runEnds; // every run ends by telling AppState's listeners
    std::unique_ptr<account::AccountManager> manager;
    std::unique_ptr<account::CloudSync> cloud;
};

/** A command object: {"do": what} and the given members. */
inline juce::var command (const char* what, std::initializer_list<std::pair<const char*, juce::var>> members = {})
{
    auto object = jsonObject (members);
    object.getDynamicObject()->setProperty ("do", what);
    return object;
}

} // namespace vlp::test
