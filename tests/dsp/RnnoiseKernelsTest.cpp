/*
 * Runs fft() on a byte array laid out by hand and compares the result with a plain DFT summed in
 * double precision. FftMemory writes a state block that refers to an order table and a twiddle
 * table at fixed offsets, and the samples go into an input area beside them. The state has to be
 * written before the call that should see it, while the FftPlan belongs to the caller and can be
 * carried from one call to the next. A false return means that the call was declined, and the
 * memory must then be unchanged.
 */
#include "dsp/RnnoiseKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

// The native FFT on a linear memory laid out as the RNNoise module lays out its FFT state: the transform of
// every factorisation it takes on, the calls it leaves to the module, and a state that changes between calls.
// That it matches the module's own code bit for bit is RnnoiseModelTest's part.

namespace vlp::rnnoise
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
// Byte offsets into the memory, with room for up to 2048 points: the order table has 0x1000 bytes
// for 2-byte entries, and twiddles, input and output have at least 0x4000 bytes each for 8-byte
// values. A larger n would run into the next area.
constexpr std::uint32_t kState = 0x100, kBitrev = 0x1000, kTwiddles = 0x2000, kInput = 0x6000, kOutput = 0xA000;
constexpr std::size_t kMemoryBytes = 0x10000;

/** The digit-reversed order of a mixed-radix FFT: where input i goes (as the module's table holds it). */
void digitReversal (int out, std::int16_t* table, int stride, const std::vector<std::int16_t>& factors, size_t stage)
{
    // For 12 points with the pairs (3, 4) and (4, 1), input j + 3 * i goes to 4 * j + i: input 1
    // goes to 4, input 3 to 1 and input 5 to 9.
    const int radix = factors[2 * stage], span = factors[2 * stage + 1];
    for (int j = 0; j < radix; ++j)
    {
        // The pair with length 1 ends the recursion, so a factor list must finish with one;
        // otherwise the next stage would read past its end.
        if (span == 1)
            table[j * stride] = (std::int16_t)(out + j);
        else
            digitReversal (out + j * span, table + j * stride, stride * radix, factors, stage + 1);
    }
}

struct FftMemory
{
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t> (kMemoryBytes, 0);

    /** A state of n points with the given (radix, remaining length) pairs, forward twiddles and scale. */
    void writeState (int n, const std::vector<std::int16_t>& factors, float scale)
    {
        std::int32_t header[3] = {n, 0, -1};
        // The scale is a float inside an integer header, so its bits are copied over the 0 that
        // holds its place.
        std::memcpy (&header[1], &scale, sizeof (scale));
        std::memcpy (bytes.data() + kState, header, sizeof (header));
        // Sixteen values take 32 bytes, which puts the table addresses right behind them at 12 +
        // 32 = 44. Unused pairs stay zero, and a list of more than eight pairs would not fit.
        std::int16_t packed[16] = {};
        std::copy (factors.begin(), factors.end(), packed);
        std::memcpy (bytes.data() + kState + 12, packed, sizeof (packed));
        // These are 32-bit offsets into bytes, not host pointers.
        const std::uint32_t tables[2] = {kBitrev, kTwiddles};
        std::memcpy (bytes.data() + kState + 44, tables, sizeof (tables));

        std::vector<std::int16_t> bitrev ((size_t)n);
        // The radices must multiply to n; otherwise entries would stay 0 or be written outside the
        // table.
        digitReversal (0, bitrev.data(), 1, factors, 0);
        std::memcpy (bytes.data() + kBitrev, bitrev.data(), bitrev.size() * sizeof (std::int16_t));
        for (int k = 0; k < n; ++k)
        {
            const float w[2] = {(float)std::cos (-2.0 * kPi * k / n), (float)std::sin (-2.0 * kPi * k / n)};
            std::memcpy (bytes.data() + kTwiddles + 8 * k, w, sizeof (w));
        }
    }

