/*
 * Runs the account manager against a test service and checks how a user is signed in, by password,
 * second factor or browser, and signed out again, along with the requests a signed-in user makes.
 * A typical test creates the manager, prepares the service's answers with fault() or control(),
 * starts an action and pumps messages until its completion has run and the manager is idle. The
 * result is then read from both sides: the calls the service recorded, and the manager's state,
 * its account file and the pages it opened. Recorded calls and opened pages add up, so tests that
 * count them per case clear them first.
 */
#include "account/AccountFixture.h"
#include "account/AccountReplies.h"
#include "dsp/GermanText.h"

namespace vlp::test
{
namespace
{
using account::HttpResponse;

class SignInTest : public AccountFixture
{
protected:
    // Without a recorded call this gives a void var. Its members are void too and read as empty
    // text, so a missing call shows up as a failed comparison.
    juce::var lastCallOf (const juce::String& path)
    {
        const auto calls = service.callsOf (path);
        return calls.isEmpty() ? juce::var() : calls.getLast();
    }

    // Returns the reply the completion got. The second wait is needed because the manager can
    // still be busy after the completion, for instance with fetching the profile, and the tests
    // look at its state and the recorded calls right afterwards.
    std::optional<HttpResponse> signIn (const juce::String& email, const juce::String& password, const juce::String& code)
    {
        auto reply = await ([&] (auto done) { manager->signIn (email, password, code, done); });
        runMessagesUntil ([this] { return ! manager->isBusy(); }, 20000);
        return reply;
    }
};

// Blanks around the address and the code are dropped, but those around the password are sent,
// since they may belong to it. The table holds the start of each body; the device name and
// "remember" are appended in the comparison, which also fixes the order of the members.
TEST_F (SignInTest, TheSignInBodyIsTrimmedWhereTypedAndCarriesTheDevice)
{
    struct Case
    {
        const char* email;
        const char* password;
        const char* code;
        const char* expectedBody;
    } cases[] = {
        { "  anna@example.org \t", "geheim 123", "", "{\"email\": \"anna@example.org\", \"password\": \"geheim 123\", \"totp\": \"\", " },
        { "anna@example.org", " geheim 123 ", " 123456 ", "{\"email\": \"anna@example.org\", \"password\": \" geheim 123 \", \"totp\": \"123456\", " },
    };

    createManager();
    for (const auto& c : cases)
    {
        service.reset();
        signIn (c.email, c.password, c.code);
        const auto body = lastCallOf ("/api/v1/auth/login")["body"].toString();
        EXPECT_EQ (body, juce::String (c.expectedBody) + "\"device_name\": \"" + manager->getDeviceName() + "\", \"remember\": true}");
    }
}

TEST_F (SignInTest, PasswordSignInWithASecondFactor)
{
    createManager();

    struct Step
    {
        const char* what;
        const char* email;
        const char* password;
        bool withCurrentCode;
        const char* code;
        int status;
        const char* errorCode;
        bool signedIn;
    } steps[] = {
        { "wrong password", "mfa@example.org", "falsch", false, "", 401, "invalid_credentials", false },
        { "code required", "mfa@example.org", "zweiter Faktor", false, "", 401, "mfa_required", false },
        { "wrong code", "mfa@example.org", "zweiter Faktor", false, "000000x", 401, "mfa_invalid", false },
        { "right code", "mfa@example.org", "zweiter Faktor", true, "", 200, "", true },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        // The current code is fetched within its own step, because a time-based code is valid for
        // a short while.
        const auto code = s.withCurrentCode ? service.control ("/_test/totp")["code"].toString() : juce::String (s.code);
        const auto reply = signIn (s.email, s.password, code);
        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ (reply->status, s.status);
        EXPECT_EQ (reply->errorCode(), s.errorCode);
        EXPECT_EQ (manager->isSignedIn(), s.signedIn);
        // The account file has to exist exactly when the user is signed in: a refused attempt must
        // not leave one behind.
        EXPECT_EQ (manager->getAccountFile().existsAsFile(), s.signedIn);
        if (! s.signedIn)
        {
            EXPECT_TRUE (manager->getProfile().isVoid());
        }
    }

    EXPECT_EQ (manager->getEmail(), "mfa@example.org");
    // The service is not reset between the steps, so this one call counts for all four: the
    // refused attempts must not fetch a profile.
    EXPECT_EQ (service.callsOf ("/api/v1/me").size(), 1); // the profile is fetched after the sign-in
    EXPECT_FALSE ((bool)manager->getProfile()["email_verified"]);
}

/** Sign-in replies with a success status that carry nothing usable: a German error, nothing changes. */
TEST_F (SignInTest, HostileSignInRepliesLeaveTheUserSignedOut)
{
    struct Case
    {
        const char* what;
        const char* body;
    } cases[] = {
        { "HTML", "<html>Willkommen</html>" },
        { "an array", "[{\"access_token\": \"a\", \"refresh_token\": \"b\"}]" },
        { "no refresh token", "{\"access_token\": \"a\", \"user\": {\"email\": \"evil@example.org\"}}" },
        { "tokens of the wrong type", "{\"access_token\": 1, \"refresh_token\": true}" },
        { "empty tokens", "{\"access_token\": \"\", \"refresh_token\": \"\"}" },
        { "nothing", "" },
    };

    createManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Status 200 alone would pass as a success, so the manager has to look for two usable
        // tokens in the body before it reports one.
        service.fault ("/api/v1/auth/login", "status", { { "status", 200 }, { "body", c.body } });
        const auto reply = signIn ("anna@example.org", "geheim 123", {});
        ASSERT_TRUE (reply.has_value());
        EXPECT_FALSE (reply->isSuccess());
        EXPECT_EQ (reply->errorMessage(), account::unusableReplyText()) << "the server answered, uselessly";
        EXPECT_FALSE (manager->isSignedIn());
        // The reply without a refresh token names a user. That address must not be taken over from
        // a sign-in that failed.
        EXPECT_EQ (manager->getEmail(), "");
        EXPECT_TRUE (manager->getProfile().isVoid());
        EXPECT_FALSE (manager->getAccountFile().existsAsFile());
    }
}

TEST_F (SignInTest, ASignInReplyWithoutUserStoresTheTokensAndFetchesTheProfile)
{
    createManager();
    // Real tokens are needed here, because the profile fetch that follows presents the access
    // token to the service.
    const auto refresh = service.newRefreshToken ("anna@example.org");
    // The service's own tokens, handed out without "user".
    const auto access = service.control ("/_test/session", jsonObject ({ { "email", "anna@example.org" } }))["access_token"].toString();
    service.fault ("/api/v1/auth/login", "status",
                   { { "status", 200 }, { "body", "{\"access_token\": \"" + access + "\", \"refresh_token\": \"" + refresh + "\"}" } });
    const auto reply = signIn ("anna@example.org", "geheim 123", {});
    ASSERT_TRUE (reply && reply->isSuccess());
    EXPECT_TRUE (manager->isSignedIn());
    EXPECT_EQ (manager->getEmail(), "anna@example.org"); // from the fetched profile
    // The access token from the reply is used as it is; a refresh would mean that it had been
    // dropped or refused.
    EXPECT_EQ (service.callsOf ("/api/v1/auth/refresh").size(), 0);
}

TEST_F (SignInTest, BrowserSignInOpensThePageHandsOutTheCodeAndSignsIn)
{
    createManager();
    juce::String userCode;
    std::optional<HttpResponse> reply;
    // The first callback gets the code to show to the user, the second one the reply that ends the
    // flow. Between the two the manager polls the service until the sign-in is confirmed.
    manager->startBrowserSignIn ([&] (const juce::String& code) { userCode = code; },
                                 [&] (const HttpResponse& r) { reply = r; });
    EXPECT_TRUE (manager->isBusy());

    // Two polls show that an unconfirmed answer keeps the flow waiting: the page is open by then,
    // but the completion has not run.
    ASSERT_TRUE (runMessagesUntil ([&] { return service.callsOf ("/api/v1/auth/app-login/poll").size() >= 2; }, 20000));
    ASSERT_EQ (pages.opened.size(), 1);
    EXPECT_EQ (pages.opened[0], service.baseUrl() + "/app-anmeldung?code=" + userCode);
    EXPECT_EQ (lastCallOf ("/api/v1/auth/app-login/start")["body"].toString(),
               "{\"device_name\": \"" + manager->getDeviceName() + "\"}");
    EXPECT_FALSE (reply.has_value());

    // Plays the part of the user who confirms the code on the opened page; the next poll then
    // brings the tokens.
    service.control ("/_test/confirm", jsonObject ({ { "user_code", userCode } }));
    ASSERT_TRUE (runMessagesUntil ([&] { return reply.has_value() && ! manager->isBusy(); }, 20000));
    EXPECT_TRUE (reply->isSuccess());
    EXPECT_EQ (reply->body["status"].toString(), "ok");
    EXPECT_TRUE (manager->isSignedIn());
    EXPECT_EQ (manager->getEmail(), "anna@example.org");
    EXPECT_TRUE (manager->getAccountFile().existsAsFile());
}

// An https address is opened as it stands, even on another host. A missing address, plain http to
// another host, other schemes and a value that is no text lead to the service's own page instead,
// and the sign-in carries on with the same code.
TEST_F (SignInTest, TheBrowserOpensOnlyAnAddressThatMayBeOpened)
{
    struct Case
    {
        const char* what;
        const char* startBody;
        const char* expectedPath; // nullptr: the address of the reply itself
    } cases[] = {
        { "no url", "{\"poll_token\": \"p\", \"user_code\": \"1\"}", "/app-anmeldung" },
        { "an https page", "{\"poll_token\": \"p\", \"user_code\": \"1\", \"url\": \"https://konto.example.org/x\"}", nullptr },
        { "plain http elsewhere", "{\"poll_token\": \"p\", \"user_code\": \"1\", \"url\": \"http://evil.example/\"}", "/app-anmeldung" },
        { "a script address", "{\"poll_token\": \"p\", \"user_code\": \"1\", \"url\": \"javascript:alert(1)\"}", "/app-anmeldung" },
        { "a local file", "{\"poll_token\": \"p\", \"user_code\": \"1\", \"url\": \"file:///etc/passwd\"}", "/app-anmeldung" },
        { "a url of the wrong type", "{\"poll_token\": \"p\", \"user_code\": \"1\", \"url\": [\"https://x\"]}", "/app-anmeldung" },
        { "a code with blanks around", "{\"poll_token\": \"p\", \"user_code\": \" \\t1 \"}", "/app-anmeldung" },
    };

    createManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        pages.opened.clear();
        service.fault ("/api/v1/auth/app-login/start", "status", { { "status", 200 }, { "body", c.startBody } });
        std::optional<HttpResponse> reply;
        juce::String shownCode;
        manager->startBrowserSignIn ([&] (const juce::String& code) { shownCode = code; },
                                     [&] (const HttpResponse& r) { reply = r; });
        ASSERT_TRUE (runMessagesUntil ([&] { return reply.has_value(); }, 20000)); // the unknown poll token ends it
        EXPECT_EQ (reply->status, 410);
        EXPECT_EQ (shownCode, "1"); // trimmed
        ASSERT_EQ (pages.opened.size(), 1);
        // The fallback address has no "?code=" part, unlike the address the service itself hands
        // out. The user has the code from the callback.
        const auto expected = c.expectedPath != nullptr ? service.baseUrl() + c.expectedPath
                                                        : juce::var (juce::JSON::parse (c.startBody))["url"].toString();
        EXPECT_EQ (pages.opened[0], expected);
    }
}

