/*
 * Signs the user in by password or through a browser page, sends requests with the access token
 * and renews that token after a 401. Work started by runRequestAsync runs on the thread pool and
 * hands its result to the message thread, where the completion runs and listeners are told. Tokens
 * and e-mail sit behind lock together with two counters: sessionNumber moves when a sign-in is
 * loaded, made or ended, tokenVersion also at each renewal, so earlier work can tell that its
 * copies are out of date. Refreshes take turns, and saveAccountFile brings the result to disk.
 */
#include "account/AccountManager.h"

#include "account/AccountReplies.h"
#include "account/HttpRequest.h"
#include "platform/DesktopOpener.h"
#include "platform/SystemFolders.h"
#include "state/SafeFile.h"

#include <sodium.h>

#include <sys/stat.h>

namespace vlp::account
{

namespace
{
// Request, refresh and retry at 15000 ms each add up to exactly the 45000 ms of
// kAuthorisedRequestLimitMs; raising this value alone would let the later steps be cut short.
constexpr int kRequestTimeoutMs = 15000;
constexpr int kLogoutTimeoutMs = 5000;
constexpr int kAuthorisedRequestLimitMs = 45000; // request, refresh and retry together
constexpr int kPollIntervalMs = 2000;
// With kPollIntervalMs between them, 300 polls make 600000 ms, ten minutes of waiting, plus the
// time the requests themselves take.
constexpr int kMaxPolls = 300;
constexpr int kTimerPeriodMs = 60000;
constexpr int64_t kProfileMaxAgeMs = 21600000; // six hours
constexpr int kShutdownWaitMs = 20000;

int64_t nowMs()
{
    // A counter that does not follow changes of the system clock, used for deadlines. It must not
    // be compared with currentTimeMillis, which fetchProfile and timerCallback use for the age of
    // the profile.
    return (int64_t)juce::Time::getMillisecondCounterHiRes();
}

/** The folder of what stays on this computer only: the account key and the device identifier. Only the user
    may enter it. */
juce::File privateLocalFolder()
{
    auto folder = SystemFolders::getCurrent().getLocalAppDataFolder().getChildFile ("Vellora Pro");
    if (folder.createDirectory())
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    return folder;
}

/** 32 random hexadecimal digits, made once per user and kept. */
juce::String loadOrCreateDeviceId()
{
    // A stored text counts only if it is exactly 32 lower-case hexadecimal digits; otherwise a new
    // identifier is made. The 16 random bytes, printed without grouping, give just that form, so
    // the next start accepts what is written here.
    const auto file = privateLocalFolder().getChildFile ("device-id");
    juce::MemoryBlock stored;
    if (SafeFile::readLimited (file, 64, stored))
    {
        const auto text = stored.toString().trim();
        if (text.length() == 32 && text.containsOnly ("0123456789abcdef"))
            return text;
    }

    unsigned char bytes[16];
    randombytes_buf (bytes, sizeof (bytes));
    const auto id = juce::String::toHexString (bytes, (int)sizeof (bytes), 0);
    SafeFile::replaceWithText (file, id);
    return id;
}

juce::String computerName()
{
    const auto name = juce::SystemStats::getComputerName().trim();
    return name.isNotEmpty() ? name : juce::String ("Linux-PC");
}

juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The returned var holds a reference to the object and frees it with the last copy, so nothing
    // here deletes it.
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty (name, value);
    return juce::var (object);
}
} // namespace

AccountManager::AccountManager (juce::PropertiesFile& settingsFile, juce::File folder)
    : settings (settingsFile), appDataFolder (std::move (folder)), alive (std::make_shared<std::atomic<bool>> (true))
{
    // This comes first because loadOrCreateDeviceId draws random bytes from the library.
    if (sodium_init() < 0)
        jassertfalse;

    deviceId = loadOrCreateDeviceId();
    deviceName = computerName();
    appDataFolder.createDirectory();

    // The key has to be there before loadAccountFile, which opens nothing without it. When it
    // fails, haveFileKey stays false: sign-ins then work for this run but are not stored.
    haveFileKey = AccountFile::loadOrCreateKey (privateLocalFolder().getChildFile ("account.key"), fileKey);

    loadAccountFile();
    if (isSignedIn())
        fetchProfile ({});

    startTimer (kTimerPeriodMs);
}

