#include "PulseAudioDeviceType.h"

#include "EndpointNames.h"
#include "RealtimePriority.h"
#include "SoundServerDevice.h"
#include "audio/OutputPorts.h"

#include "platform/PulseSession.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace vlp
{

namespace
{
constexpr int kScanTimeoutMs = 2000;
constexpr int kProbeTimeoutMs = 1000;
constexpr int kQueuedBlocks = 2;     // blocks the server holds for an output
constexpr const char* kStreamName = "Vellora Pro";
constexpr const char* kThreadName = "Vellora Stream";
constexpr int kRealtimePriority = 20; // RealtimeKit's usual ceiling; below the sound server's own threads
constexpr auto kSilentRecheck = std::chrono::seconds (5); // a silent server is asked again in the background

/** What is known of the sound server's answers, for the whole process. A server that accepts connections but
    never answers makes every libpulse call wait for its timeout: once seen, it is not asked on the message
    thread again until a probe in the background finds it answering. */
struct ServerVerdict
{
    enum class State { unknown, reachable, silent };

    std::mutex lock;
    std::condition_variable changed;
    State state = State::unknown;
    bool probing = false;
    std::chrono::steady_clock::time_point lastProbe;

    static ServerVerdict& get()
    {
        // Never destroyed: a probe thread may still be waiting for the server when the process ends.
        static auto* verdict = new ServerVerdict();
        return *verdict;
    }

    /** Under the lock. */
    void startProbe()
    {
        if (probing)
            return;

        probing = true;
        lastProbe = std::chrono::steady_clock::now();
        std::thread ([this]
                     {
                         const auto started = std::chrono::steady_clock::now();
                         const bool connected = PulseSession (kProbeTimeoutMs).isConnected();
                         const bool timedOut =
                             std::chrono::steady_clock::now() - started >= std::chrono::milliseconds (kProbeTimeoutMs * 9 / 10);
                         std::lock_guard<std::mutex> guard (lock);
                         state = connected || ! timedOut ? State::reachable : State::silent;
                         probing = false;
                         changed.notify_all();
                     })
            .detach();
    }

    /** A connection on the message thread that timed out: the server is silent. */
    void markSilent()
    {
        std::lock_guard<std::mutex> guard (lock);
        state = State::silent;
        lastProbe = std::chrono::steady_clock::now();
    }
};

using Endpoint = PulseAudioDeviceType::Endpoint;

//==============================================================================
struct EndpointListing
{
    std::vector<Endpoint>* list = nullptr;
    bool done = false;
    bool failed = false;
};

template <typename Info>
void addEndpoint (EndpointListing& listing, const Info& info)
{
    listing.list->push_back ({PulseSession::fromServer (info.name), PulseSession::fromServer (info.description),
                              std::max<int> (info.sample_spec.channels, 1), (double)info.sample_spec.rate,
                              info.active_port != nullptr ? PulseSession::fromServer (info.active_port->name) : juce::String(),
                              info.active_port != nullptr ? PulseSession::fromServer (info.active_port->description)
                                                          : juce::String()});
}

void onSinkInfo (pa_context*, const pa_sink_info* info, int endOfList, void* user)
{
    auto& listing = *static_cast<EndpointListing*> (user);
    listing.failed = listing.failed || endOfList < 0;
    listing.done = endOfList != 0;

    if (endOfList == 0 && info != nullptr)
        addEndpoint (listing, *info);
}

void onSourceInfo (pa_context*, const pa_source_info* info, int endOfList, void* user)
{
    auto& listing = *static_cast<EndpointListing*> (user);
    listing.failed = listing.failed || endOfList < 0;
    listing.done = endOfList != 0;

    if (endOfList != 0 || info == nullptr)
        return;

    // A sink's own monitor is no microphone: recording it would only hear what that output plays.
    // A monitor somebody gave a name of their own is listed like any other source.
    const auto description = PulseSession::fromServer (info->description);
    if (info->monitor_of_sink != PA_INVALID_INDEX && description.startsWith ("Monitor of "))
        return;

    addEndpoint (listing, *info);
}

struct DefaultNames
{
    juce::String sink, source;
    bool done = false;
};

void onServerInfo (pa_context*, const pa_server_info* info, void* user)
{
    auto& names = *static_cast<DefaultNames*> (user);
    if (info != nullptr)
    {
        names.sink = PulseSession::fromServer (info->default_sink_name);
        names.source = PulseSession::fromServer (info->default_source_name);
    }
    names.done = true;
}

//==============================================================================
/**
    One sink or source on a connection of its own. The server's thread (a threaded mainloop) calls
    the audio callback: for an output whenever the server asks for data, for an input whenever a
    whole block has arrived. The callback pointer is swapped under the mainloop's lock.
*/
class PulseAudioIODevice final : public SoundServerDevice
{
public:
    PulseAudioIODevice (const Endpoint& e, bool input)
        : SoundServerDevice (e.description, PulseAudioDeviceType::kTypeName, input, e.channels, e.sampleRate), endpoint (e)
    {
    }

    ~PulseAudioIODevice() override { close(); }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double wantedRate, int wantedBlock) override
    {
        close();
        closing = false;
        prepareFormat (inputChannels, outputChannels, wantedRate, wantedBlock);

        if (const auto error = connect(); error.isNotEmpty())
        {
            close();
            lastError = error;
        }

        return lastError;
    }

    void close() override
    {
        stop();

        if (loop == nullptr)
            return;

        pa_threaded_mainloop_lock (loop);
        closing = true;

        if (stream != nullptr)
        {
            pa_stream_set_state_callback (stream, nullptr, nullptr);
            pa_stream_set_write_callback (stream, nullptr, nullptr);
            pa_stream_set_read_callback (stream, nullptr, nullptr);
            pa_stream_set_underflow_callback (stream, nullptr, nullptr);
            pa_stream_set_overflow_callback (stream, nullptr, nullptr);
            pa_stream_disconnect (stream);
            pa_stream_unref (stream);
            stream = nullptr;
        }

        if (context != nullptr)
        {
            pa_context_set_state_callback (context, nullptr, nullptr);
            pa_context_disconnect (context);
            pa_context_unref (context);
            context = nullptr;
        }

        pa_threaded_mainloop_unlock (loop);
        pa_threaded_mainloop_stop (loop);
        pa_threaded_mainloop_free (loop);
        loop = nullptr;
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! opened || newCallback == callback.load())
            return;

        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        pa_threaded_mainloop_lock (loop);
        auto* old = callback.exchange (newCallback);
        pa_threaded_mainloop_unlock (loop);

        if (old != nullptr)
            old->audioDeviceStopped();
    }

    void stop() override
    {
        if (loop != nullptr)
            start (nullptr);
        else
            callback.store (nullptr);
    }

    const Endpoint& getEndpoint() const noexcept { return endpoint; }

private:
    /** Message thread: the connection, then the stream pinned to the endpoint. */
    juce::String connect()
    {
        loop = pa_threaded_mainloop_new();
        if (loop == nullptr)
            return juce::String::fromUTF8 ("Soundserver nicht erreichbar.");

        context = pa_context_new (pa_threaded_mainloop_get_api (loop), kStreamName);
        if (context == nullptr)
            return juce::String::fromUTF8 ("Soundserver nicht erreichbar.");

        pa_context_set_state_callback (context, onContextState, this);
        pa_threaded_mainloop_set_name (loop, kThreadName);

        if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
            || pa_threaded_mainloop_start (loop) < 0)
            return juce::String::fromUTF8 ("Soundserver nicht erreichbar.");

        pa_threaded_mainloop_lock (loop);
        // The audio callback runs on the connection's thread: it asks for real-time priority before the stream
        // runs, so that a busy desktop does not hold the voice up.
        if (areRealtimeRequestsEnabled())
            pa_threaded_mainloop_once_unlocked (loop, [] (pa_threaded_mainloop*, void*) { raiseThreadToRealtime (kRealtimePriority); }, nullptr);
        const auto error = connectStream();
        pa_threaded_mainloop_unlock (loop);
        opened = error.isEmpty();
        return error;
    }

    /** Under the mainloop's lock. */
    juce::String connectStream()
    {
        while (pa_context_get_state (context) != PA_CONTEXT_READY)
        {
            if (! PA_CONTEXT_IS_GOOD (pa_context_get_state (context)))
                return juce::String::fromUTF8 ("Soundserver nicht erreichbar.");
            pa_threaded_mainloop_wait (loop);
        }

        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = (uint32_t)std::lround (sampleRate);
        spec.channels = (uint8_t)numChannels;

        pa_channel_map map{};
        pa_channel_map_init_extend (&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

        if (! pa_sample_spec_valid (&spec))
            return juce::String::fromUTF8 ("Abtastrate wird nicht unterstützt: ") + juce::String (sampleRate);

        stream = pa_stream_new (context, kStreamName, &spec, &map);
        if (stream == nullptr)
            return serverError();

        pa_stream_set_state_callback (stream, onStreamState, this);
        if (isInput)
        {
            pa_stream_set_read_callback (stream, onRead, this);
            pa_stream_set_overflow_callback (stream, onXrun, this);
        }
        else
        {
            pa_stream_set_write_callback (stream, onWrite, this);
            pa_stream_set_underflow_callback (stream, onXrun, this);
        }

        // The server keeps the stream on this endpoint: when it goes, the stream fails instead of moving
        // to another device. The buffers are sized for the block, and small: an output asks for two blocks in
        // all (the server's own buffer included, which the latency adjustment counts in) and starts playing as
        // soon as one block is there; an input is handed one block at a time. What the server grants is logged.
        const auto blockBytes = (uint32_t)(blockSize * numChannels * (int)sizeof (float));
        pa_buffer_attr attr;
        attr.maxlength = (uint32_t)-1;
        attr.tlength = isInput ? (uint32_t)-1 : blockBytes * kQueuedBlocks;
        attr.prebuf = isInput ? (uint32_t)-1 : blockBytes;
        attr.minreq = isInput ? (uint32_t)-1 : blockBytes;
        attr.fragsize = isInput ? blockBytes : (uint32_t)-1;

        const auto flags = (pa_stream_flags_t)(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY
                                               | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        const auto deviceName = endpoint.name.toStdString();
        const int result = isInput
                               ? pa_stream_connect_record (stream, deviceName.c_str(), &attr, flags)
                               : pa_stream_connect_playback (stream, deviceName.c_str(), &attr, flags, nullptr, nullptr);
        if (result < 0)
            return serverError();

        while (pa_stream_get_state (stream) != PA_STREAM_READY)
        {
            if (! PA_STREAM_IS_GOOD (pa_stream_get_state (stream)))
                return serverError();
            pa_threaded_mainloop_wait (loop);
        }

        logGrantedBuffers();
        return {};
    }

    /** Under the mainloop's lock: the buffer the server granted, in milliseconds, for the log. */
    void logGrantedBuffers() const
    {
        const auto* granted = pa_stream_get_buffer_attr (stream);
        if (granted == nullptr)
            return;

        const double bytesPerMs = sampleRate * numChannels * (double)sizeof (float) / 1000.0;
        const auto ms = [bytesPerMs] (uint32_t bytes)
        { return bytes == (uint32_t)-1 ? juce::String ("-") : juce::String ((double)bytes / bytesPerMs, 1) + " ms"; };

        juce::Logger::writeToLog (juce::String::fromUTF8 ("Soundserver-Puffer ") + (isInput ? "Eingang " : "Ausgabe ")
                                  + endpoint.name + ": Block " + juce::String (blockSize) + " Samples, "
                                  + (isInput ? "fragsize " + ms (granted->fragsize)
                                             : "tlength " + ms (granted->tlength) + ", prebuf " + ms (granted->prebuf)
                                                   + ", minreq " + ms (granted->minreq)));
    }

    juce::String serverError() const
    {
        const int code = context != nullptr ? pa_context_errno (context) : PA_ERR_UNKNOWN;
        return juce::String::fromUTF8 ("Soundserver-Gerät lässt sich nicht öffnen (")
               + juce::String::fromUTF8 (pa_strerror (code)) + "): " + endpoint.name;
    }

    //==============================================================================
    // On the server's thread, with the mainloop's lock held.

    void markFailed()
    {
        if (! closing)
            reportFailure();
    }

    void updateLatency()
    {
        if (isInput)
        {
            // What a sample read now waited: the source's own buffer, as the server last reported it, and what
            // lies here unread. The interpolated figure runs away from this on a busy machine: it moves the
            // server's position on by the age of its last timing reply, which comes late there, and then reads
            // tens to hundreds of milliseconds that nobody waits.
            const auto* timing = pa_stream_get_timing_info (stream);
            if (timing == nullptr)
                return;

            const auto unread = pa_stream_readable_size (stream);
            const auto unreadFrames = unread == (size_t)-1 ? 0.0 : (double)unread / (double)(sizeof (float) * (size_t)numChannels);
            reportLatency ((double)timing->source_usec * sampleRate / 1.0e6 + unreadFrames);
            return;
        }

        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency (stream, &usec, &negative) != 0)
            return;

        reportLatency (negative != 0 ? 0.0 : (double)usec * sampleRate / 1.0e6);
    }

    // The server asks for data and hands it over in bursts of its own period, which may hold several blocks.
    // A burst goes through the callback as one call of whole blocks, so that the engine sees (and keeps a
    // reserve for) the real rhythm of the device rather than blocks that come in clumps.

    void renderOutput (size_t bytesWanted)
    {
        updateLatency();
        const auto frameBytes = sizeof (float) * (size_t)numChannels;
        auto framesWanted = (int)((bytesWanted + frameBytes - 1) / frameBytes);

        while (framesWanted > 0)
        {
            const int frames = renderBlocks (framesWanted, callback.load());
            if (pa_stream_write (stream, interleaved.data(), (size_t)frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;

            framesWanted -= frames;
        }
    }

    void readInput()
    {
        updateLatency();
        auto* cb = callback.load();
        while (pa_stream_readable_size (stream) > 0)
        {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek (stream, &data, &bytes) < 0 || bytes == 0)
                break;

            // A hole in the recording (data null) arrives as silence.
            gatherInput (static_cast<const float*> (data), bytes / (sizeof (float) * (size_t)numChannels), cb);
            pa_stream_drop (stream);
        }

        deliverInput (cb);
    }

    static void onContextState (pa_context* c, void* user)
    {
        auto& self = *static_cast<PulseAudioIODevice*> (user);
        if (! PA_CONTEXT_IS_GOOD (pa_context_get_state (c)))
            self.markFailed();
        pa_threaded_mainloop_signal (self.loop, 0);
    }

    static void onStreamState (pa_stream* s, void* user)
    {
        auto& self = *static_cast<PulseAudioIODevice*> (user);
        if (! PA_STREAM_IS_GOOD (pa_stream_get_state (s)))
            self.markFailed();
        pa_threaded_mainloop_signal (self.loop, 0);
    }

    static void onWrite (pa_stream*, size_t bytes, void* user) { static_cast<PulseAudioIODevice*> (user)->renderOutput (bytes); }
    static void onRead (pa_stream*, size_t, void* user) { static_cast<PulseAudioIODevice*> (user)->readInput(); }
    static void onXrun (pa_stream*, void* user) { static_cast<PulseAudioIODevice*> (user)->xruns.fetch_add (1); }

    const Endpoint endpoint;

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool opened = false;  // message thread
    bool closing = false; // under the mainloop's lock

    JUCE_DECLARE_NON_COPYABLE (PulseAudioIODevice)
};

} // namespace

