#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vlp::account
{

/**
    The outcome of one web-service request: a plain value, copied freely between threads. A request that
    never got a reply (refused address, no connection, time-out, reply too large) has status 0, a void body and
    a transport error text; every reply has its HTTP status, its JSON body (void when empty or not JSON) and
    no error text.
*/
struct HttpResponse
{
    int status = 0;     ///< HTTP status; 0 when no reply arrived
    juce::var body;     ///< the reply parsed as JSON; void when empty, not JSON or no reply
    juce::String error; ///< transport error text (German); empty whenever a reply arrived
    std::shared_ptr<const juce::MemoryBlock> bytes; ///< the reply as it came (within the size limit); null without one

    /** Status 200..299: the one success test of the account services. */
    bool isSuccess() const noexcept { return status >= 200 && status <= 299; }

    /** The German text that tells the user what went wrong. */
    juce::String errorMessage() const;

    /** "offline" without a reply, else the reply's "code" text (empty when there is none). */
    juce::String errorCode() const;

    /** A reply with a success status whose content cannot be used (a token or profile reply that is no JSON
        object or lacks its token, a sign-in code that cannot be shown): it counts as the server failing, status
        502, and its message says that the reply was unusable (unusableReplyText). */
    static HttpResponse unusableReply();

    /** What a request without a usable sign-in gets: status 401, no body. */
    static HttpResponse notSignedIn();
};

/** The transport error texts. */
juce::String insecureAddressError();  ///< "unsichere Serveradresse"
juce::String connectionFailedError(); ///< "Verbindung fehlgeschlagen"
juce::String replyTooLargeError();    ///< the reply exceeded the size limit

/** The message of HttpResponse::unusableReply. */
juce::String unusableReplyText();

} // namespace vlp::account