AccountManager::~AccountManager()
{
    stopTimer();
    // Clearing the flag first makes callbacks already posted to the message thread do nothing once
    // they arrive. The signal then ends a poll job's pause early, and the key is wiped last
    // because a job still running may be sealing the account file with it.
    alive->store (false);
    if (pollWake != nullptr)
        pollWake->signal();
    // Running requests see their job asked to stop and end within about 50 ms; queued ones never start.
    pool.removeAllJobs (true, kShutdownWaitMs);
    sodium_memzero (fileKey.data(), fileKey.size());
}

bool AccountManager::isSignedIn() const
{
    const juce::ScopedLock sl (lock);
    // The refresh token decides, not the access token: after a start the file supplies only the
    // former, and the first request fetches an access token with it.
    return refreshToken.isNotEmpty();
}

juce::String AccountManager::getEmail() const
{
    const juce::ScopedLock sl (lock);
    return email;
}

juce::String AccountManager::serverBaseUrl() const
{
    auto base = settings.getValue ("serverUrl").trim();
    if (base.isEmpty())
        base = defaultServerBaseUrl;
    // Paths are appended with their leading slash, so a setting such as "host/base//" becomes
    // "host/base" and then "host/base/api/v1/me" without doubled slashes.
    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);
    return base;
}

void AccountManager::notifyListeners()
{
    listeners.call ([] (Listener& l) { l.accountStateChanged(); });
}

//==============================================================================================================
// Requests

void AccountManager::requestJson (const juce::String& method, const juce::String& path, const juce::var& body,
                                  Completion completion)
{
    runRequestAsync ([this, method, path, body] { return authorisedRequest (method, path, body); },
                     std::move (completion));
}

void AccountManager::runRequestAsync (std::function<HttpResponse()> request, Completion completion)
{
    // The count goes up before the job is queued, so listeners see the request as running at once;
    // deliverResult takes it down again.
    ++pendingRequests;
    notifyListeners();

    // The job holds its own share of the flag, which therefore outlives the manager. It is tested
    // twice: on the worker before a result is posted, and again on the message thread, because the
    // manager may be destroyed between the two.
    pool.addJob ([this, flag = alive, request = std::move (request), completion = std::move (completion)] {
        auto response = request();
        if (! flag->load())
            return;
        juce::MessageManager::callAsync ([this, flag, response = std::move (response), completion] {
            if (flag->load())
                deliverResult (response, completion);
        });
    });
}

void AccountManager::deliverResult (const HttpResponse& response, const Completion& completion)
{
    // The count drops before the completion runs, which may start a new request and raise it
    // again. Listeners are told last, so they see what the completion has changed.
    --pendingRequests;
    if (completion)
        completion (response);
    notifyListeners();
}

HttpResponse AccountManager::authorisedRequest (const juce::String& method, const juce::String& path,
                                                const juce::var& body)
{
    // Without a required session the request goes out under whichever sign-in is current, even one
    // made while it waited for a refresh.
    return sendAuthorised (nullptr, method, path, body);
}

uint64_t AccountManager::getSession() const
{
    const juce::ScopedLock sl (lock);
    // A caller reads this number once and passes it to authorisedRequestFor, which then refuses to
    // send under a later sign-in.
    return sessionNumber;
}

HttpResponse AccountManager::authorisedRequestFor (uint64_t session, const juce::String& method, const juce::String& path,
                                                   const juce::var& body)
{
    return sendAuthorised (&session, method, path, body);
}

