#pragma once

#include "Biquad.h"

namespace vlp
{

/** The most sections runBiquadCascade takes in one call. */
inline constexpr int kMaxCascadeSections = 12;

/**
    Runs count samples in place through `sectionCount` sections in series (1..kMaxCascadeSections),
    with exactly the result of calling Biquad::process section after section for every sample: each
    section does the same double operations on the same values, takes its input as the float the
    section before returned, and flushes its states alike. The sections' states are updated.

    Faster than the plain loop because the sections are stepped together, four to a vector of
    doubles, in a wavefront: at each step section j works on sample t - j, so every section is busy
    at once instead of waiting for the one before it. On processors with AVX the four lanes are one
    register; elsewhere the same code runs in pairs.
*/
void runBiquadCascade (Biquad* const* sections, int sectionCount, float* samples, int count) noexcept;

} // namespace vlp
