// AudioEngine: construction, the device callbacks, the blocks on the devices' threads and the status.
// Device choice, scans, opening and the watchdog live in AudioEngineDevices.cpp; recording, captures
// and the preview player's message-thread side in AudioEngineRecording.cpp.

#include "AudioEngine.h"
#include "audio/DeviceListCache.h"
#include "audio/PipeWireDeviceType.h"
#include "audio/PreviewReadAhead.h"
#include "audio/StreamedTake.h"

#include "dsp/ScopedFlushDenormals.h"

#include <algorithm>
#include <cmath>

namespace vlp
{

namespace
{
constexpr double kDefaultRateHz = 48000.0;
constexpr int kDefaultPrepareBlock = 512;
constexpr double kCableTargetMs = 3.0;
constexpr double kMonitorTargetMs = 2.0;
constexpr double kMinTargetSamples = 64.0;
constexpr int kWatchdogPeriodMs = 1000;
constexpr double kDigitalSilenceSeconds = 10.0;
constexpr int kRecorderStopTimeoutMs = 2000;
// A cable with two or more channels carries the voice 3 dB lower in each: a program that records it in mono adds
// the channels at -3 dB each, which gives the voice back at its own level, never above the limiter's ceiling.
constexpr float kMultiChannelCableGain = 0.70710678f;

double fifoTarget (double inputRate, double milliseconds)
{
    return std::max (inputRate * milliseconds * 0.001, kMinTargetSamples);
}

bool isUsableRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0;
}

void zeroChannels (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (outputs == nullptr)
        return;

    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            std::fill (outputs[ch], outputs[ch] + numSamples, 0.0f);
}

void copyToChannels (const float* source, float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (outputs == nullptr)
        return;

    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            std::copy (source, source + numSamples, outputs[ch]);
}
} // namespace

//==============================================================================
void handOverNoiseProfile (DspChain& chain, const NoiseProfile& profile) noexcept
{
    // An empty profile is the new microphone's "none": the estimate of the previous one must not stay.
    if (profile.count == 0)
        chain.getNoiseSuppressor().forgetNoiseProfile();
    else
        chain.getNoiseSuppressor().setNoiseProfile (profile.values.data(), profile.count);
}

double nowSeconds() noexcept
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

//==============================================================================
void AudioEngine::InputCallback::audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out,
                                                                   int numOut, int numSamples,
                                                                   const juce::AudioIODeviceCallbackContext&)
{
    const ScopedFlushDenormals noDenormals; // the whole callback, restored for the driver's own code
    engine.processInputBlock (in, numIn, out, numOut, numSamples);
}

void AudioEngine::InputCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    engine.inputAboutToStart (device);
}

void AudioEngine::InputCallback::audioDeviceStopped()
{
    engine.inputStopped();
}

void AudioEngine::InputCallback::audioDeviceError (const juce::String& message)
{
    engine.inputError (message);
}

void AudioEngine::OutputCallback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* out,
                                                                    int numOut, int numSamples,
                                                                    const juce::AudioIODeviceCallbackContext&)
{
    const ScopedFlushDenormals noDenormals; // the whole callback, restored for the driver's own code
    if (monitor)
        engine.renderMonitorBlock (out, numOut, numSamples);
    else
        engine.renderCableBlock (out, numOut, numSamples);
}

void AudioEngine::OutputCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    engine.outputAboutToStart (device, monitor);
}

//==============================================================================
AudioEngine::AudioEngine() : AudioEngine (DeviceTypeFactory (createSystemDeviceTypes))
{
    listCache = std::make_unique<DeviceListCache>();
}