HttpResponse AccountManager::sendAuthorised (const uint64_t* requiredSession, const juce::String& method,
                                             const juce::String& path, const juce::var& body)
{
    const auto deadline = nowMs() + kAuthorisedRequestLimitMs;

    juce::String access, refresh;
    uint64_t version = 0;
    // Read before the tokens are copied, so that refreshAndRetry can tell a refresh that finished
    // during this request from one that was over before it began.
    const auto refreshesSeen = refreshesDone.load();
    {
        const juce::ScopedLock sl (lock);
        // The comparison shares one lock with the copies below; otherwise a sign-in between the
        // two could lend its tokens to a request of the earlier session.
        if (requiredSession != nullptr && *requiredSession != sessionNumber)
            return HttpResponse::notSignedIn();
        access = accessToken;
        refresh = refreshToken;
        version = tokenVersion;
    }

    const auto base = serverBaseUrl();
    const auto url = base + path;

    // This is the answer when there is no token at all. With only a refresh token, as after a
    // start, the first attempt is skipped and the refresh comes straight away.
    HttpResponse first = HttpResponse::notSignedIn();
    if (access.isNotEmpty())
    {
        first = performHttpRequest (method, url, body, access, kRequestTimeoutMs);
        // Only a 401 leads to a refresh. Any other outcome, a failed connection included, goes
        // back to the caller without a second attempt.
        if (first.status != 401)
            return first;
    }

    if (refresh.isEmpty())
        return first;

    return refreshAndRetry (method, url, body, base, version, refreshesSeen, refresh, deadline, requiredSession);
}

/** Waits (until a deadline) for the turn to refresh, and gives it back when it goes or is released. */
class AccountManager::RefreshTurn
{
public:
    RefreshTurn (AccountManager& m, int64_t deadlineMs) : manager (m)
    {
        // The wall clock, whose timed wait every thread checker knows; the deadline is a few seconds away.
        const auto until = std::chrono::system_clock::now() + std::chrono::milliseconds (juce::jmax<int64_t> (0, deadlineMs - nowMs()));
        std::unique_lock<std::mutex> waiting (manager.refreshMutex);
        // The predicate is tested even when the deadline has passed, so a free turn is still taken
        // then; held stays false only if another refresh is running at the end of the wait.
        held = manager.refreshEnded.wait_until (waiting, until, [this] { return ! manager.refreshRunning; });
        if (held)
            manager.refreshRunning = true;
    }

    ~RefreshTurn() { unlock(); }

    bool isHeld() const noexcept { return held; }

    void unlock()
    {
        // Makes a second call harmless: refreshAndRetry often releases the turn early, and the
        // destructor then finds nothing to give back.
        if (! held)
            return;
        held = false;
        {
            const std::lock_guard<std::mutex> g (manager.refreshMutex);
            manager.refreshRunning = false;
        }
        manager.refreshEnded.notify_all();
    }

private:
    AccountManager& manager;
    bool held = false;
};

