#pragma once

#include <cstdint>

namespace vlp::rnnoise
{

/**
    Native versions of the RNNoise module's hottest functions, working on its linear memory at the
    module's own addresses. Each computes exactly the float operations of the module's code in the same
    order per result (float, never double; no fused multiply-add), so that the outputs are bit for bit the
    module's; they only take several neurons or lags at a time.

    Each returns false, having changed nothing, for a call it does not take on (a layer wider than the
    module's own buffers, results that would overwrite their own inputs); the module's code runs then.
*/

/** A layer's activation as the module computes it (kind 0 tanh, 1 sigmoid, else ReLU). */
using Activation = float (*) (void* context, std::uint32_t kind, float x);

/** compute_gru (layer, state, input): one step of a gated recurrent layer, the state updated in place. */
bool computeGru (std::uint8_t* memory, std::uint32_t layer, std::uint32_t state, std::uint32_t input,
                 Activation activate, void* context) noexcept;

/** compute_dense (layer, output, input): a dense layer with its activation. */
bool computeDense (std::uint8_t* memory, std::uint32_t layer, std::uint32_t output, std::uint32_t input,
                   Activation activate, void* context) noexcept;

/** celt_pitch_xcorr (x, y, xcorr, len, maxPitch): xcorr[i] = sum over j < len of x[j] * y[i + j]. */
bool pitchXcorr (std::uint8_t* memory, std::uint32_t x, std::uint32_t y, std::uint32_t xcorr, std::int32_t len,
                 std::int32_t maxPitch) noexcept;

} // namespace vlp::rnnoise
