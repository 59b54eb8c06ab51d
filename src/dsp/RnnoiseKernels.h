#pragma once

#include <cstdint>

namespace vlp::rnnoise
{

/**
    Native versions of the RNNoise module's hottest functions, working on its linear memory at the
    module's own addresses. Each computes exactly the float operations of the module's code in the same
    order per result (in the module's precision; no fused multiply-add), so that the outputs are bit for
    bit the module's; they only take several neurons, lags or butterflies at a time.

    Each returns false, having changed nothing, for a call it does not take on (a layer wider than the
    module's own buffers, results that would overwrite their own inputs); the module's code runs then.
*/

/**
    compute_gru (layer, state, input): one step of a gated recurrent layer, the state updated in place.
    `tansigTable` is the module's table for tansig_approx (201 floats), which the activations interpolate.
*/
bool computeGru (std::uint8_t* memory, std::uint32_t layer, std::uint32_t state, std::uint32_t input,
                 const float* tansigTable) noexcept;

/** compute_dense (layer, output, input): a dense layer with its activation. */
bool computeDense (std::uint8_t* memory, std::uint32_t layer, std::uint32_t output, std::uint32_t input,
                   const float* tansigTable) noexcept;

/** celt_pitch_xcorr (x, y, xcorr, len, maxPitch): xcorr[i] = sum over j < len of x[j] * y[i + j]. */
bool pitchXcorr (std::uint8_t* memory, std::uint32_t x, std::uint32_t y, std::uint32_t xcorr, std::int32_t len,
                 std::int32_t maxPitch) noexcept;

/**
    What the native FFT keeps of the module's FFT state between calls: its stages, its bit-reversed order and
    its twiddles laid out per stage, and the work buffers. Filled on the first call for a state and again
    whenever the state's fields change; no allocation.
*/
struct FftPlan
{
    static constexpr int kMaxSize = 1024;
    static constexpr int kMaxStages = 8;
    static constexpr int kMaxTwiddles = 4 * kMaxSize;

    struct Stage
    {
        int radix = 0; // 3, 4 or 5; 0 for a radix-4 stage whose twiddles are all 1
        int span = 0, count = 0, groupStride = 0;
        int twiddles = 0;  // first index in twiddleRe / twiddleIm
        float constant[4] = {}; // the twiddles at span and at twice the span (radix 3 and 5)
    };

    std::uint32_t state = 0; // the module's kiss_fft_state this plan was made from
    int size = 0;            // 0: no plan
    std::uint8_t header[52] = {};
    int stages = 0;
    Stage stage[kMaxStages];
    std::int16_t source[kMaxSize] = {}; // the input that goes to each place of the bit-reversed order
    alignas (32) float twiddleRe[kMaxTwiddles] = {};
    alignas (32) float twiddleIm[kMaxTwiddles] = {};
    alignas (32) float re[kMaxSize] = {};
    alignas (32) float im[kMaxSize] = {};
};

/**
    opus_fft_c (state, in, out): the module's mixed-radix complex FFT, out of place: the input scaled and put
    in bit-reversed order, then the radix-5, 3 and 4 stages its state lists. A state with another radix or
    more than kMaxSize points is left to the module.
*/
bool fft (std::uint8_t* memory, std::uint32_t state, std::uint32_t input, std::uint32_t output,
          FftPlan& plan) noexcept;

} // namespace vlp::rnnoise