HttpResponse AccountManager::refreshAndRetry (const juce::String& method, const juce::String& url,
                                              const juce::var& body, const juce::String& base, uint64_t versionSeen,
                                              uint64_t refreshesSeen, const juce::String& refreshTokenSeen,
                                              int64_t deadline, const uint64_t* requiredSession)
{
    // Each step gets what is left of the whole limit, but at most 15000 ms: 40000 ms left gives
    // 15000, 4000 left gives 4000. A deadline already passed gives 1, so the timeout is never zero
    // or negative.
    const auto remainingMs = [deadline] { return (int)juce::jlimit<int64_t> (1, kRequestTimeoutMs, deadline - nowMs()); };

    RefreshTurn refreshing (*this, deadline);
    if (! refreshing.isHeld())
    {
        // A wait that runs out is reported as a failed connection and does not end the sign-in,
        // since the service has refused nothing.
        HttpResponse late;
        late.error = connectionFailedError();
        return late;
    }

    juce::String refresh = refreshTokenSeen;
    uint64_t session = 0;
    {
        const juce::ScopedLock sl (lock);
        session = sessionNumber;
        if (requiredSession != nullptr && session != *requiredSession)
            return HttpResponse::notSignedIn(); // the sign-in this request belongs to has ended: nothing more goes out
        // Say two requests both saw version 7 and got a 401. The first refreshes and makes it 8;
        // the second gets the turn, finds 8 instead of 7 and takes the new access token instead of
        // refreshing once more.
        if (tokenVersion != versionSeen)
        {
            // Another request refreshed (or the sign-in changed) while this one waited: use what is there now.
            const auto access = accessToken;
            refresh = refreshToken;
            if (refresh.isEmpty())
                return HttpResponse::notSignedIn();
            if (access.isNotEmpty())
            {
                refreshing.unlock();
                return performHttpRequest (method, url, body, access, remainingMs());
            }
        }
        else if (refreshesDone.load() != refreshesSeen)
        {
            // A refresh ran while this one waited and failed: its outcome is this request's too.
            return lastRefreshFailure;
        }
    }

    const auto reply = performHttpRequest ("POST", base + "/api/v1/auth/refresh",
                                           objectOf ({ { "refresh_token", refresh } }), {}, remainingMs());
    // Counted for success and failure alike, while the turn is held. A waiting request that finds
    // the count changed but tokenVersion unchanged knows that the refresh failed and reads
    // lastRefreshFailure, which is also written only within the turn.
    ++refreshesDone;

    if (! reply.isSuccess())
    {
        // Only these two answers end the sign-in. A timeout or a server error keeps the tokens for
        // a later attempt. Ending it is left to the message thread, because clearSession calls the
        // listeners.
        if (reply.status == 401 || reply.status == 403)
        {
            juce::MessageManager::callAsync ([this, flag = alive, session] {
                if (flag->load())
                    onRefreshRejected (session);
            });
        }
        lastRefreshFailure = reply;
        return reply;
    }

    TokenPair tokens;
    if (! readRefreshTokens (reply.body, refresh, tokens))
    {
        lastRefreshFailure = HttpResponse::unusableReply();
        return lastRefreshFailure;
    }

    {
        const juce::ScopedLock sl (lock);
        if (sessionNumber != session)
            return HttpResponse::notSignedIn(); // the sign-in ended while the refresh ran: its tokens are dropped
        accessToken = tokens.accessToken;
        refreshToken = tokens.refreshToken;
        ++tokenVersion;
    }
    // The new refresh token is stored while the turn is still held; the turn is then given back
    // before the retry, so waiting requests need not sit through it.
    saveAccountFile();
    refreshing.unlock();

    return performHttpRequest (method, url, body, tokens.accessToken, remainingMs());
}

void AccountManager::onRefreshRejected (uint64_t session)
{
    {
        const juce::ScopedLock sl (lock);
        // If session 4 is refused but a new sign-in has made it 5 before this callback runs, the
        // new tokens stay untouched.
        if (sessionNumber != session)
            return; // a newer sign-in is not ended by an older one's refusal
    }
    clearSession();
}

void AccountManager::clearSession()
{
    {
        const juce::ScopedLock sl (lock);
        accessToken.clear();
        refreshToken.clear();
        // The new session number makes a refresh still under way drop its tokens. The new token
        // version makes requests waiting for their turn look again, find no refresh token and end
        // as not signed in.
        ++sessionNumber;
        ++tokenVersion;
    }
    profile = juce::var();
    // With the refresh token now empty, this deletes the account file. The e-mail stays in memory
    // here; signOut clears it separately.
    saveAccountFile();
    notifyListeners();
}

