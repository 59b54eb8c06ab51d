/*
 * Fakes an audio backend whose behaviour is read from a shared DeviceScript, so a test can edit
 * that script at run time and see the effect at once. TestDeviceType copies the names of present
 * devices on its first scan and creates TestDevice objects from that list. Each device enters
 * itself in a registry of raw pointers owned elsewhere, through which a test can reach devices
 * that other code created. A device must be opened, then started with a callback, before pump()
 * delivers blocks. There is no locking, so script and devices belong on one thread.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vlp::test
{

/**
    Scripted audio devices for the engine's tests: the test decides which devices exist, which
    rates and block sizes they offer, which opens fail, and when a block arrives. Nothing runs
    on a thread of its own: the test pumps each block itself, so every run is deterministic.
*/
struct DeviceScript
{
    struct Device
    {
        juce::String name;
        bool isInput = true;
        // A device marked absent is skipped by a scan and refuses to open, even if it was listed
        // by an earlier scan.
        bool present = true;
        juce::Array<double> rates{44100.0, 48000.0};
        juce::Array<int> bufferSizes{256, 480, 512};
        double defaultRate = 48000.0;
        int defaultBufferSize = 480;
        int channels = 2;
        int inputLatency = 0;  // samples
        int outputLatency = 0; // samples
        int xruns = 0;
        int failingOpens = 0;      // this many opens fail, then they work
        bool onlyDefaults = false; // an open at any other rate or block size fails
    };

    std::vector<Device> devices;
    int opens = 0; // open attempts of every device of this type
    int scans = 0; // real scans (each type object scans once)

    // Returns the first device of that name, or null. The pointer goes into the vector, so adding
    // or removing devices can invalidate it; callers look it up again instead of keeping it.
    Device* find (const juce::String& name)
    {
        auto it = std::find_if (devices.begin(), devices.end(), [&] (const Device& d) { return d.name == name; });
        return it == devices.end() ? nullptr : &*it;
    }
};

class TestDevice : public juce::AudioIODevice
{
public:
    // The registry is held by reference and must outlive the device, because the destructor still
    // writes to it.
    TestDevice (std::shared_ptr<DeviceScript> s, const juce::String& deviceName, const juce::String& type,
                std::vector<TestDevice*>& registry)
        : juce::AudioIODevice (deviceName, type), script (std::move (s)), live (registry)
    {
        live.push_back (this);
        if (auto* d = info())
        {
            rate = d->defaultRate;
            bufferSize = d->defaultBufferSize;
        }
    }

    // Closing first lets a callback that is still installed receive audioDeviceStopped() while the
    // device is still in the registry.
    ~TestDevice() override
    {
        close();
        live.erase (std::remove (live.begin(), live.end(), this), live.end());
    }

    // Looked up by name on each call, so latencies, rates and xruns changed in the script show up
    // in a device that already exists. Null once the entry is gone, which the getters answer with
    // empty lists or fallback values.
    DeviceScript::Device* info() const { return script->find (getName()); }

    juce::StringArray getOutputChannelNames() override { return channelNames (false); }
    juce::StringArray getInputChannelNames() override { return channelNames (true); }
    juce::Array<double> getAvailableSampleRates() override { return info() ? info()->rates : juce::Array<double>(); }
    juce::Array<int> getAvailableBufferSizes() override { return info() ? info()->bufferSizes : juce::Array<int>(); }
    int getDefaultBufferSize() override { return info() ? info()->defaultBufferSize : 480; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double sampleRate,
                       int bufferSizeSamples) override
    {
        // Counted before any check, so failed attempts are included.
        ++script->opens;
        lastError.clear();
        auto* d = info();

        // The order matters: an absent device does not use up failingOpens. With failingOpens = 2
        // and the device present, two opens fail and the third goes on to be accepted.
        if (d == nullptr || ! d->present)
            lastError = juce::String::fromUTF8 ("Test: Gerät fehlt");
        else if (d->failingOpens > 0)
        {
            --d->failingOpens;
            lastError = juce::String::fromUTF8 ("Test: Öffnen fehlgeschlagen");
        }
        else if (d->onlyDefaults && (sampleRate != d->defaultRate || bufferSizeSamples != d->defaultBufferSize))
            lastError = "Test: Format nicht unterstützt";

        // A failed open returns before any format or channel state is touched, so the previous
        // values stay in place.
        if (lastError.isNotEmpty())
            return lastError;

        rate = sampleRate;
        bufferSize = bufferSizeSamples;
        activeIns = ins;
        activeOuts = outs;
        // Drops requested channels the device does not have. With channels = 2, a request for bits
        // 0 to 7 leaves bits 0 and 1 active.
        activeIns.setRange (d->channels, 64, false);
        activeOuts.setRange (d->channels, 64, false);
        opened = true;
        return {};
    }

