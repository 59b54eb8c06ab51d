#include "PipeWireDeviceType.h"

#include "EndpointNames.h"
#include "RealtimePriority.h"
#include "SoundServerDevice.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/latency-utils.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace vlp
{

namespace
{
constexpr int kScanTimeoutMs = 2000;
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
/** One open device's part in the program's node: what runs in each graph cycle (on the data thread) and what
    hears that the device's node or the server went (on the connection's thread). */
class NodeMember
{
public:
    virtual ~NodeMember() = default;
    /** The member's ports' buffers of this cycle (inputs filled, outputs to fill), `frames` each. */
    virtual void runCycle (float* const* channels, int numChannels, int frames, const spa_io_clock& clock) noexcept = 0;
    virtual void endpointGone() = 0;
};

/**
    The program's one node in the server's graph. Every open device of this type is a member with ports of its own,
    linked to its sink's or source's ports; in each cycle of the graph one process call runs first every input
    member (the microphone's block of this cycle) and then every output member (the cable's and the headphones'
    block of the same cycle). So the voice crosses no buffer and no second clock between microphone and cable;
    where the devices run at other rates or on other clocks the server adapts them at their own nodes.

    One node per process, shared by the devices that are open; it goes with the last of them. All but the process
    call run under the connection's lock.
*/
class GraphNode
{
public:
    static constexpr int kMaxMembers = 8;
    static constexpr int kMaxPorts = 8; // per member

    /** Message thread: the node of this process, connected when the server answers (else null). */
    static std::shared_ptr<GraphNode> acquire()
    {
        static std::mutex mutex;
        static std::weak_ptr<GraphNode> shared;
        std::lock_guard<std::mutex> guard (mutex);

        if (auto node = shared.lock(); node != nullptr && node->isUsable())
            return node;

        auto node = std::shared_ptr<GraphNode> (new GraphNode());
        if (! node->isUsable())
            return nullptr;
        shared = node;
        return node;
    }

    ~GraphNode()
    {
        connection.lock();
        for (auto& slot : slots)
            releaseLinks (slot);
        if (filter != nullptr)
        {
            // The data thread runs the process callback through the listener until the filter leaves the graph:
            // disconnecting waits for that, so the listener is taken away only once no cycle can call it (taken
            // away first, a cycle running meanwhile could walk into the list as it changed and call with no node).
            pw_filter_disconnect (filter);
            spa_hook_remove (&filterListener);
            pw_filter_destroy (filter);
            filter = nullptr;
        }
        if (registry != nullptr)
        {
            spa_hook_remove (&registryListener);
            pw_proxy_destroy ((pw_proxy*)registry);
        }
        if (relinkEvent != nullptr)
            pw_loop_destroy_source (pw_thread_loop_get_loop (connection.loop), relinkEvent);
        if (checkTimer != nullptr)
            pw_loop_destroy_source (pw_thread_loop_get_loop (connection.loop), checkTimer);
        connection.unlock();
    }

    struct Attached
    {
        juce::String error; // empty when linked
        double rate = 0.0;  // the graph's, Hz; 0 when no cycle ran yet
        int quantum = 0;    // frames of the last cycle; 0 when none ran yet
    };

    /** Message thread: gives the member `channels` ports linked to the endpoint node's (a source's outputs for an
        input, a sink's inputs for an output); the member runs from the next cycle on. Waits a moment for a cycle,
        so that the graph's rate and quantum can be told. */
    Attached attach (NodeMember& member, const juce::String& endpointName, bool isInput, int channels, int rate)
    {
        Attached result;
        connection.lock();
        result.error = link (member, endpointName, isInput, channels, rate);
        connection.unlock();
        if (result.error.isNotEmpty())
            return result;

        const auto* slot = slotOf (member);
        for (int waited = 0; slot != nullptr && slot->cycles.load() == 0 && waited < kFirstCycleWaitMs; waited += 5)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        result.rate = graphRate.load();
        result.quantum = quantum.load();
        return result;
    }

    /** Message thread: the member's ports go; once this returns, no cycle runs it any more. */
    void detach (NodeMember& member)
    {
        auto* slot = slotOf (member);
        if (slot == nullptr)
            return;

        slot->member.store (nullptr);
        while (inCycle.load())
            std::this_thread::yield();

        connection.lock();
        releaseLinks (*slot);
        slot->used = false;
        connection.unlock();
    }

    /** The frames the graph holds beyond the member's ports: before an input's (capture) or after an output's
        (playback), as the linked nodes report it; -1 while none is known. */
    double latencyFrames (const NodeMember& member) const
    {
        const auto* slot = slotOf (member);
        if (slot == nullptr || ! slot->latencyKnown.load())
            return -1.0;
        const double r = graphRate.load() > 0.0 ? graphRate.load() : 48000.0;
        return slot->latencyQuanta.load() * quantum.load() + slot->latencyRate.load() + slot->latencyNs.load() * r * 1.0e-9;
    }

    int getQuantum() const { return quantum.load(); }

    /** True when both members are on this node (inputs run before outputs in every cycle). */
    bool hasMember (const NodeMember& member) const { return slotOf (member) != nullptr; }

private:
    static constexpr int kFirstCycleWaitMs = 1000;
    static constexpr int kLinkTimeoutMs = 2000;
    static constexpr int kMaxRelinks = 100; // per device and opening

    struct PortData
    {
        int slot;
    };

    struct Slot
    {
        std::atomic<NodeMember*> member{nullptr}; // published last, read by the data thread
        bool used = false;                        // under the lock
        bool isInput = false;
        int channels = 0;
        uint32_t endpointId = SPA_ID_INVALID;
        PortData* ports[kMaxPorts] = {};
        pw_proxy* links[kMaxPorts] = {};
        spa_hook linkListeners[kMaxPorts] = {};
        spa_hook linkInfoListeners[kMaxPorts] = {};
        struct LinkRef
        {
            GraphNode* node;
            int slot, channel;
        } linkRefs[kMaxPorts] = {};
        uint32_t ownNode = SPA_ID_INVALID;
        uint32_t ownPorts[kMaxPorts] = {}, theirPorts[kMaxPorts] = {};
        bool relink[kMaxPorts] = {}; // the link broke while both nodes stay: made again
        pw_link_state linkState[kMaxPorts] = {}; // as the server last told
        int inactiveChecks[kMaxPorts] = {};      // checks in a row that found the link not running
        std::atomic<std::uint64_t> cyclesWithoutBuffer{0}; // cycles in which a port had no buffer
        std::uint64_t checkedCycles = 0, checkedWithoutBuffer = 0;
        int idleChecks = 0; // checks in a row that found no cycle run since the last
        int relinks = 0;
        std::atomic<std::uint64_t> cycles{0};
        std::atomic<bool> latencyKnown{false};
        std::atomic<double> latencyQuanta{0.0}, latencyRate{0.0}, latencyNs{0.0};
        std::vector<float> silence; // an input port without a buffer this cycle reads this, an output writes it
    };

    /** What the registry tells of a node or a port. */
    struct Global
    {
        bool isNode = false;
        juce::String name, mediaClass;     // node
        uint32_t nodeId = SPA_ID_INVALID;  // port: its node
        bool output = false, monitor = false;
        int index = 0;                     // port: its place on its node
    };

    GraphNode() : connection ("client-rt.conf")
    {
        connection.onBroken = [this] { everyEndpointGone(); };
        if (connection.loop == nullptr || connection.context == nullptr)
            return;

        connection.lock();
        relinkEvent = pw_loop_add_event (pw_thread_loop_get_loop (connection.loop), onRelink, this);
        checkTimer = pw_loop_add_timer (pw_thread_loop_get_loop (connection.loop), onCheck, this);
        if (checkTimer != nullptr)
        {
            timespec interval{1, 0};
            pw_loop_update_timer (pw_thread_loop_get_loop (connection.loop), checkTimer, &interval, &interval, false);
        }
        if (connection.isConnected())
        {
            registry = pw_core_get_registry (connection.core, PW_VERSION_REGISTRY, 0);
            if (registry != nullptr)
            {
                pw_registry_add_listener (registry, &registryListener, registryEvents(), this);
                usable = connection.sync (connection.deadlineIn (kLinkTimeoutMs));
            }
        }
        connection.unlock();
    }

    bool isUsable() const { return usable && connection.isConnected() && ! filterFailed.load(); }

    Slot* slotOf (const NodeMember& member)
    {
        for (auto& slot : slots)
            if (slot.member.load() == &member)
                return &slot;
        return nullptr;
    }
    const Slot* slotOf (const NodeMember& member) const { return const_cast<GraphNode*> (this)->slotOf (member); }

    static juce::String unreachable() { return juce::String::fromUTF8 ("Soundserver nicht erreichbar."); }

    static juce::String openError (const juce::String& why, const juce::String& name)
    {
        return juce::String::fromUTF8 ("Soundserver-Gerät lässt sich nicht öffnen (") + why + "): " + name;
    }

    /** Under the lock. */
    juce::String link (NodeMember& member, const juce::String& endpointName, bool isInput, int channels, int rate)
    {
        if (! connection.isConnected())
            return unreachable();

        auto deadline = connection.deadlineIn (kLinkTimeoutMs);
        if (! connection.sync (deadline))
            return unreachable();

        // The node must be there now; the voice never goes to another one.
        uint32_t endpointId = SPA_ID_INVALID;
        for (const auto& [id, g] : globals)
            if (g.isNode && g.name == endpointName && (isInput ? isInputClass (g.mediaClass) : isOutputClass (g.mediaClass)))
                endpointId = id;
        if (endpointId == SPA_ID_INVALID)
            return openError (juce::String::fromUTF8 ("Gerät nicht gefunden"), endpointName);

        if (const auto error = connectFilter (rate); error.isNotEmpty())
            return openError (error, endpointName);

        int index = 0;
        while (index < kMaxMembers && slots[(size_t)index].used)
            ++index;
        if (index == kMaxMembers)
            return openError (juce::String::fromUTF8 ("zu viele Geräte"), endpointName);

        auto& slot = slots[(size_t)index];
        slot.used = true;
        slot.isInput = isInput;
        slot.channels = juce::jlimit (1, kMaxPorts, channels);
        slot.endpointId = endpointId;
        slot.cycles.store (0);
        slot.latencyKnown.store (false);
        slot.silence.assign ((size_t)SoundServerDevice::kMaxCallbackFrames, 0.0f);

        for (int ch = 0; ch < slot.channels; ++ch)
        {
            const auto portName = juce::String (isInput ? "input_" : "output_") + juce::String (index) + "_" + juce::String (ch + 1);
            auto* props = pw_properties_new (PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                             portName.toRawUTF8(), nullptr);
            slot.ports[ch] = static_cast<PortData*> (pw_filter_add_port (filter, isInput ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT,
                                                                         PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof (PortData),
                                                                         props, nullptr, 0));
            if (slot.ports[ch] == nullptr)
            {
                releaseLinks (slot);
                slot.used = false;
                return openError (fromServer (std::strerror (errno)), endpointName);
            }
            slot.ports[ch]->slot = index;
        }

        // Our ports and the endpoint's, as the server lists them, in their order on their nodes.
        deadline = connection.deadlineIn (kLinkTimeoutMs);
        if (! connection.sync (deadline) || ! connection.sync (deadline))
        {
            releaseLinks (slot);
            slot.used = false;
            return unreachable();
        }

        const auto portsOf = [this] (uint32_t node, bool output, const juce::String& prefix)
        {
            std::vector<std::pair<int, uint32_t>> found;
            for (const auto& [id, g] : globals)
                if (! g.isNode && g.nodeId == node && g.output == output && ! g.monitor && g.name.startsWith (prefix))
                    found.emplace_back (g.index, id);
            std::sort (found.begin(), found.end());
            return found;
        };
        const auto ownNode = pw_filter_get_node_id (filter);
        const auto own = portsOf (ownNode, ! isInput, juce::String (isInput ? "input_" : "output_") + juce::String (index) + "_");
        const auto theirs = portsOf (endpointId, isInput, {});
        if ((int)own.size() != slot.channels || theirs.empty())
        {
            releaseLinks (slot);
            slot.used = false;
            return openError (juce::String::fromUTF8 ("keine Anschlüsse"), endpointName);
        }

        linkFailed = false;
        slot.ownNode = ownNode;
        slot.relinks = 0;
        slot.checkedCycles = slot.checkedWithoutBuffer = 0;
        slot.idleChecks = 0;
        slot.cyclesWithoutBuffer.store (0);
        for (int ch = 0; ch < kMaxPorts; ++ch)
        {
            slot.linkState[ch] = PW_LINK_STATE_INIT;
            slot.inactiveChecks[ch] = 0;
        }
        for (int ch = 0; ch < slot.channels; ++ch)
        {
            slot.ownPorts[ch] = own[(size_t)ch].second;
            slot.theirPorts[ch] = theirs[(size_t)ch % theirs.size()].second;
            makeLink (slot, index, ch);
        }

        if (! connection.sync (connection.deadlineIn (kLinkTimeoutMs)) || linkFailed)
        {
            releaseLinks (slot);
            slot.used = false;
            return openError ("Verbindung abgelehnt", endpointName);
        }

        slot.member.store (&member);
        return {};
    }

    /** Under the lock: links one of the slot's ports to the endpoint's. */
    void makeLink (Slot& slot, int index, int ch)
    {
        auto* props = pw_properties_new (PW_KEY_OBJECT_LINGER, "false", nullptr);
        pw_properties_setf (props, PW_KEY_LINK_OUTPUT_NODE, "%u", slot.isInput ? slot.endpointId : slot.ownNode);
        pw_properties_setf (props, PW_KEY_LINK_OUTPUT_PORT, "%u", slot.isInput ? slot.theirPorts[ch] : slot.ownPorts[ch]);
        pw_properties_setf (props, PW_KEY_LINK_INPUT_NODE, "%u", slot.isInput ? slot.ownNode : slot.endpointId);
        pw_properties_setf (props, PW_KEY_LINK_INPUT_PORT, "%u", slot.isInput ? slot.ownPorts[ch] : slot.theirPorts[ch]);
        slot.links[ch] = (pw_proxy*)pw_core_create_object (connection.core, "link-factory", PW_TYPE_INTERFACE_Link,
                                                           PW_VERSION_LINK, &props->dict, 0);
        pw_properties_free (props);
        if (slot.links[ch] == nullptr)
        {
            linkFailed = true;
            return;
        }

        slot.linkRefs[ch] = {this, index, ch};
        slot.relink[ch] = false;
        pw_proxy_add_listener (slot.links[ch], &slot.linkListeners[ch], proxyEvents(), this);
        pw_link_add_listener ((pw_link*)slot.links[ch], &slot.linkInfoListeners[ch], linkEvents(), &slot.linkRefs[ch]);
    }

    void dropLink (Slot& slot, int ch)
    {
        if (slot.links[ch] == nullptr)
            return;
        spa_hook_remove (&slot.linkListeners[ch]);
        spa_hook_remove (&slot.linkInfoListeners[ch]);
        pw_proxy_destroy (slot.links[ch]);
        slot.links[ch] = nullptr;
    }

    /** Under the lock: the node, once; a later device may ask for another rate.

        The node asks for no quantum of its own. The voice leaves in the cycle it came in, so the quantum adds nothing
        on the program's way from the microphone to the cable; a quantum below the server's default would only make
        every node of the graph (the devices, the server, the voice chat) run that much more often. The graph runs at
        the server's default quantum, or at the smaller one another client (a voice chat, say) asks for. */
    juce::String connectFilter (int rate)
    {
        auto* props = pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Duplex", PW_KEY_MEDIA_ROLE,
                                         "Communication", PW_KEY_APP_NAME, kStreamName, PW_KEY_NODE_NAME, "vellora_pro",
                                         PW_KEY_NODE_DESCRIPTION, kStreamName, nullptr);
        pw_properties_setf (props, PW_KEY_NODE_RATE, "1/%d", rate);

        if (filter != nullptr)
        {
            pw_filter_update_properties (filter, nullptr, &props->dict);
            pw_properties_free (props);
            return {};
        }

        raiseDataThread();
        filter = pw_filter_new (connection.core, kStreamName, props);
        if (filter == nullptr)
            return fromServer (std::strerror (errno));
        pw_filter_add_listener (filter, &filterListener, filterEvents(), this);

        if (const int result = pw_filter_connect (filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0); result < 0)
            return fromServer (std::strerror (-result));

        const auto deadline = connection.deadlineIn (kLinkTimeoutMs);
        while (filterState != PW_FILTER_STATE_PAUSED && filterState != PW_FILTER_STATE_STREAMING
               && filterState != PW_FILTER_STATE_ERROR && connection.isConnected())
            if (! connection.waitUntil (deadline))
                break;

        if (filterState == PW_FILTER_STATE_PAUSED || filterState == PW_FILTER_STATE_STREAMING)
            return {};
        filterFailed.store (true);
        return filterError.isNotEmpty() ? filterError : juce::String ("Verbindung abgelehnt");
    }

    /** The data thread runs the audio callbacks; it carries the name the PulseAudio type's stream threads carry.
        PipeWire's own module raises it where it can (RealtimeKit, or the process's limits); where it did not, it
        asks as the PulseAudio type's streams do. */
    void raiseDataThread()
    {
        auto* dataLoop = pw_context_get_data_loop (connection.context);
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

    /** Under the lock: the slot's links and ports go (the member is no longer run). */
    void releaseLinks (Slot& slot)
    {
        for (int ch = 0; ch < kMaxPorts; ++ch)
        {
            dropLink (slot, ch);
            if (slot.ports[ch] != nullptr && filter != nullptr)
                pw_filter_remove_port (slot.ports[ch]);
            slot.ports[ch] = nullptr;
        }
        slot.endpointId = SPA_ID_INVALID;
    }

    //==============================================================================
    // On the connection's thread, with its lock held.

    void everyEndpointGone()
    {
        for (auto& slot : slots)
            if (auto* member = slot.member.load())
                member->endpointGone();
    }

    static void onGlobal (void* user, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
    {
        auto& self = *static_cast<GraphNode*> (user);
        if (props == nullptr)
            return;
        const auto text = [props] (const char* key) { return fromServer (spa_dict_lookup (props, key)); };

        Global g;
        if (std::strcmp (type, PW_TYPE_INTERFACE_Node) == 0)
        {
            g.isNode = true;
            g.name = text (PW_KEY_NODE_NAME);
            g.mediaClass = text (PW_KEY_MEDIA_CLASS);
        }
        else if (std::strcmp (type, PW_TYPE_INTERFACE_Port) == 0)
        {
            g.name = text (PW_KEY_PORT_NAME);
            g.nodeId = (uint32_t)text (PW_KEY_NODE_ID).getLargeIntValue();
            g.output = text (PW_KEY_PORT_DIRECTION) == "out";
            g.monitor = text (PW_KEY_PORT_MONITOR) == "true";
            g.index = text (PW_KEY_PORT_ID).getIntValue();
        }
        else
        {
            return;
        }
        self.globals[id] = g;
    }

    static void onGlobalRemoved (void* user, uint32_t id)
    {
        auto& self = *static_cast<GraphNode*> (user);
        self.globals.erase (id);
        // A device whose node went has lost its device; the voice is not moved to another one.
        for (auto& slot : self.slots)
            if (slot.endpointId == id)
                if (auto* member = slot.member.load())
                    member->endpointGone();
    }

    static void onFilterState (void* user, pw_filter_state, pw_filter_state state, const char* error)
    {
        auto& self = *static_cast<GraphNode*> (user);
        self.filterState = state;
        if (state == PW_FILTER_STATE_ERROR || state == PW_FILTER_STATE_UNCONNECTED)
        {
            if (error != nullptr)
                self.filterError = fromServer (error);
            self.filterFailed.store (true);
            self.everyEndpointGone();
        }
        pw_thread_loop_signal (self.connection.loop, false);
    }

    /** The delay the linked nodes report for a port: capture latency upstream of an input, playback latency
        downstream of an output. */
    static void onParamChanged (void* user, void* portData, uint32_t id, const spa_pod* param)
    {
        auto& self = *static_cast<GraphNode*> (user);
        if (portData == nullptr || param == nullptr || id != SPA_PARAM_Latency)
            return;

        spa_latency_info info{};
        if (spa_latency_parse (param, &info) < 0)
            return;

        const int index = static_cast<PortData*> (portData)->slot;
        if (index < 0 || index >= kMaxMembers)
            return;
        auto& slot = self.slots[(size_t)index];
        // Capture latency travels downstream (an output's direction), playback latency upstream.
        if (info.direction != (slot.isInput ? SPA_DIRECTION_OUTPUT : SPA_DIRECTION_INPUT))
            return;
        slot.latencyQuanta.store (info.min_quantum);
        slot.latencyRate.store ((double)info.min_rate);
        slot.latencyNs.store ((double)info.min_ns);
        slot.latencyKnown.store (true);
    }

    static void onProxyError (void* user, int, int, const char*)
    {
        static_cast<GraphNode*> (user)->linkFailed = true;
    }

    //==============================================================================
    // On the data thread.

    static void onProcess (void* user, spa_io_position* position)
    {
        auto& self = *static_cast<GraphNode*> (user);
        if (position == nullptr)
            return;

        self.inCycle.store (true);
        const auto& clock = position->clock;
        const int frames = (int)std::min<uint64_t> (clock.duration, (uint64_t)SoundServerDevice::kMaxCallbackFrames);
        if (clock.rate.denom > 0)
            self.graphRate.store ((double)clock.rate.denom / std::max (clock.rate.num, 1u));
        self.quantum.store (frames);

        // The microphone's block first, then what the outputs play of the same cycle.
        for (const bool inputs : {true, false})
            for (auto& slot : self.slots)
            {
                auto* member = slot.member.load();
                if (member == nullptr || slot.isInput != inputs)
                    continue;

                float* channels[kMaxPorts] = {};
                bool missing = false;
                for (int ch = 0; ch < slot.channels; ++ch)
                {
                    auto* buffer = static_cast<float*> (pw_filter_get_dsp_buffer (slot.ports[ch], (uint32_t)frames));
                    channels[ch] = buffer != nullptr ? buffer : slot.silence.data();
                    missing = missing || buffer == nullptr;
                }
                if (missing)
                    slot.cyclesWithoutBuffer.fetch_add (1);
                if (inputs)
                    std::fill (slot.silence.begin(), slot.silence.begin() + frames, 0.0f);

                member->runCycle (channels, slot.channels, frames, clock);
                slot.cycles.fetch_add (1);
            }

        self.inCycle.store (false);
    }

    static const pw_registry_events* registryEvents()
    {
        static const pw_registry_events events = []
        {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = onGlobal;
            e.global_remove = onGlobalRemoved;
            return e;
        }();
        return &events;
    }

    /** A link that the server gave up while both its nodes stay (it failed to renegotiate after its sink was
        suspended, say) is made again; where a node went, the device is lost anyway. */
    static void onLinkInfo (void* user, const pw_link_info* info)
    {

        if (info != nullptr)
        {
            auto& ref = *static_cast<Slot::LinkRef*> (user);
            ref.node->slots[(size_t)ref.slot].linkState[ref.channel] = info->state;
        }
        if (info == nullptr || (info->state != PW_LINK_STATE_ERROR && info->state != PW_LINK_STATE_UNLINKED))
            return;

        auto& ref = *static_cast<Slot::LinkRef*> (user);
        auto& self = *ref.node;
        auto& slot = self.slots[(size_t)ref.slot];
        if (slot.member.load() == nullptr || slot.relinks >= kMaxRelinks)
            return;
        slot.relink[ref.channel] = true;
        pw_loop_signal_event (pw_thread_loop_get_loop (self.connection.loop), self.relinkEvent);
    }

    /** Every second: a link that has not run for two checks in a row, a device whose ports got no buffer in any
        cycle of the last second, or a device that ran in no cycle for two checks in a row (the graph no longer
        drives the node: after its sink was suspended and resumed, say) is linked again; the voice would otherwise
        stay silent with no error seen. A paused node is checked too: the server pauses it when it has no link
        running. */
    static void onCheck (void* user, uint64_t)
    {
        auto& self = *static_cast<GraphNode*> (user);
        if (self.filterState != PW_FILTER_STATE_STREAMING && self.filterState != PW_FILTER_STATE_PAUSED)
            return;

        for (auto& slot : self.slots)
        {
            if (slot.member.load() == nullptr)
                continue;
            const auto cycles = slot.cycles.load(), withoutBuffer = slot.cyclesWithoutBuffer.load();
            const bool starved = cycles > slot.checkedCycles && withoutBuffer - slot.checkedWithoutBuffer == cycles - slot.checkedCycles;
            slot.idleChecks = cycles == slot.checkedCycles ? slot.idleChecks + 1 : 0;
            const bool undriven = slot.idleChecks >= 2;
            if (undriven)
                slot.idleChecks = 0;
            slot.checkedCycles = cycles;
            slot.checkedWithoutBuffer = withoutBuffer;
            for (int ch = 0; ch < slot.channels; ++ch)
            {
                slot.inactiveChecks[ch] = slot.linkState[ch] == PW_LINK_STATE_ACTIVE ? 0 : slot.inactiveChecks[ch] + 1;
                if (starved || undriven || slot.inactiveChecks[ch] >= 2)
                {
                    if (slot.relinks < kMaxRelinks)
                        juce::Logger::writeToLog (juce::String::fromUTF8 ("PipeWire: Verknüpfung zu Knoten ") + juce::String (slot.endpointId)
                                                  + " neu angelegt ("
                                                  + (starved ? "keine Puffer" : undriven ? "kein Zyklus" : "nicht aktiv") + ")");
                    slot.relink[ch] = true;
                    slot.inactiveChecks[ch] = 0;
                }
            }
        }
        onRelink (user, 0);
    }

    /** On the connection's thread, outside any of the links' own events. */
    static void onRelink (void* user, uint64_t)
    {
        auto& self = *static_cast<GraphNode*> (user);
        for (int index = 0; index < kMaxMembers; ++index)
        {
            auto& slot = self.slots[(size_t)index];
            for (int ch = 0; ch < slot.channels; ++ch)
            {
                if (! slot.relink[ch] || slot.member.load() == nullptr)
                    continue;
                slot.relink[ch] = false;
                if (self.globals.count (slot.endpointId) == 0 || slot.relinks >= kMaxRelinks)
                    continue;
                ++slot.relinks;
                self.dropLink (slot, ch);
                self.makeLink (slot, index, ch);
            }
        }
    }

    static const pw_link_events* linkEvents()
    {
        static const pw_link_events events = []
        {
            pw_link_events e{};
            e.version = PW_VERSION_LINK_EVENTS;
            e.info = onLinkInfo;
            return e;
        }();
        return &events;
    }

    static const pw_proxy_events* proxyEvents()
    {
        static const pw_proxy_events events = []
        {
            pw_proxy_events e{};
            e.version = PW_VERSION_PROXY_EVENTS;
            e.error = onProxyError;
            return e;
        }();
        return &events;
    }

    static const pw_filter_events* filterEvents()
    {
        static const pw_filter_events events = []
        {
            pw_filter_events e{};
            e.version = PW_VERSION_FILTER_EVENTS;
            e.state_changed = onFilterState;
            e.param_changed = onParamChanged;
            e.process = onProcess;
            return e;
        }();
        return &events;
    }

    mutable ServerConnection connection;
    bool usable = false;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    std::map<uint32_t, Global> globals; // under the lock
    pw_filter* filter = nullptr;
    spa_hook filterListener{};
    pw_filter_state filterState = PW_FILTER_STATE_UNCONNECTED; // the connection's thread
    juce::String filterError;
    std::atomic<bool> filterFailed{false};
    bool linkFailed = false; // under the lock
    spa_source* relinkEvent = nullptr;
    spa_source* checkTimer = nullptr;

    std::array<Slot, kMaxMembers> slots;
    std::atomic<bool> inCycle{false};
    std::atomic<double> graphRate{0.0}; // Hz
    std::atomic<int> quantum{0};         // frames of the last cycle

    JUCE_DECLARE_NON_COPYABLE (GraphNode)
};

//==============================================================================
/**
    One sink or source, as a member of the program's node: its audio callback runs in the node's process call, on
    the graph's data thread, with the cycle's frames (no lock, no allocation). Stopping waits for a process call that
    is using the old callback to finish.
*/
class PipeWireIODevice final : public SoundServerDevice, private NodeMember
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
        prepareFormat (inputChannels, outputChannels, wantedRate, wantedBlock);
        numChannels = std::min (numChannels, (int)GraphNode::kMaxPorts);
        lastPosition = -1;

        const int rate = (int)std::lround (sampleRate);
        if (rate <= 0 || rate > 768000)
            return lastError = juce::String::fromUTF8 ("Abtastrate wird nicht unterstützt: ") + juce::String (sampleRate);

        node = GraphNode::acquire();
        if (node == nullptr)
            return lastError = juce::String::fromUTF8 ("Soundserver nicht erreichbar.");

        const auto attached = node->attach (*this, endpoint.name, isInput, numChannels, rate);
        if (attached.error.isNotEmpty())
        {
            node.reset();
            return lastError = attached.error;
        }

        // The graph's rate and quantum are the device's: its callback gets the cycles as they come.
        if (attached.rate > 0.0)
            sampleRate = attached.rate;
        if (attached.quantum > 0)
            blockSize = attached.quantum;
        opened.store (true);
        return {};
    }

    void close() override
    {
        stop();
        if (node != nullptr)
            node->detach (*this);
        node.reset();
        opened.store (false);
    }

    bool isOpen() override { return opened.load(); }

    /** The graph's quantum as it runs now (another client may have asked for a smaller one since the opening). */
    int getCurrentBufferSizeSamples() override
    {
        const int now = node != nullptr ? node->getQuantum() : 0;
        return now > 0 ? now : blockSize;
    }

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

    /** True when both devices are members of one node: the input's block of a cycle reaches the output in the
        same cycle, the input's callback first. */
    static bool shareOneCycle (juce::AudioIODevice* input, juce::AudioIODevice* output)
    {
        auto* in = dynamic_cast<PipeWireIODevice*> (input);
        auto* out = dynamic_cast<PipeWireIODevice*> (output);
        return in != nullptr && out != nullptr && in->isInput && ! out->isInput && in->opened.load() && out->opened.load()
               && in->node != nullptr && in->node == out->node && in->node->hasMember (*in) && in->node->hasMember (*out);
    }

private:
    //==============================================================================
    // On the data thread.

    void runCycle (float* const* channels, int count, int frames, const spa_io_clock& clock) noexcept override
    {
        processing.store (true);
        noteCycle (clock);

        if (auto* cb = callback.load(); cb != nullptr && ! failed.load())
        {
            if (isInput)
                cb->audioDeviceIOCallbackWithContext (channels, count, nullptr, 0, frames, {});
            else
                cb->audioDeviceIOCallbackWithContext (nullptr, 0, channels, count, frames, {});
        }
        else if (! isInput)
        {
            for (int ch = 0; ch < count; ++ch)
                std::fill (channels[ch], channels[ch] + frames, 0.0f);
        }

        if (const double held = node->latencyFrames (*this); held >= 0.0)
            reportLatency (held);
        processing.store (false);
    }

    /** A cycle that came a whole cycle late by the graph's clock (cycles went by without this node, or the graph
        stalled) is an xrun of this device, as a sound server's underflow is on the other types. */
    void noteCycle (const spa_io_clock& clock)
    {
        const auto position = (std::int64_t)clock.position;
        if (lastPosition >= 0 && position - lastPosition >= 2 * (std::int64_t)clock.duration && clock.duration > 0)
            xruns.fetch_add (1);
        lastPosition = position;
    }

    //==============================================================================
    // On the connection's thread.

    void endpointGone() override { reportFailure(); }

    const Endpoint endpoint;
    std::shared_ptr<GraphNode> node;
    std::atomic<bool> opened{false}; // written on the message thread, read on the connection's thread
    std::atomic<bool> processing{false}; // the data thread is in a process call
    std::int64_t lastPosition = -1;      // the graph's clock at this device's last cycle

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

bool PipeWireDeviceType::shareOneCycle (juce::AudioIODevice* input, juce::AudioIODevice* output)
{
    return PipeWireIODevice::shareOneCycle (input, output);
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
