#include "Fft.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VLP_FFT_X86 1
#else
#define VLP_FFT_X86 0
#endif

namespace vlp
{

namespace
{
bool processorHasAvx() noexcept
{
#if VLP_FFT_X86
    return __builtin_cpu_supports ("avx") != 0;
#else
    return false;
#endif
}

/** Exchanges two complex values as 64-bit words (bit for bit, whatever they hold). */
inline void swapValues (Fft::Complex* data, int i, int j) noexcept
{
    std::uint64_t a, b;
    std::memcpy (&a, static_cast<const void*> (data + i), sizeof (a));
    std::memcpy (&b, static_cast<const void*> (data + j), sizeof (b));
    std::memcpy (static_cast<void*> (data + i), &b, sizeof (b));
    std::memcpy (static_cast<void*> (data + j), &a, sizeof (a));
}
} // namespace

void Fft::prepare (int n)
{
    // 2^30 points is the largest size an int holds; a larger request gets that size instead of
    // overflowing.
    constexpr int kMaxSize = 1 << 30;

    int newSize = 1;
    int bits = 0;
    while (newSize < n && newSize < kMaxSize)
    {
        newSize *= 2;
        ++bits;
    }

    size = newSize;
    twiddles.assign ((size_t)(size / 2), {});
    bitReverse.assign ((size_t)size, 0);

    constexpr double kTwoPi = 6.283185307179586476925;
    for (int k = 0; k < size / 2; ++k)
    {
        const auto theta = (float)((double)k * -kTwoPi / (double)size);
        twiddles[(size_t)k] = {std::cos (theta), std::sin (theta)};
    }

    for (int j = 0; j < size; ++j)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if (j & (1 << b))
                reversed |= 1 << (bits - 1 - b);
        bitReverse[(size_t)j] = reversed;
    }

    // The exchanges of the bit-reversal step, i < bitReverse[i], listed once so that perform
    // runs them without a test per index.
    swapPairs.clear();
    swapPairs.reserve ((size_t)(size / 2));
    for (int i = 0; i < size; ++i)
        if (i < bitReverse[(size_t)i])
            swapPairs.push_back ({i, bitReverse[(size_t)i]});

    // Copies of the twiddles in the order each stage reads them, for the vector path.
    stageTwiddles.clear();
    stageTwiddles.reserve (size >= 8 ? 6 * (size_t)size : 0); // in size_t: 6 x 2^30 overflows an int
    for (int len = 8; len <= size; len *= 2)
    {
        const int stride = size / len;
        const int half = len / 2;
        for (int k = 0; k < half; ++k)
            for (int copy = 0; copy < 2; ++copy)
                stageTwiddles.push_back (twiddles[(size_t)(k * stride)].real());
        for (int k = 0; k < half; ++k)
            for (int copy = 0; copy < 2; ++copy)
                stageTwiddles.push_back (twiddles[(size_t)(k * stride)].imag());
        for (int k = 0; k < half; ++k)
            for (int copy = 0; copy < 2; ++copy)
                stageTwiddles.push_back (-twiddles[(size_t)(k * stride)].imag());
    }

    useAvx = size >= 8 && processorHasAvx();
    scratch.assign (useAvx ? (size_t)size : 0, {});
}

void Fft::perform (Complex* data, bool inverse) const noexcept
{
    if (size <= 1)
        return;

    if (useAvx)
        performAvx (data, inverse);
    else
        performPlain (data, inverse);
}

void Fft::permute (Complex* data) const noexcept
{
    for (const auto& [i, j] : swapPairs)
        swapValues (data, i, j);
}