//==============================================================================
PulseAudioDeviceType::PulseAudioDeviceType() : juce::AudioIODeviceType (kTypeName)
{
}

PulseAudioDeviceType::~PulseAudioDeviceType() = default;

bool PulseAudioDeviceType::serverAnswers()
{
    return PulseSession (kProbeTimeoutMs).isConnected();
}

void PulseAudioDeviceType::startServerProbe()
{
    auto& verdict = ServerVerdict::get();
    std::lock_guard<std::mutex> guard (verdict.lock);
    if (verdict.state == ServerVerdict::State::unknown)
        verdict.startProbe();
}

bool PulseAudioDeviceType::serverMayBeAsked()
{
    auto& verdict = ServerVerdict::get();
    std::unique_lock<std::mutex> guard (verdict.lock);

    if (verdict.state == ServerVerdict::State::unknown)
    {
        verdict.startProbe();
        verdict.changed.wait_for (guard, std::chrono::milliseconds (kProbeTimeoutMs + 500),
                                  [&] { return verdict.state != ServerVerdict::State::unknown; });
    }

    if (verdict.state == ServerVerdict::State::silent)
    {
        if (std::chrono::steady_clock::now() - verdict.lastProbe >= kSilentRecheck)
            verdict.startProbe();
        return false;
    }

    return verdict.state == ServerVerdict::State::reachable;
}

