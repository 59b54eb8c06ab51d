#include "account/HttpRequest.h"

#include "account/AccountReplies.h"
#include "state/JsonText.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace vlp::account
{

namespace
{
constexpr int kAbortCheckMs = 50; // the longest a waiting request goes without looking whether it should stop

struct CurlGlobal
{
    CurlGlobal() { curl_global_init (CURL_GLOBAL_DEFAULT); }
};

void initialiseCurlOnce()
{
    static const CurlGlobal global;
}

struct EasyDeleter
{
    void operator() (CURL* handle) const { curl_easy_cleanup (handle); }
};
struct MultiDeleter
{
    void operator() (CURLM* handle) const { curl_multi_cleanup (handle); }
};
struct ListDeleter
{
    void operator() (curl_slist* list) const { curl_slist_free_all (list); }
};

struct Reply
{
    juce::MemoryBlock bytes;
    size_t limit = 0;
    bool tooLarge = false;
};

size_t collectReply (char* data, size_t size, size_t count, void* userData)
{
    auto& reply = *static_cast<Reply*> (userData);
    const auto numBytes = size * count;
    if (reply.bytes.getSize() + numBytes > reply.limit)
    {
        reply.tooLarge = true;
        return 0; // ends the transfer
    }
    reply.bytes.append (data, numBytes);
    return numBytes;
}

bool shouldStop()
{
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        if (job->shouldExit())
            return true;
    return juce::Thread::currentThreadShouldExit();
}

/** Wakes the request's wait at once when its pool job or thread is asked to stop. */
class WakeOnStop : private juce::Thread::Listener
{
public:
    explicit WakeOnStop (CURLM* multiHandle) : multi (multiHandle)
    {
        if (job != nullptr)
            job->addListener (this);
        else if (thread != nullptr)
            thread->addListener (this);
    }

    ~WakeOnStop() override
    {
        if (job != nullptr)
            job->removeListener (this);
        else if (thread != nullptr)
            thread->removeListener (this);
    }

private:
    void exitSignalSent() override { curl_multi_wakeup (multi); }

    CURLM* multi;
    juce::ThreadPoolJob* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    juce::Thread* thread = juce::Thread::getCurrentThread();

    JUCE_DECLARE_NON_COPYABLE (WakeOnStop)
};

bool hasBody (const juce::String& method)
{
    return method != "GET" && method != "DELETE";
}
} // namespace

bool isAllowedServerAddress (const juce::String& url)
{
    if (url.startsWith ("https://"))
        return true;
    if (! url.startsWith ("http://"))
        return false;

    // The authority ends at the first "/", "?" or "#"; it must be the host itself with at most a port.
    const auto rest = url.substring (7);
    const auto end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);

    for (const auto* host : { "localhost", "127.0.0.1" })
    {
        if (authority == host)
            return true;
        if (authority.startsWith (juce::String (host) + ":"))
        {
            const auto port = authority.fromFirstOccurrenceOf (":", false, false);
            if (port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789"))
                return true;
        }
    }
    return false;
}

HttpResponse performHttpRequest (const juce::String& method, const juce::String& url, const juce::var& body,
                                 const juce::String& bearerToken, int timeoutMs, const RequestLimits& limits)
{
    HttpResponse response;

    if (! isAllowedServerAddress (url))
    {
        response.error = insecureAddressError();
        return response;
    }

    initialiseCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());
    if (easy == nullptr || multi == nullptr)
    {
        response.error = connectionFailedError();
        return response;
    }

    auto* handle = easy.get();
    const auto urlText = url.toStdString();
    curl_easy_setopt (handle, CURLOPT_URL, urlText.c_str());
    curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (handle, CURLOPT_TIMEOUT_MS, (long)juce::jmax (1, timeoutMs));
    curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT_MS, (long)juce::jmax (1, timeoutMs));
    curl_easy_setopt (handle, CURLOPT_LOW_SPEED_LIMIT, (long)limits.stallBytesPerSecond);
    curl_easy_setopt (handle, CURLOPT_LOW_SPEED_TIME, (long)limits.stallSeconds);
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (handle, CURLOPT_NETRC, (long)CURL_NETRC_IGNORED);
    // A plain address is a loopback one: never through a proxy, which would see its tokens in clear.
    if (url.startsWith ("http://"))
        curl_easy_setopt (handle, CURLOPT_NOPROXY, "*");

    if (const char* caFile = std::getenv ("VELLORA_CA_FILE"); caFile != nullptr && *caFile != 0)
    {
        curl_easy_setopt (handle, CURLOPT_CAINFO, caFile);
        curl_easy_setopt (handle, CURLOPT_CAPATH, nullptr);
    }

    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto addHeader = [&headers] (const juce::String& line) {
        headers.reset (curl_slist_append (headers.release(), line.toRawUTF8()));
    };
    addHeader ("Accept: application/json");
    addHeader (juce::String ("User-Agent: VelloraPro/") + kAppVersion);
    if (bearerToken.isNotEmpty())
        addHeader ("Authorization: Bearer " + bearerToken);

    std::string bodyText;
    if (hasBody (method))
    {
        addHeader ("Content-Type: application/json");
        addHeader ("Expect:"); // no 100-continue round trip for larger bodies
        bodyText = body.isVoid() ? std::string ("{}") : JsonText::toOneLine (body).toStdString();
        curl_easy_setopt (handle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)bodyText.size());
        curl_easy_setopt (handle, CURLOPT_POSTFIELDS, bodyText.c_str());
    }
    else if (method == "GET")
    {
        curl_easy_setopt (handle, CURLOPT_HTTPGET, 1L);
    }

    const auto methodText = method.toStdString();
    if (method != "GET" && method != "POST")
        curl_easy_setopt (handle, CURLOPT_CUSTOMREQUEST, methodText.c_str());

    curl_easy_setopt (handle, CURLOPT_HTTPHEADER, headers.get());

    Reply reply;
    reply.limit = limits.maxReplyBytes;
    curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, collectReply);
    curl_easy_setopt (handle, CURLOPT_WRITEDATA, &reply);

    curl_multi_add_handle (multi.get(), handle);
    const WakeOnStop wakeOnStop (multi.get());

    CURLcode result = CURLE_OK;
    bool finished = false;
    bool stopped = false;

    while (! finished)
    {
        int running = 0;
        if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }

        int queued = 0;
        while (auto* message = curl_multi_info_read (multi.get(), &queued))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            {
                result = message->data.result;
                finished = true;
            }
        }

        if (finished)
            break;

        if (shouldStop())
        {
            stopped = true;
            break;
        }

        curl_multi_poll (multi.get(), nullptr, 0, kAbortCheckMs, nullptr);
    }

    long status = 0;
    if (finished && result == CURLE_OK)
        curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status);

    curl_multi_remove_handle (multi.get(), handle);

    if (stopped || ! finished || result != CURLE_OK || status <= 0)
    {
        response.error = reply.tooLarge ? replyTooLargeError() : connectionFailedError();
        return response;
    }

    response.status = (int)status;
    response.body = readReplyBody (reply.bytes, limits.maxReplyBytes);
    return response;
}

} // namespace vlp::account
