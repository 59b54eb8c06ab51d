#pragma once

#include <array>
#include <cstdint>

namespace vlp
{

/**
    A learned noise estimate as it travels to an audio thread: the noise power per FFT bin (mean of |X(k)|^2
    over square-root-Hann windowed frames of full-scale floats, unnormalised transform), not magnitudes.
    Only the first `count` values are used; it fits a suppressor only when count equals its bin count,
    so the empty record (count 0) never fits.
*/
struct NoiseProfile
{
    static constexpr int kMaxBins = 1025;

    std::int32_t count = 0;               // bins in use, 0..kMaxBins
    std::array<float, kMaxBins> values{}; // noise power per bin
};

} // namespace vlp