TEST_F (SignInTest, CancellingOrRestartingTheBrowserSignInEndsTheWaitAtOnce)
{
    createManager();
    int firstCompletions = 0;
    // The callback for the code may be left empty; the flow runs without it.
    manager->startBrowserSignIn ({}, [&] (const HttpResponse&) { ++firstCompletions; });
    // After its first poll the first flow is in the pause before the next one, which is where the
    // second sign-in has to reach it.
    ASSERT_TRUE (runMessagesUntil ([&] { return service.callsOf ("/api/v1/auth/app-login/poll").size() == 1; }, 20000));

    // A second sign-in cancels the first: its loop wakes from its pause and ends without a completion.
    juce::String code;
    std::optional<HttpResponse> second;
    manager->startBrowserSignIn ([&] (const juce::String& c) { code = c; }, [&] (const HttpResponse& r) { second = r; });
    // The code shows that the second flow has its start reply; the 300 ms after it leave time for
    // its first poll, so that the cancel falls into the pause.
    ASSERT_TRUE (runMessagesUntil ([&] { return code.isNotEmpty(); }, 20000));
    runMessagesFor (300);

    const auto listenerCallsBefore = listener.calls;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    manager->cancelBrowserSignIn();
    ASSERT_TRUE (runMessagesUntil ([&] { return ! manager->isBusy(); }, 5000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0); // not the 2 s pause
    // A cancelled flow calls no completion, so the listeners are how the interface learns that the
    // manager is idle again.
    EXPECT_GT (listener.calls, listenerCallsBefore);

    const auto pollsAfterCancel = service.callsOf ("/api/v1/auth/app-login/poll").size();
    // Longer than the 2 s pause, so a loop that had survived the cancel would poll again within
    // this time and change the count.
    runMessagesFor (2500);
    EXPECT_EQ (service.callsOf ("/api/v1/auth/app-login/poll").size(), pollsAfterCancel);
    EXPECT_EQ (firstCompletions, 0);
    EXPECT_FALSE (second.has_value());
    EXPECT_FALSE (manager->isSignedIn());
}

TEST_F (SignInTest, CancellingWhileTheServiceStartsTheSignInOpensNoPage)
{
    createManager();
    // The reply to the start takes 800 ms and the cancel comes after about 200, so the request is
    // already on its way and its reply belongs to a flow that has ended.
    service.fault ("/api/v1/auth/app-login/start", "delay", { { "ms", 800 } });
    juce::String code;
    int completions = 0;
    manager->startBrowserSignIn ([&] (const juce::String& c) { code = c; }, [&] (const HttpResponse&) { ++completions; });
    runMessagesFor (200);
    manager->cancelBrowserSignIn();

    ASSERT_TRUE (runMessagesUntil ([&] { return ! manager->isBusy(); }, 20000));
    runMessagesFor (500);
    EXPECT_TRUE (pages.opened.isEmpty()) << "the browser opened for a cancelled sign-in";
    EXPECT_TRUE (code.isEmpty());
    EXPECT_EQ (completions, 0);
    EXPECT_EQ (service.callsOf ("/api/v1/auth/app-login/poll").size(), 0);
}

TEST_F (SignInTest, AFailedStartOrPollEndsTheFlowWithItsReply)
{
    struct Case
    {
        const char* what;
        const char* path;
        int status;
        // The page opens between the start reply and the first poll. A refused start therefore
        // opens none, while an expired poll token leaves one open.
        int pagesOpened;
    } cases[] = {
        { "start refused", "/api/v1/auth/app-login/start", 503, 0 },
        { "poll token expired", "/api/v1/auth/app-login/poll", 410, 1 },
    };

    createManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        pages.opened.clear();
        // The second case counts on the first one having used up its 503: its own start has to
        // succeed before a poll can fail.
        service.fault (c.path, "status", { { "status", c.status }, { "body", "{\"message\": \"Abgelaufen\"}" } });
        std::optional<HttpResponse> reply;
        manager->startBrowserSignIn ({}, [&] (const HttpResponse& r) { reply = r; });
        ASSERT_TRUE (runMessagesUntil ([&] { return reply.has_value() && ! manager->isBusy(); }, 20000));
        EXPECT_EQ (reply->status, c.status);
        EXPECT_EQ (reply->errorMessage(), "Abgelaufen");
        EXPECT_EQ (pages.opened.size(), c.pagesOpened);
        EXPECT_FALSE (manager->isSignedIn());
    }
}