void Fft::performPlain (Complex* data, bool inverse) const noexcept
{
    permute (data);

    // Plain float arithmetic instead of std::complex's operator*, which checks for NaN and infinities.
    float* raw = reinterpret_cast<float*> (data);
    const float sign = inverse ? -1.0f : 1.0f;

    for (int len = 2; len <= size; len *= 2)
    {
        const int stride = size / len;
        const int half = len / 2;

        for (int start = 0; start < size; start += len)
        {
            for (int k = 0; k < half; ++k)
            {
                const Complex& w = twiddles[(size_t)(k * stride)];
                const float wr = w.real();
                const float wi = sign * w.imag();

                float* a = raw + 2 * (start + k);
                float* b = raw + 2 * (start + k + half);

                const float tr = wr * b[0] - wi * b[1];
                const float ti = wr * b[1] + wi * b[0];

                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

#if VLP_FFT_X86

namespace
{
/**
    Four butterflies: a and b hold four interleaved complex values each, wr and wi the
    twiddle parts, each repeated for re and im. Per value exactly the plain loop's operations:
    t = (wr*br - wi*bi, wr*bi + wi*br), b = a - t, a = a + t.
*/
__attribute__ ((target ("avx"))) inline void butterflies (__m256& a, __m256& b, __m256 wr, __m256 wi) noexcept
{
    const __m256 wrb = _mm256_mul_ps (wr, b);                           // wr*br, wr*bi
    const __m256 wib = _mm256_mul_ps (wi, _mm256_permute_ps (b, 0xB1)); // wi*bi, wi*br
    const __m256 t = _mm256_addsub_ps (wrb, wib);                       // subtracts in re, adds in im
    b = _mm256_sub_ps (a, t);
    a = _mm256_add_ps (a, t);
}
} // namespace

namespace
{
/** The twiddles of one stage at butterfly k (a float offset into the stage's table). */
struct StageTwiddles
{
    const float* re; // 2 x half floats
    const float* im; // 2 x half floats, negated for the inverse transform

    __attribute__ ((target ("avx"))) __m256 real (int k) const noexcept { return _mm256_loadu_ps (re + k); }
    __attribute__ ((target ("avx"))) __m256 imag (int k) const noexcept { return _mm256_loadu_ps (im + k); }
};

/**
    The table of the stage with half-length half (real parts, imaginary parts, negated imaginary
    parts, each 2 x half floats), and the position of the next stage's table.
*/
StageTwiddles stageAt (const float*& table, int half, bool inverse) noexcept
{
    const StageTwiddles stage{table, table + (inverse ? 4 : 2) * half};
    table += 6 * half;
    return stage;
}
} // namespace

__attribute__ ((target ("avx"))) void Fft::performAvx (Complex* data, bool inverse) const noexcept
{
    const int n = size; // a power of two, at least 8

    // The bit-reversal is done by the first pass itself: it reads each block of eight values from
    // their bit-reversed places in a copy of the input, instead of exchanging them in place first.
    std::memcpy (static_cast<void*> (scratch.data()), static_cast<const void*> (data), sizeof (Complex) * (size_t)n);
    const double* source = reinterpret_cast<const double*> (scratch.data()); // one complex value as 64 bits
    const int* reversed = bitReverse.data();

    float* raw = reinterpret_cast<float*> (data);
    const float* table = stageTwiddles.data();

    // Flipping the sign bit is exactly the multiplication by -1 of the plain loop.
    const __m256 conjugate = inverse ? _mm256_set1_ps (-0.0f) : _mm256_setzero_ps();

    // Lengths 2, 4 and 8 in one pass over blocks of eight values kept in registers. Length 2
    // uses twiddle 0, length 4 twiddles 0 and N/4, length 8 the first entries of its table.
    {
        const __m256 wr2 = _mm256_set1_ps (twiddles[0].real());
        const __m256 wi2 = _mm256_xor_ps (_mm256_set1_ps (twiddles[0].imag()), conjugate);

        const Complex w0 = twiddles[0];
        const Complex w1 = twiddles[(size_t)(n / 4)];
        const __m256 wr4 =
            _mm256_setr_ps (w0.real(), w0.real(), w1.real(), w1.real(), w0.real(), w0.real(), w1.real(), w1.real());
        const __m256 wi4 = _mm256_xor_ps (
            _mm256_setr_ps (w0.imag(), w0.imag(), w1.imag(), w1.imag(), w0.imag(), w0.imag(), w1.imag(), w1.imag()),
            conjugate);

        const auto stage8 = stageAt (table, 4, inverse);
        const __m256 wr8 = stage8.real (0);
        const __m256 wi8 = stage8.imag (0);

        for (int start = 0; start < n; start += 8)
        {
            float* p = raw + 2 * start;
            const int* r = reversed + start;
            // Moves of the 64-bit patterns only: no arithmetic touches the values on the way.
            const __m128d c01 = _mm_loadh_pd (_mm_load_sd (source + r[0]), source + r[1]);
            const __m128d c23 = _mm_loadh_pd (_mm_load_sd (source + r[2]), source + r[3]);
            const __m128d c45 = _mm_loadh_pd (_mm_load_sd (source + r[4]), source + r[5]);
            const __m128d c67 = _mm_loadh_pd (_mm_load_sd (source + r[6]), source + r[7]);
            const __m256d v0 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (c01), c23, 1); // c0 c1 | c2 c3
            const __m256d v1 = _mm256_insertf128_pd (_mm256_castpd128_pd256 (c45), c67, 1); // c4 c5 | c6 c7

            __m256 a = _mm256_castpd_ps (_mm256_unpacklo_pd (v0, v1)); // c0 c4 | c2 c6
            __m256 b = _mm256_castpd_ps (_mm256_unpackhi_pd (v0, v1)); // c1 c5 | c3 c7
            butterflies (a, b, wr2, wi2);

            const __m256 u0 =
                _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (a), _mm256_castps_pd (b))); // c0 c1 | c2 c3
            const __m256 u1 =
                _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (a), _mm256_castps_pd (b))); // c4 c5 | c6 c7
            a = _mm256_permute2f128_ps (u0, u1, 0x20);                                              // c0 c1 | c4 c5
            b = _mm256_permute2f128_ps (u0, u1, 0x31);                                              // c2 c3 | c6 c7
            butterflies (a, b, wr4, wi4);

            __m256 lower = _mm256_permute2f128_ps (a, b, 0x20); // c0 c1 | c2 c3
            __m256 upper = _mm256_permute2f128_ps (a, b, 0x31); // c4 c5 | c6 c7
            butterflies (lower, upper, wr8, wi8);

            _mm256_storeu_ps (p, lower);
            _mm256_storeu_ps (p + 8, upper);
        }
    }

    // From length 16 on, three stages per pass while three remain: within one block of 4 x len,
    // eight values half a stage apart go through the stages of length len, 2 x len and 4 x len
    // in registers, four butterflies at a time, before they go back to memory.
    int len = 16;
    for (; 4 * len <= n; len *= 8)
    {
        const int half = len / 2;
        const auto stageA = stageAt (table, half, inverse);
        const auto stageB = stageAt (table, 2 * half, inverse);
        const auto stageC = stageAt (table, 4 * half, inverse);
        const int h = 2 * half; // floats between values half a stage apart

        for (int start = 0; start < n; start += 4 * len)
        {
            float* p = raw + 2 * start;

            for (int k = 0; k < h; k += 8)
            {
                __m256 x0 = _mm256_loadu_ps (p + k);
                __m256 x1 = _mm256_loadu_ps (p + k + h);
                __m256 x2 = _mm256_loadu_ps (p + k + 2 * h);
                __m256 x3 = _mm256_loadu_ps (p + k + 3 * h);
                __m256 x4 = _mm256_loadu_ps (p + k + 4 * h);
                __m256 x5 = _mm256_loadu_ps (p + k + 5 * h);
                __m256 x6 = _mm256_loadu_ps (p + k + 6 * h);
                __m256 x7 = _mm256_loadu_ps (p + k + 7 * h);

                {
                    const __m256 wr = stageA.real (k);
                    const __m256 wi = stageA.imag (k);
                    butterflies (x0, x1, wr, wi);
                    butterflies (x2, x3, wr, wi);
                    butterflies (x4, x5, wr, wi);
                    butterflies (x6, x7, wr, wi);
                }
                {
                    const __m256 wrLow = stageB.real (k);
                    const __m256 wiLow = stageB.imag (k);
                    butterflies (x0, x2, wrLow, wiLow);
                    butterflies (x4, x6, wrLow, wiLow);
                    const __m256 wrHigh = stageB.real (k + h);
                    const __m256 wiHigh = stageB.imag (k + h);
                    butterflies (x1, x3, wrHigh, wiHigh);
                    butterflies (x5, x7, wrHigh, wiHigh);
                }
                butterflies (x0, x4, stageC.real (k), stageC.imag (k));
                butterflies (x1, x5, stageC.real (k + h), stageC.imag (k + h));
                butterflies (x2, x6, stageC.real (k + 2 * h), stageC.imag (k + 2 * h));
                butterflies (x3, x7, stageC.real (k + 3 * h), stageC.imag (k + 3 * h));

                _mm256_storeu_ps (p + k, x0);
                _mm256_storeu_ps (p + k + h, x1);
                _mm256_storeu_ps (p + k + 2 * h, x2);
                _mm256_storeu_ps (p + k + 3 * h, x3);
                _mm256_storeu_ps (p + k + 4 * h, x4);
                _mm256_storeu_ps (p + k + 5 * h, x5);
                _mm256_storeu_ps (p + k + 6 * h, x6);
                _mm256_storeu_ps (p + k + 7 * h, x7);
            }
        }
    }

    // Two stages left: the same with four values per block of 2 x len.
    if (2 * len <= n)
    {
        const int half = len / 2;
        const auto stageA = stageAt (table, half, inverse);
        const auto stageB = stageAt (table, 2 * half, inverse);
        const int h = 2 * half;

        for (int start = 0; start < n; start += 2 * len)
        {
            float* p = raw + 2 * start;

            for (int k = 0; k < h; k += 8)
            {
                __m256 x0 = _mm256_loadu_ps (p + k);
                __m256 x1 = _mm256_loadu_ps (p + k + h);
                __m256 x2 = _mm256_loadu_ps (p + k + 2 * h);
                __m256 x3 = _mm256_loadu_ps (p + k + 3 * h);

                const __m256 wr = stageA.real (k);
                const __m256 wi = stageA.imag (k);
                butterflies (x0, x1, wr, wi);
                butterflies (x2, x3, wr, wi);
                butterflies (x0, x2, stageB.real (k), stageB.imag (k));
                butterflies (x1, x3, stageB.real (k + h), stageB.imag (k + h));

                _mm256_storeu_ps (p + k, x0);
                _mm256_storeu_ps (p + k + h, x1);
                _mm256_storeu_ps (p + k + 2 * h, x2);
                _mm256_storeu_ps (p + k + 3 * h, x3);
            }
        }
    }
    // One stage left.
    else if (len <= n)
    {
        const int half = len / 2;
        const auto stage = stageAt (table, half, inverse);
        const int h = 2 * half;

        for (int start = 0; start < n; start += len)
        {
            float* p = raw + 2 * start;

            for (int k = 0; k < h; k += 8)
            {
                __m256 a = _mm256_loadu_ps (p + k);
                __m256 b = _mm256_loadu_ps (p + k + h);
                butterflies (a, b, stage.real (k), stage.imag (k));
                _mm256_storeu_ps (p + k, a);
                _mm256_storeu_ps (p + k + h, b);
            }
        }
    }
}

#else

void Fft::performAvx (Complex* data, bool inverse) const noexcept
{
    performPlain (data, inverse);
}

#endif

} // namespace vlp
