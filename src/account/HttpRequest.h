#pragma once

#include "account/HttpResponse.h"

#include <functional>

namespace vlp::account
{

/** The application version that every request names in its User-Agent and feedback carries. */
inline constexpr const char* kAppVersion = "1.1.1";

/** Bounds of one request besides its time-out. */
struct RequestLimits
{
    size_t maxReplyBytes = 4 * 1024 * 1024; ///< a longer reply is dropped with replyTooLargeError()
    int stallSeconds = 10;                  ///< ends a reply slower than stallBytesPerSecond for this long once its first byte came
    int stallBytesPerSecond = 64;
};

/**
    True when a request may go to this address: "https://" anything, or plain "http://" to exactly the host
    "localhost" or "127.0.0.1" (optionally with a port), with no user part. Case-sensitive, like the rest of
    the address rule; "http://localhost.evil.example" and "http://localhost@evil.example" are refused.
*/
bool isAllowedServerAddress (const juce::String& url);

/**
    Sends one request and waits for its reply; background threads only. method is "GET", "POST", "PUT",
    "PATCH" or "DELETE"; all but "GET" and "DELETE" send the body as one-line JSON ("{}" for a void body).
    The bearer token, when not empty, goes into an Authorization header.

    timeoutMs bounds the whole request, connection and reply together. Redirects are not followed. Only the
    system's certificates are trusted, or only the file named by the environment variable VELLORA_CA_FILE
    when it is set. A request on a thread-pool job or thread that is asked to stop ends within about 50 ms
    with status 0.
*/
HttpResponse performHttpRequest (const juce::String& method, const juce::String& url, const juce::var& body,
                                 const juce::String& bearerToken, int timeoutMs, const RequestLimits& limits = {});

/**
    While one lives on a thread, the requests of performHttpRequest on that thread keep their connections open
    and reuse them: a series of requests to one service (a sync run's hundreds) then costs one connection and one
    TLS handshake instead of one each. The connections close when it ends. Only requests on the thread that made
    it are affected; it must end on that thread, and scopes on one thread do not nest (an inner one adds nothing).
*/
class ConnectionReuse
{
public:
    ConnectionReuse();
    ~ConnectionReuse();

private:
    void* connections = nullptr; // the libcurl multi handle whose connection cache the requests share
    bool owner = false;          // false for a scope inside another one on the same thread

    JUCE_DECLARE_NON_COPYABLE (ConnectionReuse)
};

/** Bounds of one download to a file. */
struct DownloadLimits
{
    int64_t maxBytes = 0;            ///< more bytes (announced or sent) end the download: nothing beyond is written
    int timeoutMs = 30 * 60 * 1000;  ///< the whole download, redirects included
    int stallSeconds = 30;           ///< ends a transfer slower than stallBytesPerSecond for this long
    int stallBytesPerSecond = 256;
    int maxRedirects = 5;            ///< each one only to an address isAllowedServerAddress accepts
};

/** How a download ended: ok() when status 200 arrived whole and within the limits. */
struct DownloadResult
{
    int status = 0;      ///< HTTP status of the last hop; 0 without a reply
    juce::String error;  ///< transport error text (German); empty when the transfer itself ended cleanly
    int64_t bytes = 0;   ///< bytes written to the file

    bool ok() const noexcept { return error.isEmpty() && status == 200; }
};

/**
    Downloads the address into the file (created or replaced) with the same transport rules as
    performHttpRequest; background threads only. Redirects are followed by hand, each target checked with the
    address rule. progress (may be empty) gets the bytes written and the announced total (0 when unknown) on the
    calling thread. A pool job or thread asked to stop ends the download within about 50 ms. On failure the file
    may hold part of the transfer; the caller deletes it.
*/
DownloadResult downloadToFile (const juce::String& url, const juce::File& target, const DownloadLimits& limits,
                               const std::function<void (int64_t written, int64_t total)>& progress = {});

} // namespace vlp::account
