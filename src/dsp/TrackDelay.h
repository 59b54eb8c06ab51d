#pragma once

#include <cstdint>
#include <vector>

namespace vlp
{

/**
    A signal delayed by a number of samples that may change from block to block: a recording's original track,
    delayed by the voice chain's present latency so that it lines up with the processed track sample for sample.

    A change of the delay takes effect at once, without stretching the signal: when it shrinks, the samples in
    between are skipped; when it grows, samples already handed out are not handed out again and silence stands in
    their place until the new delay is reached (as the chain's restarted stages give silence there). Before the
    first sample put in, the output is silence.

    prepare sizes the ring (it allocates); process and reset neither allocate, lock nor call the system. A delay
    belongs to one thread at a time.
*/
class TrackDelay
{
public:
    /** Room for delays of 0..maxDelaySamples; the history is cleared. */
    void prepare (int maxDelaySamples);

    /** Clears the history: what follows starts from silence. */
    void reset() noexcept;

    /** count samples of input, delayed by delaySamples (clamped to 0..the prepared maximum), into output.
        input and output may be the same block. */
    void process (const float* input, float* output, int count, int delaySamples) noexcept;

    int getMaxDelaySamples() const noexcept { return maxDelay; }

private:
    std::vector<float> ring;  // a power of two, longer than the largest delay
    std::uint64_t mask = 0;   // ring size - 1
    int maxDelay = 0;         // samples
    std::int64_t written = 0; // samples put in since the last reset
    std::int64_t nextOut = 0; // the oldest sample put in that was neither handed out nor skipped
};

} // namespace vlp