bool AccountManager::applyTokenReply (const juce::var& reply)
{
    TokenPair tokens;
    // Nothing has been changed at this point, so an unusable reply leaves an existing sign-in as
    // it was.
    if (! readSignInTokens (reply, tokens))
        return false;

    const auto user = isJsonObject (reply) ? reply.getDynamicObject()->getProperty ("user") : juce::var();
    {
        const juce::ScopedLock sl (lock);
        accessToken = tokens.accessToken;
        refreshToken = tokens.refreshToken;
        ++sessionNumber;
        ++tokenVersion;
        if (isJsonObject (user))
            email = profileEmail (user, email);
    }
    if (isJsonObject (user))
        profile = user;

    saveAccountFile();
    return true;
}

void AccountManager::fetchProfile (Completion completion)
{
    // Set at the start, not on success, so a failed fetch is not repeated by every timer tick but
    // waits for the full six hours like a successful one.
    profileFetchedAt = juce::Time::currentTimeMillis();
    requestJson ("GET", "/api/v1/me", {}, [this, completion = std::move (completion)] (const HttpResponse& response) {
        if (response.isSuccess() && isJsonObject (response.body))
        {
            profile = response.body;
            const juce::ScopedLock sl (lock);
            email = profileEmail (profile, email);
        }
        if (completion)
            completion (response);
    });
}

void AccountManager::timerCallback()
{
    // A tick that falls into running requests is simply skipped and the next one, a minute later,
    // tries again. A browser sign-in being polled counts as a running request too.
    if (! isSignedIn() || pendingRequests > 0)
        return;
    if (juce::Time::currentTimeMillis() - profileFetchedAt > kProfileMaxAgeMs)
        fetchProfile ({});
}

//==============================================================================================================
// Sign-in

void AccountManager::signIn (const juce::String& emailAddress, const juce::String& password,
                             const juce::String& oneTimeCode, Completion completion)
{
    const auto body = objectOf ({ { "email", emailAddress.trim() },
                                  { "password", password },
                                  { "totp", oneTimeCode.trim() },
                                  { "device_name", deviceName },
                                  { "remember", true } });
    const auto url = serverBaseUrl() + "/api/v1/auth/login";

    // This request is sent without a token and so bypasses sendAuthorised: a 401 here means that
    // the sign-in was refused and must not start a refresh.
    runRequestAsync ([url, body] { return performHttpRequest ("POST", url, body, {}, kRequestTimeoutMs); },
                     [this, completion = std::move (completion)] (const HttpResponse& reply) {
                         const auto outcome = reply.isSuccess() ? acceptSignIn (reply) : reply;
                         if (completion)
                             completion (outcome);
                     });
}

HttpResponse AccountManager::acceptSignIn (const HttpResponse& reply)
{
    if (! applyTokenReply (reply.body))
        return HttpResponse::unusableReply(); // a success that signs nobody in is no success
    // The profile arrives later through its own request; the caller's completion does not wait for
    // it.
    fetchProfile ({});
    return reply;
}

void AccountManager::startBrowserSignIn (std::function<void (const juce::String&)> userCodeCallback,
                                         Completion completion)
{
    // The new number makes an earlier browser sign-in outdated, and the signal wakes its job from
    // the pause so that it ends at once. Replies carrying the old number are then ignored.
    const int generation = ++signInGeneration;
    if (pollWake != nullptr)
        pollWake->signal();

    const auto body = objectOf ({ { "device_name", deviceName } });
    const auto base = serverBaseUrl();

    runRequestAsync (
        [base, body] { return performHttpRequest ("POST", base + "/api/v1/auth/app-login/start", body, {}, kRequestTimeoutMs); },
        [this, generation, base, userCodeCallback = std::move (userCodeCallback),
         completion = std::move (completion)] (const HttpResponse& reply) {
            onBrowserSignInStarted (reply, generation, base, userCodeCallback, completion);
        });
}

