/*
 * Estimates the background level of a signal in dB. Samples are squared and summed into
 * fixed-length frames; each finished frame's mean power enters a ring of recent frames, from which
 * the floor is computed anew. Between frame ends floorDb keeps its last value.
 */
#include "InputFloorTracker.h"

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace vlp
{

namespace
{
constexpr float kSilenceDb = -120.0f;
constexpr float kSilencePower = 1.0e-12f; // -120 dBFS
} // namespace

InputFloorTracker::InputFloorTracker() noexcept
{
    prepare (kStandardSampleRateHz);
}

void InputFloorTracker::prepare (double sampleRate) noexcept
{
    frameLength = std::max (1, (int)std::lround (usableSampleRate (sampleRate) * kFrameSeconds));
    reset();
}

void InputFloorTracker::reset() noexcept
{
    framePower.fill (0.0f);
    framesFilled = 0;
    nextFrame = 0;
    frameCount = 0;
    frameSum = 0.0;
    floorDb = kSilenceDb;
}

void InputFloorTracker::process (const float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // A NaN or infinity counts as silence; added to frameSum it would spoil the whole frame.
        const float x = std::isfinite (samples[i]) ? samples[i] : 0.0f;
        frameSum += (double)x * (double)x;
        if (++frameCount >= frameLength)
            finishFrame();
    }
}

void InputFloorTracker::finishFrame() noexcept
{
    framePower[(size_t)nextFrame] = (float)(frameSum / frameCount);
    nextFrame = (nextFrame + 1) % kWindowFrames;
    framesFilled = std::min (framesFilled + 1, kWindowFrames);
    frameSum = 0.0;
    frameCount = 0;

    // The mean of the quietest quarter of the frames: the single quietest frame of a room with slow swings (rumble,
    // traffic) reads several decibels under its level.
    std::array<float, kWindowFrames> sorted;
    // Until the ring is full, only its first framesFilled slots hold measurements; the zeros from
    // reset must not pass for quiet frames.
    std::copy_n (framePower.begin(), framesFilled, sorted.begin());
    // Rounds up: with a share of 4, five frames give (5 + 3) / 4 = 2.
    const int quietCount = std::max (1, (framesFilled + kQuietShare - 1) / kQuietShare);
    std::partial_sort (sorted.begin(), sorted.begin() + quietCount, sorted.begin() + framesFilled);
    double quietSum = 0.0;
    for (int i = 0; i < quietCount; ++i)
        quietSum += sorted[(size_t)i];
    const auto quiet = (float)(quietSum / quietCount);
    // The threshold also keeps log10 away from zero.
    floorDb = quiet > kSilencePower ? 10.0f * std::log10 (quiet) : kSilenceDb;
}

} // namespace vlp