TEST_F (SignInTest, AStartReplyWithMistypedFieldsOpensNothingAndSaysTheServerFailed)
{
    // Puts a code next to a usable poll token, so that the code alone decides the case. The
    // escapes in it are resolved by the JSON parser: "\\n" reaches the manager as a real line
    // break.
    const auto codeOf = [] (const juce::String& code) { return "{\"poll_token\": \"poll-1\", \"user_code\": \"" + code + "\"}"; };
    // Both the poll token and the code have to be usable text. The reply with an https address but
    // no poll token shows that a good address does not make up for a missing field.
    const juce::String bodies[] = {
        "{\"poll_token\": 5, \"user_code\": \"1234-5678\"}",
        "{\"poll_token\": \"poll-1\", \"user_code\": [\"1234-5678\"]}",
        codeOf (""),
        codeOf ("   "),                                         // only blanks: nothing to compare
        codeOf (" \\t\\r\\n "),                                   // white space of every kind
        codeOf ("1234\\n5678"),                                 // a line break inside
        codeOf (juce::String::repeatedString ("7", account::kMaxUserCodeChars + 1)), // longer than any code
        "{\"user_code\": \"1234-5678\", \"url\": \"https://example.org/app-anmeldung\"}",
        "{\"poll_token\": \"poll-1\"}",
    };

    createManager();
    for (const auto& body : bodies)
    {
        SCOPED_TRACE (body);
        // Clears the calls of the case before, since the count of polls below has to be zero for
        // each body on its own.
        service.reset();
        pages.opened.clear();
        service.fault ("/api/v1/auth/app-login/start", "status", { { "status", 200 }, { "body", body } });
        int codes = 0;
        std::optional<HttpResponse> reply;
        manager->startBrowserSignIn ([&] (const juce::String&) { ++codes; }, [&] (const HttpResponse& r) { reply = r; });
        ASSERT_TRUE (runMessagesUntil ([&] { return reply.has_value() && ! manager->isBusy(); }, 20000));
        EXPECT_FALSE (reply->isSuccess());
        EXPECT_EQ (reply->errorMessage(), account::unusableReplyText());
        // The reply is judged before anything reaches the user: no code is shown, no page opens
        // and no poll is sent.
        EXPECT_EQ (codes, 0);
        EXPECT_TRUE (pages.opened.isEmpty());
        EXPECT_EQ (service.callsOf ("/api/v1/auth/app-login/poll").size(), 0);
        EXPECT_FALSE (manager->isSignedIn());
    }
}

