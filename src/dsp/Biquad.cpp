/*
 * Turns filter settings into normalised second-order coefficients and evaluates the response of a
 * finished section. designBiquad limits its inputs and computes the bell and shelves itself; the
 * other types go to designPassOrStop, which designFixedBiquad shares with an alpha of its own. The
 * design functions keep no state, so changing a filter means designing again and handing the
 * result to Biquad::setCoefficients.
 */
#include "Biquad.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace vlp
{

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Scales the section so that its a0 becomes 1, which is why Biquad::process and magnitudeAt carry
// no a0 term. a0 must not be zero.
BiquadCoefficients normalise (double b0, double b1, double b2, double a0, double a1, double a2)
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

/** Types 3..6 from w and alpha; anything else passes through. */
BiquadCoefficients designPassOrStop (int type, double w, double alpha)
{
    const double cosW = std::cos (w);

    switch (type)
    {
        case highPass:
            return normalise ((1.0 + cosW) / 2.0, -(1.0 + cosW), (1.0 + cosW) / 2.0, 1.0 + alpha, -2.0 * cosW,
                              1.0 - alpha);
        case lowPass:
            return normalise ((1.0 - cosW) / 2.0, 1.0 - cosW, (1.0 - cosW) / 2.0, 1.0 + alpha, -2.0 * cosW,
                              1.0 - alpha);
        case bandPass:
            return normalise (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cosW, 1.0 - alpha);
        case notch:
            return normalise (1.0, -2.0 * cosW, 1.0, 1.0 + alpha, -2.0 * cosW, 1.0 - alpha);
        default:
            // The member defaults, b0 = 1 and the rest 0, return the input unchanged.
            return {};
    }
}
} // namespace

BiquadCoefficients designBiquad (int type, double sampleRate, double freq, double q, double gainDb)
{
    // Must come before w: at 48000 Hz a request for 30000 Hz becomes 23520 Hz, so w stays below pi
    // and sin (w) positive.
    freq = clampDesignFrequency (freq, sampleRate);
    q = std::max (q, 0.05);

    // Half the gain in dB: at its centre the bell's response is A * A. For 12 dB, A is about 1.995
    // and the response about 3.98.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * kPi * freq / sampleRate;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double twoSqrtAAlpha = 2.0 * std::sqrt (A) * alpha;

    switch (type)
    {
        case bell:
            return normalise (1.0 + alpha * A, -2.0 * cosW, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cosW,
                              1.0 - alpha / A);

        case lowShelf:
            return normalise (
                A * ((A + 1.0) - (A - 1.0) * cosW + twoSqrtAAlpha), 2.0 * A * ((A - 1.0) - (A + 1.0) * cosW),
                A * ((A + 1.0) - (A - 1.0) * cosW - twoSqrtAAlpha), (A + 1.0) + (A - 1.0) * cosW + twoSqrtAAlpha,
                -2.0 * ((A - 1.0) + (A + 1.0) * cosW), (A + 1.0) + (A - 1.0) * cosW - twoSqrtAAlpha);

        case highShelf:
            return normalise (
                A * ((A + 1.0) + (A - 1.0) * cosW + twoSqrtAAlpha), -2.0 * A * ((A - 1.0) + (A + 1.0) * cosW),
                A * ((A + 1.0) + (A - 1.0) * cosW - twoSqrtAAlpha), (A + 1.0) - (A - 1.0) * cosW + twoSqrtAAlpha,
                2.0 * ((A - 1.0) - (A + 1.0) * cosW), (A + 1.0) - (A - 1.0) * cosW - twoSqrtAAlpha);

        default:
            return designPassOrStop (type, w, alpha);
    }
}

BiquadCoefficients designFixedBiquad (int type, double sampleRate, double freq, double divisor)
{
    const double w = 2.0 * kPi * freq / sampleRate;
    // The divisor stands where designBiquad has 2 * q, so 2.0 equals a Q of 1. Nothing is clamped
    // here.
    return designPassOrStop (type, w, std::sin (w) / divisor);
}

double Biquad::magnitudeAt (double freq, double sampleRate) const noexcept
{
    const double w = 2.0 * kPi * freq / sampleRate;
    // One sample of delay at this frequency. The result below is a linear factor, not dB, and
    // leaves the filter states alone.
    const std::complex<double> z1inv = std::polar (1.0, -w);
    const std::complex<double> z2inv = z1inv * z1inv;
    return std::abs ((b0 + b1 * z1inv + b2 * z2inv) / (1.0 + a1 * z1inv + a2 * z2inv));
}

} // namespace vlp
