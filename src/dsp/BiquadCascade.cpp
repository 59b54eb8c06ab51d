#include "BiquadCascade.h"

#include <algorithm>
#include <cstdint>

namespace vlp
{

namespace
{
using Lanes = double __attribute__ ((vector_size (32)));         // four sections
using LaneMask = std::int64_t __attribute__ ((vector_size (32))); // a comparison of Lanes
using FloatLanes = float __attribute__ ((vector_size (16)));

constexpr int kWidth = 4; // sections per vector

// Everything below is inlined into the entry point, which is compiled once for AVX and once for any
// x86-64; a call between them would pass the vectors through memory.
#define VLP_CASCADE_INLINE inline __attribute__ ((always_inline))

/** The sections of one vector: coefficients and states, lane i section 4 x vector + i. */
struct Quad
{
    Lanes b0, b1, b2, a1, a2, z1, z2;
    Lanes y; // the outputs of the last step, as doubles

    /** One step of all four sections on the inputs x; Biquad::process's operations, lane by lane. */
    VLP_CASCADE_INLINE void step (Lanes x) noexcept
    {
        const Lanes out = b0 * x + z1;
        Lanes s1 = b1 * x - a1 * out + z2;
        Lanes s2 = b2 * x - a2 * out;

        const Lanes tiny = {1e-25, 1e-25, 1e-25, 1e-25};
        const Lanes zero = {0.0, 0.0, 0.0, 0.0};
        z1 = ((s1 < tiny) & (s1 > -tiny)) ? zero : s1;
        z2 = ((s2 < tiny) & (s2 > -tiny)) ? zero : s2;
        y = out;
    }

    /** As step, but lanes outside `active` keep their states (before the first and after the last sample). */
    VLP_CASCADE_INLINE void stepMasked (Lanes x, LaneMask active) noexcept
    {
        const Lanes keep1 = z1, keep2 = z2;
        step (x);
        z1 = active ? z1 : keep1;
        z2 = active ? z2 : keep2;
    }
};

/**
    The inputs of the next step. Every section takes the float its predecessor returned, so the
    outputs are rounded to float once, moved on by one lane in float (lane 0 of a quad takes the
    new sample or the last lane of the quad before it) and widened to double exactly.
*/
template <int Quads>
VLP_CASCADE_INLINE void stepInputs (Lanes (&inputs)[Quads], const Quad (&quads)[Quads], int t, const float* samples,
                                    int count) noexcept
{
    FloatLanes rounded[Quads];
    for (int q = 0; q < Quads; ++q)
        rounded[q] = __builtin_convertvector (quads[q].y, FloatLanes);

    const float sample = t < count ? samples[t] : 0.0f;
    const FloatLanes fresh = {sample, sample, sample, sample};
    inputs[0] = __builtin_convertvector (__builtin_shufflevector (rounded[0], fresh, 4, 0, 1, 2), Lanes);
    for (int q = 1; q < Quads; ++q)
        inputs[q] = __builtin_convertvector (__builtin_shufflevector (rounded[q], rounded[q - 1], 7, 0, 1, 2), Lanes);
}

/** A step in which some lanes have no sample (before the first, after the last): those keep their states. */
template <int Quads>
VLP_CASCADE_INLINE void maskedStep (Quad (&quads)[Quads], int t, const float* samples, int count) noexcept
{
    Lanes inputs[Quads];
    stepInputs<Quads> (inputs, quads, t, samples, count);
    for (int q = 0; q < Quads; ++q)
    {
        LaneMask active;
        for (int lane = 0; lane < kWidth; ++lane)
        {
            const int sample = t - (q * kWidth + lane);
            active[lane] = (sample >= 0 && sample < count) ? -1 : 0;
        }
        quads[q].stepMasked (inputs[q], active);
    }
}

template <int Quads>
VLP_CASCADE_INLINE void runWavefront (Quad (&quads)[Quads], int last, float* samples, int count) noexcept
{
    // Step t: section j works on sample t - j, and the final section (`last`) finishes sample
    // t - last. The inputs of a step come from the outputs of the step before, all taken before any
    // quad steps. Steps before `last` and from `count` on have idle lanes.
    const int steps = count + last;
    const int lastQuad = last / kWidth;
    const int lastLane = last % kWidth;

    int t = 0;
    for (; t < std::min (last, steps); ++t)
    {
        maskedStep<Quads> (quads, t, samples, count);
        if (t >= last && t - last < count)
            samples[t - last] = (float)quads[lastQuad].y[lastLane];
    }
    for (; t < count; ++t) // every lane busy
    {
        Lanes inputs[Quads];
        stepInputs<Quads> (inputs, quads, t, samples, count);
        for (int q = 0; q < Quads; ++q)
            quads[q].step (inputs[q]);
        samples[t - last] = (float)quads[lastQuad].y[lastLane];
    }
    for (; t < steps; ++t)
    {
        maskedStep<Quads> (quads, t, samples, count);
        if (t >= last && t - last < count)
            samples[t - last] = (float)quads[lastQuad].y[lastLane];
    }
}

template <int Quads>
VLP_CASCADE_INLINE void runQuads (Biquad* const* sections, int sectionCount, float* samples, int count) noexcept
{
    Quad quads[Quads];
    for (int q = 0; q < Quads; ++q)
    {
        for (int lane = 0; lane < kWidth; ++lane)
        {
            const int j = q * kWidth + lane;
            // Lanes past the last section pass their input on and are never read.
            const Biquad identity;
            const Biquad& s = j < sectionCount ? *sections[j] : identity;
            quads[q].b0[lane] = s.b0;
            quads[q].b1[lane] = s.b1;
            quads[q].b2[lane] = s.b2;
            quads[q].a1[lane] = s.a1;
            quads[q].a2[lane] = s.a2;
            quads[q].z1[lane] = s.z1;
            quads[q].z2[lane] = s.z2;
            quads[q].y[lane] = 0.0;
        }
    }

    runWavefront<Quads> (quads, sectionCount - 1, samples, count);

    for (int j = 0; j < sectionCount; ++j)
    {
        sections[j]->z1 = quads[j / kWidth].z1[j % kWidth];
        sections[j]->z2 = quads[j / kWidth].z2[j % kWidth];
    }
}
} // namespace

__attribute__ ((target_clones ("avx", "default"))) void
runBiquadCascade (Biquad* const* sections, int sectionCount, float* samples, int count) noexcept
{
    if (count <= 0 || sectionCount <= 0)
        return;

    if (sectionCount <= kWidth)
        runQuads<1> (sections, sectionCount, samples, count);
    else if (sectionCount <= 2 * kWidth)
        runQuads<2> (sections, sectionCount, samples, count);
    else
        runQuads<3> (sections, std::min (sectionCount, kMaxCascadeSections), samples, count);
}

} // namespace vlp