TEST_F (SignInTest, ABrowserSignInCodeIsTrimmedOfEveryBlankAndRefusedWithAnInvisibleOrTurningCharacter)
{
    // Blanks at the ends are trimmed and a blank inside refuses the code. The line and paragraph
    // separators, control characters, direction marks and the byte order mark refuse it at the
    // ends too: U+3000 at the end is cut off, U+2029 there is not. The literal for the umlaut is
    // split after "\x84", because the hex escape would otherwise swallow the "B12" that follows.
    struct Case
    {
        const char* what;
        const char* code;  // as the start reply's JSON text holds it
        const char* shown; // nullptr: refused
    } const cases[] = {
        { "no-break space and ideographic space around", "\\u00a01234-5678\\u3000", "1234-5678" },
        { "figure space and narrow no-break space around", "\\u20071234-5678\\u202f", "1234-5678" },
        { "letters beyond ASCII", "\\u00c4B12-34", "\xc3\x84" "B12-34" },
        { "only Unicode blanks", "\\u00a0\\u3000\\u2003", nullptr },
        { "a no-break space inside", "1234\\u00a05678", nullptr },
        { "a zero width space inside", "1234\\u200b-5678", nullptr },
        { "a line separator", "1234-\\u20285678", nullptr },
        { "a paragraph separator at the end", "1234-5678\\u2029", nullptr },
        { "a C1 next-line", "1234\\u0085-5678", nullptr },
        { "a C1 control sequence introducer", "\\u009b1234-5678", nullptr },
        { "a right-to-left override", "\\u202e8765-4321", nullptr },
        { "a right-to-left isolate", "1234\\u2067-5678", nullptr },
        { "a byte order mark", "\\ufeff1234-5678", nullptr },
    };

    createManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        service.reset();
        pages.opened.clear();
        service.fault ("/api/v1/auth/app-login/start", "status",
                       { { "status", 200 }, { "body", "{\"poll_token\": \"poll-1\", \"user_code\": \"" + juce::String (c.code) + "\"}" } });
        juce::StringArray codes;
        std::optional<HttpResponse> reply;
        manager->startBrowserSignIn ([&] (const juce::String& code) { codes.add (code); }, [&] (const HttpResponse& r) { reply = r; });
        ASSERT_TRUE (runMessagesUntil ([&] { return reply.has_value() && ! manager->isBusy(); }, 20000));

        if (c.shown != nullptr)
        {
            // Comparing the whole list also checks that the callback ran exactly once.
            EXPECT_EQ (codes, juce::StringArray (juce::String::fromUTF8 (c.shown)));
            EXPECT_EQ (pages.opened.size(), 1);
            EXPECT_EQ (reply->status, 410) << "the unknown poll token ends it";
        }
        else
        {
            EXPECT_TRUE (codes.isEmpty()) << codes.joinIntoString ("|");
            EXPECT_TRUE (pages.opened.isEmpty());
            EXPECT_EQ (service.callsOf ("/api/v1/auth/app-login/poll").size(), 0);
            EXPECT_FALSE (reply->isSuccess());
            EXPECT_EQ (reply->errorMessage(), account::unusableReplyText()) << "the server answered: it is not unreachable";
        }
    }
}

