#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

namespace vlp
{

/**
    What the sound-server device types (libpulse, PipeWire's own graph) share in one open sink or source: the
    formats offered, the format opened, whole blocks for the audio callback, the reported latency and the error
    when the device goes away. Each type connects, runs and closes its own stream; its thread calls the protected
    helpers.
*/
class SoundServerDevice : public juce::AudioIODevice
{
public:
    static constexpr int kDefaultBlock = 480;          // samples
    static constexpr int kMaxCallbackFrames = 16384;   // the most one callback carries

    /** endpointChannels, endpointRate: the device's own format (Hz). */
    SoundServerDevice (const juce::String& name, const juce::String& typeName, bool isInput, int endpointChannels,
                       double endpointRate);

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return kDefaultBlock; }

    bool isPlaying() override { return callback.load() != nullptr && ! failed.load(); }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return isInput ? juce::BigInteger() : activeChannels; }
    juce::BigInteger getActiveInputChannels() const override { return isInput ? activeChannels : juce::BigInteger(); }

    // The delay from the callback to the device (output), or from the device to the callback beyond the block
    // itself (input), as the server reports it.
    int getOutputLatencyInSamples() override { return isInput ? 0 : latency.load(); }
    int getInputLatencyInSamples() override { return isInput ? latency.load() : 0; }
    int getXRunCount() const noexcept override { return xruns.load(); }

    bool opensAsInput() const noexcept { return isInput; }

protected:
    /** Message thread, first in open: forgets the last run and takes the format asked for (the device's own rate
        and the default block where none is asked for, at most its own channels). */
    void prepareFormat (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                        double wantedRate, int wantedBlock);

    // On the stream's thread.

    /** An input's frames as they came (interleaved; null: silence); each whole block goes to the callback. */
    void gatherInput (const float* interleaved, size_t frames, juce::AudioIODeviceCallback* cb);

    /** Hands every whole block gathered so far to the callback in one call; the rest waits for more. */
    void deliverInput (juce::AudioIODeviceCallback* cb);

    /** An output's next whole blocks (at least one, enough for framesWanted where they fit), rendered in one call
        into `interleaved`; the frames rendered. */
    int renderBlocks (int framesWanted, juce::AudioIODeviceCallback* cb);

    /** The delay the server reports now, in frames; reported smoothed. */
    void reportLatency (double frames);

    /** The stream or the connection broke: the callback hears of it once. */
    void reportFailure();

    const bool isInput;
    const int endpointChannels;
    const double endpointRate; // Hz

    std::atomic<juce::AudioIODeviceCallback*> callback{nullptr};
    std::atomic<bool> failed{false}; // the stream or the connection broke
    std::atomic<int> xruns{0};
    std::atomic<int> latency{0}; // samples, smoothed

    juce::String lastError;
    double sampleRate = 48000.0; // Hz
    int blockSize = kDefaultBlock;
    int numChannels = 2;
    juce::BigInteger activeChannels;

    juce::AudioBuffer<float> planar; // the frames of one callback, per channel
    std::vector<float> interleaved;  // the same, as the server takes them
    int gathered = 0;                // input samples of the current block so far

private:
    double smoothedLatency = -1.0;

    JUCE_DECLARE_NON_COPYABLE (SoundServerDevice)
};

} // namespace vlp
