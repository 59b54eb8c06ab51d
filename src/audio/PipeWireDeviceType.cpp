#include "PipeWireDeviceType.h"

#include "EndpointNames.h"
#include "RealtimePriority.h"
#include "SoundServerDevice.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace vlp
{

namespace
{
constexpr int kScanTimeoutMs = 2000;
constexpr int kOpenTimeoutMs = 2000;   // for the stream to run after it connected
constexpr const char* kStreamName = "Vellora Pro";
constexpr const char* kThreadName = "Vellora PipeWire"; // the connection's thread
constexpr const char* kDataThreadName = "Vellora Stream"; // the thread that runs the audio callback
constexpr int kRealtimePriority = 20; // RealtimeKit's usual ceiling; below the server's own threads

using Endpoint = PipeWireDeviceType::Endpoint;

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once (once, [] { pw_init (nullptr, nullptr); });
}

juce::String fromServer (const char* text)
{
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
}

bool isOutputClass (const juce::String& mediaClass)
{
    return mediaClass == "Audio/Sink" || mediaClass == "Audio/Duplex";
}

bool isInputClass (const juce::String& mediaClass)
{
    return mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual" || mediaClass == "Audio/Duplex";
}

/** The node name in a default's metadata value, `{ "name": "alsa_output.pci-0000_00_1f.3.analog-stereo" }`. */
juce::String nameInDefault (const char* value)
{
    if (value == nullptr)
        return {};

    spa_json outer, object;
    spa_json_init (&outer, value, std::strlen (value));
    if (spa_json_enter_object (&outer, &object) <= 0)
        return {};

    char key[64];
    while (spa_json_get_string (&object, key, sizeof (key)) > 0)
    {
        if (std::strcmp (key, "name") == 0)
        {
            char name[1024];
            return spa_json_get_string (&object, name, sizeof (name)) > 0 ? fromServer (name) : juce::String();
        }

        const char* skipped = nullptr;
        if (spa_json_next (&object, &skipped) <= 0)
            break;
    }
    return {};
}

//==============================================================================
/**
    A connection to the server on a thread loop of its own: the loop's thread runs the server's replies (and, with
    its own data thread, a stream's process calls). Every call on it but the constructor and the destructor is made
    with the loop's lock held.
*/
class ServerConnection
{
public:
    /** configName: the client configuration the connection loads ("client-rt.conf" asks for real-time priority
        for the data thread). */
    explicit ServerConnection (const char* configName)
    {
        initialiseLibrary();
        loop = pw_thread_loop_new (kThreadName, nullptr);
        if (loop == nullptr)
            return;

        context = pw_context_new (pw_thread_loop_get_loop (loop), pw_properties_new (PW_KEY_CONFIG_NAME, configName, nullptr), 0);
        if (context == nullptr || pw_thread_loop_start (loop) < 0)
            return;

        lock();
        core = pw_context_connect (context, nullptr, 0);
        if (core != nullptr)
            pw_core_add_listener (core, &coreListener, coreEvents(), this);
        unlock();
    }

    ~ServerConnection()
    {
        if (loop == nullptr)
            return;

        lock();
        if (core != nullptr)
        {
            spa_hook_remove (&coreListener);
            pw_core_disconnect (core);
            core = nullptr;
        }
        unlock();

        pw_thread_loop_stop (loop);
        if (context != nullptr)
            pw_context_destroy (context);
        pw_thread_loop_destroy (loop);
    }

    bool isConnected() const noexcept { return core != nullptr && ! broken.load(); }

    void lock() { pw_thread_loop_lock (loop); }
    void unlock() { pw_thread_loop_unlock (loop); }

    /** Under the lock: waits for a signal or the deadline; false once the deadline has passed. */
    bool waitUntil (const timespec& deadline)
    {
        auto until = deadline;
        return pw_thread_loop_timed_wait_full (loop, &until) == 0;
    }

    timespec deadlineIn (int milliseconds)
    {
        timespec deadline{};
        pw_thread_loop_get_time (loop, &deadline, (int64_t)milliseconds * SPA_NSEC_PER_MSEC);
        return deadline;
    }

    /** Under the lock: a round trip to the server, so that everything it sent before has arrived. */
    bool sync (const timespec& deadline)
    {
        if (! isConnected())
            return false;

        const int seq = pw_core_sync (core, PW_ID_CORE, 0);
        syncSeq = seq;
        while (doneSeq != seq && isConnected())
            if (! waitUntil (deadline))
                return false;
        return doneSeq == seq;
    }

    /** Called on the loop's thread when the connection broke; set before the connection's first use. */
    std::function<void()> onBroken;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;

private:
    static void onDone (void* user, uint32_t id, int seq)
    {
        auto& self = *static_cast<ServerConnection*> (user);
        if (id == PW_ID_CORE && seq == self.syncSeq)
        {
            self.doneSeq = seq;
            pw_thread_loop_signal (self.loop, false);
        }
    }

    static void onError (void* user, uint32_t id, int, int res, const char*)
    {
        auto& self = *static_cast<ServerConnection*> (user);
        // The connection itself broke (the server went away); errors of single objects come to their owners.
        if (id == PW_ID_CORE && res == -EPIPE && ! self.broken.exchange (true))
        {
            if (self.onBroken)
                self.onBroken();
        }
        pw_thread_loop_signal (self.loop, false);
    }

    static const pw_core_events* coreEvents()
    {
        static const pw_core_events events = []
        {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = onDone;
            e.error = onError;
            return e;
        }();
        return &events;
    }

    spa_hook coreListener{};
    std::atomic<bool> broken{false};
    int syncSeq = -1, doneSeq = -1;

    JUCE_DECLARE_NON_COPYABLE (ServerConnection)
};

//==============================================================================
/** The server's audio nodes and its default sink and source, as a connection finds them (under its lock). */
class NodeListing
{
public:
    struct Node
    {
        juce::String name, description, mediaClass;
        int channels = 2;
        double sampleRate = 0.0; // Hz; 0 where the node tells none
    };

    explicit NodeListing (ServerConnection& c) : connection (c) {}

    ~NodeListing()
    {
        for (auto& bound : nodes)
        {
            spa_hook_remove (&bound->listener);
            pw_proxy_destroy (bound->proxy);
        }
        if (metadata != nullptr)
        {
            spa_hook_remove (&metadataListener);
            pw_proxy_destroy ((pw_proxy*)metadata);
        }
        if (registry != nullptr)
        {
            spa_hook_remove (&registryListener);
            pw_proxy_destroy ((pw_proxy*)registry);
        }
    }

    /** Under the connection's lock: lists what the server has now; false when it did not answer in time. */
    bool list (int timeoutMs)
    {
        if (! connection.isConnected())
            return false;

        const auto deadline = connection.deadlineIn (timeoutMs);
        registry = pw_core_get_registry (connection.core, PW_VERSION_REGISTRY, 0);
        if (registry == nullptr)
            return false;
        pw_registry_add_listener (registry, &registryListener, registryEvents(), this);

        // The first round trip brings every object; the second the details of the nodes bound meanwhile.
        return connection.sync (deadline) && connection.sync (deadline);
    }

    std::vector<Node> getNodes() const
    {
        std::vector<Node> found;
        for (auto& bound : nodes)
            if (bound->node.name.isNotEmpty())
                found.push_back (bound->node);
        return found;
    }

    juce::String defaultSink, defaultSource; // node names

private:
    struct BoundNode
    {
        NodeListing* owner = nullptr;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        Node node;
    };

    static void onGlobal (void* user, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
    {
        auto& self = *static_cast<NodeListing*> (user);

        if (std::strcmp (type, PW_TYPE_INTERFACE_Node) == 0 && props != nullptr)
        {
            const auto mediaClass = fromServer (spa_dict_lookup (props, PW_KEY_MEDIA_CLASS));
            if (! isOutputClass (mediaClass) && ! isInputClass (mediaClass))
                return;

            auto bound = std::make_unique<BoundNode>();
            bound->owner = &self;
            bound->node.mediaClass = mediaClass;
            bound->proxy = (pw_proxy*)pw_registry_bind (self.registry, id, type, PW_VERSION_NODE, 0);
            if (bound->proxy == nullptr)
                return;
            pw_node_add_listener ((pw_node*)bound->proxy, &bound->listener, nodeEvents(), bound.get());
            self.nodes.push_back (std::move (bound));
        }
        else if (std::strcmp (type, PW_TYPE_INTERFACE_Metadata) == 0 && props != nullptr && self.metadata == nullptr)
        {
            if (const char* name = spa_dict_lookup (props, PW_KEY_METADATA_NAME); name == nullptr || std::strcmp (name, "default") != 0)
                return;

            self.metadata = (pw_metadata*)pw_registry_bind (self.registry, id, type, PW_VERSION_METADATA, 0);
            if (self.metadata != nullptr)
                pw_metadata_add_listener (self.metadata, &self.metadataListener, metadataEvents(), &self);
        }
    }

    static void onNodeInfo (void* user, const pw_node_info* info)
    {
        auto& bound = *static_cast<BoundNode*> (user);
        if (info == nullptr || info->props == nullptr)
            return;

        const auto text = [info] (const char* key) { return fromServer (spa_dict_lookup (info->props, key)); };
        auto& node = bound.node;
        node.name = text (PW_KEY_NODE_NAME);
        // The pulse server shows the same fallbacks.
        node.description = text (PW_KEY_NODE_DESCRIPTION);
        if (node.description.isEmpty())
            node.description = text (PW_KEY_NODE_NICK);
        if (const int channels = text (PW_KEY_AUDIO_CHANNELS).getIntValue(); channels > 0)
            node.channels = channels;
        if (const int rate = text (PW_KEY_AUDIO_RATE).getIntValue(); rate > 0)
            node.sampleRate = rate;
    }

    static int onProperty (void* user, uint32_t subject, const char* key, const char*, const char* value)
    {
        auto& self = *static_cast<NodeListing*> (user);
        if (subject != PW_ID_CORE || key == nullptr)
            return 0;

        if (std::strcmp (key, "default.audio.sink") == 0)
            self.defaultSink = nameInDefault (value);
        else if (std::strcmp (key, "default.audio.source") == 0)
            self.defaultSource = nameInDefault (value);
        return 0;
    }

    static const pw_registry_events* registryEvents()
    {
        static const pw_registry_events events = []
        {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = onGlobal;
            return e;
        }();
        return &events;
    }
    static const pw_node_events* nodeEvents()
    {
        static const pw_node_events events = []
        {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = onNodeInfo;
            return e;
        }();
        return &events;
    }
    static const pw_metadata_events* metadataEvents()
    {
        static const pw_metadata_events events = []
        {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = onProperty;
            return e;
        }();
        return &events;
    }

    ServerConnection& connection;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_metadata* metadata = nullptr;
    spa_hook metadataListener{};
    std::vector<std::unique_ptr<BoundNode>> nodes;

    JUCE_DECLARE_NON_COPYABLE (NodeListing)
};

//==============================================================================
/**
    One sink or source on a connection of its own. Its stream's process call runs on the connection's data thread
    in step with the graph: it runs the audio callback (no lock, no allocation). Stopping waits for a process call
    that is using the old callback to finish.
*/
class PipeWireIODevice final : public SoundServerDevice
{
public:
    PipeWireIODevice (const Endpoint& e, bool input)
        : SoundServerDevice (e.description, PipeWireDeviceType::kTypeName, input, e.channels, e.sampleRate), endpoint (e)
    {
    }

    ~PipeWireIODevice() override { close(); }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double wantedRate, int wantedBlock) override
    {
        close();
        closing = false;
        prepareFormat (inputChannels, outputChannels, wantedRate, wantedBlock);
        pendingStart = pendingFrames = 0;
        lastTicks = -1;
        lastCycleTicks = 0;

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

        if (connection == nullptr)
            return;

        connection->lock();
        closing = true;
        if (stream != nullptr)
        {
            spa_hook_remove (&streamListener);
            pw_stream_disconnect (stream);
            pw_stream_destroy (stream);
            stream = nullptr;
        }
        connection->unlock();

        connection.reset();
        opened.store (false);
    }

    bool isOpen() override { return opened.load(); }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! opened || newCallback == callback.load())
            return;

        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        // The data thread reads the pointer once per process call, flagged busy before it reads: once the flag is
        // down after the swap, the old callback is no longer in use.
        auto* old = callback.exchange (newCallback);
        while (processing.load())
            std::this_thread::yield();

        if (old != nullptr)
            old->audioDeviceStopped();
    }

    void stop() override
    {
        if (opened)
            start (nullptr);
        else
            callback.store (nullptr);
    }