TEST_F (SignInTest, SignOutTellsTheServiceAndForgetsEverythingAtOnce)
{
    createManager();
    signInAsAnna();
    // Drops the calls of the sign-in, so that the logout is counted from here.
    service.reset();

    manager->signOut();
    // No messages are pumped between signOut() and these checks: the user is signed out locally
    // without waiting for the service, whose logout call is awaited further down.
    EXPECT_FALSE (manager->isSignedIn());
    EXPECT_EQ (manager->getEmail(), "");
    EXPECT_TRUE (manager->getProfile().isVoid());
    EXPECT_FALSE (manager->getAccountFile().existsAsFile());

    ASSERT_TRUE (runMessagesUntil ([&] { return service.callsOf ("/api/v1/auth/logout").size() == 1; }, 10000));
    const auto call = lastCallOf ("/api/v1/auth/logout");
    // The request still carries the access token although the manager has already forgotten the
    // session, so the token has to be taken along before the state is cleared.
    EXPECT_TRUE (call["headers"]["Authorization"].toString().startsWith ("Bearer acc-"));
    EXPECT_EQ (call["body"].toString(), "{}");
}

TEST_F (SignInTest, SignOutRightAfterAStartSendsNoLogout)
{
    // The file has to be in place before the manager is created, which takes the signed-in state
    // from it. It holds a refresh token; an access token would first have to be fetched from the
    // service.
    startWithAccountFile (service.newRefreshToken ("anna@example.org"), "anna@example.org");
    settings->setValue ("serverUrl", "http://127.0.0.1:9"); // the start's profile fetch goes nowhere
    createManager();
    ASSERT_TRUE (manager->isSignedIn());
    // The working address is back before the sign-out, so that a logout sent by mistake would
    // reach the service and be counted.
    settings->setValue ("serverUrl", service.baseUrl());
    manager->signOut();
    runMessagesUntil ([&] { return ! manager->isBusy(); }, 20000);
    runMessagesFor (300);
    EXPECT_EQ (service.callsOf ("/api/v1/auth/logout").size(), 0);
    EXPECT_FALSE (manager->getAccountFile().existsAsFile());
}

