#pragma once

#include "Biquad.h"
#include "ChainParams.h"
#include "DspMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace vlp
{

/**
    Mutes or lowers the microphone between words.

    Mode 1, voice activation: a 180..3800 Hz side chain with 8 ms power decides; the gate opens
    only after the level has stayed above the threshold for minOpenMs, the signal is delayed by
    lookaheadMs so that word onsets survive that wait, and a closed gate falls to -rangeDb
    (silence from 60 dB). Mode 0 (and any other mode), soft expander: a peak envelope decides
    and pauses are lowered by (ratio - 1) dB per dB below threshold - hysteresis, down to the range.

    Audio thread only, except getLatencySamples(), which any thread may call. prepare() sizes the
    lookahead ring for the 50 ms maximum at the rate, so setParams and process never allocate.
    Parameters may be set before prepare: the stage then runs at 48000 Hz without lookahead.
*/
class NoiseGate
{
public:
    /** 48000 Hz, side-chain filters designed, an empty ring (no lookahead until prepared). */
    NoiseGate() noexcept;

    /** Coefficients and ring for the rate, then the stored parameters again and a reset. Allocates. */
    void prepare (double sampleRate);

    /** Takes the gate group. A lookahead change clears the ring; gain and open state stay. */
    void setParams (const ChainParams::Gate& group) noexcept;

    /** One sample; returns it gated (and delayed by the lookahead in mode 1). Non-finite x counts as 0. */
    float process (float x) noexcept;

    /** count samples in place, exactly as process (float) one by one. */
    void process (float* samples, int count) noexcept;

    /** Clears envelopes, counters, filter states and ring; mode 1 starts muted, other modes open. */
    void reset() noexcept;

    float getGain() const noexcept { return gain; } // linear gain applied last
    /** The level the gate judged last, dB; worked out from the stored power or envelope when asked. */
    float getLevelDb() const noexcept
    {
        if (levelIsPower)
            return sidePowerToDb (levelSource);
        return amplitudeToDb (levelSource);
    }

    bool isOpen() const noexcept { return open; }
    const ChainParams::Gate& getParams() const noexcept { return params; }

    /** The lookahead delay in samples (0 unless on in mode 1). Safe from any thread. */
    int getLatencySamples() const noexcept
    {
        const int samples = lookaheadSamples.load (std::memory_order_relaxed);
        return samples > 0 ? samples : 0;
    }

    /** The longest lookahead delay the prepared ring allows, whatever the parameters (0 until prepared). */
    int getMaxLatencySamples() const noexcept { return std::max ((int)lookaheadRing.size() - 1, 0); }

    NoiseGate (const NoiseGate&) = delete;
    NoiseGate& operator= (const NoiseGate&) = delete;

private:
    static constexpr float kSidePowerFloor = 1.0e-14f; // side-chain power below which the level reads -120 dB

    /** 10 log10(power) + 3 dB (a sine reads its peak), -120 dB at or below the power floor. */
    static float sidePowerToDb (float power) noexcept
    {
        return power > kSidePowerFloor ? 10.0f * std::log10 (power) + 3.0f : -120.0f;
    }

    /**
        Powers bracketing a side-chain level in dB: above `high` sidePowerToDb is surely above the
        level, below `low` surely below it; only in between does the logarithm have to decide.
    */
    struct PowerBracket
    {
        double low = -1.0;
        double high = HUGE_VAL;
    };
    static PowerBracket bracketFor (float levelDb) noexcept;

    void designSideChain() noexcept;
    float step (float x) noexcept;

    double sampleRate = 48000.0;
    ChainParams::Gate params;      // copy of the gate group
    float peakEnvelope = 0.0f;     // envelope of |x|
    float gain = 1.0f;             // smoothed linear gain
    float levelSource = 0.0f;      // what the level judged last was taken from: side power or peak envelope
    bool levelIsPower = false;     // levelSource is a side-chain power (mode 1), else an amplitude
    PowerBracket openBracket;      // side power around thresholdDb
    PowerBracket closeBracket;     // side power around thresholdDb - hysteresis
    float closedGain = 0.0f;       // mode 1 target gain while closed, linear
    float expanderTargetDb = 0.0f; // mode 0: the target dB whose linear gain is cached below
    float expanderTarget = 1.0f;   // linear
    float envAttackCoef = 0.0f;    // 0.5 ms
    float envReleaseCoef = 0.0f;   // 40 ms
    float gainAttackCoef = 0.0f;   // from attackMs
    float gainReleaseCoef = 0.0f;  // from releaseMs
    float sidePowerCoef = 0.0f;    // 8 ms
    float sidePower = 0.0f;        // mean square of the side chain
    int holdSamples = 0;           // samples
    int holdCounter = 0;           // samples left of the hold
    int minOpenSamples = 0;        // samples above threshold before opening (mode 1)
    int aboveCount = 0;            // the run above threshold so far, samples
    bool open = true;
    Biquad sideHighPass, sideLowPass;      // side-chain band 180..3800 Hz
    std::vector<float> lookaheadRing;      // 50 ms + 2 samples at the prepared rate
    int writeIndex = 0;                    // next write position in the ring
    std::atomic<int> lookaheadSamples{-1}; // written on the audio thread, read by any; -1 until setParams
};

} // namespace vlp
