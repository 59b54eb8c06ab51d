#include "TrackDelay.h"

#include <algorithm>

namespace vlp
{

void TrackDelay::prepare (int maxDelaySamples)
{
    maxDelay = std::max (maxDelaySamples, 0);

    std::size_t size = 1;
    while (size <= (std::size_t)maxDelay)
        size <<= 1;

    ring.assign (size, 0.0f);
    mask = size - 1;
    reset();
}

void TrackDelay::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    written = 0;
    nextOut = 0;
}

void TrackDelay::process (const float* input, float* output, int count, int delaySamples) noexcept
{
    if (ring.empty()) // not prepared: no room for any delay
    {
        if (input != output)
            std::copy (input, input + std::max (count, 0), output);
        return;
    }

    const auto delay = (std::int64_t)std::clamp (delaySamples, 0, maxDelay);

    for (int i = 0; i < count; ++i)
    {
        const float x = input[i]; // read before output[i] is written: the block may be the same
        ring[(std::size_t) ((std::uint64_t)written & mask)] = x;
        const std::int64_t from = written - delay; // the sample that lines up with this one
        ++written;

        if (from < nextOut)
        {
            output[i] = 0.0f; // before the first sample, or handed out already before the delay grew
            continue;
        }

        output[i] = ring[(std::size_t) ((std::uint64_t)from & mask)];
        nextOut = from + 1;
    }
}

} // namespace vlp
