#include "RnnoiseKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Compiled with -ffp-contract=off (see cmake/VelloraRnnoise.cmake): every product is rounded before its sum.

namespace vlp::rnnoise
{
namespace
{

constexpr int kMaxNeurons = 128;        // the module's compute_gru keeps three such vectors on its stack
constexpr float kWeightsScale = 1.0f / 256.0f;

std::int32_t loadInt (const std::uint8_t* memory, std::uint32_t address) noexcept
{
    std::int32_t value;
    std::memcpy (&value, memory + address, sizeof (value));
    return value;
}

std::uint32_t loadAddress (const std::uint8_t* memory, std::uint32_t address) noexcept
{
    std::uint32_t value;
    std::memcpy (&value, memory + address, sizeof (value));
    return value;
}

const std::int8_t* weightsAt (const std::uint8_t* memory, std::uint32_t address) noexcept
{
    return reinterpret_cast<const std::int8_t*> (memory + address);
}

float* floatsAt (std::uint8_t* memory, std::uint32_t address) noexcept
{
    return reinterpret_cast<float*> (memory + address);
}

bool overlaps (std::uint32_t a, std::int32_t aCount, std::uint32_t b, std::int32_t bCount) noexcept
{
    const std::uint64_t aEnd = (std::uint64_t) a + 4u * (std::uint64_t) aCount;
    const std::uint64_t bEnd = (std::uint64_t) b + 4u * (std::uint64_t) bCount;
    return a < bEnd && b < aEnd;
}

// sums[k] += weights[k] * x for k < count: the module's `sum += w * x`, one neuron per lane.
[[gnu::always_inline]] inline void accumulate (float* __restrict sums, const std::int8_t* __restrict weights, float x, int count) noexcept
{
    for (int k = 0; k < count; ++k)
        sums[k] = (float) weights[k] * x + sums[k];
}

// The network's activations as the module computes them: tansig_approx interpolates the module's table of
// 201 values (tanh at steps of 0.04) in float, sigmoid_approx takes it to double and back, ReLU is
// WebAssembly's f32.max with 0.

inline float tansig (const float* table, float x) noexcept
{
    if (! (x < 8.0f))
        return 1.0f;
    if (! (x > -8.0f))
        return -1.0f;
    if (x != x)
        return 0.0f;
    const bool negative = x < 0.0f;
    if (negative)
        x = -x;
    const int i = (int)std::floor (x * 25.0f + 0.5f); // 0 .. 200
    x = (float)i * -0.04f + x;
    const float y = table[i];
    float result = x * (1.0f - y * y);
    result *= 1.0f - y * x;
    result += y;
    return negative ? -result : result;
}

inline float sigmoid (const float* table, float x) noexcept
{
    return (float)((double)tansig (table, x * 0.5f) * 0.5 + 0.5);
}

inline float relu (float x) noexcept
{
    if (x != x)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        bits |= 0x00400000u; // WebAssembly gives NaNs back quiet
        std::memcpy (&x, &bits, sizeof (x));
        return x;
    }
    return x > 0.0f ? x : 0.0f;
}

/** Activation kind 0 tanh, 1 sigmoid, anything else ReLU. */
inline float activate (const float* table, std::uint32_t kind, float x) noexcept
{
    switch (kind)
    {
        case 0: return tansig (table, x);
        case 1: return sigmoid (table, x);
        default: return relu (x);
    }
}

// The layers and the correlation are written once and compiled twice: for any x86-64 and for processors
// with AVX2, where the same loops run eight lanes wide. Lanes never mix, so both give the same results.
#define VLP_KERNEL [[gnu::always_inline]] inline

VLP_KERNEL bool gruOn (std::uint8_t* memory, std::uint32_t layer, std::uint32_t state, std::uint32_t input,
                       const float* tansigTable) noexcept
{
    // GRULayer: bias, input_weights, recurrent_weights, nb_inputs, nb_neurons, activation.
    const std::int8_t* const bias = weightsAt (memory, loadAddress (memory, layer));
    const std::int8_t* const inputWeights = weightsAt (memory, loadAddress (memory, layer + 4));
    const std::int8_t* const recurrentWeights = weightsAt (memory, loadAddress (memory, layer + 8));
    const std::int32_t m = loadInt (memory, layer + 12);
    const std::int32_t n = loadInt (memory, layer + 16);
    const auto activation = (std::uint32_t) loadInt (memory, layer + 20);
    if (n <= 0 || n > kMaxNeurons || m < 0)
        return false;

    const int stride = 3 * n;
    float* const s = floatsAt (memory, state);
    const float* const x = floatsAt (memory, input);

    // Per neuron of each gate: the bias, then the inputs in order, then the recurrent terms in order.
    alignas (16) float sums[3 * kMaxNeurons];
    for (int k = 0; k < stride; ++k)
        sums[k] = (float) bias[k];
    for (int j = 0; j < m; ++j)
        accumulate (sums, inputWeights + j * stride, x[j], stride);
    for (int j = 0; j < n; ++j)
        accumulate (sums, recurrentWeights + j * stride, s[j], 2 * n);

    float z[kMaxNeurons], r[kMaxNeurons], h[kMaxNeurons];
    for (int i = 0; i < n; ++i)
        z[i] = sigmoid (tansigTable, sums[i] * kWeightsScale);
    for (int i = 0; i < n; ++i)
        r[i] = sigmoid (tansigTable, sums[n + i] * kWeightsScale);

    // The output's recurrent term is (state[j] * w) * r[j], in that order.
    float* const out = sums + 2 * n;
    for (int j = 0; j < n; ++j)
    {
        const float sj = s[j], rj = r[j];
        const std::int8_t* const w = recurrentWeights + j * stride + 2 * n;
        for (int i = 0; i < n; ++i)
            out[i] = sj * (float) w[i] * rj + out[i];
    }

    for (int i = 0; i < n; ++i)
    {
        const float value = activate (tansigTable, activation, out[i] * kWeightsScale);
        h[i] = z[i] * s[i] + value * (1.0f - z[i]);
    }
    std::memcpy (s, h, (size_t) n * sizeof (float));
    return true;
}

VLP_KERNEL bool denseOn (std::uint8_t* memory, std::uint32_t layer, std::uint32_t output, std::uint32_t input,
                         const float* tansigTable) noexcept
{
    // DenseLayer: bias, input_weights, nb_inputs, nb_neurons, activation.
    const std::int8_t* const bias = weightsAt (memory, loadAddress (memory, layer));
    const std::int8_t* const weights = weightsAt (memory, loadAddress (memory, layer + 4));
    const std::int32_t m = loadInt (memory, layer + 8);
    const std::int32_t n = loadInt (memory, layer + 12);
    const auto activation = (std::uint32_t) loadInt (memory, layer + 16);
    if (n <= 0 || n > kMaxNeurons || m < 0 || overlaps (output, n, input, m))
        return false;

    const float* const x = floatsAt (memory, input);
    float* const y = floatsAt (memory, output);

    alignas (16) float sums[kMaxNeurons];
    for (int i = 0; i < n; ++i)
        sums[i] = (float) bias[i];
    for (int j = 0; j < m; ++j)
        accumulate (sums, weights + j * n, x[j], n);
    for (int i = 0; i < n; ++i)
        y[i] = activate (tansigTable, activation, sums[i] * kWeightsScale);
    return true;
}

VLP_KERNEL bool xcorrOn (std::uint8_t* memory, std::uint32_t x, std::uint32_t y, std::uint32_t xcorr,
                         std::int32_t len, std::int32_t maxPitch) noexcept
{
    if (maxPitch <= 0 || len < 0 || overlaps (xcorr, maxPitch, x, len) || overlaps (xcorr, maxPitch, y, len + maxPitch))
        return false;

    const float* const a = floatsAt (memory, x);
    const float* const b = floatsAt (memory, y);
    float* const result = floatsAt (memory, xcorr);

    // Every lag's sum starts at 0 and adds x[j] * y[i + j] for j in order, as both the module's four-lag
    // kernel and its single-lag inner product do.
    constexpr int kLags = 16;
    int i = 0;
    for (; i + kLags <= maxPitch; i += kLags)
    {
        alignas (16) float sums[kLags] = {};
        for (int j = 0; j < len; ++j)
        {
            const float aj = a[j];
            const float* const bj = b + i + j;
            for (int k = 0; k < kLags; ++k)
                sums[k] = aj * bj[k] + sums[k];
        }
        std::memcpy (result + i, sums, sizeof (sums));
    }
    for (; i < maxPitch; ++i)
    {
        float sum = 0.0f;
        for (int j = 0; j < len; ++j)
            sum = a[j] * b[i + j] + sum;
        result[i] = sum;
    }
    return true;
}

#undef VLP_KERNEL

#if defined(__x86_64__) || defined(__i386__)
#define VLP_RNNOISE_AVX2 1

__attribute__ ((target ("avx2"))) bool gruAvx2 (std::uint8_t* memory, std::uint32_t layer, std::uint32_t state,
                                               std::uint32_t input, const float* tansigTable) noexcept
{
    return gruOn (memory, layer, state, input, tansigTable);
}

__attribute__ ((target ("avx2"))) bool denseAvx2 (std::uint8_t* memory, std::uint32_t layer, std::uint32_t output,
                                                 std::uint32_t input, const float* tansigTable) noexcept
{
    return denseOn (memory, layer, output, input, tansigTable);
}

__attribute__ ((target ("avx2"))) bool xcorrAvx2 (std::uint8_t* memory, std::uint32_t x, std::uint32_t y,
                                                 std::uint32_t xcorr, std::int32_t len, std::int32_t maxPitch) noexcept
{
    return xcorrOn (memory, x, y, xcorr, len, maxPitch);
}

bool processorHasAvx2() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx2") != 0;
    return has;
}
#else
#define VLP_RNNOISE_AVX2 0
#endif

} // namespace