private:
    juce::String unreachable() const { return juce::String::fromUTF8 ("Soundserver nicht erreichbar."); }

    juce::String openError (const juce::String& why) const
    {
        return juce::String::fromUTF8 ("Soundserver-Gerät lässt sich nicht öffnen (") + why + "): " + endpoint.name;
    }

    juce::String connect()
    {
        connection = std::make_unique<ServerConnection> ("client-rt.conf");
        connection->onBroken = [this] { markFailed(); };
        if (connection->loop == nullptr || connection->context == nullptr)
            return unreachable();

        connection->lock();
        auto error = connection->isConnected() ? connectStream() : unreachable();
        connection->unlock();

        if (error.isEmpty())
            opened.store (true);
        return error;
    }

    /** Under the lock. */
    juce::String connectStream()
    {
        // The node must be there now: a stream whose target is missing would be linked to the default device.
        {
            NodeListing listing (*connection);
            if (! listing.list (kOpenTimeoutMs))
                return unreachable();

            const auto nodes = listing.getNodes();
            const bool present = std::any_of (nodes.begin(), nodes.end(), [this] (const NodeListing::Node& n)
                                              { return n.name == endpoint.name
                                                       && (isInput ? isInputClass (n.mediaClass) : isOutputClass (n.mediaClass)); });
            if (! present)
                return openError (juce::String::fromUTF8 ("Gerät nicht gefunden"));
        }

        const int rate = (int)std::lround (sampleRate);
        if (rate <= 0 || rate > 768000)
            return juce::String::fromUTF8 ("Abtastrate wird nicht unterstützt: ") + juce::String (sampleRate);

        // Before the stream runs: a request for real-time priority may take a while.
        raiseDataThread();

        // The stream stays on its node: when that goes, it is not moved elsewhere (that would send the voice to
        // the speakers, or record the cable's own output). The graph is asked for a quantum of one block.
        auto* props = pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, isInput ? "Capture" : "Playback",
                                         PW_KEY_APP_NAME, kStreamName, PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
        pw_properties_set (props, PW_KEY_TARGET_OBJECT, endpoint.name.toRawUTF8());
        pw_properties_setf (props, PW_KEY_NODE_LATENCY, "%d/%d", blockSize, rate);

        stream = pw_stream_new (connection->core, kStreamName, props);
        if (stream == nullptr)
            return openError (fromServer (std::strerror (errno)));
        pw_stream_add_listener (stream, &streamListener, streamEvents(), this);

        spa_audio_info_raw format{};
        format.format = SPA_AUDIO_FORMAT_F32;
        format.rate = (uint32_t)rate;
        format.channels = (uint32_t)numChannels;
        static constexpr uint32_t kPositions[] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC,
                                                  SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR,
                                                  SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR};
        if (numChannels == 1)
            format.position[0] = SPA_AUDIO_CHANNEL_MONO;
        else if (numChannels <= (int)std::size (kPositions))
            std::copy (kPositions, kPositions + numChannels, format.position);
        else
            format.flags |= SPA_AUDIO_FLAG_UNPOSITIONED;

        uint8_t podSpace[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init (&builder, podSpace, sizeof (podSpace));
        const spa_pod* params[] = {spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &format)};

        const auto flags = (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        if (const int result = pw_stream_connect (stream, isInput ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                                  flags, params, 1);
            result < 0)
            return openError (fromServer (std::strerror (-result)));

        // Linked and running within the time; a stream that is linked but idle (its node suspended) counts as open.
        const auto deadline = connection->deadlineIn (kOpenTimeoutMs);
        while (streamState != PW_STREAM_STATE_STREAMING && connection->isConnected() && streamState != PW_STREAM_STATE_ERROR)
            if (! connection->waitUntil (deadline))
                break;

        if (! connection->isConnected())
            return unreachable();
        if (streamState == PW_STREAM_STATE_ERROR || streamState == PW_STREAM_STATE_UNCONNECTED)
            return openError (streamError.isNotEmpty() ? streamError : juce::String ("Verbindung abgelehnt"));
        return {};
    }

    /** The data thread runs the audio callback; it carries the name the PulseAudio type's stream threads carry.
        PipeWire's own module raises it where it can (RealtimeKit, or the process's limits); where it did not, it
        asks as the PulseAudio type's streams do. */
    void raiseDataThread()
    {
        auto* dataLoop = pw_context_get_data_loop (connection->context);
        if (dataLoop == nullptr)
            return;

        pw_data_loop_invoke (
            dataLoop,
            [] (spa_loop*, bool, uint32_t, const void*, size_t, void*) -> int
            {
                pthread_setname_np (pthread_self(), kDataThreadName);
                const int policy = sched_getscheduler (0);
                if (areRealtimeRequestsEnabled() && policy != SCHED_FIFO && policy != SCHED_RR)
                    raiseThreadToRealtime (kRealtimePriority);
                return 0;
            },
            0, nullptr, 0, false, nullptr);
    }

    //==============================================================================
    // On the connection's thread, with its lock held.

    void markFailed()
    {
        if (! closing)
            reportFailure();
    }

    static void onStateChanged (void* user, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto& self = *static_cast<PipeWireIODevice*> (user);
        self.streamState = state;
        if (state == PW_STREAM_STATE_ERROR)
            self.streamError = fromServer (error);

        // Once open, a stream that errs or is unlinked (its node went) has lost its device.
        if (self.opened && (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED))
            self.markFailed();
        pw_thread_loop_signal (self.connection->loop, false);
    }

    //==============================================================================
    // On the data thread.

    static void onProcess (void* user)
    {
        auto& self = *static_cast<PipeWireIODevice*> (user);
        self.processing.store (true);
        auto* cb = self.callback.load();

        pw_time time{};
        const bool timed = pw_stream_get_time_n (self.stream, &time, sizeof (time)) == 0 && time.rate.denom != 0;
        if (timed)
            self.noteCycle (time);

        if (auto* buffer = pw_stream_dequeue_buffer (self.stream))
        {
            if (self.isInput)
                self.readInput (*buffer, cb);
            else
                self.renderOutput (*buffer, cb);
            if (timed)
                self.updateLatency (time);
            pw_stream_queue_buffer (self.stream, buffer);
        }
        else
        {
            self.xruns.fetch_add (1);
        }

        self.processing.store (false);
    }

    /** A cycle that came a whole cycle late by the graph's clock (cycles went by without this stream, or the graph
        stalled) is an xrun of this device, as a sound server's underflow is on the other types. */
    void noteCycle (const pw_time& time)
    {
        const auto ticks = (std::int64_t)time.ticks;
        if (lastTicks >= 0 && lastCycleTicks > 0 && ticks - lastTicks >= 2 * lastCycleTicks)
            xruns.fetch_add (1);
        if (lastTicks >= 0)
            lastCycleTicks = ticks - lastTicks;
        lastTicks = ticks;
    }

    void renderOutput (pw_buffer& buffer, juce::AudioIODeviceCallback* cb)
    {
        auto& data = buffer.buffer->datas[0];
        if (data.data == nullptr)
            return;

        const auto stride = (uint32_t)(sizeof (float) * (size_t)numChannels);
        const auto capacity = data.maxsize / stride;
        const auto frames = (int)(buffer.requested > 0 ? std::min<uint64_t> (buffer.requested, capacity)
                                                       : std::min<uint32_t> ((uint32_t)blockSize, capacity));
        auto* out = static_cast<float*> (data.data);

        for (int done = 0; done < frames;)
        {
            if (pendingFrames == 0)
            {
                pendingFrames = renderBlocks (frames - done, cb);
                pendingStart = 0;
            }

            const int take = std::min (pendingFrames, frames - done);
            std::memcpy (out + (size_t)(done * numChannels), interleaved.data() + (size_t)(pendingStart * numChannels),
                         (size_t)take * stride);
            pendingStart += take;
            pendingFrames -= take;
            done += take;
        }

        data.chunk->offset = 0;
        data.chunk->stride = (int32_t)stride;
        data.chunk->size = (uint32_t)frames * stride;
        buffer.size = (uint64_t)frames;
    }

    void readInput (const pw_buffer& buffer, juce::AudioIODeviceCallback* cb)
    {
        const auto& data = buffer.buffer->datas[0];
        const auto stride = sizeof (float) * (size_t)numChannels;
        const auto offset = std::min (data.chunk->offset, data.maxsize);
        const auto bytes = std::min (data.chunk->size, data.maxsize - offset);
        const auto frames = bytes / stride;
        // A buffer without data (the graph lost it) arrives as silence.
        const auto* samples = data.data != nullptr ? reinterpret_cast<const float*> (static_cast<const uint8_t*> (data.data) + offset)
                                                   : nullptr;

        gatherInput (samples, frames, cb);
        deliverInput (cb);
    }

    void updateLatency (const pw_time& time)
    {
        // The graph's delay is counted in the graph's clock, the queue and the converter in the stream's frames.
        const double graphFrames = (double)time.delay * time.rate.num * sampleRate / time.rate.denom;
        double frames = std::max (graphFrames, 0.0) + (double)time.buffered;
        if (! isInput)
            frames += (double)time.queued + pendingFrames;

        reportLatency (frames);
    }

    static const pw_stream_events* streamEvents()
    {
        static const pw_stream_events events = []
        {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = onStateChanged;
            e.process = onProcess;
            return e;
        }();
        return &events;
    }

    const Endpoint endpoint;

    std::unique_ptr<ServerConnection> connection;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    pw_stream_state streamState = PW_STREAM_STATE_UNCONNECTED; // the connection's thread
    juce::String streamError;                                   // the connection's thread
    std::atomic<bool> opened{false}; // written on the message thread, read on the connection's thread
    bool closing = false; // under the connection's lock

    std::atomic<bool> processing{false}; // the data thread is in a process call
    // An output's frames rendered into `interleaved` that the graph has not taken yet: they go first next cycle.
    int pendingStart = 0, pendingFrames = 0;
    std::int64_t lastTicks = -1, lastCycleTicks = 0; // the graph's clock at the last cycle, and that cycle's length

    JUCE_DECLARE_NON_COPYABLE (PipeWireIODevice)
};

} // namespace