TEST_F (SignInTest, CloudFlagRepliesReplaceTheProfileOnlyWhenTheyAreOne)
{
    struct Case
    {
        const char* what;
        int status;
        const char* body; // nullptr: the service's own answer
        bool expectedFlag;
        int expectedProfileFetches;
    } cases[] = {
        { "the service's profile", 200, nullptr, true, 0 },
        { "an empty success is fetched again", 200, "", true, 1 },
        { "an array success is fetched again", 200, "[1]", true, 1 },
        { "a failure keeps the old flag", 500, "{\"cloud_sync\": true}", false, 0 },
    };

    createManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        signInAsAnna();
        // Each case starts with the flag off, so that a flag that is on afterwards comes from the
        // call under test.
        manager->setCloudSyncEnabled (false, {});
        runMessagesUntil ([&] { return ! manager->isBusy(); }, 20000);
        service.reset();
        if (c.body != nullptr)
        {
            service.fault ("/api/v1/me", "status", { { "status", c.status }, { "body", c.body } });
        }

        // Holds the listener's count at the moment of the completion. A higher count later proves
        // a call after it, when the new profile can already be read.
        int listenerCallsAtCompletion = -1;
        std::optional<HttpResponse> reply;
        manager->setCloudSyncEnabled (true, [&] (const HttpResponse& r) {
            reply = r;
            listenerCallsAtCompletion = listener.calls;
        });
        ASSERT_TRUE (runMessagesUntil ([&] { return reply.has_value() && ! manager->isBusy(); }, 20000));
        EXPECT_GT (listener.calls, listenerCallsAtCompletion); // told after the completion
        // The switch itself is a PATCH. When a success carries no profile object, a GET to the
        // same path follows, which makes two calls with the GET as the last one.
        EXPECT_EQ (lastCallOf ("/api/v1/me")["method"].toString(), c.expectedProfileFetches > 0 ? "GET" : "PATCH");
        EXPECT_EQ (service.callsOf ("/api/v1/me").size(), 1 + c.expectedProfileFetches);
        if (c.body == nullptr)
        {
            EXPECT_EQ ((bool)manager->getProfile()["cloud_sync"], c.expectedFlag);
        }
        else if (c.status != 200)
        {
            // The body of the failed reply says true on purpose: with status 500 it must not
            // replace the stored profile, where the flag is still off.
            EXPECT_FALSE ((bool)manager->getProfile()["cloud_sync"]);
        }
    }
}