void PulseAudioDeviceType::scanForDevices()
{
    sinks.clear();
    sources.clear();

    if (! serverMayBeAsked())
        return;

    const auto started = std::chrono::steady_clock::now();
    PulseSession session (kScanTimeoutMs);
    if (! session.isConnected())
    {
        if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds (kScanTimeoutMs * 9 / 10))
            ServerVerdict::get().markSilent();
        return;
    }

    DefaultNames defaults;
    session.finish (pa_context_get_server_info (session.get(), onServerInfo, &defaults), defaults.done);

    EndpointListing sinkListing{&sinks};
    if (! session.finish (pa_context_get_sink_info_list (session.get(), onSinkInfo, &sinkListing), sinkListing.done)
        || sinkListing.failed)
        sinks.clear();

    EndpointListing sourceListing{&sources};
    if (! session.finish (pa_context_get_source_info_list (session.get(), onSourceInfo, &sourceListing),
                          sourceListing.done)
        || sourceListing.failed)
        sources.clear();

    makeDescriptionsUnique (sinks);
    makeDescriptionsUnique (sources);

    // The server's default sink and source come first, as the system's own lists show them: a first start takes
    // the system's microphone.
    moveToFront (sinks, defaults.sink);
    moveToFront (sources, defaults.source);

    // A laptop's speaker is a port of its analogue output, not an output of its own.
    std::vector<OutputPort> ports;
    for (const auto& sink : sinks)
        ports.push_back ({sink.description, sink.activePort, sink.activePortDescription});
    rememberActivePorts (std::move (ports));
}

juce::StringArray PulseAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;
    for (auto& e : wantInputNames ? sources : sinks)
        names.add (e.description);
    return names;
}

int PulseAudioDeviceType::getDefaultDeviceIndex (bool) const
{
    return 0; // the server's default is listed first
}

int PulseAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    auto* d = dynamic_cast<PulseAudioIODevice*> (device);
    if (d == nullptr || d->opensAsInput() != asInput)
        return -1;
    return indexOfDescription (asInput ? sources : sinks, d->getName());
}

juce::AudioIODevice* PulseAudioDeviceType::createDevice (const juce::String& outputDeviceName,
                                                         const juce::String& inputDeviceName)
{
    const bool input = inputDeviceName.isNotEmpty();
    const auto& list = input ? sources : sinks;
    const int index = indexOfDescription (list, input ? inputDeviceName : outputDeviceName);

    if (index < 0)
        return nullptr;

    return new PulseAudioIODevice (list[(size_t)index], input);
}

} // namespace vlp
