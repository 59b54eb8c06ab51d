#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace vlp::test
{

/**
    The account tests' web service (test_service.py): a real HTTPS server on 127.0.0.1 with a certificate made
    for this run, which the program trusts through VELLORA_CA_FILE while the service lives. The test talks to its
    control calls with a client of its own, never through the code under test.
*/
class TestService
{
public:
    TestService();
    ~TestService();

    bool isRunning() const noexcept { return port > 0; }

    /** "https://127.0.0.1:<port>" */
    juce::String baseUrl() const { return "https://127.0.0.1:" + juce::String (port); }
    int getPort() const noexcept { return port; }
    juce::File certificateFile() const { return folder.getChildFile ("cert.pem"); }

    /** A control call ("/_test/...") with a JSON body; returns the reply's JSON. */
    juce::var control (const juce::String& path, const juce::var& body = {});

    /** Every call the service got since the last reset (which forgets calls, faults and browser sign-ins, not tokens): {"method", "path", "headers", "body", "has_body"}. */
    juce::Array<juce::var> log();

    /** The calls of one path (query left out). */
    juce::Array<juce::var> callsOf (const juce::String& path);

    void reset() { control ("/_test/reset"); }
    void expireAccessTokens() { control ("/_test/expire"); }
    void release() { control ("/_test/release"); }

    /** The body of the account's sync list as the service gives it, with the element of the item key made
        unreadable by a NUL in a text of it (no text of the program can hold one); for a "status" fault. */
    juce::String syncListWithUnreadableEntry (const juce::String& email, const juce::String& key);

    /** Arms a one-shot fault for the next call of the path, e.g. fault ("/api/v1/me", "status", {{"status", 500}}). */
    void fault (const juce::String& path, const juce::String& kind,
                std::initializer_list<std::pair<const char*, juce::var>> options = {});

    /** A fresh refresh token of the account, as a sign-in would have given. */
    juce::String newRefreshToken (const juce::String& email);

private:
    juce::File folder;
    pid_t pid = -1;
    int toService = -1;
    int port = 0;
    juce::String previousCaFile;
    bool hadCaFile = false;

    JUCE_DECLARE_NON_COPYABLE (TestService)
};

/** An object from name/value pairs. */
juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> properties);

} // namespace vlp::test
