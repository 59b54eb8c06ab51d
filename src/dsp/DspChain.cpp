#include "DspChain.h"

#include "BiquadCascade.h"
#include "DspMath.h"
#include "ScopedFlushDenormals.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/mman.h>

namespace vlp
{

namespace
{
constexpr float kClipLevel = 0.999f;      // an input sample at or above this counts as clipped
constexpr float kMinInputGainDb = -24.0f; // input gain range, dB
constexpr float kMaxInputGainDb = 36.0f;
constexpr float kMinOutputGainDb = -24.0f; // output gain range, dB
constexpr float kMaxOutputGainDb = 24.0f;
constexpr float kLimiterMaxLookaheadMs = 5.0f;
constexpr int kOfflineBlockSize = 512; // samples per block of renderOffline

/**
    Asks for huge pages behind the whole 2 MiB pages of a take-sized buffer: a long render then touches a
    few hundred pages instead of tens of thousands, which saves most of its page faults and TLB misses.
    Only a hint; without it the buffer works the same.
*/
void adviseHugePages (void* data, std::size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t (2) << 20;
    const auto first = ((std::uintptr_t)data + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = ((std::uintptr_t)data + bytes) & ~(kHugePage - 1);
    if (end > first)
        madvise ((void*)first, end - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

float gainToDbFloored (float gain) noexcept
{
    if (! (gain > 0.0f))
        return -120.0f;
    return std::max (20.0f * std::log10 (gain), -120.0f);
}

/** Raises an atomic peak to value by compare-exchange; a reader may have taken it meanwhile. */
void raisePeak (std::atomic<float>& peak, float value) noexcept
{
    float present = peak.load (std::memory_order_relaxed);
    while (value > present && ! peak.compare_exchange_weak (present, value, std::memory_order_relaxed))
    {
    }
}
} // namespace

DspChain::DspChain()
{
    updateLatency();
}

DspChain::~DspChain() = default;

void DspChain::prepare (double newSampleRate, int /*blockSize*/)
{
    // Every stage works sample by sample and sizes its buffers from the rate alone, so the block
    // size the caller announces is not needed.
    const double sampleRate = usableSampleRate (newSampleRate);

    inputGain.prepare (sampleRate);
    outputGain.prepare (sampleRate);
    inputGain.setTarget (inputGain.target, true);
    outputGain.setTarget (outputGain.target, true);

    highPass.prepare (sampleRate);
    highPass.design (params.highPass, true);
    hum.prepare (sampleRate);
    hum.design (params.hum, true);

    noise.prepare (sampleRate);
    detector.prepare (sampleRate);
    inputFloor.prepare (sampleRate);

    gate.prepare (sampleRate);
    leveler.prepare (sampleRate);
    equalizer.prepare (sampleRate);
    equalizer.design (params.eq, true);
    deEsser.prepare (sampleRate);
    compressor.prepare (sampleRate);
    enhancer.prepare (sampleRate);
    limiter.prepare (sampleRate, kLimiterMaxLookaheadMs);

    snapGains = true;
    const ChainParams stored = params;
    applyParams (stored);
}

void DspChain::applyParams (const ChainParams& p)
{
    params = p;

    const float inTarget =
        p.input.mute ? 0.0f : dbToGain (std::clamp (p.input.gainDb, kMinInputGainDb, kMaxInputGainDb));
    const float outTarget = dbToGain (std::clamp (p.output.gainDb, kMinOutputGainDb, kMaxOutputGainDb));
    inputGain.setTarget (inTarget, snapGains);
    outputGain.setTarget (outTarget, snapGains);
    snapGains = false;

    highPass.design (p.highPass, false);
    hum.design (p.hum, false);

    if (p.noise.level != noise.getLevel())
    {
        noise.setLevel (p.noise.level);
        noise.reset();
    }
    noise.setEngine (p.noise.engine);

    gate.setParams (p.gate);
    leveler.setParams (p.leveler);
    equalizer.design (p.eq, false);
    deEsser.setParams (p.deEsser);
    compressor.setParams (p.comp);
    enhancer.design (p.enhancer, false);
    limiter.setParams (p.limiter);

    updateLatency();
}

void DspChain::process (float* samples, int count) noexcept
{
    // Envelopes and filter states that decay on silence stay out of the slow denormal range whoever
    // calls (the engine's callbacks and the renders hold the same mode around all of their work).
    const ScopedFlushDenormals noDenormals;

    float inPeak = 0.0f, outPeak = 0.0f;
    double inSum = 0.0, outSum = 0.0;
    int clipTally = 0;

    // Each stage works sample by sample and hands on nothing but its output (and the detector its
    // voice flag), so running one stage over a short run of samples before the next gives exactly
    // the per-sample result while each stage keeps its state in registers.
    constexpr int kRun = 256;
    float buffer[kRun];
    bool voice[kRun];

    for (int start = 0; start < count; start += kRun)
    {
        const int n = std::min (kRun, count - start);
        float* io = samples + start;
        inputFloor.process (io, n);

        for (int i = 0; i < n; ++i)
        {
            const float x = flushSample (io[i]);
            const float magnitude = std::fabs (x);
            clipTally += magnitude >= kClipLevel ? 1 : 0;
            inPeak = std::max (inPeak, magnitude);
            inSum += (double)x * (double)x;
            buffer[i] = x * inputGain.next();
        }
        // High-pass and hum notches are one series of sections: stepped together, as one cascade.
        Biquad* filters[2 + HumFilter::kMaxSections];
        int filterCount = highPass.collectSections (filters);
        filterCount += hum.collectSections (filters + filterCount);
        runBiquadCascade (filters, filterCount, buffer, n);
        noise.process (buffer, n);
        detector.process (buffer, voice, n); // judges the suppressed signal before the gate
        gate.process (buffer, n);
        leveler.process (buffer, voice, n);
        equalizer.process (buffer, n);
        deEsser.process (buffer, n);
        compressor.process (buffer, n);
        enhancer.process (buffer, n);
        for (int i = 0; i < n; ++i)
        {
            const float y = flushSample (limiter.process (buffer[i] * outputGain.next()));
            io[i] = y;
            outPeak = std::max (outPeak, std::fabs (y));
            outSum += (double)y * (double)y;
        }
    }

    publishMeters (inPeak, inSum, outPeak, outSum, count, clipTally);
}

void DspChain::publishMeters (float inPeak, double inSumSquares, float outPeak, double outSumSquares, int count,
                              int clipTally) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;

    raisePeak (meters.inputPeak, inPeak);
    raisePeak (meters.outputPeak, outPeak);

    if (count > 0)
    {
        meters.inputRms.store ((float)std::sqrt (inSumSquares / count), relaxed);
        meters.outputRms.store ((float)std::sqrt (outSumSquares / count), relaxed);
    }

    meters.gateGainDb.store (gainToDbFloored (gate.getGain()), relaxed);
    meters.deEsserGainDb.store (deEsser.getMeterDb(), relaxed);
    meters.compressorReductionDb.store (std::max (0.0f, -compressor.getGainReductionDb()), relaxed);
    meters.limiterGainDb.store (gainToDbFloored (limiter.getGain()), relaxed);
    meters.levelerGainDb.store (leveler.getGainDb(), relaxed);
    meters.noiseFloorDb.store (10.0f * std::log10 (std::max (detector.getFloor(), 1.0e-12f)), relaxed);
    meters.inputFloorDb.store (inputFloor.getFloorDb(), relaxed);
    meters.noiseReductionDb.store (params.noise.level != 0 ? noise.getReductionDb() : 0.0f, relaxed);
    meters.voiceActive.store (detector.isVoice(), relaxed);
    meters.gateOpen.store (! params.gate.enabled || gate.isOpen(), relaxed);
    meters.gateLevelDb.store (gate.getLevelDb(), relaxed);
    meters.gateThresholdDb.store (params.gate.thresholdDb, relaxed);
    meters.limiterClipCount.store (limiter.getClipCount(), relaxed);

    if (clipTally != 0)
        meters.clipCount.fetch_add (clipTally, relaxed);
}

void DspChain::reset() noexcept
{
    highPass.reset();
    hum.reset();
    equalizer.reset();
    noise.reset();
    gate.reset();
    leveler.reset();
    deEsser.reset();
    compressor.reset();
    enhancer.reset();
    limiter.reset();
}

int DspChain::getLatencySamples() const noexcept
{
    return latencySamples.load (std::memory_order_relaxed);
}

int DspChain::getMaxLatencySamples() const noexcept
{
    return noise.getMaxLatencySamples() + gate.getMaxLatencySamples() + limiter.getMaxLatencySamples();
}

void DspChain::updateLatency() noexcept
{
    latencySamples.store (noise.getLatencySamples() + gate.getLatencySamples() + limiter.getLatencySamples(),
                          std::memory_order_relaxed);
}

std::vector<float> DspChain::renderOffline (const ChainParams& p, const std::vector<float>& input, double sampleRate,
                                            const std::vector<float>& noiseProfile)
{
    const ScopedFlushDenormals noDenormals;

    auto chain = std::make_unique<DspChain>();
    chain->applyParams (p);
    chain->prepare (sampleRate, kOfflineBlockSize);

    if (! noiseProfile.empty())
        chain->noise.setNoiseProfile (noiseProfile.data(), (int)noiseProfile.size());

    const auto latency = (std::size_t)chain->getLatencySamples();
    const std::size_t n = input.size();

    // The chain sees the take followed by `latency` zeros, in blocks of kOfflineBlockSize counted from
    // the take's start; its output from position `latency` on is the result. One block at a time goes
    // through a small buffer, so the result is the only copy of the take that is made.
    std::vector<float> result;
    result.reserve (n);
    adviseHugePages (result.data(), n * sizeof (float));

    float block[kOfflineBlockSize];
    const std::size_t total = n + latency;
    for (std::size_t start = 0; start < total; start += kOfflineBlockSize)
    {
        const auto length = std::min<std::size_t> (kOfflineBlockSize, total - start);
        const auto fromInput = start < n ? std::min (length, n - start) : 0;
        std::copy_n (input.data() + start, fromInput, block);
        std::fill (block + fromInput, block + length, 0.0f);

        chain->process (block, (int)length);

        // Samples before position `latency` are the chain's delay and are dropped.
        const std::size_t skip = start < latency ? std::min (length, latency - start) : 0;
        result.insert (result.end(), block + skip, block + length);
    }

    return result;
}

} // namespace vlp
