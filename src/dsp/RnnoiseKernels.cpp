#include "RnnoiseKernels.h"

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
inline void accumulate (float* __restrict sums, const std::int8_t* __restrict weights, float x, int count) noexcept
{
    for (int k = 0; k < count; ++k)
        sums[k] = (float) weights[k] * x + sums[k];
}

} // namespace

bool computeGru (std::uint8_t* memory, std::uint32_t layer, std::uint32_t state, std::uint32_t input,
                 Activation activate, void* context) noexcept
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
        z[i] = activate (context, 1, sums[i] * kWeightsScale);
    for (int i = 0; i < n; ++i)
        r[i] = activate (context, 1, sums[n + i] * kWeightsScale);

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
        const float value = activate (context, activation, out[i] * kWeightsScale);
        h[i] = z[i] * s[i] + value * (1.0f - z[i]);
    }
    std::memcpy (s, h, (size_t) n * sizeof (float));
    return true;
}

bool computeDense (std::uint8_t* memory, std::uint32_t layer, std::uint32_t output, std::uint32_t input,
                   Activation activate, void* context) noexcept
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
        y[i] = activate (context, activation, sums[i] * kWeightsScale);
    return true;
}

bool pitchXcorr (std::uint8_t* memory, std::uint32_t x, std::uint32_t y, std::uint32_t xcorr, std::int32_t len,
                 std::int32_t maxPitch) noexcept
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

} // namespace vlp::rnnoise
