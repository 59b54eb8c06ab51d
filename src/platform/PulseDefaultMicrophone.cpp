#include "PulseDefaultMicrophone.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vlp
{

namespace
{
    using Clock = std::chrono::steady_clock;

    // Calls closer together than this belong to one operation and share one waiting budget.
    constexpr auto kBurstGap = std::chrono::milliseconds (250);

    juce::String fromServer (const char* text)
    {
        return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
    }
} // namespace

//==============================================================================
/** The kept connection. The mainloop thread runs every callback with the mainloop's lock held; the message thread
    takes that lock only to start or cancel an operation, never while it waits. Answers are handed over under
    `answerLock`. */
struct PulseDefaultMicrophone::Connection
{
    explicit Connection (int budgetMs) : budget (std::chrono::milliseconds (budgetMs))
    {
        loop = pa_threaded_mainloop_new();
        if (loop == nullptr)
            return;
        if (pa_threaded_mainloop_start (loop) < 0)
        {
            pa_threaded_mainloop_free (loop);
            loop = nullptr;
            return;
        }
        pa_threaded_mainloop_lock (loop);
        connect();
        pa_threaded_mainloop_unlock (loop);
    }

    ~Connection()
    {
        if (loop == nullptr)
            return;
        pa_threaded_mainloop_lock (loop);
        drop();
        pa_threaded_mainloop_unlock (loop);
        pa_threaded_mainloop_stop (loop);
        pa_threaded_mainloop_free (loop);
    }

    //==============================================================================
    // Mainloop lock held

    void connect()
    {
        context = pa_context_new (pa_threaded_mainloop_get_api (loop), "Vellora Pro");
        if (context == nullptr)
        {
            state = PA_CONTEXT_FAILED;
            return;
        }
        state = PA_CONTEXT_CONNECTING;
        pa_context_set_state_callback (context, onState, this);
        if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            state = PA_CONTEXT_FAILED;
    }

    void drop()
    {
        if (context == nullptr)
            return;
        pa_context_set_state_callback (context, nullptr, nullptr);
        pa_context_disconnect (context);
        pa_context_unref (context);
        context = nullptr;
        state = PA_CONTEXT_UNCONNECTED;
    }

    static void onState (pa_context* c, void* user)
    {
        auto& self = *static_cast<Connection*> (user);
        self.state = pa_context_get_state (c);
        const std::lock_guard<std::mutex> guard (self.answerLock);
        self.answered.notify_all();
    }

    //==============================================================================
    // Message thread

    /** True when the connection is ready by the deadline; a connection that broke is made anew first. */
    bool ensureConnected (Clock::time_point deadline)
    {
        if (loop == nullptr)
            return false;

        pa_threaded_mainloop_lock (loop);
        if (context != nullptr && ! PA_CONTEXT_IS_GOOD (state.load()))
        {
            drop();
            // A server that went away takes its answers along.
            lastSources.clear();
            lastDefault.clear();
            haveSources = haveDefault = false;
        }
        if (context == nullptr)
            connect();
        pa_threaded_mainloop_unlock (loop);

        return waitUntil (deadline, [this] { return state.load() == PA_CONTEXT_READY || ! PA_CONTEXT_IS_GOOD (state.load()); })
               && state.load() == PA_CONTEXT_READY;
    }

    template <typename Condition>
    bool waitUntil (Clock::time_point deadline, Condition&& condition)
    {
        std::unique_lock<std::mutex> guard (answerLock);
        return answered.wait_until (guard, deadline, condition);
    }

    /** Starts an operation and waits for its answer until the deadline; an operation without an answer by then is
        cancelled, so that its callback never runs afterwards. */
    bool run (Clock::time_point deadline, const std::function<pa_operation*()>& start, const bool& done)
    {
        pa_threaded_mainloop_lock (loop);
        pa_operation* operation = context != nullptr && state.load() == PA_CONTEXT_READY ? start() : nullptr;
        pa_threaded_mainloop_unlock (loop);
        if (operation == nullptr)
            return false;

        waitUntil (deadline, [&] { return done; });

        pa_threaded_mainloop_lock (loop);
        const bool finished = done; // the callback runs only under this lock: it ran, or it never will
        if (! finished)
            pa_operation_cancel (operation);
        pa_operation_unref (operation);
        pa_threaded_mainloop_unlock (loop);
        return finished;
    }

    //==============================================================================
    struct SourceListing
    {
        Connection* connection;
        std::vector<SoundSource> sources;
        bool done = false, failed = false;
    };

    static void onSourceInfo (pa_context*, const pa_source_info* info, int endOfList, void* user)
    {
        auto& listing = *static_cast<SourceListing*> (user);
        const std::lock_guard<std::mutex> guard (listing.connection->answerLock);
        if (endOfList < 0)
            listing.failed = true;
        if (endOfList != 0)
        {
            listing.done = true;
            listing.connection->answered.notify_all();
            return;
        }
        listing.sources.push_back ({ fromServer (info->name), fromServer (info->description),
                                     info->monitor_of_sink != PA_INVALID_INDEX });
    }

    struct ServerInfo
    {
        Connection* connection;
        juce::String defaultSource;
        bool done = false;
    };

    static void onServerInfo (pa_context*, const pa_server_info* info, void* user)
    {
        auto& result = *static_cast<ServerInfo*> (user);
        const std::lock_guard<std::mutex> guard (result.connection->answerLock);
        if (info != nullptr)
            result.defaultSource = fromServer (info->default_source_name);
        result.done = true;
        result.connection->answered.notify_all();
    }

    struct Outcome
    {
        Connection* connection;
        bool succeeded = false, done = false;
    };

    static void onSuccess (pa_context*, int success, void* user)
    {
        auto& outcome = *static_cast<Outcome*> (user);
        const std::lock_guard<std::mutex> guard (outcome.connection->answerLock);
        outcome.succeeded = success != 0;
        outcome.done = true;
        outcome.connection->answered.notify_all();
    }

    /** The sources as the server lists them now, or as it listed them last when it does not answer in time. */
    bool listSources (Clock::time_point deadline, std::vector<SoundSource>& sources)
    {
        SourceListing listing { this, {} };
        if (run (deadline, [&] { return pa_context_get_source_info_list (context, onSourceInfo, &listing); }, listing.done)
            && ! listing.failed)
        {
            lastSources = listing.sources;
            haveSources = true;
        }
        sources = lastSources;
        return haveSources;
    }

    //==============================================================================
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;                      // mainloop lock
    std::atomic<pa_context_state_t> state { PA_CONTEXT_UNCONNECTED };
    std::mutex answerLock;
    std::condition_variable answered;

    // Message thread only
    const Clock::duration budget;
    Clock::time_point lastCallEnd {};
    Clock::duration spent {};
    std::vector<SoundSource> lastSources;
    bool haveSources = false;
    juce::String lastDefault;
    bool haveDefault = false;
};

namespace
{
    /** One call: its deadline from what is left of the budget; the time it took is charged when it ends. */
    template <typename ConnectionType>
    struct Call
    {
        explicit Call (ConnectionType& c) : connection (c), started (Clock::now())
        {
            if (started - connection.lastCallEnd > kBurstGap)
                connection.spent = {};
            deadline = started + std::max (Clock::duration::zero(), connection.budget - connection.spent);
        }

        ~Call()
        {
            connection.lastCallEnd = Clock::now();
            connection.spent += connection.lastCallEnd - started;
        }

        ConnectionType& connection;
        Clock::time_point started, deadline;
    };
} // namespace

//==============================================================================
PulseDefaultMicrophone::PulseDefaultMicrophone (int budgetMs) : connection (std::make_unique<Connection> (budgetMs)) {}

PulseDefaultMicrophone::~PulseDefaultMicrophone() = default;

juce::String PulseDefaultMicrophone::listSources (std::vector<SoundSource>& sources)
{
    Call<Connection> call (*connection);
    sources.clear();
    if (! connection->ensureConnected (call.deadline) || ! connection->listSources (call.deadline, sources))
    {
        sources.clear();
        return noServerText();
    }
    return {};
}

juce::String PulseDefaultMicrophone::getDefaultSourceId()
{
    Call<Connection> call (*connection);
    auto& c = *connection;
    if (! c.ensureConnected (call.deadline))
        return {};

    Connection::ServerInfo info { &c, {} };
    if (c.run (call.deadline, [&] { return pa_context_get_server_info (c.context, Connection::onServerInfo, &info); },
               info.done))
    {
        c.lastDefault = info.defaultSource;
        c.haveDefault = true;
    }
    return c.haveDefault ? c.lastDefault : juce::String();
}

juce::String PulseDefaultMicrophone::setDefaultSource (const juce::String& id)
{
    Call<Connection> call (*connection);
    auto& c = *connection;
    if (! c.ensureConnected (call.deadline))
        return cannotOpenSettingsText();

    // PipeWire's pulse server accepts any name as the configured default, even one without a source: make
    // sure it exists, so that a vanished device is reported instead of silently leaving the old default.
    std::vector<SoundSource> sources;
    if (! c.listSources (call.deadline, sources))
        return cannotOpenSettingsText();
    if (std::none_of (sources.begin(), sources.end(), [&] (const SoundSource& s) { return s.id == id; }))
        return refusedText();

    Connection::Outcome outcome { &c };
    const auto name = id.toStdString();
    if (! c.run (call.deadline,
                 [&] { return pa_context_set_default_source (c.context, name.c_str(), Connection::onSuccess, &outcome); },
                 outcome.done)
        || ! outcome.succeeded)
        return refusedText();

    c.lastDefault = id;
    c.haveDefault = true;
    return {};
}

} // namespace vlp
