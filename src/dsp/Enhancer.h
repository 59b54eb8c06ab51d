#pragma once

#include "Biquad.h"
#include "ChainParams.h"
#include "DspMath.h"

#include <cmath>

namespace vlp
{

/**
    Tone shaping after the compressor: bass shelf (110 Hz), warmth bell (220 Hz), presence bell
    (4 kHz) and air shelf (11 kHz), a high-frequency exciter and an optional soft saturation,
    tube-like (asymmetric, satType 0) or tape-like (symmetric, satType 1).

    Runs on the chain's thread; a fresh enhancer is designed for 48000 Hz and its default group.
*/
class Enhancer
{
public:
    Enhancer() noexcept;

    /** Set-up for a rate: forced design at the new rate and every state cleared. */
    void prepare (double newSampleRate) noexcept;

    /**
        Takes the group; the four tone filters are redesigned when forced or when one of their
        gains changed. Section states are kept. Never allocates.
    */
    void design (const ChainParams::Enhancer& group, bool force) noexcept;

    /** Clears the five sections and the DC blocker. */
    void reset() noexcept;

    float process (float x) noexcept { return step (x, exciterHighPass, bass, warmth, presence, air); }

    /** count samples in place, exactly as process (float) one by one. */
    void process (float* samples, int count) noexcept;

private:
    /** The work of step() after the tone filters: exciter and saturation on the filtered x, h the exciter's output. */
    float finish (float x, float h) noexcept
    {
        const float e = exciterAmount;
        if (e > 0.0f)
            x = x + std::tanh (2.5f * h) * 0.15f * e;

        const float s = saturationAmount;
        if (s > 0.0f)
        {
            const float k = 1.0f + 4.0f * s;
            float t;
            if (params.satType != 0)
            {
                t = std::tanh (k * x);
            }
            else
            {
                // Tube: a bias makes the curve asymmetric; the bias's own offset is removed.
                const float bias = 0.15f * s;
                t = std::tanh (k * x + bias) - std::tanh (bias);
            }
            const float a = (1.0f - 0.5f * s) * x + 0.5f * s * t / k; // at most half wet

            // 10 Hz DC blocker, only while saturating.
            const float y = a - dcIn + dcCoef * dcOut;
            dcIn = a;
            dcOut = y;
            x = y;
        }
        return x;
    }

    /** One sample through the given sections (the members or copies of them). */
    float step (float x, Biquad& exciterSection, Biquad& bassSection, Biquad& warmthSection, Biquad& presenceSection,
                Biquad& airSection) noexcept
    {
        // Never let a non-finite or absurd sample into the filters.
        x = holdFinite (x, kMaxInput);

        // The exciter's filter always runs, so switching on brings no transient from stale state.
        const float h = exciterSection.process (x);

        if (! params.enabled)
            return x;

        // A filter at exactly 0 dB is skipped and its state rests.
        if (params.bassDb != 0.0f)
            x = bassSection.process (x);
        if (params.warmthDb != 0.0f)
            x = warmthSection.process (x);
        if (params.presenceDb != 0.0f)
            x = presenceSection.process (x);
        if (params.airDb != 0.0f)
            x = airSection.process (x);

        return finish (x, h);
    }

    static constexpr float kMaxInput = 1.0e8f;   // linear; larger samples are held here
    static constexpr float kMaxToneDb = 12.0f;   // dB, tone gains are clamped to +-12
    static constexpr double kExciterHz = 3000.0; // exciter high-pass corner

    double sampleRate = 48000.0;     // Hz
    ChainParams::Enhancer params;    // as last given to design
    Biquad presence;                 // bell 4000 Hz, Q 0.9
    Biquad warmth;                   // bell 220 Hz, Q 0.8
    Biquad bass;                     // low shelf 110 Hz, Q 0.7
    Biquad air;                      // high shelf 11000 Hz, Q 0.7
    Biquad exciterHighPass;          // high-pass at min(3000, 0.49 x rate), Q 0.7071
    float dcIn = 0.0f, dcOut = 0.0f; // DC blocker state (linear samples)
    float dcCoef = 0.0f;             // 1 - 2 pi 10 / rate
    float exciterAmount = 0.0f;      // params.exciter held to 0..1
    float saturationAmount = 0.0f;   // params.saturation held to 0..1
};

} // namespace vlp
