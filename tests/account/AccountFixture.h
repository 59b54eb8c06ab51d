#pragma once

#include "account/AccountManager.h"
#include "account/TestService.h"
#include "support/FakeDesktopOpener.h"
#include "support/FakeSystemFolders.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <optional>

namespace vlp::test
{

/** Counts the listener calls of a manager. */
struct CountingListener : account::AccountManager::Listener
{
    void accountStateChanged() override { ++calls; }
    int calls = 0;
};

/**
    The account manager against the test service: folders and a settings file of the test's own, the
    service's address in "serverUrl", and helpers that wait on the message loop for completions.
*/
class AccountFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        ASSERT_TRUE (service.isRunning()) << "the test service did not start (python3 and openssl needed)";
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (folders.root.getChildFile ("test.settings"), options);
        settings->setValue ("serverUrl", service.baseUrl());
    }

    void TearDown() override
    {
        manager.reset();
        dispatchPendingMessages();
    }

    juce::File appDataFolder() const { return getAppDataFolder(); }

    account::AccountManager& createManager()
    {
        manager = std::make_unique<account::AccountManager> (*settings, appDataFolder());
        manager->addListener (&listener);
        return *manager;
    }

    /** Waits on the message loop until the completion has run; its response. */
    template <typename Start>
    std::optional<account::HttpResponse> await (Start&& start, int timeoutMs = 20000)
    {
        std::optional<account::HttpResponse> result;
        start ([&result] (const account::HttpResponse& r) { result = r; });
        runMessagesUntil ([&] { return result.has_value(); }, timeoutMs);
        return result;
    }

    /** Signs in with the password account and waits until the profile has arrived. */
    void signInAsAnna()
    {
        auto reply = await ([this] (auto done) { manager->signIn ("anna@example.org", "geheim 123", {}, done); });
        ASSERT_TRUE (reply && reply->isSuccess());
        ASSERT_TRUE (runMessagesUntil ([this] { return ! manager->isBusy(); }, 20000));
    }

    /** Writes an account file holding a sign-in, as an earlier run would have left it. */
    void startWithAccountFile (const juce::String& refreshToken, const juce::String& email)
    {
        {
            account::AccountManager writer (*settings, appDataFolder());
            writer.applyTokenReply (jsonObject ({ { "access_token", "unused" },
                                                  { "refresh_token", refreshToken },
                                                  { "user", jsonObject ({ { "email", email } }) } }));
        }
        dispatchPendingMessages();
    }

    /** Loads the account file with a fresh manager on the same folders: what the next start would see. */
    bool nextStartIsSignedIn()
    {
        settings->setValue ("serverUrl", "http://127.0.0.1:9"); // the profile fetch of that start goes nowhere
        account::AccountManager reader (*settings, appDataFolder());
        const bool signedIn = reader.isSignedIn();
        settings->setValue ("serverUrl", service.baseUrl());
        return signedIn;
    }

    FakeSystemFolders folders;
    TestService service;
    std::unique_ptr<juce::PropertiesFile> settings;
    FakeDesktopOpener pages; // every web page opened in the browser
    CountingListener listener;
    std::unique_ptr<account::AccountManager> manager;
};

} // namespace vlp::test