TEST_F (SignInTest, VerificationAndFeedbackBodies)
{
    createManager();
    signInAsAnna();
    service.reset();

    auto reply = await ([this] (auto done) { manager->resendVerification (done); });
    ASSERT_TRUE (reply && reply->isSuccess());
    auto call = lastCallOf ("/api/v1/auth/resend-verification");
    // A request without parameters still sends an empty JSON object with its content type.
    EXPECT_EQ (call["body"].toString(), "{}");
    EXPECT_EQ (call["headers"]["Content-Type"].toString(), "application/json");

    reply = await ([this] (auto done) { manager->sendFeedback ("idea", utf8 ("Schöner wär's mit \"Dunkel\""), 0, done); });
    ASSERT_TRUE (reply && reply->isSuccess());
    call = lastCallOf ("/api/v1/feedback");
    const auto body = juce::JSON::parse (call["body"].toString());
    // The text is compared as a whole, which covers the order of the members, the escaped quotes
    // and the umlaut. A rating of 0 is sent as a number and not left out.
    EXPECT_EQ (call["body"].toString(),
               utf8 ("{\"kind\": \"idea\", \"message\": \"Schöner wär's mit \\\"Dunkel\\\"\", \"rating\": 0, \"app_version\": \"1.1.1\", \"os_info\": \"")
                   + juce::SystemStats::getOperatingSystemName() + "\"}");
    EXPECT_TRUE (body["rating"].isInt());
}