AudioEngine::AudioEngine (DeviceTypeFactory factory)
    : deviceTypeFactory (factory ? std::move (factory) : DeviceTypeFactory (createSystemDeviceTypes)),
      liveParams (makeDefaultParams()), processedScratch (new float[kMaxBlock]()),
      unprocessedScratch (new float[kMaxBlock]()), originalScratch (new float[kMaxBlock]()),
      cableScratch (new float[kMaxBlock]()),
      monitorScratch (new float[kMaxBlock]()), previewParams (makeDefaultParams())
{
    for (auto* manager : {&inputManager, &cableManager, &monitorManager})
        installDeviceTypes (*manager);

    liveChain.applyParams (makeDefaultParams());
    prepareLiveChain (kDefaultRateHz, kDefaultPrepareBlock);

    inputManager.addChangeListener (this);
    cableManager.addChangeListener (this);
    monitorManager.addChangeListener (this);

    recorderThread.startThread (juce::Thread::Priority::normal);
    startTimer (kWatchdogPeriodMs);
}

AudioEngine::~AudioEngine()
{
    stopTimer();
    stopRecording();

    for (auto* manager : {&inputManager, &cableManager, &monitorManager})
    {
        manager->removeChangeListener (this);
        manager->closeAudioDevice();
    }

    inputManager.removeAudioCallback (&inputCallback);
    cableManager.removeAudioCallback (&cableCallback);
    monitorManager.removeAudioCallback (&monitorCallback);

    recorderThread.stopThread (kRecorderStopTimeoutMs);
}

//==============================================================================
// Routing and hand-offs

void AudioEngine::setCableRouting (bool shouldRoute)
{
    cableRouting.exchange (shouldRoute);
}

void AudioEngine::setMonitoring (bool shouldMonitor)
{
    monitoring.exchange (shouldMonitor);
}

void AudioEngine::setMonitorProcessed (bool processed)
{
    monitorProcessed.exchange (processed);
}

void AudioEngine::setMonitorVolume (float linearGain)
{
    // A gain that is not a number would poison every monitor sample; it counts as silence.
    monitorVolume.exchange (std::isfinite (linearGain) ? linearGain : 0.0f);
}

void AudioEngine::setNoiseProfile (const std::vector<float>& noisePower)
{
    NoiseProfile profile;
    profile.count = (std::int32_t)std::min (noisePower.size(), (std::size_t)NoiseProfile::kMaxBins);
    std::copy (noisePower.begin(), noisePower.begin() + profile.count, profile.values.begin());

    liveNoiseProfile.write (profile);
    previewNoiseProfile.write (profile);
}

void AudioEngine::copyRecentSamples (float* destination, bool processed) const noexcept
{
    if (destination == nullptr)
        return;

    const auto& ring = processed ? processedRing : unprocessedRing;
    const int start = (ringIndex.load (std::memory_order_relaxed) - kRecentSamples) & (kRingSize - 1);

    for (int k = 0; k < kRecentSamples; ++k)
        destination[k] = ring[(std::size_t) ((start + k) & (kRingSize - 1))].load (std::memory_order_relaxed);
}

//==============================================================================
// Device start, stop and error handlers

void AudioEngine::inputAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    const double rawRate = device->getCurrentSampleRate();
    const double rate = isUsableRate (rawRate) ? rawRate : kDefaultRateHz;
    const int rawBlock = device->getCurrentBufferSizeSamples();
    const int block = rawBlock > 0 ? rawBlock : kDefaultPrepareBlock;

    inputRunning.store (device->getName() == inputDeviceName);
    inputErrorFlag.store (false);
    inputSampleRate.store (rate);

    liveChain.applyParams (liveParams.read().value);
    prepareLiveChain (rate, block);

    handOverNoiseProfile (liveChain, liveNoiseProfile.read().value);

    loadMeasurer.reset (rate, block);

    cableFifo.configure (rate, cableOutputRate.load(), fifoTarget (rate, kCableTargetMs));
    monitorFifo.configure (rate, monitorOutputRate.load(), fifoTarget (rate, kMonitorTargetMs));
    updateCycleHandOffs();

    allZeroRun.store (0);
}

void AudioEngine::prepareLiveChain (double rate, int block)
{
    liveChain.prepare (rate, block);
    originalDelay.prepare (liveChain.getMaxLatencySamples());
}

