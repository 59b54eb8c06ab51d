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

    float getGainDb() const noexcept { return gainDb; } // present gain, dB

private:
    bool enabled = false;    // leveler.enabled
    float targetDb = -20.0f; // wanted speech level, dBFS RMS
    float maxGainDb = 9.0f;  // largest boost and largest cut, dB
    double sampleRate = 48000.0;
    float power = 0.0f;     // mean square of the input, 0.3 s smoothing
    float powerCoef = 0.0f; // 0.3 s coefficient
    float gainDb = 0.0f;    // present gain, dB
    float riseStep = 0.0f;  // dB per sample (3 dB per second)
    float fallStep = 0.0f;  // dB per sample (6 dB per second)
};

} // namespace vlp