TEST_F (SignInTest, WebsitePagesFollowTheInterfaceLanguage)
{
    createManager();
    struct Case
    {
        const char* language;
        const char* path;
        const char* expected;
    } cases[] = {
        { "de", "/feedback", "/feedback" },
        { "en", "/feedback", "/sprache/en?next=%2Ffeedback" },
        { "en", "/passwort-vergessen", "/sprache/en?next=%2Fpasswort-vergessen" },
        { "en", "/a b(c)~_.-", "/sprache/en?next=%2Fa%20b(c)~_.-" },
    };
    juce::String language;
    // The manager keeps the function and asks it for each page, so changing the variable is enough
    // to switch the language between the cases. German pages open directly; English goes through
    // the language page with the encoded path in "next". In "/a b(c)~_.-" the slash becomes %2F
    // and the blank %20, while the other characters stay as they are.
    manager->setInterfaceLanguage ([&language] { return language; });
    for (const auto& c : cases)
    {
        pages.opened.clear();
        language = c.language;
        manager->openWebsitePage (c.path);
        ASSERT_EQ (pages.opened.size(), 1);
        EXPECT_EQ (pages.opened[0], service.baseUrl() + c.expected) << c.language << " " << c.path;
    }

    // A manager that was given no language opens the German pages.
    manager->setInterfaceLanguage ({});
    pages.opened.clear();
    manager->openWebsitePage ("/feedback");
    ASSERT_EQ (pages.opened.size(), 1);
    EXPECT_EQ (pages.opened[0], service.baseUrl() + "/feedback");
}

} // namespace
} // namespace vlp::test

namespace vlp::test
{
namespace
{
/** The password and the tokens of a whole sign-in, refresh and sign-out never reach the process's output. */
TEST_F (SignInTest, SecretsNeverReachTheOutput)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    // Created after the capture has begun, so that output from its construction is searched as
    // well.
    createManager();
    signIn ("anna@example.org", "geheim 123", {});
    // Makes the profile fetch fail on its access token and go through a refresh, so that the
    // exchange of tokens is part of the captured output.
    service.expireAccessTokens();
    auto reply = await ([this] (auto done) { manager->fetchProfile (done); });
    manager->signOut();
    runMessagesUntil ([this] { return service.callsOf ("/api/v1/auth/logout").size() == 1; }, 10000);
    // Destroyed before the capture ends, so that whatever it prints while shutting down is
    // included.
    manager.reset();

    // Both captures end before the first check. An ASSERT that left the test earlier would leave
    // them running, and its message would end up in the captured text.
    const auto output = juce::String (::testing::internal::GetCapturedStdout())
                        + juce::String (::testing::internal::GetCapturedStderr());
    ASSERT_TRUE (reply && reply->isSuccess());
    EXPECT_EQ (service.callsOf ("/api/v1/auth/refresh").size(), 1);
    // "ref-" and "acc-" are the beginnings of the service's tokens, so each token is found without
    // knowing its value.
    for (const auto* secret : { "geheim 123", "ref-", "acc-" })
        EXPECT_FALSE (output.contains (secret)) << secret;
}

} // namespace
} // namespace vlp::test
