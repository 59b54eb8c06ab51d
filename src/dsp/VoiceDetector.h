#pragma once

namespace vlp
{

/**
    Tracks the noise floor of the noise suppressor's output and raises a voice flag while the
    signal stands clearly above it (30 ms power more than 8 x the floor and above -80 dBFS),
    holding the flag for 0.3 s after the last such sample. The flag drives the leveler and the
    dashboard's voice display.

    Audio thread only. prepare() sets the stage up for a rate and restarts it; the chain's own
    reset leaves the detector alone, so reset() here is only for a deliberate restart.
*/
class VoiceDetector
{
public:
    /** Ready for 48000 Hz with a cold state, so that a stage stepped before prepare behaves. */
    VoiceDetector() noexcept;

    /** Coefficients for the rate, then a restart from floor 1e-7. */
    void prepare (double sampleRate) noexcept;

    /** Envelope 0, floor 1e-7, no hang left, no voice. */
    void reset() noexcept;

    /** One step with the suppressed sample y; returns the voice flag. Non-finite y counts as 0. */
    bool process (float y) noexcept;

    /** count steps, the flag of each sample into flags; exactly as process (float) one by one. */
    void process (const float* samples, bool* flags, int count) noexcept;

    bool isVoice() const noexcept { return voice; }
    float getFloor() const noexcept { return floor; }       // noise-floor power, 1e-12..1
    float getEnvelope() const noexcept { return envelope; } // 30 ms mean square

private:
    bool step (float y) noexcept;

    float envelope = 0.0f;     // smoothed power (mean square)
    float floor = 1.0e-7f;     // tracked noise-floor power, 1e-12..1
    float envelopeCoef = 0.0f; // 30 ms smoothing coefficient
    float floorRise = 1.0f;    // per-sample growth factor of the floor (0.5 dB per second)
    int hangCounter = 0;       // samples of voice hang left
    int hangSamples = 0;       // 0.3 s in samples
    bool voice = false;        // voice flag
};

} // namespace vlp