void AudioEngine::updateCycleHandOffs()
{
    auto* input = inputManager.getCurrentAudioDevice();
    cableHandOff.active.store (PipeWireDeviceType::shareOneCycle (input, cableManager.getCurrentAudioDevice()));
    monitorHandOff.active.store (PipeWireDeviceType::shareOneCycle (input, monitorManager.getCurrentAudioDevice()));
}

void AudioEngine::CycleHandOff::put (const float* samples, int offset, int count) noexcept
{
    std::copy (samples, samples + count, block.get() + offset);
    frames.store (offset + count, std::memory_order_relaxed);
}

int AudioEngine::CycleHandOff::take (float* destination, int n) noexcept
{
    const int ready = std::min (frames.exchange (0, std::memory_order_relaxed), n);
    std::copy (block.get(), block.get() + ready, destination);
    std::fill (destination + ready, destination + n, 0.0f);
    return ready;
}

void AudioEngine::inputStopped()
{
    inputRunning.store (false);
}

void AudioEngine::inputError (const juce::String& message)
{
    inputErrorFlag.store (true);
    juce::Logger::writeToLog ("Eingangsfehler: " + message);
}

void AudioEngine::outputAboutToStart (juce::AudioIODevice* device, bool monitor)
{
    if (device == nullptr)
        return;

    // A driver that reports no usable rate counts as 48 kHz, as in the FIFOs: a rate that is not a
    // number would make the preview's read position not a number too.
    const double rawOutputRate = device->getCurrentSampleRate();
    const double outputRate = isUsableRate (rawOutputRate) ? rawOutputRate : kDefaultRateHz;
    const double inputRate = inputSampleRate.load() > 0.0 ? inputSampleRate.load() : kDefaultRateHz;

    if (monitor)
    {
        monitorActive.store (device->getName() == monitorDeviceName);
        monitorOutputRate.store (outputRate);
        monitorFifo.configure (inputRate, outputRate, fifoTarget (inputRate, kMonitorTargetMs));
        monitorFifo.discard();
        updateCycleHandOffs();
    }
    else
    {
        cableActive.store (device->getName() == cableDeviceName);
        cableOutputRate.store (outputRate);
        cableFifo.configure (inputRate, outputRate, fifoTarget (inputRate, kCableTargetMs));
        // While the output was away the microphone kept filling its FIFO until it overflowed: what it holds is
        // voice from before, which a (re)started output must never play.
        cableFifo.discard();
        updateCycleHandOffs();
    }
}

//==============================================================================
// Audio threads

