/*
 * Runs a real AccountManager against the local test service and checks each outcome in up to three
 * places: the reply the caller gets, the manager's state in memory, and the account file. A
 * typical test signs in, clears the service's call log, sets up an expiry or a fault, sends a
 * request and pumps the message loop until it ends. The order matters: a fault set before the
 * sign-in could be used up by the sign-in's own profile fetch, and a log cleared too early would
 * count calls that are not under test. Expected call counts show whether a refresh or a retry took
 * place.
 */
#include "account/AccountFixture.h"
#include "account/HttpRequest.h"

#include <sys/stat.h>

namespace vlp::test
{
namespace
{
using account::HttpResponse;

class AccountManagerTest : public AccountFixture
{
protected:
    int callsOf (const juce::String& path) { return service.callsOf (path).size(); }

    /** Signed in with an expired access token, a profile request whose refresh the service holds back. */
    std::shared_ptr<std::optional<HttpResponse>> requestWithHeldRefresh()
    {
        // The sign-in comes first because it needs a working service. The reset then drops its
        // calls, so the count of one awaited below can only be the refresh that the expired token
        // causes.
        createManager();
        signInAsAnna();
        service.reset();
        service.expireAccessTokens();
        service.fault ("/api/v1/auth/refresh", "hold");
        // The completion runs after this helper has returned, so a captured local would dangle.
        // The shared pointer keeps the slot alive for the completion and for the test that reads
        // it.
        auto reply = std::make_shared<std::optional<HttpResponse>>();
        manager->requestJson ("GET", "/api/v1/me", {}, [reply] (const HttpResponse& r) { *reply = r; });
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE (runMessagesUntil ([this] { return callsOf ("/api/v1/auth/refresh") == 1; }, 20000));
        return reply;
    }

    /** Runs one authorised GET of the profile on the manager's pool and waits for it. */
    HttpResponse getProfileNow()
    {
        auto reply = await ([this] (auto done) { manager->requestJson ("GET", "/api/v1/me", {}, done); });
        EXPECT_TRUE (reply.has_value());
        // A wait that timed out is already recorded as a failure. The default response lets the
        // calling test go on instead of throwing on an empty optional.
        return reply.value_or (HttpResponse {});
    }

