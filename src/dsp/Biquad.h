#pragma once

#include <cmath>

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

        if (std::fabs (z1) < 1e-25)
            z1 = 0.0;
        if (std::fabs (z2) < 1e-25)
            z2 = 0.0;

        return (float)y;
    }

    /** Magnitude of the response at freq, for displays and tests. */
    double magnitudeAt (double freq, double sampleRate) const noexcept;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
};

/**
    Two sections stepped together, one per lane of a double pair: each lane does exactly the
    arithmetic of Biquad::process, so the results are those of the two sections run one by one.
    Blocks load the sections into a pair, run it and store the states back.
*/
struct BiquadPair
{
    using Lanes = double __attribute__ ((vector_size (16)));

    void load (const Biquad& first, const Biquad& second) noexcept
    {
        b0 = Lanes{first.b0, second.b0};
        b1 = Lanes{first.b1, second.b1};
        b2 = Lanes{first.b2, second.b2};
        a1 = Lanes{first.a1, second.a1};
        a2 = Lanes{first.a2, second.a2};
        z1 = Lanes{first.z1, second.z1};
        z2 = Lanes{first.z2, second.z2};
    }

    /** Writes the states back; the coefficients are the sections' own. */
    void store (Biquad& first, Biquad& second) const noexcept
    {
        first.z1 = z1[0];
        first.z2 = z2[0];
        second.z1 = z1[1];
        second.z2 = z2[1];
    }

    /** One step of both sections, lane 0 the first; inputs and outputs are float values. */
    Lanes process (Lanes x) noexcept
    {
        const Lanes y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;

        const Lanes tiny = {1e-25, 1e-25};
        const Lanes zero = {0.0, 0.0};
        z1 = ((z1 < tiny) & (z1 > -tiny)) ? zero : z1;
        z2 = ((z2 < tiny) & (z2 > -tiny)) ? zero : z2;
        return y;
    }

    Lanes b0, b1, b2, a1, a2, z1, z2;
};

} // namespace vlp