void AudioEngine::processInputBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                     int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    zeroChannels (outputs, numOutputs, numSamples);

    if (! inputRunning.load())
        return;

    const double startMs = juce::Time::getMillisecondCounterHiRes();
    inputCallbackCount.fetch_add (1);

    // An output in this cycle plays this block or nothing: never one left from a cycle it was not routed in.
    cableHandOff.frames.store (0, std::memory_order_relaxed);
    monitorHandOff.frames.store (0, std::memory_order_relaxed);

    if (auto params = liveParams.read(); params.changed)
        liveChain.applyParams (params.value);

    if (auto profile = liveNoiseProfile.read(); profile.changed)
        handOverNoiseProfile (liveChain, profile.value);

    const double blockTime = nowSeconds();
    const int channelMode = liveParams.current().input.channel;

    const float* in0 = inputs != nullptr && numInputs > 0 ? inputs[0] : nullptr;
    const float* in1 = inputs != nullptr && numInputs > 1 ? inputs[1] : nullptr;
    if (in0 == nullptr)
        in0 = in1;
    if (in1 == nullptr)
        in1 = in0;

    float* unprocessed = unprocessedScratch.get();
    float* processed = processedScratch.get();
    float* original = originalScratch.get();

    for (int offset = 0; offset < numSamples;)
    {
        const int m = std::min (subBlockLimit, numSamples - offset);

        // 1. Mono input.
        if (in0 == nullptr)
            std::fill (unprocessed, unprocessed + m, 0.0f);
        else if (channelMode == 1 || in0 == in1)
            std::copy (in0 + offset, in0 + offset + m, unprocessed);
        else if (channelMode == 2)
            std::copy (in1 + offset, in1 + offset + m, unprocessed);
        else
            for (int i = 0; i < m; ++i)
                unprocessed[i] = (in0[offset + i] + in1[offset + i]) * 0.5f;

        // 2. Run of exact zeros (a NaN is not zero); saturates so hours of silence never wrap.
        bool allZero = true;
        for (int i = 0; i < m && allZero; ++i)
            allZero = unprocessed[i] == 0.0f;

        if (allZero)
        {
            allZeroRun.store (extendZeroRun (allZeroRun.load (std::memory_order_relaxed), m),
                              std::memory_order_relaxed);
        }
        else
        {
            allZeroRun.store (0, std::memory_order_relaxed);
        }

        // A broken driver's NaN or infinity must not reach the rings, the monitor, the capture
        // or the recording (the chain silences such samples on its own).
        for (int i = 0; i < m; ++i)
            if (! std::isfinite (unprocessed[i]))
                unprocessed[i] = 0.0f;

        // 3. Capture: only when the lock is free at once.
        if (captureArmed.load() && captureLock.tryEnter())
        {
            const int length = (int)captureBuffer.size();
            const int index = captureWriteIndex.load (std::memory_order_relaxed);
            const int take = std::clamp (length - index, 0, m);
            std::copy (unprocessed, unprocessed + take, captureBuffer.data() + index);
            captureWriteIndex.store (index + take, std::memory_order_relaxed);

            if (index + take >= length)
                captureArmed.store (false);

            captureLock.exit();
        }

        // 4. The voice chain, in place; the original track is delayed by as much as the chain's voice (at its
        //    latency of this block, which parameters change only between blocks).
        std::copy (unprocessed, unprocessed + m, processed);
        liveChain.process (processed, m);
        originalDelay.process (unprocessed, original, m, liveChain.getLatencySamples());

        // 5. Rings.
        int ring = ringIndex.load (std::memory_order_relaxed);
        for (int i = 0; i < m; ++i)
        {
            unprocessedRing[(std::size_t)ring].store (unprocessed[i], std::memory_order_relaxed);
            processedRing[(std::size_t)ring].store (processed[i], std::memory_order_relaxed);
            ring = (ring + 1) & (kRingSize - 1);
        }
        ringIndex.store (ring, std::memory_order_relaxed);

        // 6., 7. Outputs. The detector's verdict goes along, so that a FIFO that must shed a surplus of fill
        // sheds it between words.
        const bool voice = liveChain.getMeters().voiceActive.load (std::memory_order_relaxed);
        if (cableRouting.load())
        {
            if (cableHandOff.active.load())
                cableHandOff.put (processed, offset, m);
            else
                cableFifo.write (processed, m, blockTime, voice);
        }

        if (monitoring.load())
        {
            const float* voiceHeard = monitorProcessed.load() ? processed : unprocessed;
            if (monitorHandOff.active.load())
                monitorHandOff.put (voiceHeard, offset, m);
            else
                monitorFifo.write (voiceHeard, m, blockTime, voice);
        }

        // 8. Recording: both tracks grow by the same blocks, or neither grows; they line up sample for sample.
        if (recording.load() && ! paused.load() && captureLock.tryEnter())
        {
            if (unprocessedWriter != nullptr && processedWriter != nullptr)
                writeRecordingBlock (original, processed, m);

            captureLock.exit();
        }

        offset += m;
    }

    loadMeasurer.registerRenderTime (juce::Time::getMillisecondCounterHiRes() - startMs, numSamples);
}

void AudioEngine::readVoice (OutputFifo& fifo, CycleHandOff& handOff, float* destination, int n) noexcept
{
    if (! handOff.active.load())
        fifo.readResampled (destination, n, nowSeconds());
    else if (handOff.take (destination, n) < n)
        handOff.shortfalls.fetch_add (1, std::memory_order_relaxed);
}

