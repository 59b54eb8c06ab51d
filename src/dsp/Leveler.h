#pragma once

#include "ChainParams.h"

namespace vlp
{

/**
    Slow automatic gain toward a target speech level: while the voice detector reports voice the
    gain moves up by 3 dB/s or down by 6 dB/s toward targetDb - level (0.3 s power), limited to
    +-maxGainDb; outside speech it is frozen, so pauses and breaths are never pulled up.

    Audio thread only. Parameters may be set before prepare (48000 Hz is assumed until then).
*/
class Leveler
{
public:
    Leveler() noexcept;

    /** Coefficients for the rate; power and gain restart from 0. */
    void prepare (double sampleRate) noexcept;

    /** Copies enabled, targetDb and maxGainDb; the gain is left where it is. */
    void setParams (const ChainParams::Leveler& group) noexcept;

    /** Power and gain back to 0. */
    void reset() noexcept;

    /** One sample with the detector's voice flag. Non-finite x counts as 0. */
    float process (float x, bool voice) noexcept;

    /** count samples in place with their voice flags, exactly as process (float, bool) one by one. */
    void process (float* samples, const bool* voice, int count) noexcept;

    float getGainDb() const noexcept { return gainDb; } // present gain, dB

private:
    /** Power and gain in dB for one sample; returns the sample, 0 when it is not finite. */
    float advance (float x, bool voice) noexcept;

    /** The gain after one voiced step toward wantDb (limited to +-maxGainDb), rising or falling by one step at most. */
    float nextGainDb (float wantDb) const noexcept;

    bool enabled = false;    // leveler.enabled
    float targetDb = -20.0f; // wanted speech level, dBFS RMS
    float maxGainDb = 9.0f;  // largest boost and largest cut, dB
    double sampleRate = 48000.0;
    float power = 0.0f;        // mean square of the input, 0.3 s smoothing
    float powerCoef = 0.0f;    // 0.3 s coefficient
    float gainDb = 0.0f;       // present gain, dB
    float gainDbOfGain = 0.0f; // dB, the gainDb that gain was computed from
    float gain = 1.0f;         // linear, 10^(gainDbOfGain / 20)
    float riseStep = 0.0f;     // dB per sample (3 dB per second)
    float fallStep = 0.0f;     // dB per sample (6 dB per second)
};

} // namespace vlp
