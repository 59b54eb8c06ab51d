#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace vlp
{

/**
    The desktop's sound server as a device type: PulseAudio, and PipeWire through its pulse server
    (both speak libpulse). Outputs are the server's sinks, inputs its sources, each listed by its
    description (what the desktop's sound settings show) and opened by its server name.

    A device's stream is pinned to its sink or source: when that goes away the stream fails and the
    device stops playing instead of following the server to another device (which would send the
    voice to the speakers, or record the cable's own output). The engine's watchdog reopens it when
    it is listed again.

    Each open device runs its own connection with its own thread, on which the audio callback runs
    in blocks of the buffer size that was asked for; the server is asked for a latency to match.
*/
class PulseAudioDeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* kTypeName = "PulseAudio";

    /** One sink or source as the server lists it. */
    struct Endpoint
    {
        juce::String name;        // the server's name, used to open it
        juce::String description; // the name shown, unique within its list
        int channels = 2;
        double sampleRate = 48000.0; // Hz, the endpoint's own
        juce::String activePort;            // the server's name of the port it plays through now; may be empty
        juce::String activePortDescription; // that port's shown name ("Speakers", "Headphones"); may be empty
    };

    PulseAudioDeviceType();
    ~PulseAudioDeviceType() override;

    /** Message thread: lists the sinks and sources (waits at most two seconds for the server). */
    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    /** True when a sound server answers this process (none is started). */
    static bool serverAnswers();

    /** Any thread: starts finding out in the background whether the sound server answers, unless that is known
        or being found out. The program calls it at its start, so that the answer is there when devices are
        first asked for. */
    static void startServerProbe();

    /** Whether the sound server may be asked for devices without waiting: false while a server that accepts a
        connection but never answers is known (it is asked again in the background every few seconds). Waits at
        most the probe's one second for the first answer. A server that refuses at once, or none at all, may be
        asked (the answer comes at once). */
    static bool serverMayBeAsked();

private:
    std::vector<Endpoint> sinks, sources;

    JUCE_DECLARE_NON_COPYABLE (PulseAudioDeviceType)
};

} // namespace vlp