void AudioEngine::renderCableBlock (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    if (cableRouting.load() && inputRunning.load() && cableActive.load() && numSamples <= kMaxBlock)
    {
        float* scratch = cableScratch.get();
        readVoice (cableFifo, cableHandOff, scratch, numSamples);

        int channels = 0;
        for (int ch = 0; outputs != nullptr && ch < numOutputs; ++ch)
            channels += outputs[ch] != nullptr ? 1 : 0;
        if (channels > 1)
            for (int i = 0; i < numSamples; ++i)
                scratch[i] *= kMultiChannelCableGain;

        copyToChannels (scratch, outputs, numOutputs, numSamples);
    }
    else
    {
        zeroChannels (outputs, numOutputs, numSamples);
    }
}

void AudioEngine::renderMonitorBlock (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    zeroChannels (outputs, numOutputs, numSamples);

    if (numSamples > kMaxBlock || ! monitorActive.load())
        return;

    if (previewPlaying.load())
    {
        renderPreviewBlock (outputs, numOutputs, numSamples);
        return;
    }

    if (monitoring.load() && inputRunning.load())
    {
        float* scratch = monitorScratch.get();
        readVoice (monitorFifo, monitorHandOff, scratch, numSamples);

        const float gain = monitorVolume.load();
        for (int i = 0; i < numSamples; ++i)
            scratch[i] *= gain;

        copyToChannels (scratch, outputs, numOutputs, numSamples);
    }
}

void AudioEngine::renderPreviewBlock (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (previewLock);

    const auto length = previewLength.load (std::memory_order_relaxed);
    if (! lock.isLocked() || length <= 0)
        return;

    const auto source = (PreviewSource)previewSource.load();
    const bool hasTakeB = ! takeB.empty() || fileTakeB != nullptr;
    const bool fromTakeB = source == PreviewSource::takeB && hasTakeB;
    const float gain = source == PreviewSource::takeA ? previewGainA.load() : previewGainB.load();

    const float g = gain * monitorVolume.load();
    const double len = (double)length;
    const double step = takeRate / std::max (monitorOutputRate.load(), 1.0);
    double pos = previewPosition.load();
    const bool live = source == PreviewSource::live;

    if (live)
    {
        if (auto params = previewParams.read(); params.changed)
            previewChain.applyParams (params.value);

        if (auto profile = previewNoiseProfile.read(); profile.changed)
            handOverNoiseProfile (previewChain, profile.value);

        const auto playIndex = (std::uint64_t)std::max (pos, 0.0);
        const auto need = playIndex + (std::uint64_t)previewChain.getLatencySamples() + 2;

        if (resyncRequest.exchange (false) || processedCount > need + kLiveHeadroomSamples
            || need > processedCount + kLiveHeadroomSamples)
        {
            previewChain.reset();
            processedCount = playIndex;
        }
    }

    float* scratch = monitorScratch.get();
    std::fill (scratch, scratch + numSamples, 0.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        if (pos >= len - 1.0)
        {
            if (! previewLoop.load() || len < 2.0)
            {
                previewPlaying.store (false);
                break;
            }

            pos = 0.0;

            if (live)
            {
                previewChain.reset();
                processedCount = 0;
            }
        }

        float s;

        if (live)
        {
            s = renderPreviewLiveSample (pos);
        }
        else
        {
            const auto k = (std::uint64_t)pos;
            const float a = previewSample (fromTakeB, k);
            const float b = previewSample (fromTakeB, k + 1);
            s = a + (float)(pos - (double)k) * (b - a);
        }

        scratch[i] = s * g;
        pos += step;
    }

    previewPosition.store (pos);
    copyToChannels (scratch, outputs, numOutputs, numSamples);
}

