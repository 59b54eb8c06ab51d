#pragma once

namespace vlp
{

/** Five normalised coefficients of one second-order section. */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0; // feed-forward, divided by a0
    double a1 = 0.0, a2 = 0.0;           // feedback, divided by a0
};

/** Filter types of designBiquad; the equaliser band types use the same numbers. */
enum BiquadType
{
    bell = 0,
    lowShelf = 1,
    highShelf = 2,
    highPass = 3,
    lowPass = 4,
    bandPass = 5,
    notch = 6,
};

/**
    Audio EQ Cookbook design. The frequency is clamped to 5 Hz..0.49 x rate, Q to at least 0.05;
    gain enters the bell and shelf types only; any other type gives the pass-through section.
*/
BiquadCoefficients designBiquad (int type, double sampleRate, double freq, double q, double gainDb);

/**
    The design frequency limit shared by most stages: above 0.49 x rate it becomes 0.49 x rate,
    otherwise below 5 Hz it becomes 5 Hz.
*/
inline double clampDesignFrequency (double freq, double sampleRate) noexcept
{
    if (freq > 0.49 * sampleRate)
        return 0.49 * sampleRate;
    return freq < 5.0 ? 5.0 : freq;
}

/**
    Type 3..6 design with a fixed divisor in alpha = sin(w) / divisor, for stages that choose
    their own frequency clamp. The frequency is used as given.
*/
BiquadCoefficients designFixedBiquad (int type, double sampleRate, double freq, double divisor);

/** One second-order section in transposed direct form II, double precision state. */
struct Biquad
{
    void setCoefficients (const BiquadCoefficients& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }

    void resetState() noexcept { z1 = z2 = 0.0; }

    float process (float input) noexcept
    {
        const double x = input;
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;

        if (z1 < 1e-25 && z1 > -1e-25)
            z1 = 0.0;
        if (z2 < 1e-25 && z2 > -1e-25)
            z2 = 0.0;

        return (float)y;
    }

    /** Magnitude of the response at freq, for displays and tests. */
    double magnitudeAt (double freq, double sampleRate) const noexcept;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
};

} // namespace vlp
