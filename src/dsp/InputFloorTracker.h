#pragma once

#include <array>

namespace vlp
{

/**
    The noise floor of the microphone as it arrives, before any processing: the mean power of the quietest quarter
    of the 100 ms frames of the last two seconds. Speech has half a second of pauses within two seconds, so the floor
    follows the room within that time whether it got louder or quieter; a steady room reads within about half a
    decibel of its RMS level, a room with slow swings (rumble) two to four decibels under it.

    Audio thread only after prepare; no allocation. getFloorDb may be read between blocks by the same thread.
*/
class InputFloorTracker
{
public:
    InputFloorTracker() noexcept;

    /** Frame length for the rate; forgets everything measured. */
    void prepare (double sampleRate) noexcept;

    /** Forgets everything measured: the floor reads -120 dB until the first frame is complete. */
    void reset() noexcept;

    /** Adds count samples of the unprocessed input. Non-finite samples count as 0. */
    void process (const float* samples, int count) noexcept;

    /** dBFS (RMS), the quietest frame of the window; -120 before the first frame and for silence. */
    float getFloorDb() const noexcept { return floorDb; }

    static constexpr double kFrameSeconds = 0.1;
    static constexpr int kWindowFrames = 20; // 2 s
    static constexpr int kQuietShare = 4;    // the floor is the mean of the quietest 1 / kQuietShare of the frames

private:
    void finishFrame() noexcept;

    std::array<float, kWindowFrames> framePower {}; // mean square of the finished frames, a ring
    int framesFilled = 0;   // finished frames in the ring (up to kWindowFrames)
    int nextFrame = 0;      // ring slot of the next finished frame
    int frameLength = 4800; // samples
    int frameCount = 0;     // samples in the frame being gathered
    double frameSum = 0.0;  // sum of squares of the frame being gathered
    float floorDb = -120.0f;
};

} // namespace vlp