float AudioEngine::previewSample (bool fromTakeB, std::uint64_t k) const noexcept
{
    const auto& take = fromTakeB ? takeB : takeA;
    if (! take.empty())
        return k < take.size() ? take[(size_t)k] : 0.0f;
    const auto& file = fromTakeB ? fileTakeB : fileTakeA;
    return file != nullptr ? file->sample (k) : 0.0f;
}

float AudioEngine::renderPreviewLiveSample (double pos) noexcept
{
    constexpr std::uint64_t mask = kLiveRingSize - 1;
    const auto latency = (std::uint64_t)std::max (previewChain.getLatencySamples(), 0);
    const auto k = (std::uint64_t)std::max (pos, 0.0);
    const auto need = k + latency + 2;
    const auto length = (std::uint64_t)std::max<std::int64_t> (previewLength.load (std::memory_order_relaxed), 0);
    const auto end = length + latency + kLiveHeadroomSamples; // the live version runs on past take A's end

    if (need >= end || liveBuffer.size() != (size_t)kLiveRingSize)
        return 0.0f;

    while (processedCount < need)
    {
        const auto offset = processedCount & mask;
        const auto chunk = std::min ({ (std::uint64_t)256, end - processedCount, (std::uint64_t)kLiveRingSize - offset });
        float* block = liveBuffer.data() + offset;

        for (std::uint64_t j = 0; j < chunk; ++j)
            block[j] = previewSample (false, processedCount + j);

        previewChain.process (block, (int)chunk);
        processedCount += chunk;
    }

    const float a = liveBuffer[(size_t)((k + latency) & mask)];
    const float b = liveBuffer[(size_t)((k + latency + 1) & mask)];
    return a + (float)(pos - (double)k) * (b - a);
}

//==============================================================================
// Status

AudioEngine::Status AudioEngine::getStatus()
{
    // Before any device was asked for, nothing is scanned: the window shows before the sound servers are asked.
    if (! demoMode && ! cablePresenceKnown && deviceTypeChosen)
        getOutputDeviceNames();

    Status s = status;
    s.cablePresent = demoMode || status.cablePresent;

    const double rawRate = inputSampleRate.load();
    s.inputSampleRate = rawRate;
    const double rate = rawRate > 0.0 ? rawRate : kDefaultRateHz;

    // The FIFO's fill is measured from the newest sample the microphone has gathered (its block included) to
    // the output's read point, so the devices add only what lies beyond their blocks: the input's latency
    // before the callback and the output's latency after it.
    float inputLatencyMs = 0.0f;
    if (auto* input = inputManager.getCurrentAudioDevice())
    {
        inputLatencyMs = (float)(input->getInputLatencyInSamples() * 1000.0 / rate);
        const int xruns = input->getXRunCount();
        s.deviceOverruns = xruns > 0 ? xruns : 0;
    }

    const auto outputLatencyMs = [] (juce::AudioDeviceManager& manager)
    {
        if (auto* device = manager.getCurrentAudioDevice())
        {
            const double deviceRate = device->getCurrentSampleRate();
            if (deviceRate > 0.0)
                return (float)(device->getOutputLatencyInSamples() * 1000.0 / deviceRate);
        }
        return 0.0f;
    };

    if (auto* cable = cableManager.getCurrentAudioDevice())
        s.cableDeviceUnderruns = std::max (cable->getXRunCount(), 0);

    s.chainLatencyMs = (float)(liveChain.getLatencySamples() * 1000.0 / rate);
    // An output in the microphone's cycle plays the block it was given: nothing waits between them.
    const auto bufferMs = [] (const OutputFifo& fifo, const CycleHandOff& handOff)
    { return handOff.active.load() ? 0.0f : (float)(fifo.getReportedFill() * 1000.0 / std::max (fifo.getInputRate(), 1.0)); };
    s.cableBufferMs = bufferMs (cableFifo, cableHandOff);
    const auto monitorBufferMs = bufferMs (monitorFifo, monitorHandOff);

    // On JACK the microphone's block and the output's read belong to one cycle, which starts at one frame time for
    // every port: the block is played from that cycle's start on, not after its last sample, and the ports'
    // latencies already count the periods. The fill then holds one input block more than the voice waits.
    const auto sameCycleMs = [this, rate] (juce::AudioDeviceManager& output)
    {
        auto* input = inputManager.getCurrentAudioDevice();
        auto* device = output.getCurrentAudioDevice();
        if (input == nullptr || device == nullptr || input->getTypeName() != "JACK" || device->getTypeName() != "JACK")
            return 0.0f;
        return (float)(std::max (input->getCurrentBufferSizeSamples(), 0) * 1000.0 / rate);
    };

    s.totalLatencyMs = inputLatencyMs + s.chainLatencyMs + std::max (s.cableBufferMs - sameCycleMs (cableManager), 0.0f) +
                       outputLatencyMs (cableManager);
    s.monitorLatencyMs = std::max (monitorBufferMs - sameCycleMs (monitorManager), 0.0f) +
                         (inputLatencyMs + s.chainLatencyMs) + outputLatencyMs (monitorManager);

    s.dspLoad = (float)std::clamp (loadMeasurer.getLoadAsProportion(), 0.0, 1.0);
    s.underruns = cableFifo.getUnderruns() + monitorFifo.getUnderruns() + cableHandOff.shortfalls.load()
                  + monitorHandOff.shortfalls.load();
    s.recordingStopped = recordingFailure.isNotEmpty();
    s.recordingWarning = s.recordingStopped ? recordingFailure : getRecordingWarning();
    s.recordingFolderLost = isRecordingFolderLost();
    s.digitalSilence =
        s.inputOpen && rawRate > 0.0 && (double)allZeroRun.load() > std::trunc (kDigitalSilenceSeconds * rawRate);
    return s;
}

