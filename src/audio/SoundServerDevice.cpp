/*
 * Turns the server's interleaved frames into per-channel blocks for the audio callback and back
 * again. prepareFormat settles rate, block and channels and sizes both buffers, so it has to run
 * before the stream thread uses them. Input then passes through gatherInput into deliverInput,
 * while output is pulled through renderBlocks. Latency and failure travel from the stream thread
 * to the getters through atomics.
 */
#include "SoundServerDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vlp
{

namespace
{
constexpr double kLatencySmoothing = 0.05;
}

SoundServerDevice::SoundServerDevice (const juce::String& name, const juce::String& typeName, bool input,
                                      int channels, double rate)
    : juce::AudioIODevice (name, typeName), isInput (input), endpointChannels (std::max (channels, 1)), endpointRate (rate)
{
}

juce::StringArray SoundServerDevice::getOutputChannelNames()
{
    return isInput ? juce::StringArray() : getInputChannelNames();
}

juce::StringArray SoundServerDevice::getInputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < endpointChannels; ++i)
        names.add ("Kanal " + juce::String (i + 1));
    return names;
}

juce::Array<double> SoundServerDevice::getAvailableSampleRates()
{
    // The server converts any rate; the device's own needs no conversion.
    juce::Array<double> rates{8000.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
    rates.addIfNotAlreadyThere (endpointRate);
    std::sort (rates.begin(), rates.end());
    return rates;
}

juce::Array<int> SoundServerDevice::getAvailableBufferSizes()
{
    return {64, 128, 192, 256, 384, 480, 512, 768, 960, 1024, 2048, 4096};
}

void SoundServerDevice::prepareFormat (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                       double wantedRate, int wantedBlock)
{
    lastError.clear();
    failed.store (false);
    xruns.store (0);
    latency.store (0);
    smoothedLatency = -1.0;

    sampleRate = wantedRate > 0.0 ? wantedRate : endpointRate;
    blockSize = wantedBlock > 0 ? wantedBlock : kDefaultBlock;
    const auto& wanted = isInput ? inputChannels : outputChannels;
    // Channels open as one run from 0 up to the highest one asked for: a request for channel 1
    // alone opens two, and an empty request (highest bit -1) still opens one.
    numChannels = juce::jlimit (1, endpointChannels, wanted.getHighestBit() + 1);
    activeChannels.clear();
    activeChannels.setRange (0, numChannels, true);

    // At least one whole block must fit, or deliverInput could never empty a full buffer.
    planar.setSize (numChannels, std::max (kMaxCallbackFrames, blockSize));
    interleaved.assign ((size_t)(numChannels * planar.getNumSamples()), 0.0f);
    gathered = 0;
}

void SoundServerDevice::gatherInput (const float* samples, size_t frames, juce::AudioIODeviceCallback* cb)
{
    for (size_t f = 0; f < frames; ++f)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            planar.setSample (ch, gathered, samples != nullptr ? samples[f * (size_t)numChannels + (size_t)ch] : 0.0f);

        // A full buffer is handed on at once, so `gathered` stays a valid index for the next
        // frame.
        if (++gathered == planar.getNumSamples())
            deliverInput (cb);
    }
}

void SoundServerDevice::deliverInput (juce::AudioIODeviceCallback* cb)
{
    // Rounds down to whole blocks: 1000 frames gathered with a block of 480 deliver 960 and keep
    // 40.
    const int frames = gathered / blockSize * blockSize;
    if (frames == 0)
        return;

    if (cb != nullptr)
        cb->audioDeviceIOCallbackWithContext (planar.getArrayOfReadPointers(), numChannels, nullptr, 0, frames, {});

    // The remainder moves to the front even when there was no callback; without one the delivered
    // frames are dropped, so the buffer cannot fill up.
    const int rest = gathered - frames;
    for (int ch = 0; ch < numChannels; ++ch)
        std::memmove (planar.getWritePointer (ch), planar.getReadPointer (ch) + frames, (size_t)rest * sizeof (float));
    gathered = rest;
}

int SoundServerDevice::renderBlocks (int framesWanted, juce::AudioIODeviceCallback* cb)
{
    // Rounds up, then caps at what the buffer holds: with a block of 480, 1000 wanted frames
    // render 1440, but 20000 render only 34 blocks, 16320 frames. The caller must go by the
    // returned count.
    const int blocks = std::max (1, std::min ((framesWanted + blockSize - 1) / blockSize, planar.getNumSamples() / blockSize));
    const int frames = blocks * blockSize;

    // Without a callback the cleared buffer goes out as silence.
    planar.clear();
    if (cb != nullptr)
        cb->audioDeviceIOCallbackWithContext (nullptr, 0, planar.getArrayOfWritePointers(), numChannels, frames, {});

    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            interleaved[(size_t)(i * numChannels + ch)] = planar.getSample (ch, i);

    return frames;
}

void SoundServerDevice::reportLatency (double frames)
{
    // A negative value means no report yet, so the first one counts in full; later ones move it by
    // a twentieth of the difference: 1000, then a report of 1200, gives 1010.
    smoothedLatency = smoothedLatency < 0.0 ? frames : smoothedLatency + (frames - smoothedLatency) * kLatencySmoothing;
    latency.store ((int)std::lround (smoothedLatency));
}

void SoundServerDevice::reportFailure()
{
    // The exchange lets only the first caller through until prepareFormat clears the flag.
    if (failed.exchange (true))
        return;

    if (auto* cb = callback.load())
        cb->audioDeviceError (juce::String::fromUTF8 ("Gerät nicht mehr verfügbar: ") + getName());
}

} // namespace vlp