    // Nothing checks the range here or in write(): address + 8 * n must stay within the memory.
    std::vector<std::complex<float>> read (std::uint32_t address, int n) const
    {
        std::vector<std::complex<float>> values ((size_t)n);
        std::memcpy (values.data(), bytes.data() + address, values.size() * sizeof (values[0]));
        return values;
    }

    void write (std::uint32_t address, const std::vector<std::complex<float>>& values)
    {
        std::memcpy (bytes.data() + address, values.data(), values.size() * sizeof (values[0]));
    }
};

std::vector<std::complex<float>> randomInput (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1000.0f, 1000.0f);
    std::vector<std::complex<float>> x ((size_t)n);
    // Braces evaluate their elements from left to right, so the real part is drawn first and a
    // seed gives the same input each time.
    for (auto& v : x)
        v = {dist (rng), dist (rng)};
    return x;
}

/** scale * sum over i of x[i] e^(-2 pi i k / n), in double. */
std::vector<std::complex<double>> dft (const std::vector<std::complex<float>>& x, double scale)
{
    const auto n = x.size();
    std::vector<std::complex<double>> y (n);
    for (size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum = 0.0;
        // Reducing k * i modulo n keeps the angle within one turn, where it loses less precision:
        // for n = 960 and k = i = 959, the product 919681 becomes 1.
        for (size_t i = 0; i < n; ++i)
            sum += std::complex<double> (x[i]) * std::polar (1.0, -2.0 * kPi * (double)((k * i) % n) / (double)n);
        y[k] = scale * sum;
    }
    return y;
}

double largestError (const std::vector<std::complex<float>>& got, const std::vector<std::complex<double>>& expected)
{
    // The error is measured against the largest expected bin, since a bin close to zero would turn
    // ordinary rounding into a huge relative error. The expected values must not all be zero.
    double error = 0.0, peak = 0.0;
    for (size_t k = 0; k < got.size(); ++k)
    {
        error = std::max (error, std::abs (std::complex<double> (got[k]) - expected[k]));
        peak = std::max (peak, std::abs (expected[k]));
    }
    return error / peak;
}

