#include "audio/DeviceListCache.h"
#include "audio/PulseAudioDeviceType.h"

#include <jack/jack.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vlp
{

namespace
{
constexpr juce::uint32 kLongestKeepMs = 60000; // a list is scanned anew at least this often
constexpr juce::uint32 kJackRetryMs = 5000;    // while no JACK server answers, the look's client is tried this often
const char* const kJackClientName = "Vellora Pro Watch";

std::uint64_t mix (std::uint64_t hash, std::uint64_t value)
{
    return (hash ^ value) * 1099511628211ull; // FNV-1a step
}

std::uint64_t mix (std::uint64_t hash, const char* text)
{
    for (; *text != 0; ++text)
        hash = mix (hash, (std::uint64_t) (unsigned char) *text);
    return mix (hash, 0xffu);
}

std::uint64_t mixPath (std::uint64_t hash, const std::string& path)
{
    struct stat info{};
    const bool there = ! path.empty() && ::stat (path.c_str(), &info) == 0;
    hash = mix (hash, path.c_str());
    return mix (hash, there ? (std::uint64_t) info.st_ino + 1 : 0);
}

void onJackShutdown (void* gone)
{
    static_cast<std::atomic<bool>*> (gone)->store (true);
}
} // namespace

/** The JACK library is loaded at run time (as the framework's JACK type does): the program runs without it. */
struct DeviceListCache::JackCalls
{
    using Open = jack_client_t* (*) (const char*, jack_options_t, jack_status_t*, ...);
    using Close = int (*) (jack_client_t*);
    using GetPorts = const char** (*) (jack_client_t*, const char*, const char*, unsigned long);
    using Free = void (*) (void*);
    using OnShutdown = void (*) (jack_client_t*, JackShutdownCallback, void*);

    Open open = nullptr;
    Close close = nullptr;
    GetPorts getPorts = nullptr;
    Free free = nullptr;
    OnShutdown onShutdown = nullptr;

    static const JackCalls* load()
    {
        static const JackCalls calls = []
        {
            JackCalls c;
            if (auto* library = dlopen ("libjack.so.0", RTLD_LAZY))
            {
                c.open = reinterpret_cast<Open> (dlsym (library, "jack_client_open"));
                c.close = reinterpret_cast<Close> (dlsym (library, "jack_client_close"));
                c.getPorts = reinterpret_cast<GetPorts> (dlsym (library, "jack_get_ports"));
                c.free = reinterpret_cast<Free> (dlsym (library, "jack_free"));
                c.onShutdown = reinterpret_cast<OnShutdown> (dlsym (library, "jack_on_shutdown"));
            }
            return c;
        }();
        const bool complete = calls.open && calls.close && calls.getPorts && calls.free && calls.onShutdown;
        return complete ? &calls : nullptr;
    }
};

DeviceListCache::DeviceListCache() : jack (JackCalls::load())
{
}

DeviceListCache::~DeviceListCache()
{
    closeJackClient();
}

DeviceListCache::Lookup DeviceListCache::find (const juce::String& typeName, bool wantInputs)
{
    Lookup lookup;
    lookup.stamp = stampOf (typeName);

    const auto it = kept.find (typeName);
    if (lookup.stamp && it != kept.end() && it->second.stamp == *lookup.stamp &&
        juce::Time::getMillisecondCounter() - it->second.scannedAtMs < kLongestKeepMs)
        lookup.names = wantInputs ? it->second.inputs : it->second.outputs;

    return lookup;
}

void DeviceListCache::store (const juce::String& typeName, std::uint64_t stamp, const juce::StringArray& inputs,
                             const juce::StringArray& outputs)
{
    kept[typeName] = Kept{stamp, juce::Time::getMillisecondCounter(), inputs, outputs};
}

std::optional<std::uint64_t> DeviceListCache::stampOf (const juce::String& typeName)
{
    if (typeName == "ALSA")
        return alsaStamp();
    if (typeName == "JACK")
        return jackStamp();
    return std::nullopt;
}

std::optional<std::uint64_t> DeviceListCache::alsaStamp() const
{
    // ALSA lists the cards' devices (nodes under /dev/snd) and its plugins, whose devices ("default", "pulse")
    // follow whether a sound server runs; the ALSA type lists nothing while the server is known silent.
    std::uint64_t hash = 14695981039346656037ull;

    if (auto* folder = ::opendir ("/dev/snd"))
    {
        std::uint64_t names = 0; // the order of the entries is the file system's: summed, not chained
        while (auto* entry = ::readdir (folder))
            names += mix (14695981039346656037ull, entry->d_name);
        ::closedir (folder);
        hash = mix (hash, names);
    }

    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    const std::string runtimeDir = runtime != nullptr ? runtime : "";
    if (const char* server = std::getenv ("PULSE_SERVER"))
        hash = mix (hash, server);
    hash = mixPath (hash, runtimeDir.empty() ? std::string() : runtimeDir + "/pulse/native");
    hash = mixPath (hash, runtimeDir.empty() ? std::string() : runtimeDir + "/pipewire-0");
    return mix (hash, PulseAudioDeviceType::serverMayBeAsked() ? 1u : 2u);
}

bool DeviceListCache::jackLibraryIsPipeWires()
{
    static const bool pipeWires = []
    {
        auto* library = dlopen ("libjack.so.0", RTLD_LAZY);
        auto* open = library != nullptr ? dlsym (library, "jack_client_open") : nullptr;
        Dl_info info{};
        return open != nullptr && dladdr (open, &info) != 0 && info.dli_fname != nullptr
               && juce::String (info.dli_fname).containsIgnoreCase ("pipewire");
    }();
    return pipeWires;
}

bool DeviceListCache::jackServerMayAnswer()
{
    if (const char* promiscuous = std::getenv ("JACK_PROMISCUOUS_SERVER"); promiscuous != nullptr)
        return true; // the server's socket is named for another user

    // PipeWire's JACK library talks to PipeWire, with no socket of jackd's to look for.
    if (jackLibraryIsPipeWires())
        return true;

    const char* name = std::getenv ("JACK_DEFAULT_SERVER");
    const auto socket = "/dev/shm/jack_" + std::string (name != nullptr && *name != 0 ? name : "default") + "_"
                        + std::to_string (::getuid()) + "_0";
    struct stat info{};
    return ::stat (socket.c_str(), &info) == 0 && S_ISSOCK (info.st_mode);
}

std::optional<std::uint64_t> DeviceListCache::jackStamp()
{
    if (jack == nullptr)
        return std::nullopt;

    // No server listens: the list is the empty one, kept until a server's socket appears.
    if (! jackServerMayAnswer())
    {
        closeJackClient();
        return 0;
    }

    if (jackClient != nullptr && jackGone.load())
        closeJackClient();

    if (jackClient == nullptr)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (nextJackTryMs != 0 && (juce::int32) (now - nextJackTryMs) < 0)
            return std::nullopt;

        nextJackTryMs = now + kJackRetryMs;
        jackGone.store (false);
        jack_status_t status{};
        auto* client = jack->open (kJackClientName, JackNoStartServer, &status);
        if (client == nullptr)
            return std::nullopt;

        jack->onShutdown (client, onJackShutdown, &jackGone);
        jackClient = client;
    }

    // The framework lists JACK's clients by their ports' names: the same names, the same list.
    auto* client = static_cast<jack_client_t*> (jackClient);
    std::uint64_t hash = 14695981039346656037ull;
    if (const char** ports = jack->getPorts (client, nullptr, nullptr, 0))
    {
        for (auto** port = ports; *port != nullptr; ++port)
            hash = mix (hash, *port);
        jack->free (static_cast<void*> (ports));
    }

    return hash;
}

void DeviceListCache::closeJackClient()
{
    if (jackClient != nullptr && jack != nullptr)
        jack->close (static_cast<jack_client_t*> (jackClient));
    jackClient = nullptr;
}

} // namespace vlp
