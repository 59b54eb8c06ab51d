#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace vlp
{

/**
    PipeWire's own graph as a device type, without its pulse server in between: the audio callback runs on the
    graph's data thread, in step with the devices. Outputs are the server's sinks, inputs its sources, each listed
    by its description as the desktop's sound settings (and the PulseAudio type on the same server) show it, and
    opened by the node's name, so that a device stored under one type is found under the other.

    A device is linked to its node only: when that goes away (or the server does), the device reports an
    error and stops instead of following the server to another device. The engine's watchdog reopens it when it
    is listed again.

    The program is one node in the graph: each open device has ports of its own on it, linked to its sink's or
    source's ports, and in each cycle the node runs the inputs' callbacks first and then the outputs' (see
    shareOneCycle). A callback gets the cycle's frames: the graph's quantum, the server's default or the smaller one
    another client asks for; the node asks for none of its own, whatever block size was asked for (the voice leaves
    in the cycle it came in, so the quantum adds nothing on the program's way; see the README for the trade-off).
*/
class PipeWireDeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* kTypeName = "PipeWire";

    /** One sink or source as the server lists it. */
    struct Endpoint
    {
        juce::String name;        // the node's name, used to open it
        juce::String description; // the name shown, unique within its list
        int channels = 2;
        double sampleRate = 48000.0; // Hz, the node's own where it tells one
    };

    PipeWireDeviceType();
    ~PipeWireDeviceType() override;

    /** Message thread: lists the sinks and sources (waits at most two seconds for the server). */
    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    /** True when the input's block of a graph cycle reaches the output in the same cycle, the input's callback
        first, on the same thread: both are open devices of this type in the program's one node. */
    static bool shareOneCycle (juce::AudioIODevice* input, juce::AudioIODevice* output);

    /** True when a PipeWire server takes a connection from this process and answers it (none is started). */
    static bool serverAnswers();

private:
    std::vector<Endpoint> sinks, sources;

    JUCE_DECLARE_NON_COPYABLE (PipeWireDeviceType)
};

} // namespace vlp