    void close() override
    {
        // Must come before opened is cleared: start() returns early on a closed device, so the
        // callback would otherwise stay installed and never hear that it was stopped.
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    // Swaps callbacks in a fixed order: the new one is prepared, then installed, then the old one
    // is told it stopped. Null means stop. Passing the current callback does nothing, so a
    // repeated stop() sends no second notification.
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! opened || newCallback == callback)
            return;

        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        auto* old = callback;
        callback = newCallback;

        if (old != nullptr)
            old->audioDeviceStopped();
    }

    void stop() override { start (nullptr); }
    bool isPlaying() override { return callback != nullptr && ! unplugged; }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 24; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
    juce::BigInteger getActiveInputChannels() const override { return activeIns; }
    int getOutputLatencyInSamples() override { return info() ? info()->outputLatency : 0; }
    int getInputLatencyInSamples() override { return info() ? info()->inputLatency : 0; }
    int getXRunCount() const noexcept override { return info() ? info()->xruns : 0; }

    /** Runs one block through the device's callback on the calling thread; returns false when stopped. */
    bool pump (const std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs, int n)
    {
        if (callback == nullptr || unplugged)
            return false;

        std::vector<const float*> in;
        for (auto& ch : inputs)
            in.push_back (ch.data());

        std::vector<float*> out;
        for (auto& ch : outputs)
        {
            ch.assign ((std::size_t)n, 0.0f);
            out.push_back (ch.data());
        }

        callback->audioDeviceIOCallbackWithContext (in.data(), (int)in.size(), out.data(), (int)out.size(), n, {});
        return true;
    }

    /** The device vanishes: it reports an error and delivers no more blocks. */
    void unplug()
    {
        unplugged = true;
        if (auto* d = info())
            d->present = false;
        if (callback != nullptr)
            callback->audioDeviceError (juce::String::fromUTF8 ("Test: Gerät entfernt"));
    }

    /** Like a JACK device whose peer went away: still open and playing, but connected to nothing. */
    void disconnectPorts()
    {
        activeIns.clear();
        activeOuts.clear();
    }

    juce::AudioIODeviceCallback* getCallback() const { return callback; }

private:
    // A device has channels in its own direction only; asked for the other one, it returns an
    // empty list.
    juce::StringArray channelNames (bool input) const
    {
        juce::StringArray names;
        if (auto* d = info(); d != nullptr && d->isInput == input)
            for (int i = 0; i < d->channels; ++i)
                names.add ("Kanal " + juce::String (i + 1));
        return names;
    }

    std::shared_ptr<DeviceScript> script;
    std::vector<TestDevice*>& live;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::String lastError;
    double rate = 48000.0;
    int bufferSize = 480;
    juce::BigInteger activeIns, activeOuts;
    bool opened = false;
    // Not reset by open(), so an unplugged object stays silent even if the script marks the device
    // present again; a new object is needed.
    bool unplugged = false;
};

/** A device type that, like ALSA, scans its devices only once per object. */
class TestDeviceType : public juce::AudioIODeviceType
{
public:
    TestDeviceType (const juce::String& typeName, std::shared_ptr<DeviceScript> s, std::vector<TestDevice*>& registry)
        : juce::AudioIODeviceType (typeName), script (std::move (s)), live (registry)
    {
    }

    // Later changes to the script stay invisible to this object. To see a device come or go, the
    // code under test has to make a new type object, which raises script->scans by one.
    void scanForDevices() override
    {
        if (scanned)
            return;

        scanned = true;
        ++script->scans;
        for (auto& d : script->devices)
            if (d.present)
                (d.isInput ? inputs : outputs).add (d.name);
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? inputs : outputs; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr ? -1 : (asInput ? inputs : outputs).indexOf (device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    // The input name wins if both are given. Names are checked against the scanned lists, so
    // nothing can be created before a scan, while a device that vanished after it is still created
    // and fails in open(). The caller owns the returned object.
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        const auto& name = inputName.isNotEmpty() ? inputName : outputName;
        if (! (inputs.contains (name) || outputs.contains (name)))
            return nullptr;
        return new TestDevice (script, name, getTypeName(), live);
    }

private:
    std::shared_ptr<DeviceScript> script;
    std::vector<TestDevice*>& live;
    juce::StringArray inputs, outputs;
    bool scanned = false;
};

} // namespace vlp::test