void AccountManager::onBrowserSignInStarted (const HttpResponse& reply, int generation, const juce::String& base,
                                             const std::function<void (const juce::String&)>& userCodeCallback,
                                             const Completion& completion)
{
    // Cancelled or started anew while the service was answering: no page opens and no code is shown for it.
    if (signInGeneration.load() != generation)
        return;

    if (! reply.isSuccess())
    {
        if (completion)
            completion (reply);
        return;
    }

    const auto pollToken = stringProperty (reply.body, "poll_token");
    const auto userCode = readUserCode (reply.body);

    // Without both texts (a code of blanks is none) there is nothing to wait for and no code to compare: the
    // service failed.
    if (pollToken.isEmpty() || userCode.isEmpty())
    {
        if (completion)
            completion (HttpResponse::unusableReply());
        return;
    }

    // The service names its page; one that is missing, or that may not be opened (no https, or plain http
    // outside this computer), is replaced by the page below the service's own address.
    auto page = stringProperty (reply.body, "url");
    if (! DesktopOpener::isAllowedWebAddress (page))
        page = base + "/app-anmeldung";
    openPage (page);

    if (userCodeCallback)
        userCodeCallback (userCode);

    // The poll job does not go through runRequestAsync, so it is counted by hand;
    // onBrowserSignInPolled takes it off. Listeners need no call here, because deliverResult
    // notifies them as soon as this method returns.
    ++pendingRequests;
    // The event stays signalled once it is set, so a cancellation during a poll is not lost: the
    // next wait returns immediately. Each sign-in needs its own event, or an old signal would
    // remove the pauses from the new one.
    auto wake = std::make_shared<juce::WaitableEvent> (true);
    pollWake = wake;

    pool.addJob ([this, flag = alive, wake, generation, base, pollToken, completion] {
        const auto body = objectOf ({ { "poll_token", pollToken } });
        HttpResponse last;
        const auto stillWanted = [this, &flag, generation] {
            const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
            return flag->load() && signInGeneration.load() == generation && (job == nullptr || ! job->shouldExit());
        };

        for (int polls = 0; stillWanted();)
        {
            last = performHttpRequest ("POST", base + "/api/v1/auth/app-login/poll", body, {}, kRequestTimeoutMs);
            // Any failed reply ends the polling, even a single lost connection; only a success
            // whose status is not yet "ok" leads to another round.
            if (! last.isSuccess() || stringProperty (last.body, "status") == "ok")
                break;
            wake->wait (kPollIntervalMs);
            if (++polls >= kMaxPolls)
                break;
        }

        juce::MessageManager::callAsync ([this, flag, generation, last, completion] {
            if (flag->load())
                onBrowserSignInPolled (last, generation, completion);
        });
    });
}

void AccountManager::onBrowserSignInPolled (const HttpResponse& reply, int generation, const Completion& completion)
{
    // Done before the generation is compared, so a cancelled sign-in also gives its count back.
    // Otherwise timerCallback would see a request running for good.
    --pendingRequests;

    if (signInGeneration.load() == generation)
    {
        // When the polls run out, the last reply is a success without the status "ok". It signs
        // nobody in and reaches the completion unchanged.
        const auto confirmed = reply.isSuccess() && stringProperty (reply.body, "status") == "ok";
        const auto outcome = confirmed ? acceptSignIn (reply) : reply;
        if (completion)
            completion (outcome);
    }

    notifyListeners();
}

void AccountManager::cancelBrowserSignIn()
{
    // The completion of a cancelled sign-in is not called, so the caller has to reset its own
    // display. With no sign-in running this only moves the number on.
    ++signInGeneration;
    if (pollWake != nullptr)
        pollWake->signal();
}

void AccountManager::signOut()
{
    juce::String access;
    {
        const juce::ScopedLock sl (lock);
        // The access token is copied before clearSession empties it, since the logout request
        // still needs it. That job works on copies alone, and the local sign-out does not wait for
        // its answer.
        access = accessToken;
    }
    const auto base = serverBaseUrl();

    if (access.isNotEmpty())
        pool.addJob ([base, access] {
            performHttpRequest ("POST", base + "/api/v1/auth/logout", {}, access, kLogoutTimeoutMs);
        });

    clearSession();
    {
        const juce::ScopedLock sl (lock);
        email.clear();
    }
    saveAccountFile();
}

