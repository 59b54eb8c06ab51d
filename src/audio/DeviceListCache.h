#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>

namespace vlp
{

/**
    The device lists the system's types gave at their last scan, kept while a cheap look says nothing changed.

    A scan of ALSA loads and unloads the sound libraries and their plugins, and a scan of JACK opens and closes a
    client of the server (tens of milliseconds each); the watchdog asks for the lists every few seconds. The look:
    for ALSA the device nodes under /dev/snd and whether a sound server's socket is there, for JACK the server's
    port names, read through one client kept open for the purpose (no ports of its own, never activated), and
    while no server's socket is there, that. A type that cannot be looked at so cheaply (the desktop's sound
    server, or JACK while its server does not answer) is scanned every time, as is any list older than a minute.
    Message thread only.
*/
class DeviceListCache
{
public:
    DeviceListCache();
    ~DeviceListCache(); // closes the JACK client

    struct Lookup
    {
        std::optional<juce::StringArray> names; // the kept list, when nothing changed since it was scanned
        std::optional<std::uint64_t> stamp;     // the look's outcome now, to store with a fresh scan
    };

    Lookup find (const juce::String& typeName, bool wantInputs);
    void store (const juce::String& typeName, std::uint64_t stamp, const juce::StringArray& inputs,
                const juce::StringArray& outputs);

    /** The look itself: a value that changes whenever the type's list may have; none when it cannot be told. */
    std::optional<std::uint64_t> stampOf (const juce::String& typeName);

    /** Whether a JACK server may answer a client: its socket is there (or the JACK library is PipeWire's, or the
        user lets servers of other users answer). The JACK library of jackd, asked for a server that does not run,
        closes file descriptors on its way out that other threads of the program may be using at that moment, so
        nothing asks it while no server listens. */
    static bool jackServerMayAnswer();

    /** Whether the JACK library this process loads is PipeWire's (pw-jack's, or installed in its place). */
    static bool jackLibraryIsPipeWires();

private:
    std::optional<std::uint64_t> alsaStamp() const;
    std::optional<std::uint64_t> jackStamp();
    void closeJackClient();

    struct Kept
    {
        std::uint64_t stamp = 0;
        juce::uint32 scannedAtMs = 0;
        juce::StringArray inputs, outputs;
    };
    std::map<juce::String, Kept> kept;

    void* jackClient = nullptr;
    std::atomic<bool> jackGone{false}; // set by the JACK library's thread when the server went away
    juce::uint32 nextJackTryMs = 0;
    struct JackCalls;
    const JackCalls* jack = nullptr;
};

} // namespace vlp