bool computeGru (std::uint8_t* memory, std::uint32_t layer, std::uint32_t state, std::uint32_t input,
                 const float* tansigTable) noexcept
{
#if VLP_RNNOISE_AVX2
    if (processorHasAvx2())
        return gruAvx2 (memory, layer, state, input, tansigTable);
#endif
    return gruOn (memory, layer, state, input, tansigTable);
}

bool computeDense (std::uint8_t* memory, std::uint32_t layer, std::uint32_t output, std::uint32_t input,
                   const float* tansigTable) noexcept
{
#if VLP_RNNOISE_AVX2
    if (processorHasAvx2())
        return denseAvx2 (memory, layer, output, input, tansigTable);
#endif
    return denseOn (memory, layer, output, input, tansigTable);
}

bool pitchXcorr (std::uint8_t* memory, std::uint32_t x, std::uint32_t y, std::uint32_t xcorr, std::int32_t len,
                 std::int32_t maxPitch) noexcept
{
#if VLP_RNNOISE_AVX2
    if (processorHasAvx2())
        return xcorrAvx2 (memory, x, y, xcorr, len, maxPitch);
#endif
    return xcorrOn (memory, x, y, xcorr, len, maxPitch);
}

namespace
{

struct Cpx
{
    float r, i;
};

// The module's butterflies on split real and imaginary parts. Within a butterfly every value is computed
// as the module computes it; the butterflies of a stage are independent, so four are done at once in the
// lanes of a vector (Lanes = V4) and the rest one at a time (Lanes = float): the same float operations.

using V4 = float __attribute__ ((vector_size (16)));

template <typename Lanes> inline Lanes load (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <typename Lanes> inline void store (float* p, Lanes v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

/** A split complex array: re[k], im[k]. */
struct Split
{
    float* re;
    float* im;
};

/** Leg q of the stage's twiddles: tr[q * m + j], ti[q * m + j]. */
struct Twiddles
{
    const float* re;
    const float* im;
};

template <typename Lanes> inline void multiply (Lanes ar, Lanes ai, Lanes br, Lanes bi, Lanes& r, Lanes& i) noexcept
{
    r = ar * br - ai * bi;
    i = ar * bi + ai * br;
}

/** One radix-4 butterfly (or Lanes of them) over a0..a3 with the legs' twiddles applied already. */
template <typename Lanes>
inline void radix4 (Lanes& r0, Lanes& i0, Lanes& r1, Lanes& i1, Lanes& r2, Lanes& i2, Lanes& r3, Lanes& i3) noexcept
{
    const Lanes s5r = r0 - r2, s5i = i0 - i2;
    const Lanes sumr = r0 + r2, sumi = i0 + i2;
    const Lanes s3r = r1 + r3, s3i = i1 + i3;
    const Lanes s4r = r1 - r3, s4i = i1 - i3;
    r2 = sumr - s3r;
    i2 = sumi - s3i;
    r0 = sumr + s3r;
    i0 = sumi + s3i;
    r1 = s5r + s4i;
    i1 = s5i - s4r;
    r3 = s5r - s4i;
    i3 = s5i + s4r;
}

template <typename Lanes> inline void butterfly4At (Split x, Twiddles t, int m, int j) noexcept
{
    Lanes r0 = load<Lanes> (x.re + j), i0 = load<Lanes> (x.im + j);
    Lanes r1, i1, r2, i2, r3, i3;
    multiply (load<Lanes> (x.re + m + j), load<Lanes> (x.im + m + j), load<Lanes> (t.re + j), load<Lanes> (t.im + j),
              r1, i1);
    multiply (load<Lanes> (x.re + 2 * m + j), load<Lanes> (x.im + 2 * m + j), load<Lanes> (t.re + m + j),
              load<Lanes> (t.im + m + j), r2, i2);
    multiply (load<Lanes> (x.re + 3 * m + j), load<Lanes> (x.im + 3 * m + j), load<Lanes> (t.re + 2 * m + j),
              load<Lanes> (t.im + 2 * m + j), r3, i3);
    radix4 (r0, i0, r1, i1, r2, i2, r3, i3);
    store (x.re + j, r0);
    store (x.im + j, i0);
    store (x.re + m + j, r1);
    store (x.im + m + j, i1);
    store (x.re + 2 * m + j, r2);
    store (x.im + 2 * m + j, i2);
    store (x.re + 3 * m + j, r3);
    store (x.im + 3 * m + j, i3);
}

template <typename Lanes> inline void butterfly3At (Split x, Twiddles t, float epi3, int m, int j) noexcept
{
    Lanes s1r, s1i, s2r, s2i;
    multiply (load<Lanes> (x.re + m + j), load<Lanes> (x.im + m + j), load<Lanes> (t.re + j), load<Lanes> (t.im + j),
              s1r, s1i);
    multiply (load<Lanes> (x.re + 2 * m + j), load<Lanes> (x.im + 2 * m + j), load<Lanes> (t.re + m + j),
              load<Lanes> (t.im + m + j), s2r, s2i);
    const Lanes s3r = s1r + s2r, s3i = s1i + s2i;
    const Lanes s0r = (s1r - s2r) * epi3, s0i = (s1i - s2i) * epi3;
    const Lanes ar = load<Lanes> (x.re + j), ai = load<Lanes> (x.im + j);
    const Lanes hr = ar - s3r * 0.5f, hi = ai - s3i * 0.5f;
    store (x.re + j, ar + s3r);
    store (x.im + j, ai + s3i);
    store (x.re + 2 * m + j, hr + s0i);
    store (x.im + 2 * m + j, hi - s0r);
    store (x.re + m + j, hr - s0i);
    store (x.im + m + j, hi + s0r);
}

template <typename Lanes> inline void butterfly5At (Split x, Twiddles t, Cpx ya, Cpx yb, int m, int u) noexcept
{
    const Lanes s0r = load<Lanes> (x.re + u), s0i = load<Lanes> (x.im + u);
    Lanes s1r, s1i, s2r, s2i, s3r, s3i, s4r, s4i;
    multiply (load<Lanes> (x.re + m + u), load<Lanes> (x.im + m + u), load<Lanes> (t.re + u), load<Lanes> (t.im + u),
              s1r, s1i);
    multiply (load<Lanes> (x.re + 2 * m + u), load<Lanes> (x.im + 2 * m + u), load<Lanes> (t.re + m + u),
              load<Lanes> (t.im + m + u), s2r, s2i);
    multiply (load<Lanes> (x.re + 3 * m + u), load<Lanes> (x.im + 3 * m + u), load<Lanes> (t.re + 2 * m + u),
              load<Lanes> (t.im + 2 * m + u), s3r, s3i);
    multiply (load<Lanes> (x.re + 4 * m + u), load<Lanes> (x.im + 4 * m + u), load<Lanes> (t.re + 3 * m + u),
              load<Lanes> (t.im + 3 * m + u), s4r, s4i);

    const Lanes s7r = s1r + s4r, s7i = s1i + s4i;
    const Lanes s10r = s1r - s4r, s10i = s1i - s4i;
    const Lanes s8r = s2r + s3r, s8i = s2i + s3i;
    const Lanes s9r = s2r - s3r, s9i = s2i - s3i;

    store (x.re + u, s0r + (s7r + s8r));
    store (x.im + u, s0i + (s7i + s8i));

    const Lanes s5r = s0r + (s7r * ya.r + s8r * yb.r), s5i = s0i + (s7i * ya.r + s8i * yb.r);
    const Lanes s6r = s10i * ya.i + s9i * yb.i, s6i = -(s10r * ya.i + s9r * yb.i);
    store (x.re + m + u, s5r - s6r);
    store (x.im + m + u, s5i - s6i);
    store (x.re + 4 * m + u, s5r + s6r);
    store (x.im + 4 * m + u, s5i + s6i);

    const Lanes s11r = s0r + (s7r * yb.r + s8r * ya.r), s11i = s0i + (s7i * yb.r + s8i * ya.r);
    const Lanes s12r = s9i * ya.i - s10i * yb.i, s12i = s10r * yb.i - s9r * ya.i;
    store (x.re + 2 * m + u, s11r + s12r);
    store (x.im + 2 * m + u, s11i + s12i);
    store (x.re + 3 * m + u, s11r - s12r);
    store (x.im + 3 * m + u, s11i - s12i);
}

/** Runs `at` for j = 0 .. m - 1 of every group, four at a time where four are left. */
template <typename Body> inline void forEachButterfly (Split x, int m, int count, int groupStride, Body&& at) noexcept
{
    for (int g = 0; g < count; ++g)
    {
        const Split group { x.re + g * groupStride, x.im + g * groupStride };
        int j = 0;
        for (; j + 4 <= m; j += 4)
            at (group, j, V4{});
        for (; j < m; ++j)
            at (group, j, 0.0f);
    }
}

/** Transposes four rows of four: rows of a0..a3 of four butterflies become a0 of all four, a1 of all four, ... */
inline void transpose (V4& a, V4& b, V4& c, V4& d) noexcept
{
    using Index = int __attribute__ ((vector_size (16)));
    const V4 t0 = __builtin_shuffle (a, b, Index { 0, 4, 1, 5 });
    const V4 t1 = __builtin_shuffle (a, b, Index { 2, 6, 3, 7 });
    const V4 t2 = __builtin_shuffle (c, d, Index { 0, 4, 1, 5 });
    const V4 t3 = __builtin_shuffle (c, d, Index { 2, 6, 3, 7 });
    a = __builtin_shuffle (t0, t2, Index { 0, 1, 4, 5 });
    b = __builtin_shuffle (t0, t2, Index { 2, 3, 6, 7 });
    c = __builtin_shuffle (t1, t3, Index { 0, 1, 4, 5 });
    d = __builtin_shuffle (t1, t3, Index { 2, 3, 6, 7 });
}

/**
    The input scaled and put in bit-reversed order (x[k] = scale * in[source[k]]), then the radix-4 stage whose
    twiddles are all 1 on groups of four neighbours, four groups at a time, in one pass.
*/
void scaleAndButterfly4Degenerate (Split x, const Cpx* in, const std::int16_t* source, float scale, int count) noexcept
{
    int g = 0;
    for (; g + 4 <= count; g += 4)
    {
        const std::int16_t* const s = source + 4 * g;
        // Lane l holds group g + l; rk, ik its element k.
        V4 r[4], i[4];
        for (int k = 0; k < 4; ++k)
        {
            const Cpx a = in[s[k]], b = in[s[4 + k]], c = in[s[8 + k]], d = in[s[12 + k]];
            r[k] = V4 { a.r, b.r, c.r, d.r } * scale;
            i[k] = V4 { a.i, b.i, c.i, d.i } * scale;
        }
        radix4 (r[0], i[0], r[1], i[1], r[2], i[2], r[3], i[3]);
        transpose (r[0], r[1], r[2], r[3]);
        transpose (i[0], i[1], i[2], i[3]);
        for (int k = 0; k < 4; ++k)
        {
            store (x.re + 4 * g + 4 * k, r[k]);
            store (x.im + 4 * g + 4 * k, i[k]);
        }
    }
    for (; g < count; ++g)
    {
        float r[4], i[4];
        for (int k = 0; k < 4; ++k)
        {
            const Cpx a = in[source[4 * g + k]];
            r[k] = scale * a.r;
            i[k] = scale * a.i;
        }
        radix4 (r[0], i[0], r[1], i[1], r[2], i[2], r[3], i[3]);
        for (int k = 0; k < 4; ++k)
        {
            x.re[4 * g + k] = r[k];
            x.im[4 * g + k] = i[k];
        }
    }
}

/** The input scaled and put in bit-reversed order, for a first stage with twiddles. */
void scale (Split x, const Cpx* in, const std::int16_t* source, float scale, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const Cpx a = in[source[k]];
        x.re[k] = scale * a.r;
        x.im[k] = scale * a.i;
    }
}

/** The radix-4 stage whose twiddles are all 1 on data in place (when it is not the first stage). */
void butterfly4Degenerate (Split x, int count) noexcept
{
    for (int g = 0; g < count; ++g)
    {
        float* const re = x.re + 4 * g;
        float* const im = x.im + 4 * g;
        radix4 (re[0], im[0], re[1], im[1], re[2], im[2], re[3], im[3]);
    }
}

constexpr int kStateBytes = 52; // kiss_fft_state: nfft, scale, shift, factors[2 * 8] (16 bit), bitrev, twiddles

/** Reads the state at `state` into the plan; false for a state the native butterflies do not take on. */
bool preparePlan (FftPlan& plan, const std::uint8_t* memory, std::uint32_t state) noexcept
{
    plan.size = 0;
    const std::int32_t n = loadInt (memory, state);
    const std::int32_t shift = std::max (0, loadInt (memory, state + 8));
    std::int16_t factors[2 * FftPlan::kMaxStages];
    std::memcpy (factors, memory + state + 12, sizeof (factors));
    if (n <= 0 || n > FftPlan::kMaxSize || shift > 16)
        return false;

    int strides[FftPlan::kMaxStages + 1] = { 1 };
    int stages = 0;
    for (;;)
    {
        if (stages == FftPlan::kMaxStages)
            return false;
        const int radix = factors[2 * stages], span = factors[2 * stages + 1];
        if (radix < 3 || radix > 5 || span < 1)
            return false;
        strides[stages + 1] = strides[stages] * radix;
        ++stages;
        if (span == 1)
            break;
    }
    if (strides[stages] != n)
        return false;

    // The module puts input i at bitrev[i]; the plan keeps where each place's input comes from.
    const auto* bitrev = reinterpret_cast<const std::int16_t*> (memory + loadAddress (memory, state + 44));
    std::fill (plan.source, plan.source + n, (std::int16_t) -1);
    for (int i = 0; i < n; ++i)
    {
        if (bitrev[i] < 0 || bitrev[i] >= n || plan.source[bitrev[i]] >= 0)
            return false;
        plan.source[bitrev[i]] = (std::int16_t) i;
    }

    // Each stage's twiddles, leg after leg, in the order its butterflies use them.
    const auto* twiddles = reinterpret_cast<const Cpx*> (memory + loadAddress (memory, state + 48));
    int used = 0;
    int m = factors[2 * stages - 1];
    plan.stages = stages;
    for (int i = stages - 1; i >= 0; --i)
    {
        auto& stage = plan.stage[i];
        stage.radix = factors[2 * i];
        stage.span = m;
        stage.count = strides[i];
        stage.groupStride = i != 0 ? factors[2 * i - 1] : 1;
        stage.twiddles = used;
        const int step = strides[i] << shift;
        if (stage.radix == 4 && m == 1)
            stage.radix = 0; // every twiddle is 1
        else
        {
            const int legs = factors[2 * i] - 1;
            if (used + legs * m > FftPlan::kMaxTwiddles)
                return false;
            for (int q = 1; q <= legs; ++q)
                for (int j = 0; j < m; ++j, ++used)
                {
                    plan.twiddleRe[used] = twiddles[q * j * step].r;
                    plan.twiddleIm[used] = twiddles[q * j * step].i;
                }
            stage.constant[0] = twiddles[step * m].r;
            stage.constant[1] = twiddles[step * m].i;
            stage.constant[2] = twiddles[2 * step * m].r;
            stage.constant[3] = twiddles[2 * step * m].i;
        }
        m = stage.groupStride;
    }

    std::memcpy (plan.header, memory + state, kStateBytes);
    plan.state = state;
    plan.size = n;
    return true;
}

} // namespace

bool fft (std::uint8_t* memory, std::uint32_t state, std::uint32_t input, std::uint32_t output,
          FftPlan& plan) noexcept
{
    static_assert (sizeof (FftPlan::header) == kStateBytes);
    const bool planned = plan.size > 0 && plan.state == state && std::memcmp (plan.header, memory + state, kStateBytes) == 0;
    if (! planned && ! preparePlan (plan, memory, state))
        return false;

    const int n = plan.size;
    if (overlaps (input, 2 * n, output, 2 * n))
        return false;

    // The input scaled and put in bit-reversed order, as the module does it, joined with the first stage
    // when that has no twiddles.
    float factor;
    std::memcpy (&factor, plan.header + 4, sizeof (factor));
    const Cpx* const in = reinterpret_cast<const Cpx*> (memory + input);
    const Split x { plan.re, plan.im };
    int i = plan.stages - 1;
    if (plan.stage[i].radix == 0)
        scaleAndButterfly4Degenerate (x, in, plan.source, factor, plan.stage[i--].count);
    else
        scale (x, in, plan.source, factor, n);

    for (; i >= 0; --i)
    {
        const auto& stage = plan.stage[i];
        const Twiddles t { plan.twiddleRe + stage.twiddles, plan.twiddleIm + stage.twiddles };
        const int m = stage.span;
        switch (stage.radix)
        {
            case 0: butterfly4Degenerate (x, stage.count); break;
            case 3:
            {
                const float epi3 = stage.constant[1];
                forEachButterfly (x, m, stage.count, stage.groupStride,
                                  [t, epi3, m] (Split group, int j, auto lanes)
                                  { butterfly3At<decltype (lanes)> (group, t, epi3, m, j); });
                break;
            }
            case 4:
                forEachButterfly (x, m, stage.count, stage.groupStride,
                                  [t, m] (Split group, int j, auto lanes)
                                  { butterfly4At<decltype (lanes)> (group, t, m, j); });
                break;
            default:
            {
                const Cpx ya { stage.constant[0], stage.constant[1] }, yb { stage.constant[2], stage.constant[3] };
                forEachButterfly (x, m, stage.count, stage.groupStride,
                                  [t, ya, yb, m] (Split group, int j, auto lanes)
                                  { butterfly5At<decltype (lanes)> (group, t, ya, yb, m, j); });
                break;
            }
        }
    }

    Cpx* const out = reinterpret_cast<Cpx*> (memory + output);
    for (int k = 0; k < n; ++k)
        out[k] = { x.re[k], x.im[k] };
    return true;
}

} // namespace vlp::rnnoise
