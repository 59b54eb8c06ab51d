/*
 * Holds the in-place transform to three standards: a double-precision reference sum within a
 * tolerance, a plain single-precision radix-2 loop bit for bit, and results known in closed form,
 * such as a cosine that fills two bins. A size must be set with prepare before perform changes
 * anything. Because perform overwrites its input, the tests build the reference or keep a copy
 * first. Neither direction scales, so a forward and an inverse pass together multiply the data by
 * N.
 */
#include "dsp/Fft.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace vlp
{
namespace
{
using Complex = Fft::Complex;
constexpr double kPi = 3.14159265358979323846;

std::vector<Complex> randomData (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<Complex> data ((size_t)n);
    // Braced initialisers evaluate left to right, so the real part is drawn before the imaginary
    // part and a seed gives the same data on each run.
    for (auto& x : data)
        x = {dist (rng), dist (rng)};
    return data;
}

/** The plain discrete Fourier transform in double precision. */
std::vector<std::complex<double>> naiveDft (const std::vector<Complex>& in, bool inverse)
{
    const auto n = in.size();
    std::vector<std::complex<double>> out (n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (size_t j = 0; j < n; ++j)
        {
            // The factor repeats every n steps, so k * j is reduced modulo n first to keep the
            // angle within one turn, where it rounds least. For n = 8, k = 3, j = 5 the product 15
            // becomes 7, which is 7/8 of a turn instead of 15/8.
            const double angle = sign * 2.0 * kPi * (double)((k * j) % n) / (double)n;
            sum += std::complex<double> (in[j]) * std::polar (1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

/** Largest error against the reference, relative to the reference's RMS. */
double relativeError (const std::vector<Complex>& actual, const std::vector<std::complex<double>>& reference)
{
    double errorMax = 0, power = 0;
    for (size_t i = 0; i < actual.size(); ++i)
    {
        errorMax = std::max (errorMax, std::abs (std::complex<double> (actual[i]) - reference[i]));
        power += std::norm (reference[i]);
    }
    // Dividing by the RMS makes the error comparable across sizes, since unscaled outputs grow
    // with n. The reference must not be all zero, or this divides by zero.
    return errorMax / std::sqrt (power / (double)actual.size());
}

TEST (Fft, MatchesTheDiscreteFourierTransform)
{
    for (int n = 1; n <= 2048; n *= 2)
    {
        for (bool inverse : {false, true})
        {
            Fft fft;
            fft.prepare (n);
            ASSERT_EQ (fft.getSize(), n);

            // The offset gives the two directions different data: size 8 uses seeds 8 and 1008.
            auto data = randomData (n, (unsigned)n + (inverse ? 1000u : 0u));
            const auto reference = naiveDft (data, inverse);
            fft.perform (data.data(), inverse);
            // Rounding error builds up per butterfly stage, so the bound grows with log2 n. The
            // extra factor of 2 keeps it above zero at n = 1, where log2 (1) = 0 would fail even
            // an exact result; n = 2048 gets 12 x 2e-6 = 2.4e-5.
            EXPECT_LT (relativeError (data, reference), 2e-6 * std::log2 (2.0 * n))
                << "size " << n << (inverse ? " inverse" : " forward");
        }
    }
}

TEST (Fft, SizeIsTheNextPowerOfTwo)
{
    // Requests below 1 give size 1, exact powers of two stay as they are, and one more than a
    // power goes to the next.
    const std::pair<int, int> cases[] = {{-5, 1}, {0, 1},       {1, 1},       {2, 2},
                                         {3, 4},  {1000, 1024}, {1024, 1024}, {1025, 2048}};
    for (const auto& [request, size] : cases)
    {
        Fft fft;
        fft.prepare (request);
        EXPECT_EQ (fft.getSize(), size) << request;
    }

    EXPECT_EQ (Fft().getSize(), 0) << "a fresh transform is unprepared";
}

TEST (Fft, SizeOneAndUnpreparedLeaveTheValue)
{
    // The transform of a single value is the value itself, so exact equality is expected in both
    // directions.
    Complex value{0.25f, -3.0f};

    Fft unprepared;
    unprepared.perform (&value, false);
    EXPECT_EQ (value, Complex (0.25f, -3.0f));

    Fft one;
    one.prepare (1);
    one.perform (&value, false);
    one.perform (&value, true);
    EXPECT_EQ (value, Complex (0.25f, -3.0f));
}

TEST (Fft, ForwardThenInverseGivesNTimesTheInput)
{
    Fft fft;
    fft.prepare (512);
    const auto input = randomData (512, 77);
    auto data = input;
    fft.perform (data.data(), false);
    fft.perform (data.data(), true);

    // Outputs reach about 512, so 2e-3 allows a relative error of roughly 4e-6 after two passes.
    for (size_t i = 0; i < data.size(); ++i)
    {
        EXPECT_NEAR (data[i].real(), 512.0f * input[i].real(), 2e-3) << i;
        EXPECT_NEAR (data[i].imag(), 512.0f * input[i].imag(), 2e-3) << i;
    }
}

TEST (Fft, SineLandsInItsBin)
{
    constexpr int n = 4096;
    Fft fft;
    fft.prepare (n);

    // A cosine of amplitude 0.5 exactly on bin 100: 0.5 x N / 2 in bins 100 and N - 100, nothing elsewhere.
    std::vector<Complex> data (n);
    // The phase is computed in double and only the sample is rounded to float. Exactly 100 cycles
    // fit into the 4096 samples, so no energy leaks into neighbouring bins.
    for (int i = 0; i < n; ++i)
        data[(size_t)i] = {(float)(0.5 * std::cos (2.0 * kPi * 100.0 * i / n)), 0.0f};
    fft.perform (data.data(), false);

    EXPECT_NEAR (std::abs (data[100]), 1024.0, 1e-2);
    EXPECT_NEAR (std::abs (data[n - 100]), 1024.0, 1e-2);
    for (int k = 0; k < n; ++k)
    {
        if (k != 100 && k != n - 100)
        {
            ASSERT_LT (std::abs (data[(size_t)k]), 2e-3) << k;
        }
    }
}

/**
    The transform as a straight loop: bit-reversed copy, then radix-2 butterflies stage by stage
    with single-precision twiddles (cos, sin of -2 pi k / N), conjugated for the inverse.
*/
void straightTransform (std::vector<Complex>& data, bool inverse)
{
    // The size must be a power of two; bits becomes its base-2 logarithm, 3 for n = 8.
    const int n = (int)data.size();
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;

    for (int i = 0; i < n; ++i)
    {
        // Mirrors the low bits of i. With 3 bits, i = 3 (011) sets 4 and then 2, giving j = 6
        // (110).
        int j = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                j |= 1 << (bits - 1 - b);
        // Each pair comes up twice, as (i, j) and (j, i); swapping only when i < j keeps the
        // second visit from undoing the first.
        if (i < j)
            std::swap (data[(size_t)i], data[(size_t)j]);
    }

    std::vector<Complex> twiddles ((size_t)n / 2);
    for (int k = 0; k < n / 2; ++k)
    {
        // The angle is formed in double, narrowed to float, and then goes to the float versions of
        // cos and sin. Another order could change the last bits and break the bitwise comparison.
        const auto theta = (float)((double)k * (-2.0 * kPi) / (double)n);
        twiddles[(size_t)k] = {std::cos (theta), std::sin (theta)};
    }

    for (int len = 2; len <= n; len *= 2)
    {
        // Shorter stages skip through the one table: for n = 8 and len = 4 the stride is 2, so
        // entries 0 and 2 are used.
        const int stride = n / len, half = len / 2;
        for (int s = 0; s < n; s += len)
            for (int k = 0; k < half; ++k)
            {
                const float wr = twiddles[(size_t)(k * stride)].real();
                const float wi =
                    inverse ? -twiddles[(size_t)(k * stride)].imag() : twiddles[(size_t)(k * stride)].imag();
                auto& a = data[(size_t)(s + k)];
                auto& b = data[(size_t)(s + k + half)];
                // The complex product is spelled out to fix which float operations run and in what
                // order. Since a and b refer into the data, b must be written first, while a still
                // holds its old value.
                const float tr = wr * b.real() - wi * b.imag();
                const float ti = wr * b.imag() + wi * b.real();
                b = {a.real() - tr, a.imag() - ti};
                a = {a.real() + tr, a.imag() + ti};
            }
    }
}

TEST (Fft, SameArithmeticAsTheStraightLoop)
{
    // However perform is organised, each output is computed with the same float operations.
    for (int n = 1; n <= 8192; n *= 2)
    {
        Fft fft;
        fft.prepare (n);
        for (bool inverse : {false, true})
        {
            auto expected = randomData (n, 4242u + (unsigned)n);
            auto actual = expected;
            straightTransform (expected, inverse);
            fft.perform (actual.data(), inverse);
            // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
            ASSERT_EQ (0, std::memcmp (expected.data(), actual.data(), sizeof (Complex) * (size_t)n))
                << "size " << n << (inverse ? " inverse" : " forward");
        }
    }
}

TEST (Fft, PerformNeverAllocates)
{
    Fft fft;
    fft.prepare (4096);
    auto data = randomData (4096, 3);

    // Counting starts only after prepare and the test data have made their own allocations.
    test::ScopedAllocationCounter counter;
    fft.perform (data.data(), false);
    fft.perform (data.data(), true);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (Fft, PrepareAgainResizes)
{
    Fft fft;
    // Going from a large size to a small one shows that nothing from the 4096-point setup leaks
    // into the 8-point result.
    fft.prepare (4096);
    fft.prepare (8);
    ASSERT_EQ (fft.getSize(), 8);

    auto data = randomData (8, 11);
    const auto reference = naiveDft (data, false);
    fft.perform (data.data(), false);
    EXPECT_LT (relativeError (data, reference), 1e-5);
}

} // namespace
} // namespace vlp