//==============================================================================================================
// Account requests

void AccountManager::setCloudSyncEnabled (bool enabled, Completion completion)
{
    requestJson ("PATCH", "/api/v1/me", objectOf ({ { "cloud_sync", enabled } }),
                 [this, completion = std::move (completion)] (const HttpResponse& response) {
                     if (response.isSuccess())
                     {
                         if (isJsonObject (response.body))
                             profile = response.body;
                         else
                             fetchProfile ({}); // the flag changed, but the reply did not say how the profile looks
                     }
                     if (completion)
                         completion (response);
                 });
}

void AccountManager::resendVerification (Completion completion)
{
    requestJson ("POST", "/api/v1/auth/resend-verification", {}, std::move (completion));
}

void AccountManager::sendFeedback (const juce::String& kind, const juce::String& message, int rating,
                                   Completion completion)
{
    requestJson ("POST", "/api/v1/feedback",
                 objectOf ({ { "kind", kind },
                             { "message", message },
                             { "rating", rating },
                             { "app_version", juce::String (kAppVersion) },
                             { "os_info", juce::SystemStats::getOperatingSystemName() } }),
                 std::move (completion));
}

void AccountManager::openWebsitePage (const juce::String& path)
{
    const auto base = serverBaseUrl();
    // The English site is reached through a page that sets the language and takes the target as a
    // parameter. The path is escaped for that: "/hilfe" becomes "%2Fhilfe".
    if (interfaceLanguage && interfaceLanguage() == "en")
        openPage (base + "/sprache/en?next=" + juce::URL::addEscapeChars (path, true, true));
    else
        openPage (base + path);
}

void AccountManager::openPage (const juce::String& address)
{
    // Never through a shell; an address that is not allowed opens nothing, and the browser reports nothing back.
    DesktopOpener::getCurrent().openWebPage (address);
}

//==============================================================================================================
// The account file

void AccountManager::loadAccountFile()
{
    juce::MemoryBlock sealed;
    // Without a key or a readable file everything stays empty, which isSignedIn reports as no
    // sign-in.
    if (! haveFileKey || ! SafeFile::readLimited (getAccountFile(), 256 * 1024, sealed))
        return;

    AccountFile::Contents contents;
    AccountFile::open (sealed, fileKey, contents); // a file that does not open with this key is no sign-in

    const juce::ScopedLock sl (lock);
    refreshToken = contents.refreshToken;
    email = contents.email;
    ++sessionNumber;
    ++tokenVersion;
}

void AccountManager::saveAccountFile()
{
    // The state is read inside the file lock, so the last writer always writes the newest state.
    const std::lock_guard<std::mutex> writing (fileMutex);

    AccountFile::Contents contents;
    {
        const juce::ScopedLock sl (lock);
        // Here lock is taken inside fileMutex. Callers must have released lock before they call
        // this method, as the reverse order could leave two threads waiting for each other.
        contents = { refreshToken, email };
    }

    const auto file = getAccountFile();
    // An e-mail without a refresh token is not kept on disk, so a sign-out removes the whole file.
    if (contents.refreshToken.isEmpty())
    {
        file.deleteFile();
        return;
    }

    if (! haveFileKey)
        return; // nothing can be protected: the file on disk stays as it was

    const auto sealed = AccountFile::seal (contents, fileKey);
    // An empty block means that sealing failed; the file on disk is then left alone instead of
    // being replaced by nothing.
    if (sealed.getSize() > 0)
        SafeFile::replaceContent (file, sealed.getData(), sealed.getSize(), 0600);
}

} // namespace vlp::account
