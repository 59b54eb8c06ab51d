#pragma once

#include "account/AccountFile.h"
#include "account/HttpResponse.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vlp::account
{

/** The built-in address of the web service: a reserved name that never resolves, so that no build sends a
    password anywhere until the service has its real address. The setting "serverUrl" overrides it. */
inline constexpr const char* defaultServerBaseUrl = "https://konto.vellora-pro.invalid";

/**
    The user's sign-in with the web service: tokens, e-mail and profile, the protected file "account.dat", the
    service's address and a pool of two threads that runs every request. Requests of a signed-in user go
    through authorisedRequest, which refreshes an expired access token once and retries.

    Threads: everything runs on the message thread except authorisedRequest (any pool thread, also the pools of
    the cloud sync and the update manager), serverBaseUrl and saveAccountFile. Completions run on the message
    thread and never after the manager is gone.

    One refresh runs at a time, whichever pool asks: requests that meet an expired token while a refresh runs
    wait for it and use its outcome. A refresh that ends after the sign-in it belongs to has ended (sign-out,
    rejected refresh, another sign-in) is dropped.
*/
class AccountManager : public juce::Timer
{
public:
    /** Told on the message thread whenever the account state may have changed. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void accountStateChanged() = 0;
    };

    using Completion = std::function<void (const HttpResponse&)>;

    /** The settings (read for "serverUrl") and the folder of "account.dat". Loads the account file; when it holds a
        sign-in, the profile is fetched. */
    AccountManager (juce::PropertiesFile& settings, juce::File appDataFolder);

    /** Ends every request at once: running requests are aborted, queued ones and undelivered results dropped,
        a waiting browser sign-in stops. No completion runs afterwards. */
    ~AccountManager() override;

    bool isSignedIn() const;
    juce::String getEmail() const;
    const juce::var& getProfile() const noexcept { return profile; }
    bool isBusy() const noexcept { return pendingRequests > 0; }
    juce::String getDeviceId() const { return deviceId; }
    juce::String getDeviceName() const { return deviceName; }

    /** The service's address: the setting "serverUrl" trimmed, else the built-in one, without "/" at the end.
        Any thread. */
    juce::String serverBaseUrl() const;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }
    void notifyListeners();

    // Requests ----------------------------------------------------------------------------------------------

    /** Queues an authorised request to base + path; the completion (may be empty) runs on the message thread. */
    void requestJson (const juce::String& method, const juce::String& path, const juce::var& body, Completion completion);

    /** Sends a request with the current access token, refreshing it once and retrying on a 401. Blocks for at
        most 45 s; pool threads only. Without a sign-in the result is status 401. */
    HttpResponse authorisedRequest (const juce::String& method, const juce::String& path, const juce::var& body);

    /** The number of the sign-in in force; it changes whenever a sign-in begins or ends. Any thread. */
    uint64_t getSession() const;

    /** authorisedRequest on behalf of one sign-in: once that sign-in has ended (sign-out, another account) nothing
        is sent, and the result is status 401. The check and the token it sends are read together. */
    HttpResponse authorisedRequestFor (uint64_t session, const juce::String& method, const juce::String& path,
                                       const juce::var& body);

    /** Runs any request on the pool; counted as pending until its completion has run. */
    void runRequestAsync (std::function<HttpResponse()> request, Completion completion);

    /** GET "/api/v1/me": a JSON object replaces the profile and names the e-mail. */
    void fetchProfile (Completion completion);

    // Sign-in ----------------------------------------------------------------------------------------------

    /** E-mail, password and a one-time code (empty when none). */
    void signIn (const juce::String& email, const juce::String& password, const juce::String& oneTimeCode,
                 Completion completion);

    /** Sign-in in the browser: the service's page opens, the user code goes to the callback, and the service is
        asked every 2 s until the user has confirmed. A new call or cancelBrowserSignIn ends an earlier one. */
    void startBrowserSignIn (std::function<void (const juce::String&)> userCodeCallback, Completion completion);
    void cancelBrowserSignIn();

    /** Forgets the sign-in at once (file deleted, e-mail emptied) and tells the service in the background. */
    void signOut();

    /** Forgets tokens and profile and deletes the account file; the e-mail stays. */
    void clearSession();

    /** Takes the tokens and the "user" profile of a successful sign-in reply. False, changing nothing, when the
        reply carries no usable tokens. */
    bool applyTokenReply (const juce::var& reply);

    // Account requests ------------------------------------------------------------------------------------

    void setCloudSyncEnabled (bool enabled, Completion completion);
    void resendVerification (Completion completion);
    void sendFeedback (const juce::String& kind, const juce::String& message, int rating, Completion completion);

    /** Opens a page of the service's website (path begins with "/") in the browser through the desktop opener,
        in English where the interface is. */
    void openWebsitePage (const juce::String& path);

    /** Where the interface's language is asked when a website page opens: a function that gives "en" or "de",
        handed down by the application from its setting. Without one the pages open in German. */
    void setInterfaceLanguage (std::function<juce::String()> currentLanguage) { interfaceLanguage = std::move (currentLanguage); }

    // The account file ------------------------------------------------------------------------------------

    void loadAccountFile();

    /** Writes the stored sign-in (or deletes the file when there is none); any thread. */
    void saveAccountFile();

    juce::File getAccountFile() const { return appDataFolder.getChildFile ("account.dat"); }

    /** The profile check: every 60 s, a fetch when the last one is over six hours old. */
    void timerCallback() override;

    int64_t getProfileFetchedAt() const noexcept { return profileFetchedAt; }
    void setProfileFetchedAt (int64_t milliseconds) noexcept { profileFetchedAt = milliseconds; }

private:
    std::function<juce::String()> interfaceLanguage; // "en" or "de"; message thread

    void deliverResult (const HttpResponse& response, const Completion& completion);
    HttpResponse acceptSignIn (const HttpResponse& reply);
    void onRefreshRejected (uint64_t session);
    void onBrowserSignInStarted (const HttpResponse& reply, int generation, const juce::String& base,
                                 const std::function<void (const juce::String&)>& userCodeCallback,
                                 const Completion& completion);
    void onBrowserSignInPolled (const HttpResponse& reply, int generation, const Completion& completion);
    void openPage (const juce::String& address);
    class RefreshTurn;
    HttpResponse sendAuthorised (const uint64_t* requiredSession, const juce::String& method, const juce::String& path,
                                 const juce::var& body);
    HttpResponse refreshAndRetry (const juce::String& method, const juce::String& url, const juce::var& body,
                                  const juce::String& base, uint64_t versionSeen, uint64_t refreshesSeen,
                                  const juce::String& refreshTokenSeen, int64_t deadline, const uint64_t* requiredSession);

    juce::PropertiesFile& settings;
    juce::File appDataFolder;
    juce::String deviceId;
    juce::String deviceName;

    mutable juce::CriticalSection lock; // guards the tokens, the e-mail and the two counters below
    juce::String accessToken;           // memory only
    juce::String refreshToken;          // not empty: signed in; stored in "account.dat"
    juce::String email;
    uint64_t sessionNumber = 0;         // changes whenever a sign-in begins or ends
    uint64_t tokenVersion = 0;          // changes whenever a token changes

    juce::var profile;                  // message thread
    int64_t profileFetchedAt = 0;       // wall-clock ms of the last fetch
    int pendingRequests = 0;            // message thread
    std::atomic<int> signInGeneration { 0 };

    // The turn to refresh: one request at a time holds it (refreshRunning), others wait for it to end.
    std::mutex refreshMutex;
    std::condition_variable refreshEnded;
    bool refreshRunning = false;        // guarded by refreshMutex
    std::atomic<uint64_t> refreshesDone { 0 };
    HttpResponse lastRefreshFailure;    // written and read only by the holder of the turn

    std::mutex fileMutex;               // one writer of the account file at a time, the newest state last
    AccountFile::Key fileKey {};
    bool haveFileKey = false;

    std::shared_ptr<juce::WaitableEvent> pollWake; // wakes the waiting browser sign-in; message thread

    juce::ListenerList<Listener> listeners;
    std::shared_ptr<std::atomic<bool>> alive;
    juce::ThreadPool pool { 2 };

    JUCE_DECLARE_NON_COPYABLE (AccountManager)
};

} // namespace vlp::account