//==============================================================================
PipeWireDeviceType::PipeWireDeviceType() : juce::AudioIODeviceType (kTypeName)
{
}

PipeWireDeviceType::~PipeWireDeviceType() = default;

bool PipeWireDeviceType::serverAnswers()
{
    ServerConnection connection ("client.conf");
    if (connection.loop == nullptr)
        return false;

    connection.lock();
    const bool answered = connection.sync (connection.deadlineIn (kScanTimeoutMs));
    connection.unlock();
    return answered;
}

void PipeWireDeviceType::scanForDevices()
{
    sinks.clear();
    sources.clear();

    ServerConnection connection ("client.conf");
    if (connection.loop == nullptr)
        return;

    connection.lock();
    {
        NodeListing listing (connection);
        if (listing.list (kScanTimeoutMs))
        {
            for (const auto& node : listing.getNodes())
            {
                const Endpoint e{node.name, node.description, node.channels, node.sampleRate > 0.0 ? node.sampleRate : 48000.0};
                if (isOutputClass (node.mediaClass))
                    sinks.push_back (e);
                if (isInputClass (node.mediaClass))
                    sources.push_back (e);
            }

            makeDescriptionsUnique (sinks);
            makeDescriptionsUnique (sources);

            // The server's default sink and source come first, as the system's own lists show them.
            moveToFront (sinks, listing.defaultSink);
            moveToFront (sources, listing.defaultSource);
        }
    }
    connection.unlock();
}

juce::StringArray PipeWireDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;
    for (auto& e : wantInputNames ? sources : sinks)
        names.add (e.description);
    return names;
}

int PipeWireDeviceType::getDefaultDeviceIndex (bool) const
{
    return 0; // the server's default is listed first
}

int PipeWireDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    auto* d = dynamic_cast<PipeWireIODevice*> (device);
    if (d == nullptr || d->opensAsInput() != asInput)
        return -1;
    return indexOfDescription (asInput ? sources : sinks, d->getName());
}

juce::AudioIODevice* PipeWireDeviceType::createDevice (const juce::String& outputDeviceName,
                                                       const juce::String& inputDeviceName)
{
    const bool input = inputDeviceName.isNotEmpty();
    const auto& list = input ? sources : sinks;
    const int index = indexOfDescription (list, input ? inputDeviceName : outputDeviceName);

    if (index < 0)
        return nullptr;

    return new PipeWireIODevice (list[(size_t)index], input);
}

} // namespace vlp