TEST (RnnoiseKernels, FftTransformsEveryFactorisationItTakesOn)
{
    // Pairs of (radix, length left after the stage), first stage first, as the module's state lists them.
    const struct
    {
        const char* name;
        int n;
        std::vector<std::int16_t> factors;
    } cases[] = {
        {"960: the module's own, four groups at a time everywhere", 960, {5, 192, 3, 64, 4, 16, 4, 4, 4, 1}},
        {"60: a twiddle-free stage with groups left over", 60, {5, 12, 3, 4, 4, 1}},
        {"12: fewer groups than one vector", 12, {3, 4, 4, 1}},
        {"20: a radix-5 stage last, spans of 5", 20, {4, 5, 5, 1}},
        {"45: odd spans only", 45, {3, 15, 5, 3, 3, 1}},
        {"1024: radix 4 only", 1024, {4, 256, 4, 64, 4, 16, 4, 4, 4, 1}},
        {"5: one stage", 5, {5, 1}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto memory = std::make_unique<FftMemory>();
        memory->writeState (c.n, c.factors, 1.0f / (float)c.n);
        const auto input = randomInput (c.n, (unsigned)c.n);
        memory->write (kInput, input);

        // An empty plan for each case, so the call has to derive everything from the state in
        // memory.
        FftPlan plan;
        ASSERT_TRUE (fft (memory->bytes.data(), kState, kInput, kOutput, plan));
        EXPECT_LT (largestError (memory->read (kOutput, c.n), dft (input, 1.0 / c.n)), 1.0e-5);
        EXPECT_EQ (memory->read (kInput, c.n), input) << "the input is left as it was";
    }
}

TEST (RnnoiseKernels, FftLeavesToTheModuleWhatItDoesNotTakeOn)
{
    const std::vector<std::int16_t> good = {5, 12, 3, 4, 4, 1};
    const struct
    {
        const char* name;
        int n;
        std::vector<std::int16_t> factors;
        std::uint32_t output;
        bool breakBitrev;
        std::int32_t claimedSize; // written over the state's size when not 0
    } cases[] = {
        {"a radix-2 stage", 480, {5, 96, 3, 32, 4, 8, 4, 2, 2, 1}, kOutput, false, 0},
        {"more points than the plan holds", 2048, {4, 512, 4, 128, 4, 32, 4, 8, 4, 2, 2, 1}, kOutput, false, 0},
        {"factors that do not multiply to the size", 60, good, kOutput, false, 61},
        {"output overlapping the input", 60, good, kInput + 8, false, 0},
        {"an order that is no permutation", 60, good, kOutput, true, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto memory = std::make_unique<FftMemory>();
        memory->writeState (c.n, c.factors, 1.0f);
        // Only the size field changes. The factors still describe 5 * 3 * 4 = 60 points, which
        // contradicts the claimed 61.
        if (c.claimedSize != 0)
            std::memcpy (memory->bytes.data() + kState, &c.claimedSize, sizeof (c.claimedSize));
        // Entry 0 is copied over entry 1, so two inputs go to position 0 and none goes to position
        // 12, where entry 1 pointed before.
        if (c.breakBitrev)
            std::memcpy (memory->bytes.data() + kBitrev + 2, memory->bytes.data() + kBitrev, 2);
        // Sixty points are enough for the larger cases too: the rest of the input area is zero,
        // and the call is expected to decline.
        memory->write (kInput, randomInput (60, 3));
        const auto before = memory->bytes;

        FftPlan plan;
        EXPECT_FALSE (fft (memory->bytes.data(), kState, kInput, c.output, plan));
        EXPECT_TRUE (memory->bytes == before) << "the memory is untouched";
    }
}

TEST (RnnoiseKernels, FftFollowsAStateThatChangesBetweenCalls)
{
    auto memory = std::make_unique<FftMemory>();
    const auto input = randomInput (60, 9);
    memory->write (kInput, input);
    // One plan serves all four calls, so whatever it keeps from an earlier state must be
    // recognised as out of date.
    FftPlan plan;

    memory->writeState (60, {5, 12, 3, 4, 4, 1}, 1.0f);
    ASSERT_TRUE (fft (memory->bytes.data(), kState, kInput, kOutput, plan));
    const auto once = memory->read (kOutput, 60);

    // Another scale, then another factorisation of the same length, then another length in the same place.
    memory->writeState (60, {5, 12, 3, 4, 4, 1}, 2.0f);
    ASSERT_TRUE (fft (memory->bytes.data(), kState, kInput, kOutput, plan));
    const auto twice = memory->read (kOutput, 60);
    // Doubling is exact in binary floating point, so equality can be demanded. A plan that kept
    // the old scale would return once[k] again.
    for (size_t k = 0; k < once.size(); ++k)
        ASSERT_EQ (twice[k], 2.0f * once[k]) << k;

    // The size stays 60 but the order changes: input 1 now goes to 20, where it went to 12 before.
    // Comparing sizes alone would miss this.
    memory->writeState (60, {3, 20, 5, 4, 4, 1}, 1.0f);
    ASSERT_TRUE (fft (memory->bytes.data(), kState, kInput, kOutput, plan));
    EXPECT_LT (largestError (memory->read (kOutput, 60), dft (input, 1.0)), 1.0e-5);

    const auto longer = randomInput (960, 10);
    memory->write (kInput, longer);
    memory->writeState (960, {5, 192, 3, 64, 4, 16, 4, 4, 4, 1}, 1.0f);
    ASSERT_TRUE (fft (memory->bytes.data(), kState, kInput, kOutput, plan));
    EXPECT_LT (largestError (memory->read (kOutput, 960), dft (longer, 1.0)), 1.0e-5);
}

} // namespace
} // namespace vlp::rnnoise