    /** The refresh token the account file holds now, read with this user's key. */
    juce::String refreshTokenInFile()
    {
        account::AccountFile::Key key;
        // The key is read from the local folder, not from the folder of the account file. A
        // missing key or file gives an empty string, so callers check the token for content before
        // they compare it.
        if (! account::AccountFile::loadOrCreateKey (folders.local.getChildFile ("Vellora Pro/account.key"), key))
            return {};
        juce::MemoryBlock sealed;
        if (! manager->getAccountFile().loadFileAsData (sealed))
            return {};
        account::AccountFile::Contents contents;
        account::AccountFile::open (sealed, key, contents);
        return contents.refreshToken;
    }
};

TEST_F (AccountManagerTest, TheBaseAddressIsTheTrimmedSettingWithoutTrailingSlashes)
{
    struct Case
    {
        const char* setting;
        const char* base;
    } cases[] = {
        { "  https://konto.example.org///  ", "https://konto.example.org" },
        { "https://konto.example.org/api/", "https://konto.example.org/api" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "   ", account::defaultServerBaseUrl },
        { "", account::defaultServerBaseUrl },
    };

    createManager();
    // One manager serves all rows while the setting changes beneath it, so the address has to
    // follow the setting at each call and must not be fixed at construction. The first row loses
    // its outer spaces and then three slashes; the second loses only the last slash and keeps its
    // "/api" path.
    for (const auto& c : cases)
    {
        settings->setValue ("serverUrl", c.setting);
        EXPECT_EQ (manager->serverBaseUrl(), c.base) << c.setting;
    }
    // The built-in address is a reserved name that can never reach anybody's host.
    EXPECT_TRUE (juce::String (account::defaultServerBaseUrl).startsWith ("https://"));
    EXPECT_TRUE (juce::String (account::defaultServerBaseUrl).endsWith (".invalid"));
}

TEST_F (AccountManagerTest, DeviceNameAndIdentifierAreStableAndWellFormed)
{
    createManager();
    const auto id = manager->getDeviceId();
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_TRUE (manager->getDeviceName().isNotEmpty());

    // The first manager is destroyed before the second is built. Both use the same settings object
    // and folders, so the identifier has to be kept there and not in the manager.
    manager.reset();
    createManager();
    EXPECT_EQ (manager->getDeviceId(), id); // kept once, not made anew at every start
}

TEST_F (AccountManagerTest, WithoutASignInRequestsGet401WithoutReachingTheService)
{
    createManager();
    const auto reply = getProfileNow();
    // This 401 is made by the manager itself, as the empty service log below shows. Callers can
    // treat "not signed in" like a refusal by the service.
    EXPECT_EQ (reply.status, 401);
    EXPECT_EQ (reply.errorMessage(), "Fehler 401");
    EXPECT_EQ (service.log().size(), 0);
}

TEST_F (AccountManagerTest, AStartWithAnAccountFileRefreshesOnceAndFetchesTheProfile)
{
    const auto token = service.newRefreshToken ("anna@example.org");
    // The stored e-mail differs on purpose from the one the service knows for this token. The
    // later change from "alt@" to "anna@" can therefore only come from the fetched profile.
    startWithAccountFile (token, "alt@example.org");

    createManager();
    EXPECT_TRUE (manager->isSignedIn());
    EXPECT_EQ (manager->getEmail(), "alt@example.org");
    EXPECT_TRUE (manager->isBusy()); // the profile fetch of the start

    ASSERT_TRUE (runMessagesUntil ([this] { return ! manager->isBusy(); }, 20000));
    EXPECT_EQ (callsOf ("/api/v1/auth/refresh"), 1);
    EXPECT_EQ (callsOf ("/api/v1/me"), 1); // no access token yet: no request before the refresh
    EXPECT_EQ (manager->getEmail(), "anna@example.org");
    EXPECT_EQ (manager->getProfile()["email"].toString(), "anna@example.org");

    // The rotated token is what the file holds now.
    const auto stored = refreshTokenInFile();
    // The prefix check rules out an empty string, which would pass the inequality below without
    // any token having been stored.
    EXPECT_TRUE (stored.startsWith ("ref-"));
    EXPECT_NE (stored, token);
}

/** One row per way a refresh can go; each starts signed in with an expired access token. */
TEST_F (AccountManagerTest, TokenLifecycle)
{
    struct Case
    {
        const char* what;
        const char* faultKind;                      // on the refresh call; nullptr for none
        int faultStatus;
        const char* faultBody;
        int meFaultTimes;                           // 401s of "/api/v1/me" forced on top of the expiry
        // A failed refresh hands its own status to the caller: 401, 403, 500, or 0 without a
        // connection. The 502 rows are the client's own verdict, since the service answered those
        // refreshes with 200 but without a usable access_token.
        int expectedStatus;
        // Only a refresh refused with 401 or 403 ends the sign-in. A server error, a lost
        // connection or an unusable reply says nothing about the refresh token, so it is kept for
        // a later try.
        bool signedInAfter;
        bool refreshTokenChanges;
        // Two calls mean the first was refused, the refresh gave an access token, and the request
        // was sent once more. One call means there was no new token to retry with. In the row
        // without refresh_token the service does not know "acc-new", so the retry happens but ends
        // in 401.
        int expectedMeCalls;
        const char* expectedMessage;
    } cases[] = {
        { "refresh and one retry", nullptr, 0, "", 0, 200, true, true, 2, nullptr },
        { "a retry that is refused again comes back as it is", nullptr, 0, "", 2, 401, true, true, 2, "Fehler 401" },
        { "refresh rejected with 401 signs out", "status", 401, "{\"code\": \"invalid_refresh\"}", 0, 401, false, false, 1,
          "Fehler 401" },
        { "refresh rejected with 403 signs out", "status", 403, "", 0, 403, false, false, 1, "Fehler 403" },
        { "refresh failing with 500 keeps the sign-in", "status", 500, "", 0, 500, true, false, 1,
          "Der Server ist gerade nicht erreichbar. Bitte später erneut versuchen." },
        { "refresh without a connection keeps the sign-in", "cut", 0, "", 0, 0, true, false, 1, nullptr },
        { "no refresh_token keeps the old one", "status", 200, "{\"access_token\": \"acc-new\"}", 0, 401, true, false, 2,
          nullptr },
        { "no access_token is a failed refresh", "status", 200, "{\"refresh_token\": \"ref-x\"}", 0, 502, true, false, 1,
          nullptr },
        { "an access_token of the wrong type is a failed refresh", "status", 200,
          "{\"access_token\": 12345, \"refresh_token\": \"ref-y\"}", 0, 502, true, false, 1, nullptr },
        { "an HTML refresh reply is a failed refresh", "status", 200, "<html>ok</html>", 0, 502, true, false, 1, nullptr },
        { "an array refresh reply is a failed refresh", "status", 200, "[{\"access_token\": \"a\"}]", 0, 502, true, false, 1,
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The old manager goes before the log is cleared, so none of its requests can show up in
        // this row's counts.
        manager.reset();
        service.reset();
        createManager();
        signInAsAnna();
        const auto tokenBefore = refreshTokenInFile();
        ASSERT_TRUE (tokenBefore.isNotEmpty());
        // Drops the calls of the sign-in and of the manager's start, which may have found the
        // account file of the previous row. The exact counts below then belong to the one request.
        service.reset();
        service.expireAccessTokens();
        if (c.faultKind != nullptr)
            service.fault ("/api/v1/auth/refresh", c.faultKind, { { "status", c.faultStatus }, { "body", c.faultBody } });
        // With two forced refusals both the first call and its retry get 401. The row proves that
        // the second 401 is handed back and does not set off another refresh.
        if (c.meFaultTimes > 0)
            service.fault ("/api/v1/me", "status", { { "status", 401 }, { "body", "" }, { "times", c.meFaultTimes } });

        const auto reply = getProfileNow();
        dispatchPendingMessages();

        EXPECT_EQ (reply.status, c.expectedStatus);
        if (c.expectedMessage != nullptr)
        {
            EXPECT_EQ (reply.errorMessage(), juce::String::fromUTF8 (c.expectedMessage));
        }
        EXPECT_EQ (callsOf ("/api/v1/auth/refresh"), 1); // never a second refresh
        EXPECT_EQ (callsOf ("/api/v1/me"), c.expectedMeCalls);
        EXPECT_EQ (manager->isSignedIn(), c.signedInAfter);
        EXPECT_EQ (manager->getAccountFile().existsAsFile(), c.signedInAfter);
        EXPECT_EQ (manager->getEmail(), "anna@example.org"); // a rejected refresh keeps the e-mail
        if (c.signedInAfter)
        {
            EXPECT_EQ (refreshTokenInFile() != tokenBefore, c.refreshTokenChanges);
            EXPECT_TRUE (manager->getProfile().isObject());
        }
        else
        {
            EXPECT_TRUE (manager->getProfile().isVoid());
        }
    }
}

TEST_F (AccountManagerTest, ARefreshTheServiceAnswersLateButInTimeKeepsTheSignIn)
{
    createManager();
    signInAsAnna();
    const auto tokenBefore = refreshTokenInFile();
    service.reset();
    service.expireAccessTokens();
    // The 12 s also stay below the 20 s that await allows, so a refresh given up too early shows
    // as a wrong status and not as a wait that timed out.
    service.fault ("/api/v1/auth/refresh", "delay", { { "ms", 12000 } });

    // The service thinks for 12 s before the first byte: well inside the request's 15 s.
    EXPECT_EQ (getProfileNow().status, 200);
    dispatchPendingMessages();
    EXPECT_TRUE (manager->isSignedIn());
    EXPECT_NE (refreshTokenInFile(), tokenBefore) << "the rotated token was kept";

    // The next refresh goes out with the token the service handed out last.
    service.expireAccessTokens();
    EXPECT_EQ (getProfileNow().status, 200);
    dispatchPendingMessages();
    EXPECT_TRUE (manager->isSignedIn());
    // The log was not cleared between the two requests: one refresh for each expiry makes two.
    EXPECT_EQ (callsOf ("/api/v1/auth/refresh"), 2);
}

TEST_F (AccountManagerTest, ProfileRepliesThatAreNoObjectChangeNothing)
{
    struct Case
    {
        const char* what;
        int status;
        const char* body;
        const char* expectedEmail;
        bool profileReplaced;
    } cases[] = {
        { "a profile with a new e-mail", 200, "{\"email\": \"neu@example.org\", \"cloud_sync\": true}", "neu@example.org", true },
        { "a profile without e-mail keeps the e-mail", 200, "{\"cloud_sync\": true}", "anna@example.org", true },
        { "an empty reply", 200, "", "anna@example.org", false },
        { "an array", 200, "[{\"email\": \"evil@example.org\"}]", "anna@example.org", false },
        { "an HTML page", 200, "<html>{\"email\": 1}</html>", "anna@example.org", false },
        { "a text", 200, "\"evil@example.org\"", "anna@example.org", false },
        { "a failure with a profile", 500, "{\"email\": \"evil@example.org\"}", "anna@example.org", false },
    };

    createManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        signInAsAnna();
        const auto profileBefore = manager->getProfile();
        ASSERT_TRUE (profileBefore.isObject());
        service.fault ("/api/v1/me", "status", { { "status", c.status }, { "body", c.body } });

        auto reply = await ([this] (auto done) { manager->fetchProfile (done); });
        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ (reply->status, c.status);
        EXPECT_EQ (manager->getEmail(), c.expectedEmail);
        // juce::var compares objects by identity, not by content. A newly parsed profile counts as
        // replaced even if its fields are equal, and an ignored reply must leave the very same
        // object in place.
        EXPECT_EQ (manager->getProfile() != profileBefore, c.profileReplaced);
        // An array also answers true to isObject in juce::var, so it is ruled out by a check of
        // its own.
        EXPECT_TRUE (manager->getProfile().isObject() && ! manager->getProfile().isArray());
    }
}

/** Hostile transports on the profile request of a signed-in user: a German error, sign-in and profile as they were. */
TEST_F (AccountManagerTest, HostileProfileRepliesKeepSignInAndProfile)
{
    struct Case
    {
        const char* what;
        const char* kind;
        // An initializer_list does not own its items. They live as long as the array of cases
        // because the rows are initialised in place; a row copied to somewhere that outlives it
        // would point at nothing.
        std::initializer_list<std::pair<const char*, juce::var>> options;
        // Status 0 stands for a reply the client gave up on, here one too large or cut off. The
        // deeply nested body arrives whole and keeps its 200, but is not taken as a profile. The
        // 302 is handed back, so the redirect is not followed.
        int status;
        const char* message;
    } cases[] = {
        { "a huge body", "huge", { { "megabytes", 16 } }, 0,
          "Die Antwort des Servers ist zu groß." },
        { "nesting beyond the limit", "deep", { { "depth", 100000 } }, 200, nullptr },
        { "a cut reply", "cut", {}, 0,
          "Keine Verbindung zum Server. Prüfe deine Internetverbindung. (Verbindung fehlgeschlagen)" },
        { "a redirect elsewhere", "redirect", {}, 302, "Fehler 302" },
    };

    createManager();
    // One sign-in serves all rows, because no row may change anything. Damage done by one reply
    // would also show in the rows after it.
    signInAsAnna();
    const auto profileBefore = manager->getProfile();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        service.fault ("/api/v1/me", c.kind, c.options);
        auto reply = await ([this] (auto done) { manager->fetchProfile (done); });
        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ (reply->status, c.status);
        if (c.message != nullptr)
        {
            EXPECT_EQ (reply->errorMessage(), juce::String::fromUTF8 (c.message));
        }
        EXPECT_TRUE (manager->isSignedIn());
        EXPECT_EQ (manager->getProfile(), profileBefore);
        EXPECT_EQ (manager->getEmail(), "anna@example.org");
    }
}

TEST_F (AccountManagerTest, TheTimerRefetchesOnlyAStaleProfileAndNeverWhileBusy)
{
    createManager();
    signInAsAnna();
    service.reset();

    // Taken once, so the real age grows a little while the rows run. The limit is 21600000 ms, six
    // hours: the first row stays 60 s below it, which leaves room for a slow run, and the second
    // lies 1 s above it.
    const auto now = juce::Time::currentTimeMillis();
    struct Case
    {
        const char* what;
        int64_t ageMs;
        bool busy;
        int expectedFetches;
    } cases[] = {
        { "a minute under six hours", 21600000 - 60000, false, 0 },
        { "a millisecond over six hours", 21600000 + 1000, false, 1 },
        { "stale but a request is pending", 30000000, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        service.reset();
        if (c.busy)
        {
            // The delayed reply keeps the manager busy for 1.5 s, long enough for the timer call
            // below to meet a pending request.
            service.fault ("/api/v1/auth/resend-verification", "delay", { { "ms", 1500 } });
            manager->resendVerification ({});
        }
        manager->setProfileFetchedAt (now - c.ageMs);
        // Called by hand, so the test does not depend on the timer's real interval.
        manager->timerCallback();
        // A fetch started by the timer makes the manager busy, so waiting for idle lets it finish
        // before it is counted. Where nothing was started the wait ends at once.
        ASSERT_TRUE (runMessagesUntil ([this] { return ! manager->isBusy(); }, 20000));
        EXPECT_EQ (callsOf ("/api/v1/me"), c.expectedFetches);
    }
}

/** Four requests from three pools meet an expired token together: one refresh reaches the service, all succeed. */
TEST_F (AccountManagerTest, ConcurrentExpiredRequestsShareOneRefresh)
{
    createManager();
    signInAsAnna();
    service.reset();
    service.expireAccessTokens();
    service.fault ("/api/v1/auth/refresh", "hold");

    // Needs no lock: the manager's completions run on the message loop, which this thread pumps.
    // The two pool jobs store their replies from their own threads, so those are guarded by
    // resultsLock.
    std::vector<HttpResponse> managerReplies;
    for (int i = 0; i < 2; ++i)
        manager->requestJson ("GET", "/api/v1/me", {}, [&] (const HttpResponse& r) { managerReplies.push_back (r); });

    juce::ThreadPool syncPool (1), updatePool (1);
    std::mutex resultsLock;
    std::vector<HttpResponse> otherReplies;
    for (auto* pool : { &syncPool, &updatePool })
        pool->addJob ([&] {
            // This call blocks its thread until the reply is there. On the test's thread it would
            // wait for a refresh that the same thread has yet to release.
            auto r = manager->authorisedRequest ("GET", "/api/v1/me", {});
            const std::lock_guard<std::mutex> g (resultsLock);
            otherReplies.push_back (r);
        });

    // All four have met the 401 and the one refresh is held by the service.
    ASSERT_TRUE (runMessagesUntil ([this] { return callsOf ("/api/v1/me") >= 4 && callsOf ("/api/v1/auth/refresh") >= 1; },
                                   20000));
    // The service may have counted the fourth call before its 401 is back at the caller. The pause
    // lets that caller join the held refresh before it is released.
    juce::Thread::sleep (200);
    service.release();

    ASSERT_TRUE (runMessagesUntil ([&] {
        const std::lock_guard<std::mutex> g (resultsLock);
        return managerReplies.size() == 2 && otherReplies.size() == 2;
    }, 30000));

    for (const auto& r : managerReplies)
        EXPECT_EQ (r.status, 200);
    for (const auto& r : otherReplies)
        EXPECT_EQ (r.status, 200);
    EXPECT_EQ (callsOf ("/api/v1/auth/refresh"), 1);
    // Four refused calls and four retries.
    EXPECT_EQ (callsOf ("/api/v1/me"), 8);
    EXPECT_TRUE (manager->isSignedIn());
}

TEST_F (AccountManagerTest, ARefreshEndingAfterSignOutIsDropped)
{
    const auto reply = requestWithHeldRefresh();
    // The service takes the sign-out without revoking anything, so the held refresh succeeds after it.
    service.fault ("/api/v1/auth/logout", "status", { { "status", 204 }, { "body", "" } });
    manager->signOut();
    EXPECT_FALSE (manager->isSignedIn());
    // The service has to have seen the sign-out before the refresh is released, which fixes the
    // order under test: the new tokens arrive for a sign-in that has already ended.
    ASSERT_TRUE (runMessagesUntil ([this] { return callsOf ("/api/v1/auth/logout") == 1; }, 20000));
    service.release();

    ASSERT_TRUE (runMessagesUntil ([&] { return reply->has_value(); }, 30000));
    // Gives a late retry or file write time to happen, so that the checks below would notice it.
    runMessagesFor (200);
    EXPECT_EQ ((*reply)->status, 401);
    EXPECT_FALSE (manager->isSignedIn());
    EXPECT_FALSE (manager->getAccountFile().existsAsFile());
    EXPECT_EQ (manager->getEmail(), "");
    EXPECT_EQ (callsOf ("/api/v1/me"), 1); // no retry with the dropped tokens
    // Shows that the refresh did succeed at the service. Without this check the test would also
    // pass if the refresh had simply failed.
    EXPECT_TRUE (service.callsOf ("/api/v1/auth/refresh")[0]["reply"]["refresh_token"].toString().startsWith ("ref-"));

    manager.reset();
    EXPECT_FALSE (nextStartIsSignedIn());
}

TEST_F (AccountManagerTest, ARejectedRefreshOfAnEndedSignInLeavesTheNewOneAlone)
{
    const auto reply = requestWithHeldRefresh();

    // The user signs out (the service revokes the old tokens) and in again while the old refresh waits, which
    // the service then refuses.
    manager->signOut();
    // Revoked directly, so the old tokens are certain to be void before the new sign-in. Done
    // after it, the call could hit the new tokens as well.
    service.control ("/_test/revoke", jsonObject ({ { "email", "anna@example.org" } }));
    const auto signedIn = await ([this] (auto done) { manager->signIn ("anna@example.org", "geheim 123", {}, done); });
    ASSERT_TRUE (signedIn && signedIn->isSuccess());
    service.release();
    ASSERT_TRUE (runMessagesUntil ([&] { return reply->has_value(); }, 30000));
    runMessagesFor (200);

    EXPECT_EQ (service.callsOf ("/api/v1/auth/refresh")[0]["reply"]["code"].toString(), "invalid_refresh");
    EXPECT_EQ ((*reply)->status, 401);
    // A 401 on the refresh normally signs out, as in TokenLifecycle. Here it answers a token of
    // the earlier sign-in, so the result must be matched to the sign-in it was started for.
    EXPECT_TRUE (manager->isSignedIn());
    EXPECT_TRUE (manager->getAccountFile().existsAsFile());
}

TEST_F (AccountManagerTest, DestroyingTheManagerEndsEverythingAtOnceWithoutCompletions)
{
    createManager();
    signInAsAnna();
    int completions = 0;
    // One pool thread waits in the browser sign-in's pause, the other in a reply that the service holds back;
    // a third request waits in the queue.
    manager->startBrowserSignIn ({}, [&] (const HttpResponse&) { ++completions; });
    ASSERT_TRUE (runMessagesUntil ([this] { return callsOf ("/api/v1/auth/app-login/poll") >= 1; }, 20000));
    // Two delayed replies cover both requests below, whichever of them gets the free thread.
    service.fault ("/api/v1/me", "delay", { { "ms", 10000 }, { "times", 2 } });
    for (int i = 0; i < 2; ++i)
        manager->requestJson ("GET", "/api/v1/me", {}, [&] (const HttpResponse&) { ++completions; });
    ASSERT_TRUE (runMessagesUntil ([this] { return callsOf ("/api/v1/me") >= 1; }, 20000));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    manager.reset();
    const auto ms = juce::Time::getMillisecondCounterHiRes() - started;
    // The held reply takes 10 s, so a destructor that waited for it would miss this limit by far.
    // Both the pause and the open request have to be broken off.
    EXPECT_LT (ms, 1000.0);

    // A completion already posted to the message loop would run now, after its manager is gone.
    runMessagesFor (300);
    EXPECT_EQ (completions, 0);
}

TEST_F (AccountManagerTest, TheAccountFileIsPrivateSealedAndBoundToThisUser)
{
    // With an empty mask, files and folders get exactly the permissions the code asks for. The
    // usual mask would hide a mode that is too wide. It is restored before the first check that
    // can leave the test.
    const auto previousMask = ::umask (0);
    createManager();
    signInAsAnna();
    ::umask (previousMask);

    const auto file = manager->getAccountFile();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), getAppDataFolder());

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    const auto keyFile = folders.local.getChildFile ("Vellora Pro/account.key");
    ASSERT_EQ (::stat (keyFile.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (::stat (keyFile.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_NE (keyFile.getParentDirectory(), file.getParentDirectory()); // the key is not beside the file

    // Neither the password nor a token nor the e-mail appears in any file of the user's folders.
    const auto refresh = refreshTokenInFile();
    // Makes sure there is a token to look for; otherwise the search for "ref-" below would prove
    // nothing.
    ASSERT_TRUE (refresh.startsWith ("ref-"));
    // The fixture turns off timed saving, so whatever the manager put into the settings reaches
    // the disk, and the search below, only through this call.
    settings->saveIfNeeded();
    for (const auto& f : folders.root.findChildFiles (juce::File::findFiles, true, "*"))
    {
        juce::MemoryBlock content;
        f.loadFileAsData (content);
        const auto text = content.toString();
        for (const auto* secret : { "geheim 123", "ref-", "acc-", "anna@example.org" })
            EXPECT_FALSE (text.contains (secret)) << f.getFullPathName() << " holds " << secret;
    }

    // The same file for another user (another home, its own key) opens as no sign-in.
    manager.reset();
    juce::MemoryBlock sealed;
    ASSERT_TRUE (file.loadFileAsData (sealed));
    {
        // While this object lives, getAppDataFolder leads to the other home. The sealed bytes are
        // copied there without the first user's key.
        FakeSystemFolders otherHome;
        getAppDataFolder().createDirectory();
        getAppDataFolder().getChildFile ("account.dat").replaceWithData (sealed.getData(), sealed.getSize());
        account::AccountManager other (*settings, getAppDataFolder());
        EXPECT_FALSE (other.isSignedIn());
        EXPECT_EQ (other.getEmail(), "");
    }
    // The other home is gone, so the test's own folders are made current again. The last check
    // then shows that the same file still opens with its own key, and that the refusal came from
    // the change of user.
    SystemFolders::setCurrent (&folders);
    EXPECT_TRUE (nextStartIsSignedIn());
}

TEST_F (AccountManagerTest, DamagedAccountFilesStartSignedOut)
{
    createManager();
    signInAsAnna();
    // Destroyed first, so that no running manager can rewrite the file while it is being damaged.
    manager.reset();
    const auto file = getAppDataFolder().getChildFile ("account.dat");
    juce::MemoryBlock good;
    ASSERT_TRUE (file.loadFileAsData (good));

    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock()> content;
    } cases[] = {
        { "empty", [] { return juce::MemoryBlock(); } },
        { "cut short", [&] { return juce::MemoryBlock (good.getData(), good.getSize() / 2); } },
        { "one byte flipped", [&] { auto b = good; static_cast<char*> (b.getData())[good.getSize() - 3] ^= 1; return b; } },
        { "plain JSON", [] { const char t[] = "{\"refresh_token\": \"ref-plain\", \"email\": \"x@y.z\"}"; return juce::MemoryBlock (t, sizeof (t) - 1); } },
        { "random bytes", [] { juce::MemoryBlock b (300); juce::Random r (7); r.fillBitsRandomly (b.getData(), b.getSize()); return b; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = c.content();
        // Each row writes the whole file anew from its own content, so damage does not add up. The
        // plain JSON row shows that readable but unsealed content is not accepted as a sign-in.
        file.replaceWithData (bytes.getData(), bytes.getSize());
        EXPECT_FALSE (nextStartIsSignedIn());
    }

    // A folder in the file's place is no file either.
    file.deleteFile();
    // The file had to be deleted first, since a directory cannot be created under a name that is
    // taken. Reading it then fails, which must count as signed out like the damaged contents.
    file.createDirectory();
    EXPECT_FALSE (nextStartIsSignedIn());
}

} // namespace
} // namespace vlp::test
