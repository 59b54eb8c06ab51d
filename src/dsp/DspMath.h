#pragma once

#include <bit>
#include <cmath>

namespace vlp
{

/** 0 for a non-finite sample or one below 1e-20 in magnitude, so no denormal or NaN travels on. */
inline float flushSample (float x) noexcept
{
    if (! std::isfinite (x) || std::fabs ((double)x) < 1.0e-20)
        return 0.0f;
    return x;
}

/** x held to -limit..limit (limit positive and finite); 0 for a value that is not finite. */
inline float holdFinite (float x, float limit) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return x > limit ? limit : (x < -limit ? -limit : x);
}

/** exp(-1 / (seconds * rate)) computed in double; 0 when either is not positive. */
inline float smoothingCoefficient (double seconds, double sampleRate) noexcept
{
    if (! (seconds > 0.0) || ! (sampleRate > 0.0))
        return 0.0f;
    return (float)std::exp (-1.0 / (seconds * sampleRate));
}

/** 20 log10 of an amplitude with a floor of -120 dB. */
inline float amplitudeToDb (float amplitude) noexcept
{
    if (! (amplitude > 1.0e-6f))
        return -120.0f;
    return 20.0f * std::log10 (amplitude);
}

/** The rate every stage falls back to for a rate that is not a positive finite number. */
constexpr double kStandardSampleRateHz = 48000.0; // Hz

/** Highest rate a stage accepts; no device comes near it, and it keeps every ring small. */
constexpr double kMaxStageSampleRateHz = 1.0e6; // Hz

/** A sample rate a stage can work with: 48 kHz for one that is not finite or not positive, at most 1 MHz. */
inline double usableSampleRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0)
        return kStandardSampleRateHz;
    return rate < kMaxStageSampleRateHz ? rate : kMaxStageSampleRateHz;
}

inline float dbToGain (float db) noexcept
{
    return std::pow (10.0f, db / 20.0f);
}

namespace detail
{
/** 2^(j/64) for j = 0..63, each the double nearest to the exact value. */
inline constexpr double kExp2Table[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0, 0x1.0b5586cf9890fp+0,
    0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0, 0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0,
    0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0, 0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0,
    0x1.2d285a6e4030bp+0, 0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0, 0x1.4bfdad5362a27p+0,
    0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0, 0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0,
    0x1.6247eb03a5585p+0, 0x1.6623882552225p+0, 0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0,
    0x1.75feb564267c9p+0, 0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0, 0x1.9c49182a3f090p+0,
    0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0, 0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0, 0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0,
    0x1.d072d4a07897cp+0, 0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};
} // namespace detail

/**
    10^(db/20) as dbToGain computes it, for gains that change every sample: the power is taken in
    double (2^(m/64) from a table times a short series, error below 1e-15) and rounded once to
    float, so it agrees with dbToGain to within float rounding; 0 dB gives exactly 1. A gain
    beyond +-600 dB and a value that is not finite go to dbToGain.
*/
inline float gainFromDb (float db) noexcept
{
    const float y = db / 20.0f;
    if (! (std::fabs (y) <= 30.0f))
        return std::pow (10.0f, y);

    // Gains that have all but settled at 0 dB (a de-esser or compressor at rest, say): the series
    // below gives 1 + y ln 10 to within 1e-15, which rounds to exactly 1 while |y ln 10| < 2^-25.
    if (std::fabs (y) < 1.0e-9f)
        return 1.0f;

    // y x 64 log2(10), split so that the high product is exact.
    constexpr double kHigh = 0x1.a934f0ap+7;
    constexpr double kLow = -0x1.0cb91d406db50p-22;
    constexpr double kRoundShift = 0x1.8p52; // adding it rounds to an integer
    constexpr double kLn2Over64 = 0x1.62e42fefa39efp-1 / 64.0;

    const double high = (double)y * kHigh;
    const double mReal = (high + kRoundShift) - kRoundShift;
    const auto m = (long long)mReal;
    const double x = ((high - mReal) + (double)y * kLow) * kLn2Over64; // |x| <= 0.0055

    const double series = 1.0 + x * (1.0 + x * (0.5 + x * (1.0 / 6.0 + x * (1.0 / 24.0 + x * (1.0 / 120.0)))));
    const double scale = std::bit_cast<double> ((unsigned long long)((m >> 6) + 1023) << 52);
    return (float)(detail::kExp2Table[m & 63] * series * scale);
}

} // namespace vlp
