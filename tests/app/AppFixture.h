/*
 * Builds a complete application state around each test and takes it down again. SetUp fixes the
 * theme, language, look-and-feel and message handler first, then creates the engine, the state and
 * the account services, each from what came before it. TearDown releases them in reverse and puts
 * the process-wide handler and look-and-feel back.
 */
#pragma once

#include "../ui/UiTestSupport.h"
#include "state/AppStateFixture.h"
#include "support/MessagePump.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/UserMessage.h"
#include "ui/VelloraLookAndFeel.h"

#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"

namespace vlp::test
{

/** The application's state with a scripted microphone and cable, the account services, the look-and-feel in the
    light palette and German, and the message boxes recorded instead of shown. */
class AppFixture : public AppStateFixture
{
protected:
    struct Message
    {
        ui::MessageKind kind;
        juce::String title, text;
    };

    void SetUp() override
    {
        ui::initTheme();
        ui::setLanguage ("de");
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        // The lambda captures this fixture, so the previous handler has to be back in place before
        // the fixture is destroyed.
        previousHandler = ui::setMessageHandler ([this] (ui::MessageKind kind, const juce::String& title,
                                                         const juce::String& text) { messages.push_back ({ kind, title, text }); });

        createEngineWith ({ "Test Mic" }, { "CABLE Input (Test)" });
        createState();
        accountManager = std::make_unique<account::AccountManager> (state->getSettings(), getAppDataFolder());
        cloudSync = std::make_unique<account::CloudSync> (*accountManager, *state);
        updateManager = std::make_unique<account::UpdateManager> (*accountManager);
    }

    void TearDown() override
    {
        // Messages still waiting are run while the objects they may refer to exist.
        dispatchPendingMessages();
        // The update manager and the cloud sync were built on the account manager, so they go
        // before it.
        updateManager.reset();
        cloudSync.reset();
        accountManager.reset();
        state.reset();
        ui::setMessageHandler (previousHandler);
        // lookAndFeel is a member and dies with the fixture, so it must not stay the default.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        ui::initTheme();
    }

    ui::VelloraLookAndFeel lookAndFeel;
    ui::MessageHandler previousHandler;
    std::vector<Message> messages;
    std::unique_ptr<account::AccountManager> accountManager;
    std::unique_ptr<account::CloudSync> cloudSync;
    std::unique_ptr<account::UpdateManager> updateManager;
};

} // namespace vlp::test
