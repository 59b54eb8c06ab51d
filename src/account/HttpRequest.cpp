#include "account/HttpRequest.h"

#include "account/AccountReplies.h"
#include "state/JsonText.h"

#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <type_traits>

namespace vlp::account
{

namespace
{
constexpr int kAbortCheckMs = 50; // the longest a waiting request goes without looking whether it should stop

/** libcurl's calls. The library is loaded at the first request, not at every start of the program: with the
    libraries it needs itself (TLS, Kerberos, LDAP, HTTP/2 and more) it is a good part of what the dynamic linker
    does before the window can appear. */
struct CurlCalls
{
    decltype (&::curl_global_init) globalInit = nullptr;
    decltype (&::curl_easy_init) easyInit = nullptr;
    decltype (&::curl_easy_setopt) easySetopt = nullptr;
    decltype (&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype (&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype (&::curl_multi_init) multiInit = nullptr;
    decltype (&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype (&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype (&::curl_multi_perform) multiPerform = nullptr;
    decltype (&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype (&::curl_multi_poll) multiPoll = nullptr;
    decltype (&::curl_multi_wakeup) multiWakeup = nullptr;
    decltype (&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype (&::curl_slist_append) slistAppend = nullptr;
    decltype (&::curl_slist_free_all) slistFreeAll = nullptr;
};

/** The loaded library's calls, initialised once; nullptr when it cannot be loaded (every request then fails as
    one without a connection). Any thread. */
const CurlCalls* loadCurl()
{
    static const CurlCalls* const calls = []() -> const CurlCalls*
    {
        void* library = dlopen ("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;

        static CurlCalls c;
        bool complete = true;
        const auto load = [&] (auto& call, const char* name)
        {
            call = reinterpret_cast<std::remove_reference_t<decltype (call)>> (dlsym (library, name));
            complete = complete && call != nullptr;
        };
        load (c.globalInit, "curl_global_init");
        load (c.easyInit, "curl_easy_init");
        load (c.easySetopt, "curl_easy_setopt");
        load (c.easyGetinfo, "curl_easy_getinfo");
        load (c.easyCleanup, "curl_easy_cleanup");
        load (c.multiInit, "curl_multi_init");
        load (c.multiAddHandle, "curl_multi_add_handle");
        load (c.multiRemoveHandle, "curl_multi_remove_handle");
        load (c.multiPerform, "curl_multi_perform");
        load (c.multiInfoRead, "curl_multi_info_read");
        load (c.multiPoll, "curl_multi_poll");
        load (c.multiWakeup, "curl_multi_wakeup");
        load (c.multiCleanup, "curl_multi_cleanup");
        load (c.slistAppend, "curl_slist_append");
        load (c.slistFreeAll, "curl_slist_free_all");
        if (! complete)
            return nullptr;

        c.globalInit (CURL_GLOBAL_DEFAULT);
        return &c;
    }();
    return calls;
}

/** The calls of a library that is loaded: only reached with a handle that loadCurl's calls made. */
const CurlCalls& curl()
{
    return *loadCurl();
}

/** A multi handle, or nullptr when the library is missing. */
CURLM* openMulti()
{
    const auto* calls = loadCurl();
    return calls != nullptr ? calls->multiInit() : nullptr;
}

struct EasyDeleter
{
    void operator() (CURL* handle) const { curl().easyCleanup (handle); }
};
struct MultiDeleter
{
    void operator() (CURLM* handle) const { curl().multiCleanup (handle); }
};
struct ListDeleter
{
    void operator() (curl_slist* list) const { curl().slistFreeAll (list); }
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
    void exitSignalSent() override { curl().multiWakeup (multi); }

    CURLM* multi;
    juce::ThreadPoolJob* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    juce::Thread* thread = juce::Thread::getCurrentThread();

    JUCE_DECLARE_NON_COPYABLE (WakeOnStop)
};

/** An easy handle with what every transfer of the account services shares: the address rule's protocols, no
    redirects followed, the deadline over connection and reply, certificate checks (against VELLORA_CA_FILE when
    set) and never a proxy for a plain loopback address. The stall limit is runTransfer's. */
CURL* openHandle (const juce::String& url, int timeoutMs)
{
    const auto* calls = loadCurl();
    auto* handle = calls != nullptr ? calls->easyInit() : nullptr;
    if (handle == nullptr)
        return nullptr;

    // libcurl copies every text option, so the temporary is enough.
    curl().easySetopt (handle, CURLOPT_URL, url.toRawUTF8());
    curl().easySetopt (handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easySetopt (handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easySetopt (handle, CURLOPT_NOSIGNAL, 1L);
    curl().easySetopt (handle, CURLOPT_TIMEOUT_MS, (long)juce::jmax (1, timeoutMs));
    curl().easySetopt (handle, CURLOPT_CONNECTTIMEOUT_MS, (long)juce::jmax (1, timeoutMs));
    curl().easySetopt (handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easySetopt (handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easySetopt (handle, CURLOPT_NETRC, (long)CURL_NETRC_IGNORED);
    // A plain address is a loopback one: never through a proxy, which would see its tokens in clear.
    if (url.startsWith ("http://"))
        curl().easySetopt (handle, CURLOPT_NOPROXY, "*");

    if (const char* caFile = std::getenv ("VELLORA_CA_FILE"); caFile != nullptr && *caFile != 0)
    {
        curl().easySetopt (handle, CURLOPT_CAINFO, caFile);
        curl().easySetopt (handle, CURLOPT_CAPATH, nullptr);
    }
    return handle;
}

struct TransferOutcome
{
    bool finished = false; // libcurl ended the transfer (result tells how)
    bool stopped = false;  // the pool job or thread was asked to stop, or the reply stalled
    CURLcode result = CURLE_OK;
};

/**
    The stall limit: a reply that, once its first byte has come, brings fewer than bytesPerSecond * seconds bytes
    in any span of that many seconds. The wait for the first byte is the deadline's alone: a service may think
    for most of the request's time before it answers.
*/
class StallWatch
{
public:
    StallWatch (int seconds, int bytesPerSecond)
        : spanMs (1000.0 * juce::jmax (1, seconds)), minimumBytes ((int64_t)juce::jmax (0, bytesPerSecond) * juce::jmax (1, seconds))
    {
    }

    /** Called with the bytes received so far (headers and body); true when the reply has stalled. */
    bool stalled (int64_t receivedBytes, double nowMs)
    {
        if (receivedBytes <= 0)
            return false;

        // One sample a tenth of a second is enough for the span, however often the transfer is looked at.
        if (samples.empty() || nowMs - samples.back().timeMs >= kSampleMs)
            samples.push_back ({ nowMs, receivedBytes });
        // Keep the newest sample that is at least one span old: the start of the span that ends now.
        while (samples.size() > 1 && nowMs - samples[1].timeMs >= spanMs)
            samples.pop_front();

        const auto& start = samples.front();
        return nowMs - start.timeMs >= spanMs && receivedBytes - start.bytes < minimumBytes;
    }

private:
    static constexpr double kSampleMs = 100.0;

    struct Sample
    {
        double timeMs;
        int64_t bytes;
    };

    const double spanMs;
    const int64_t minimumBytes;
    std::deque<Sample> samples;
};

/** Bytes of the reply so far, headers included. */
int64_t receivedBytes (CURL* handle)
{
    long headerBytes = 0;
    curl_off_t bodyBytes = 0;
    curl().easyGetinfo (handle, CURLINFO_HEADER_SIZE, &headerBytes);
    curl().easyGetinfo (handle, CURLINFO_SIZE_DOWNLOAD_T, &bodyBytes);
    return (int64_t)headerBytes + (int64_t)bodyBytes;
}

/** Runs one transfer to its end, looking every kAbortCheckMs whether the calling job should stop and whether the
    reply has stalled. */
TransferOutcome runTransfer (CURLM* multi, CURL* handle, int stallSeconds, int stallBytesPerSecond)
{
    TransferOutcome outcome;
    StallWatch stall (stallSeconds, stallBytesPerSecond);
    curl().multiAddHandle (multi, handle);
    {
        const WakeOnStop wakeOnStop (multi);

        while (! outcome.finished)
        {
            int running = 0;
            if (curl().multiPerform (multi, &running) != CURLM_OK)
            {
                outcome.result = CURLE_FAILED_INIT;
                break;
            }

            int queued = 0;
            while (auto* message = curl().multiInfoRead (multi, &queued))
            {
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                {
                    outcome.result = message->data.result;
                    outcome.finished = true;
                }
            }

            if (outcome.finished)
                break;

            if (shouldStop() || stall.stalled (receivedBytes (handle), juce::Time::getMillisecondCounterHiRes()))
            {
                outcome.stopped = true;
                break;
            }

            curl().multiPoll (multi, nullptr, 0, kAbortCheckMs, nullptr);
        }
    }
    return outcome;
}

bool hasBody (const juce::String& method)
{
    return method != "GET" && method != "DELETE";
}

/** The multi handle of the ConnectionReuse alive on this thread; nullptr without one. */
thread_local CURLM* reusedConnections = nullptr;
} // namespace

ConnectionReuse::ConnectionReuse()
{
    if (reusedConnections != nullptr)
        return;
    connections = openMulti();
    owner = connections != nullptr;
    reusedConnections = static_cast<CURLM*> (connections);
}

ConnectionReuse::~ConnectionReuse()
{
    if (! owner)
        return;
    reusedConnections = nullptr;
    MultiDeleter() (static_cast<CURLM*> (connections));
}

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

    // The connections live in the multi handle: a thread's ConnectionReuse keeps its one between requests.
    std::unique_ptr<CURL, EasyDeleter> easy (openHandle (url, timeoutMs));
    std::unique_ptr<CURLM, MultiDeleter> ownMulti (reusedConnections == nullptr ? openMulti() : nullptr);
    auto* const multi = reusedConnections != nullptr ? reusedConnections : ownMulti.get();
    if (easy == nullptr || multi == nullptr)
    {
        response.error = connectionFailedError();
        return response;
    }

    auto* handle = easy.get();
    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto addHeader = [&headers] (const juce::String& line) {
        headers.reset (curl().slistAppend (headers.release(), line.toRawUTF8()));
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
        curl().easySetopt (handle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)bodyText.size());
        curl().easySetopt (handle, CURLOPT_POSTFIELDS, bodyText.c_str());
    }
    else if (method == "GET")
    {
        curl().easySetopt (handle, CURLOPT_HTTPGET, 1L);
    }

    const auto methodText = method.toStdString();
    if (method != "GET" && method != "POST")
        curl().easySetopt (handle, CURLOPT_CUSTOMREQUEST, methodText.c_str());

    curl().easySetopt (handle, CURLOPT_HTTPHEADER, headers.get());

    Reply reply;
    reply.limit = limits.maxReplyBytes;
    curl().easySetopt (handle, CURLOPT_WRITEFUNCTION, collectReply);
    curl().easySetopt (handle, CURLOPT_WRITEDATA, &reply);

    const auto outcome = runTransfer (multi, handle, limits.stallSeconds, limits.stallBytesPerSecond);
    const bool finished = outcome.finished, stopped = outcome.stopped;
    const auto result = outcome.result;

    long status = 0;
    if (finished && result == CURLE_OK)
        curl().easyGetinfo (handle, CURLINFO_RESPONSE_CODE, &status);

    curl().multiRemoveHandle (multi, handle);

    if (stopped || ! finished || result != CURLE_OK || status <= 0)
    {
        response.error = reply.tooLarge ? replyTooLargeError() : connectionFailedError();
        return response;
    }

    response.status = (int)status;
    response.bytes = std::make_shared<const juce::MemoryBlock> (std::move (reply.bytes));
    response.body = readReplyBody (*response.bytes, limits.maxReplyBytes);
    return response;
}

namespace
{
/** Where a download's bytes go: the file while the reply is 200, nowhere (but counted) otherwise. */
struct DownloadSink
{
    CURL* handle = nullptr;
    juce::FileOutputStream* out = nullptr;
    int64_t limit = 0;
    int64_t written = 0;
    int64_t discarded = 0;
    int64_t total = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const std::function<void (int64_t, int64_t)>* progress = nullptr;
};

constexpr int64_t kMaxDiscardedBytes = 65536; // the body of a redirect or error reply

size_t writeDownload (char* data, size_t size, size_t count, void* userData)
{
    auto& sink = *static_cast<DownloadSink*> (userData);
    const auto numBytes = (int64_t)(size * count);

    long status = 0;
    curl().easyGetinfo (sink.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
    {
        sink.discarded += numBytes;
        return sink.discarded > kMaxDiscardedBytes ? 0 : (size_t)numBytes;
    }

    curl_off_t announced = -1;
    curl().easyGetinfo (sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    sink.total = announced > 0 ? (int64_t)announced : 0;

    if (sink.total > sink.limit || sink.written + numBytes > sink.limit)
    {
        sink.tooLarge = true;
        return 0; // ends the transfer before a byte beyond the limit is written
    }

    if (! sink.out->write (data, (size_t)numBytes))
    {
        sink.writeFailed = true;
        return 0;
    }

    sink.written += numBytes;
    if (*sink.progress)
        (*sink.progress) (sink.written, sink.total);
    return (size_t)numBytes;
}

bool isRedirect (long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

DownloadResult downloadToFile (const juce::String& url, const juce::File& target, const DownloadLimits& limits,
                               const std::function<void (int64_t, int64_t)>& progress)
{
    DownloadResult outcome;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limits.timeoutMs;

    auto address = url;
    for (int hop = 0; hop <= limits.maxRedirects; ++hop)
    {
        if (! isAllowedServerAddress (address))
        {
            outcome.error = insecureAddressError();
            return outcome;
        }

        const auto remainingMs = (int)(deadline - juce::Time::getMillisecondCounterHiRes());
        if (remainingMs <= 0)
        {
            outcome.error = connectionFailedError();
            return outcome;
        }

        std::unique_ptr<CURL, EasyDeleter> easy (openHandle (address, remainingMs));
        std::unique_ptr<CURLM, MultiDeleter> multi (openMulti());
        target.deleteFile();
        auto out = std::make_unique<juce::FileOutputStream> (target);
        if (easy == nullptr || multi == nullptr || ! out->openedOk())
        {
            outcome.error = connectionFailedError();
            return outcome;
        }

        auto* handle = easy.get();
        std::unique_ptr<curl_slist, ListDeleter> headers (
            curl().slistAppend (nullptr, (juce::String ("User-Agent: VelloraPro/") + kAppVersion).toRawUTF8()));
        curl().easySetopt (handle, CURLOPT_HTTPGET, 1L);
        curl().easySetopt (handle, CURLOPT_HTTPHEADER, headers.get());

        DownloadSink sink;
        sink.handle = handle;
        sink.out = out.get();
        sink.limit = limits.maxBytes;
        sink.progress = &progress;
        curl().easySetopt (handle, CURLOPT_WRITEFUNCTION, writeDownload);
        curl().easySetopt (handle, CURLOPT_WRITEDATA, &sink);

        const auto transfer = runTransfer (multi.get(), handle, limits.stallSeconds, limits.stallBytesPerSecond);

        long status = 0;
        curl().easyGetinfo (handle, CURLINFO_RESPONSE_CODE, &status);
        char* redirect = nullptr;
        curl().easyGetinfo (handle, CURLINFO_REDIRECT_URL, &redirect);
        const juce::String nextAddress = redirect != nullptr ? juce::String::fromUTF8 (redirect) : juce::String();
        curl().multiRemoveHandle (multi.get(), handle);

        out->flush();
        const bool written = out->getStatus().wasOk();
        out.reset();

        outcome.status = (int)status;
        outcome.bytes = sink.written;

        if (transfer.stopped || ! transfer.finished || transfer.result != CURLE_OK || sink.writeFailed || ! written)
        {
            outcome.error = sink.tooLarge ? replyTooLargeError() : connectionFailedError();
            return outcome;
        }

        if (! isRedirect (status) || nextAddress.isEmpty())
            return outcome;

        address = nextAddress;
    }

    outcome.error = connectionFailedError(); // too many redirects
    return outcome;
}

} // namespace vlp::account
