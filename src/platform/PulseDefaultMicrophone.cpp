#include "PulseDefaultMicrophone.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>

namespace vlp
{

namespace
{
    /** One short-lived connection on a mainloop of its own, driven on the calling thread until an answer
        arrives, the connection fails or the time is up. */
    class PulseSession
    {
    public:
        explicit PulseSession (int timeoutMs)
            : deadline (std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs))
        {
            loop = pa_mainloop_new();
            if (loop == nullptr)
                return;
            context = pa_context_new (pa_mainloop_get_api (loop), "Vellora Pro");
            if (context == nullptr)
                return;
            if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                return;

            runUntil ([this]
                      {
                          const auto state = pa_context_get_state (context);
                          return state == PA_CONTEXT_READY || ! PA_CONTEXT_IS_GOOD (state);
                      });
            connected = pa_context_get_state (context) == PA_CONTEXT_READY;
        }

        ~PulseSession()
        {
            if (context != nullptr)
            {
                pa_context_disconnect (context);
                pa_context_unref (context);
            }
            if (loop != nullptr)
                pa_mainloop_free (loop);
        }

        bool isConnected() const noexcept { return connected; }
        pa_context* get() const noexcept { return context; }

        /** Runs an operation to its end; false when the connection broke or the time ran out first. */
        bool finish (pa_operation* operation, const bool& done)
        {
            if (operation == nullptr)
                return false;
            const bool ok = runUntil ([&] { return done; });
            if (! ok)
                pa_operation_cancel (operation);
            pa_operation_unref (operation);
            return ok && done;
        }

    private:
        template <typename Condition>
        bool runUntil (Condition&& condition)
        {
            while (! condition())
            {
                if (! PA_CONTEXT_IS_GOOD (pa_context_get_state (context)))
                    return false;

                const auto left = std::chrono::duration_cast<std::chrono::microseconds> (
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;

                if (pa_mainloop_prepare (loop, (int) std::min<long long> (left.count(), 100000)) < 0
                    || pa_mainloop_poll (loop) < 0 || pa_mainloop_dispatch (loop) < 0)
                    return false;
            }
            return true;
        }

        std::chrono::steady_clock::time_point deadline;
        pa_mainloop* loop = nullptr;
        pa_context* context = nullptr;
        bool connected = false;

        JUCE_DECLARE_NON_COPYABLE (PulseSession)
    };

    juce::String fromServer (const char* text)
    {
        return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
    }

    struct SourceListing
    {
        std::vector<SoundSource>* sources = nullptr;
        bool done = false;
        bool failed = false;
    };

    void onSourceInfo (pa_context*, const pa_source_info* info, int endOfList, void* user)
    {
        auto& listing = *static_cast<SourceListing*> (user);
        if (endOfList < 0)
            listing.failed = true;
        if (endOfList != 0)
        {
            listing.done = true;
            return;
        }
        listing.sources->push_back ({ fromServer (info->name), fromServer (info->description),
                                      info->monitor_of_sink != PA_INVALID_INDEX });
    }

    struct ServerInfo
    {
        juce::String defaultSource;
        bool done = false;
    };

    void onServerInfo (pa_context*, const pa_server_info* info, void* user)
    {
        auto& result = *static_cast<ServerInfo*> (user);
        if (info != nullptr)
            result.defaultSource = fromServer (info->default_source_name);
        result.done = true;
    }

    struct Outcome
    {
        bool succeeded = false;
        bool done = false;
    };

    void onSuccess (pa_context*, int success, void* user)
    {
        auto& outcome = *static_cast<Outcome*> (user);
        outcome.succeeded = success != 0;
        outcome.done = true;
    }
} // namespace

PulseDefaultMicrophone::PulseDefaultMicrophone (int timeout) : timeoutMs (timeout) {}

juce::String PulseDefaultMicrophone::listSources (std::vector<SoundSource>& sources)
{
    sources.clear();
    PulseSession session (timeoutMs);
    if (! session.isConnected())
        return noServerText();

    SourceListing listing { &sources };
    if (! session.finish (pa_context_get_source_info_list (session.get(), onSourceInfo, &listing), listing.done)
        || listing.failed)
    {
        sources.clear();
        return noServerText();
    }
    return {};
}

juce::String PulseDefaultMicrophone::getDefaultSourceId()
{
    PulseSession session (timeoutMs);
    if (! session.isConnected())
        return {};

    ServerInfo info;
    if (! session.finish (pa_context_get_server_info (session.get(), onServerInfo, &info), info.done))
        return {};
    return info.defaultSource;
}

juce::String PulseDefaultMicrophone::setDefaultSource (const juce::String& id)
{
    PulseSession session (timeoutMs);
    if (! session.isConnected())
        return cannotOpenSettingsText();

    // PipeWire's pulse server accepts any name as the configured default, even one without a source: make
    // sure it exists, so that a vanished device is reported instead of silently leaving the old default.
    std::vector<SoundSource> sources;
    SourceListing listing { &sources };
    if (! session.finish (pa_context_get_source_info_list (session.get(), onSourceInfo, &listing), listing.done)
        || listing.failed)
        return cannotOpenSettingsText();
    if (std::none_of (sources.begin(), sources.end(), [&] (const SoundSource& s) { return s.id == id; }))
        return refusedText();

    Outcome outcome;
    const auto name = id.toStdString();
    if (! session.finish (pa_context_set_default_source (session.get(), name.c_str(), onSuccess, &outcome),
                          outcome.done)
        || ! outcome.succeeded)
        return refusedText();
    return {};
}

} // namespace vlp
