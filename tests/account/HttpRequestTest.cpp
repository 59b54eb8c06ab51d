/*
 * Exercises the HTTP client against a test service whose replies can be told to misbehave, and
 * checks both what the client sent and what it made of the answer. A typical test scripts a fault
 * for one path, sends a request there, then reads the status, transport error and body of the
 * response, or the service's log of calls. The log builds up over requests, so tests that count
 * its entries per case reset it first. Table-driven tests run their rows in order and name the row
 * in each failure. Address and response text rules are tested without the service.
 */
#include "account/AccountFixture.h"
#include "account/HttpRequest.h"
#include "dsp/GermanText.h"
#include "support/TempFolder.h"

#include <optional>
#include <set>

namespace vlp::test
{
namespace
{
using account::HttpResponse;
using account::performHttpRequest;

// GoogleTest builds a new fixture for each test, so each one gets its own service object and need
// not undo the faults it scripted.
class HttpRequestTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so a service that did not start is
    // reported once and not as a row of failed requests.
    void SetUp() override { ASSERT_TRUE (service.isRunning()); }
    TestService service;
};

// A missing header reads as an empty string here, so this cannot tell "absent" from "empty"; use
// hasHeader for that.
juce::String header (const juce::var& call, const juce::String& name)
{
    return call["headers"].getProperty (juce::Identifier (name), juce::var()).toString();
}

// The logged call must hold a headers object, because the pointer is used without a check.
bool hasHeader (const juce::var& call, const juce::String& name)
{
    return call["headers"].getDynamicObject()->hasProperty (juce::Identifier (name));
}

TEST (HttpAddressRule, OnlyHttpsOrPlainLoopbackPass)
{
    struct Case
    {
        const char* url;
        // The refused loopback lookalikes differ only after the host name: an empty port, a port
        // of 99999999 when 65535 is the highest there is, or further text that turns "localhost"
        // into a user name or a subdomain.
        bool allowed;
    } cases[] = {
        { "https://konto.example.org/api", true },
        { "https://127.0.0.1:8443", true },
        { "http://localhost", true },
        { "http://localhost:8080/api/v1/me", true },
        { "http://127.0.0.1:1/x?y=1", true },
        { "http://127.0.0.1#frag", true },
        { "HTTPS://konto.example.org", false },         // the rule is case-sensitive
        { "Http://localhost", false },
        { "http://example.org", false },
        { "http://localhost.evil.example", false },     // a prefix is not a host
        { "http://localhost@evil.example", false },     // user part: the host is evil.example
        { "http://localhost:80@evil.example/", false },
        { "http://127.0.0.1.nip.io/", false },
        { "http://127.0.0.1:/", false },
        { "http://127.0.0.1:99999999/", false },
        { "http://localhost\\@evil.example", false },
        { "http://[::1]/", false },
        { "http://", false },
        { "ftp://127.0.0.1/", false },
        { " https://konto.example.org", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (account::isAllowedServerAddress (c.url), c.allowed) << c.url;
        if (! c.allowed)
        {
            // Refused without any network access, before a connection could be tried.
            const auto started = juce::Time::getMillisecondCounterHiRes();
            // The call carries a password and a token on purpose: a refused address must get
            // neither. The 15 second request time is far above the 50 ms checked next, so a
            // connection attempt that waits would show up.
            const auto response = performHttpRequest ("POST", c.url, jsonObject ({ { "password", "x" } }), "token", 15000);
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 50.0) << c.url;
            EXPECT_EQ (response.status, 0) << c.url;
            EXPECT_EQ (response.error, "unsichere Serveradresse") << c.url;
            EXPECT_TRUE (response.body.isVoid()) << c.url;
            // With status 0 the transport error is appended in brackets to the general sentence,
            // so the user sees why the request failed.
            EXPECT_EQ (response.errorMessage(), utf8 ("Keine Verbindung zum Server. Prüfe deine Internetverbindung. (unsichere Serveradresse)"));
            // No reply means no body to take a code from, so status 0 has a fixed code of its own.
            EXPECT_EQ (response.errorCode(), "offline");
        }
    }
}

TEST_F (HttpRequestTest, RequestsAreShapedAsTheServiceExpects)
{
    struct Case
    {
        const char* what;
        const char* method;
        const char* path;
        juce::var body;
        const char* bearer;
        const char* expectedBody; // nullptr: no body at all
        // Null means that the log must show the path exactly as it was sent.
        const char* loggedPath;
    } cases[] = {
        { "POST with a void body sends {}", "POST", "/api/v1/auth/resend-verification", {}, "", "{}", nullptr },
        { "POST with an object", "POST", "/api/v1/auth/login",
          jsonObject ({ { "email", "a@b.c" }, { "password", juce::String::fromUTF8 ("Grüße \"x\"") } }), "",
          "{\"email\": \"a@b.c\", \"password\": \"Grüße \\\"x\\\"\"}", nullptr },
        { "PATCH sends its body and the bearer", "PATCH", "/api/v1/me", jsonObject ({ { "cloud_sync", true } }), "tok-1",
          "{\"cloud_sync\": true}", nullptr },
        { "PUT sends its body", "PUT", "/api/v1/sync/items/a", jsonObject ({ { "n", 1 } }), "tok-2", "{\"n\": 1}", nullptr },
        { "DELETE never sends a body", "DELETE", "/api/v1/sync/items/b", jsonObject ({ { "ignored", 1 } }), "tok-3",
          nullptr, nullptr },
        { "GET keeps its query in the address", "GET", "/api/v1/updates/check?channel=beta&id=0f", {}, "", nullptr,
          "/api/v1/updates/check?channel=beta&id=0f" },
    };

    for (const auto& c : cases)
    {
        // Clears the calls of the previous row, so that the count of one below covers this request
        // alone.
        service.reset();
        performHttpRequest (c.method, service.baseUrl() + c.path, c.body, c.bearer, 15000);
        const auto calls = service.log();
        // Fatal because the next line takes a reference to the first entry, which an empty log
        // does not have.
        ASSERT_EQ (calls.size(), 1) << c.what;
        const auto& call = calls.getReference (0);

        EXPECT_EQ (call["method"].toString(), c.method) << c.what;
        EXPECT_EQ (call["path"].toString(), c.loggedPath != nullptr ? c.loggedPath : c.path) << c.what;
        EXPECT_EQ (header (call, "Accept"), "application/json") << c.what;
        EXPECT_EQ (header (call, "User-Agent"), "VelloraPro/1.1.1") << c.what;

        // An empty bearer must leave the header out altogether; a bare "Bearer " would also be
        // wrong.
        if (juce::String (c.bearer).isEmpty())
            EXPECT_FALSE (hasHeader (call, "Authorization")) << c.what;
        else
            EXPECT_EQ (header (call, "Authorization"), juce::String ("Bearer ") + c.bearer) << c.what;

        if (c.expectedBody == nullptr)
        {
            // The DELETE row passes an object and still expects no body, so the method decides
            // here and not the argument. Content-Type must go with the body.
            EXPECT_FALSE ((bool)call["has_body"]) << c.what;
            EXPECT_FALSE (hasHeader (call, "Content-Type")) << c.what;
        }
        else
        {
            // Compared as text, not as parsed JSON, so key order and the space after each colon
            // count. The literal is decoded as UTF-8 because the password row holds umlauts.
            EXPECT_EQ (call["body"].toString(), juce::String::fromUTF8 (c.expectedBody)) << c.what;
            EXPECT_EQ (header (call, "Content-Type"), "application/json") << c.what;
        }
    }
}

TEST_F (HttpRequestTest, RepliesBecomeStatusBodyMessageAndCode)
{
    struct Case
    {
        const char* what;
        int status;
        const char* body;
        const char* contentType;
        bool bodyIsObject;
        // The rows fix an order of choice. A non-empty string in "message" wins; otherwise 500 and
        // 503 give the sentence about the unreachable server, and the other statuses give "Fehler"
        // and the number. So 503 with only a code gets the sentence, while 422 with an object as
        // its message gets "Fehler 422".
        const char* message;
        // Only a string counts as a code: the array [1] in the 422 row gives an empty one.
        const char* code;
    } cases[] = {
        { "204 without a body", 204, "", "application/json", false, "Fehler 204", "" },
        { "404 with an HTML page", 404, "<html><body>Not found</body></html>", "text/html", false, "Fehler 404", "" },
        { "503 with a message", 503, "{\"message\": \"Wartung bis 12 Uhr\", \"code\": \"maintenance\"}", "application/json",
          true, "Wartung bis 12 Uhr", "maintenance" },
        { "503 without a message", 503, "{\"code\": \"down\"}", "application/json", true,
          "Der Server ist gerade nicht erreichbar. Bitte später erneut versuchen.", "down" },
        { "401 second factor", 401, "{\"code\": \"mfa_required\", \"message\": \"Code fehlt\"}", "application/json", true,
          "Code fehlt", "mfa_required" },
        { "an array has no message and no code", 400, "[{\"message\": \"x\", \"code\": \"y\"}]", "application/json", false,
          "Fehler 400", "" },
        { "a message of the wrong type", 422, "{\"message\": {\"de\": \"x\"}, \"code\": [1]}", "application/json", true,
          "Fehler 422", "" },
        { "an empty message", 500, "{\"message\": \"\"}", "application/json", true,
          "Der Server ist gerade nicht erreichbar. Bitte später erneut versuchen.", "" },
        { "lenient JSON is no JSON", 400, "{'message': 'x'}", "application/json", false, "Fehler 400", "" },
        { "JSON followed by rubbish", 409, "{\"message\": \"a\"} trailing", "application/json", false, "Fehler 409", "" },
    };

    for (const auto& c : cases)
    {
        service.fault ("/api/v1/me", "status", { { "status", c.status }, { "body", c.body }, { "content_type", c.contentType } });
        const auto response = performHttpRequest ("GET", service.baseUrl() + "/api/v1/me", {}, "t", 15000);
        EXPECT_EQ (response.status, c.status) << c.what;
        // This field is for transport failures alone. A complete reply leaves it empty, even with
        // status 503.
        EXPECT_TRUE (response.error.isEmpty()) << c.what;
        // Text that fails to parse and a JSON array both count as "no object" here, since an array
        // cannot carry a message or a code.
        EXPECT_EQ (response.body.getDynamicObject() != nullptr && ! response.body.isArray(), c.bodyIsObject) << c.what;
        EXPECT_EQ (response.errorMessage(), utf8 (c.message)) << c.what;
        EXPECT_EQ (response.errorCode(), c.code) << c.what;
    }
}

TEST_F (HttpRequestTest, ARedirectIsReturnedNotFollowed)
{
    // The login carries a password, which must not be sent on to wherever the redirect points.
    service.fault ("/api/v1/auth/login", "redirect");
    const auto response = performHttpRequest ("POST", service.baseUrl() + "/api/v1/auth/login",
                                              jsonObject ({ { "password", "geheim" } }), {}, 15000);
    EXPECT_EQ (response.status, 302);
    EXPECT_EQ (response.errorMessage(), "Fehler 302");
    // A second entry would mean that the client had followed the redirect back to this service.
    EXPECT_EQ (service.log().size(), 1);
}

/** Replies that try to exhaust memory or time: each ends in a German error within its bounds. */
TEST_F (HttpRequestTest, HostileTransportsEndInAnErrorWithinBounds)
{
    struct Case
    {
        const char* what;
        const char* kind;
        // The list only points to its elements. They live as long as the table because each row is
        // brace-initialised in place; a Case copied out of this scope would be left with a
        // dangling list.
        std::initializer_list<std::pair<const char*, juce::var>> options;
        int timeoutMs;
        // Empty braces take the default limits. The slow trickle has 15 seconds of request time
        // but must end within 4, so its own limits have to stop it, not the timeout.
        account::RequestLimits limits;
        int status;
        const char* error;
        // Looser than the limit under test, to allow for a slow machine, yet well below what the
        // fault would take: the 30 second trickle with 1500 ms of request time must end within 3
        // seconds. That also shows that the time covers the whole request and does not restart
        // with each byte.
        double maxSeconds;
    } cases[] = {
        { "a body far over the cap", "huge", { { "megabytes", 64 } }, 15000, {}, 0, "Antwort des Servers zu groß", 10.0 },
        { "a body just over a small cap", "huge", { { "megabytes", 1 } }, 15000, { 512 * 1024, 5, 256 }, 0,
          "Antwort des Servers zu groß", 5.0 },
        { "a trickle that outlives the request time", "trickle", { { "seconds", 30 }, { "interval_ms", 20 } }, 1500, {}, 0,
          "Verbindung fehlgeschlagen", 3.0 },
        { "a trickle under the stall limit", "trickle", { { "seconds", 30 }, { "interval_ms", 200 } }, 15000,
          { 4 * 1024 * 1024, 1, 100 }, 0, "Verbindung fehlgeschlagen", 4.0 },
        { "a reply cut in the middle", "cut", {}, 15000, {}, 0, "Verbindung fehlgeschlagen", 5.0 },
        { "a reply later than the request time", "delay", { { "ms", 5000 } }, 800, {}, 0, "Verbindung fehlgeschlagen", 3.0 },
        { "nesting far beyond the limit", "deep", { { "depth", 200000 } }, 15000, {}, 200, "", 5.0 },
    };

    for (const auto& c : cases)
    {
        service.fault ("/api/v1/me", c.kind, c.options);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto response = performHttpRequest ("GET", service.baseUrl() + "/api/v1/me", {}, "t", c.timeoutMs, c.limits);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        // A reply that breaks off or exceeds a limit loses its status and reports 0, even if its
        // headers had arrived. The deeply nested body is different: it arrives whole, so 200 stays
        // and only the body is dropped.
        EXPECT_EQ (response.status, c.status) << c.what;
        EXPECT_EQ (response.error, utf8 (c.error)) << c.what;
        EXPECT_TRUE (response.body.isVoid()) << c.what;
        EXPECT_LT (seconds, c.maxSeconds) << c.what;
        // Holds for the nested row too, where status 200 comes with no transport error.
        EXPECT_TRUE (response.errorMessage().isNotEmpty()) << c.what;
    }
}

TEST_F (HttpRequestTest, DownloadsNeverWriteMoreThanTheirLimitAndFollowOnlyAllowedRedirects)
{
    const auto folder = makeTempFolder ("vlp-download");
    folder.createDirectory();
    const auto target = folder.getChildFile ("release.bin");
    const std::string bytes (100000, 'r');
    service.control ("/_test/file", jsonObject ({ { "name", "r.bin" }, { "base64", juce::Base64::toBase64 (bytes.data(), bytes.size()) } }));
    const auto url = service.baseUrl() + "/downloads/r.bin";

    account::DownloadLimits limits;
    // Exactly the length of the file, so the first row shows that the limit itself is still
    // allowed and the second that one byte less is not.
    limits.maxBytes = (int64_t)bytes.size();
    limits.stallSeconds = 1;

    struct Case
    {
        const char* what;
        const char* kind; // fault of the download, or nothing
        std::initializer_list<std::pair<const char*, juce::var>> options;
        int64_t maxBytes;
        bool ok;
        // The status of the last reply received, not a verdict: a download stopped by its limit
        // still shows 200, so callers must ask ok(). A refused redirect leaves its own 302 here.
        int status;
    } cases[] = {
        { "the whole file", nullptr, {}, limits.maxBytes, true, 200 },
        { "a limit one byte short", nullptr, {}, limits.maxBytes - 1, false, 200 },
        { "bytes without end", "endless", {}, limits.maxBytes, false, 200 },
        { "a length far over the limit", "trickle", { { "interval_ms", 10 } }, limits.maxBytes, false, 200 },
        { "a redirect to a plain foreign host", "redirect", { { "location", "http://evil.example/r.bin" } }, limits.maxBytes, false, 302 },
        { "a redirect on the same service", "redirect", { { "location", url } }, limits.maxBytes, true, 200 },
        { "a missing file", "status", { { "status", 404 } }, limits.maxBytes, false, 404 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A row without a kind does not clear an earlier fault, so the two rows that need the
        // plain file come first.
        if (c.kind != nullptr)
            service.fault ("/downloads/r.bin", c.kind, c.options);
        auto caseLimits = limits;
        caseLimits.maxBytes = c.maxBytes;
        int64_t largestReported = 0;
        // The target is the same file in each row. The first leaves 100000 bytes there and the
        // second allows 99999, so an old file left untouched would fail the size check below.
        const auto result = account::downloadToFile (url, target, caseLimits,
                                                     [&] (int64_t written, int64_t) { largestReported = std::max (largestReported, written); });
        EXPECT_EQ (result.ok(), c.ok) << result.error;
        EXPECT_EQ (result.status, c.status);
        // The limit is checked in three places: the reported total, the largest progress value and
        // the file on disk. A brief overshoot that was later cut back would still show in the
        // progress.
        EXPECT_LE (result.bytes, c.maxBytes);
        EXPECT_LE (largestReported, c.maxBytes);
        EXPECT_LE (target.getSize(), c.maxBytes);
        if (c.ok)
            EXPECT_EQ (target.loadFileAsString().toStdString(), bytes);
    }
    // Reached after failed rows as well, because the loop uses only non-fatal checks.
    folder.deleteRecursively();
}

TEST_F (HttpRequestTest, NoConnectionAndUntrustedCertificatesGiveTheOfflineText)
{
    // Nothing listens on the discard port of this computer.
    auto response = performHttpRequest ("GET", "http://127.0.0.1:9/api/v1/me", {}, {}, 15000);
    EXPECT_EQ (response.status, 0);
    EXPECT_EQ (response.error, "Verbindung fehlgeschlagen");
    EXPECT_EQ (response.errorMessage(),
               utf8 ("Keine Verbindung zum Server. Prüfe deine Internetverbindung. (Verbindung fehlgeschlagen)"));

    // The service's certificate is trusted only through the setting: without it, no reply is accepted.
    const juce::String caFile = std::getenv ("VELLORA_CA_FILE");
    ::unsetenv ("VELLORA_CA_FILE");
    // The variable belongs to the whole process, so it is put back straight after the request,
    // before any check, and later requests find it again.
    response = performHttpRequest ("GET", service.baseUrl() + "/api/v1/me", {}, "t", 15000);
    ::setenv ("VELLORA_CA_FILE", caFile.toRawUTF8(), 1);
    EXPECT_EQ (response.status, 0);
    EXPECT_EQ (response.error, "Verbindung fehlgeschlagen");

    // Nor through "localhost", which the certificate names, when a different file is named.
    ::setenv ("VELLORA_CA_FILE", "/nonexistent/ca.pem", 1);
    // Naming a file that does not exist must fail like naming none, not fall back to accepting the
    // certificate.
    response = performHttpRequest ("GET", service.baseUrl() + "/api/v1/me", {}, "t", 15000);
    ::setenv ("VELLORA_CA_FILE", caFile.toRawUTF8(), 1);
    EXPECT_EQ (response.status, 0);
}

TEST_F (HttpRequestTest, ARequestOnAPoolJobEndsAtOnceWhenTheJobIsAskedToStop)
{
    // The reply is held back for 10 seconds, so a request that ends early can only have been
    // stopped.
    service.fault ("/api/v1/me", "delay", { { "ms", 10000 } });
    juce::ThreadPool pool (1);
    std::atomic<bool> ended { false };
    // Not atomic, because it is read only after the pool has waited for the job to end.
    HttpResponse seen;
    pool.addJob ([&] {
        seen = performHttpRequest ("GET", service.baseUrl() + "/api/v1/me", {}, "t", 15000);
        ended = true;
    });
    // Gives the job time to start and be waiting for its reply; a job removed before it ran would
    // leave "ended" false.
    juce::Thread::sleep (300);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Asks the running job to stop and waits up to 5 seconds for it. The 500 ms bound below shows
    // that the request notices the stop itself and does not sit out the delay.
    pool.removeAllJobs (true, 5000);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 500.0);
    EXPECT_TRUE (ended.load());
    EXPECT_EQ (seen.status, 0);
}

TEST_F (HttpRequestTest, RequestsUnderAConnectionReuseShareOneConnection)
{
    // The connections the service saw, by the client's port, for four requests made one way or the other; a
    // reply that closes its connection makes the next request open another.
    const auto connectionsFor = [this] (bool reuse, bool closeAfterSecond)
    {
        service.reset();
        if (closeAfterSecond)
            service.fault ("/api/v1/updates/check", "status", { { "status", 200 }, { "body", "{}" }, { "times", 1 } });
        // Optional, so that the scope can be opened on a condition and still last until the lambda
        // returns, covering all four requests.
        std::optional<account::ConnectionReuse> scope;
        if (reuse)
            scope.emplace();
        for (int i = 0; i < 4; ++i)
        {
            // Only the second request goes to the path with the fault. With reuse, requests one
            // and two share a connection, the reply closes it, and three and four share the next:
            // two ports in all.
            const auto path = i == 1 ? "/api/v1/updates/check" : "/api/v1/me";
            // The service answers 401 to this token, which is good enough here: any complete reply
            // shows that a connection was used.
            EXPECT_EQ (performHttpRequest ("GET", service.baseUrl() + path, {}, "t", 15000).status, i == 1 ? 200 : 401);
        }
        // A set, so requests that came over one connection, and thus from one client port, count
        // once.
        std::set<int> ports;
        for (const auto& call : service.log())
            ports.insert ((int)call["client_port"]);
        return ports.size();
    };

    EXPECT_EQ (connectionsFor (false, false), 4u) << "each request on its own";
    EXPECT_EQ (connectionsFor (true, false), 1u);
    EXPECT_EQ (connectionsFor (true, true), 2u) << "after a reply that closed its connection";
    // Repeats the first measurement after scopes have come and gone, to show that reuse does not
    // outlast its scope.
    EXPECT_EQ (connectionsFor (false, false), 4u) << "once the scope has ended";
}

TEST (HttpResponseText, NoReplyNamesTheTransportErrorOnlyWhenThereIsOne)
{
    HttpResponse response;
    EXPECT_FALSE (response.isSuccess());
    // A new response has status 0 and no transport error, so the sentence ends without brackets.
    EXPECT_EQ (response.errorMessage(), utf8 ("Keine Verbindung zum Server. Prüfe deine Internetverbindung."));
    // The neighbours of the success range on both sides, and 0 for no reply; 200 and 299 below are
    // its inclusive ends.
    for (int status : { 199, 300, 0 })
    {
        response.status = status;
        EXPECT_FALSE (response.isSuccess()) << status;
    }
    for (int status : { 200, 204, 299 })
    {
        response.status = status;
        EXPECT_TRUE (response.isSuccess()) << status;
    }
}

} // namespace
} // namespace vlp::test
