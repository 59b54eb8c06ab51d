#pragma once

#include "ChainParams.h"
#include "Compressor.h"
#include "DeEsser.h"
#include "Enhancer.h"
#include "Equalizer.h"
#include "GainRamp.h"
#include "HighPassFilter.h"
#include "HumFilter.h"
#include "InputFloorTracker.h"
#include "Leveler.h"
#include "Limiter.h"
#include "NoiseGate.h"
#include "NoiseSuppressor.h"
#include "VoiceDetector.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace vlp
{

/**
    The voice chain: one mono float signal processed in place, sample by sample, through input gain,
    high-pass, hum notches, noise suppression, voice detector, gate, leveler, equaliser, de-esser,
    compressor, enhancer, output gain and limiter, with meters published after every block.

    A chain belongs to one thread at a time (the live chain to the microphone's audio thread, the
    preview chain to the monitor's, a render to its caller). Only the meters and getLatencySamples()
    may be read from other threads. prepare sizes every buffer for its rate (it allocates); after it,
    applyParams and process neither allocate, lock nor call the system.
*/
class DspChain
{
public:
    /**
        Per-block meters: written by the chain's thread after every block, read by the interface
        without locks. A reader takes the two peaks by exchanging them with 0; every other member
        may show the previous or the present block.
    */
    struct Meters
    {
        std::atomic<float> inputPeak{0.0f};             // largest |x| of the cleaned input, before the input gain
        std::atomic<float> inputRms{0.0f};              // linear RMS of the cleaned input of the last block
        std::atomic<float> outputPeak{0.0f};            // largest |x| of the output
        std::atomic<float> outputRms{0.0f};             // linear RMS of the output of the last block
        std::atomic<float> gateGainDb{0.0f};            // dB, -120 when the gate is shut
        std::atomic<float> deEsserGainDb{0.0f};         // dB, 0 or negative
        std::atomic<float> compressorReductionDb{0.0f}; // dB, 0 or positive
        std::atomic<float> limiterGainDb{0.0f};         // dB, -120 when the gain is 0
        std::atomic<float> levelerGainDb{0.0f};         // dB
        std::atomic<float> noiseFloorDb{-90.0f};        // dB power of the detector's floor
        std::atomic<float> inputFloorDb{-120.0f};       // dBFS, the microphone's floor before any processing
        std::atomic<float> noiseReductionDb{0.0f};      // dB, the suppressor's last frame (0 while off)
        std::atomic<bool> voiceActive{false};           // the detector's voice flag
        std::atomic<bool> gateOpen{true};               // true while the gate is off or open
        std::atomic<float> gateLevelDb{-120.0f};        // dB, the level the gate judged last
        std::atomic<float> gateThresholdDb{-45.0f};     // dBFS, gate.thresholdDb as applied
        std::atomic<int> clipCount{0};                  // input samples at |x| >= 0.999, never reset here
        std::atomic<int> limiterClipCount{0};           // samples the limiter cut to its ceiling
    };

    /** 48 kHz, the ChainParams defaults, every stage in its constructor state. Prepare before use. */
    DspChain();
    ~DspChain();

    /** Sets every stage up for a rate and re-applies the stored parameters; gains snap. */
    void prepare (double sampleRate, int blockSize);

    /** Takes a parameter snapshot. Called on the chain's thread (also before the first prepare). */
    void applyParams (const ChainParams& p);

    /** Processes count samples in place and publishes the meters. Real-time safe. */
    void process (float* samples, int count) noexcept;

    /** Clears filter and envelope states; detector, gains, parameters and meters stay. */
    void reset() noexcept;

    /** Delay in samples the chain adds at its present settings. Safe to call from any thread. */
    int getLatencySamples() const noexcept;

    /** The longest delay the chain can add at the prepared rate, whatever the parameters: what a delay line that
        follows getLatencySamples() must hold. */
    int getMaxLatencySamples() const noexcept;

    /**
        Runs a whole take through a fresh chain at sampleRate and returns a take of the same length,
        time-aligned with the input (the chain's latency is removed). A noise profile (power per FFT
        bin) is handed to the suppressor when given; it applies only when its length fits the rate.
    */
    static std::vector<float> renderOffline (const ChainParams& p, const std::vector<float>& input, double sampleRate,
                                             const std::vector<float>& noiseProfile = {});

    Meters& getMeters() noexcept { return meters; }
    const Meters& getMeters() const noexcept { return meters; }

    /** The chain's suppressor, for handing in a noise profile on the chain's thread. */
    NoiseSuppressor& getNoiseSuppressor() noexcept { return noise; }
    const NoiseSuppressor& getNoiseSuppressor() const noexcept { return noise; }

private:
    void updateLatency() noexcept;
    void publishMeters (float inPeak, double inSumSquares, float outPeak, double outSumSquares, int count,
                        int clipTally) noexcept;

    ChainParams params;
    bool snapGains = true; // the next applyParams sets both gains without a ramp
    GainRamp inputGain;
    GainRamp outputGain;
    HighPassFilter highPass;
    HumFilter hum;
    NoiseSuppressor noise;
    VoiceDetector detector;
    InputFloorTracker inputFloor;
    NoiseGate gate;
    Leveler leveler;
    Equalizer equalizer;
    DeEsser deEsser;
    Compressor compressor;
    Enhancer enhancer;
    Limiter limiter;
    Meters meters;

    // Written where parameters are applied (chain thread), read by getLatencySamples on any thread.
    std::atomic<int> latencySamples{0};

    JUCE_DECLARE_NON_COPYABLE (DspChain)
};

} // namespace vlp