//==============================================================================
// Screenshot mode

void AudioEngine::setDemoMicrophoneName (const juce::String& name)
{
    demoMicrophoneName = name;
    if (demoMode)
        status.inputDevice = name;
}

void AudioEngine::setDemoHeadphonesName (const juce::String& name)
{
    demoHeadphonesName = name;
    if (demoMode)
        status.monitorDevice = name;
}

juce::String AudioEngine::demoCableName()
{
    return "CABLE Input";
}

void AudioEngine::prepareDemoInput()
{
    status.inputOpen = true;
    status.inputLost = false;
    status.inputError.clear();
    status.inputDevice = demoMicrophoneName;
    status.inputSampleRate = kDefaultRateHz;
    status.bufferSize = 480;
    status.inputChannels = 1;
    status.bitDepth = 24;
    status.cableOpen = true;
    status.cableError.clear();
    status.cableDevice = demoCableName();
    status.cableSampleRate = kDefaultRateHz;
    status.cableChannels = 1; // the mono cable "Kabel anlegen" makes
    // The demo's headphones play too: every page shows a working set-up.
    status.monitorOpen = true;
    status.monitorRefusal.clear();
    status.monitorDevice = demoHeadphonesName;
    status.monitorSampleRate = kDefaultRateHz;

    liveChain.applyParams (liveParams.read().value);
    prepareLiveChain (kDefaultRateHz, 480);
    loadMeasurer.reset (kDefaultRateHz, 480);
    inputSampleRate.store (kDefaultRateHz);

    cableFifo.configure (kDefaultRateHz, kDefaultRateHz, 144.0);
    monitorFifo.configure (kDefaultRateHz, kDefaultRateHz, 96.0);
    inputRunning.store (true);
}

namespace
{
    // The demo voice: syllables at kDemoSyllableHz (the positive half of a sine) in phrases of kDemoPhraseSeconds
    // out of every kDemoCycleSeconds.
    constexpr double kDemoRate = 48000.0;
    constexpr int kDemoBlock = 480;
    constexpr double kDemoSyllableHz = 3.7;
    constexpr double kDemoCycleSeconds = 2.6;
    constexpr double kDemoPhraseSeconds = 2.1;
} // namespace

void AudioEngine::runDemoInputToVoice()
{
    // A syllable peaks a quarter period after it starts. The first ones of a phrase are skipped (the chain's gate
    // and leveler take a moment after a pause) and so is one too near the phrase's end; each run ends on a block
    // boundary at most one block before the peak. The suppressor's voice detection does not take every syllable
    // of the synthetic voice for speech: the run goes on, syllable by syllable, until the chain lets one through.
    constexpr int kMaxSyllables = 40;
    constexpr float kThroughRatio = 0.18f; // output RMS at least 15 dB below the input's
    const double block = kDemoBlock / kDemoRate;
    for (int tries = 0; tries < kMaxSyllables; ++tries)
    {
        const double now = demoSampleCounter / kDemoRate;
        for (double n = std::floor (now * kDemoSyllableHz);; n += 1.0)
        {
            const double peak = (n + 0.25) / kDemoSyllableHz;
            const double inPhrase = std::fmod (peak, kDemoCycleSeconds);
            if (peak >= now + 2.0 * block && inPhrase >= 0.3 && inPhrase <= kDemoPhraseSeconds - 0.2)
            {
                runDemoInput ((std::floor ((peak - now) / block) + 0.5) * block); // whole blocks only
                break;
            }
        }

        const auto& m = getMeters();
        const float in = m.inputRms.load(), out = m.outputRms.load();
        if (in > 0.0f && out >= kThroughRatio * in)
            return;
    }
}

void AudioEngine::runDemoInput (double seconds)
{
    // The live chain belongs to one thread: a real microphone must not run it at the same time.
    // Stopping the device also clears the running flag, so the demo prepares the chain again.
    const bool microphoneWasOpen = inputManager.getCurrentAudioDevice() != nullptr;

    if (microphoneWasOpen)
    {
        inputManager.removeAudioCallback (&inputCallback);
        inputManager.closeAudioDevice();
    }

    if (! demoMode || microphoneWasOpen || ! inputRunning.load())
    {
        demoMode = true;
        prepareDemoInput();
    }

    constexpr int kBlock = kDemoBlock;
    constexpr double kRate = kDemoRate;
    constexpr double kTwoPi = 6.283185307179586;
    const double blocksExact = std::trunc (seconds * kRate / kBlock);
    const int blocks = std::isfinite (blocksExact) && blocksExact > 0.0 ? (int)std::min (blocksExact, 1.0e7) : 0;

    std::uint64_t x = 1234;
    float input[kBlock];
    float output[kBlock];
    const float* inputs[] = {input};
    float* outputs[] = {output};

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const double t = demoSampleCounter / kRate;
            demoSampleCounter += 1.0;

            x = (x * 25214903917ULL + 11ULL) & ((1ULL << 48) - 1);
            const float u = std::min ((float)(std::uint32_t) (x >> 16) * 0x1.0p-32f, 0.9999999f);

            const double gateOn = std::fmod (t, kDemoCycleSeconds) < kDemoPhraseSeconds ? 1.0 : 0.0;
            const double envelope = std::pow (std::max (std::sin (kTwoPi * kDemoSyllableHz * t), 0.0), 1.5) * gateOn;
            const double f0 = 135.0 + 12.0 * std::sin (kTwoPi * 0.6 * t);

            double voice = 0.0;
            for (int k = 1; k <= 28; ++k)
            {
                const double f = k * f0;
                const double d1 = (f - 1650.0) / 380.0;
                const double d2 = (f - 550.0) / 260.0;
                const double d3 = (f - 2700.0) / 500.0;
                const double a = (0.6 / (1.0 + d1 * d1) + 1.0 / (1.0 + d2 * d2) + 0.35 / (1.0 + d3 * d3)) / k;
                voice += a * std::sin (kTwoPi * k * f0 * t + k);
            }

            input[i] = (float)(0.004 * std::sin (kTwoPi * 50.0 * t) + 1.1 * envelope * voice + 0.006 * (2.0 * u - 1.0));
        }

        processInputBlock (inputs, 1, outputs, 1, kBlock);
    }
}

} // namespace vlp
