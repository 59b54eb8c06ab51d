/*
 * Turns whole takes into levels in dB. RMS, frame and window levels share one path, a sum of
 * squares divided by the sample count and passed to powerToDb, while the peak takes its own
 * logarithm. levelVariationDb slides an overlapping window over the take, keeps the windows with
 * enough flags set and asks percentileOf for both ends of their levels. Nothing is kept between
 * calls.
 */
#include "LevelStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vlp
{

namespace
{
constexpr double kPowerFloor = 1.0e-14; // mean square, -140 dB
constexpr float kFloorDb = -120.0f;

inline double squareOf (float x) noexcept
{
    // A single NaN or infinity would spoil the whole sum, so it adds 0 here, yet it still counts
    // in the divisor of the mean.
    return std::isfinite (x) ? (double)x * (double)x : 0.0;
}

double sumOfSquares (const float* data, std::size_t count) noexcept
{
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += squareOf (data[i]);
    return sum;
}

/** 10 log10 of a mean square with the -140 dB floor; NaN also lands on the floor. */
float powerToDb (double meanSquare) noexcept
{
    // The negated test is also true for NaN, which a plain less-or-equal would let through to the
    // logarithm.
    if (! (meanSquare > kPowerFloor))
        meanSquare = kPowerFloor;
    return (float)(10.0 * std::log10 (meanSquare));
}
} // namespace

float measureRmsDb (const std::vector<float>& samples)
{
    if (samples.empty())
        return kFloorDb;

    const double meanSquare = sumOfSquares (samples.data(), samples.size()) / (double)samples.size();
    return std::max (powerToDb (meanSquare), kFloorDb);
}

float peakLevelDb (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const float x : samples)
        if (std::isfinite (x))
            peak = std::max (peak, std::fabs (x));

    if (! (peak > 0.0f))
        return kFloorDb;
    return std::max ((float)(20.0 * std::log10 ((double)peak)), kFloorDb);
}

std::vector<float> frameLevelsDb (const std::vector<float>& samples, int frameLen)
{
    std::vector<float> levels;
    if (frameLen <= 0)
        return levels;

    const auto len = (std::size_t)frameLen;
    // Integer division drops an incomplete tail: 1000 samples with a length of 480 give 2 frames
    // and leave 40 samples unmeasured.
    const std::size_t frames = samples.size() / len;
    levels.reserve (frames);

    for (std::size_t f = 0; f < frames; ++f)
        levels.push_back (powerToDb (sumOfSquares (samples.data() + f * len, len) / (double)len));

    return levels;
}

float percentileOf (const std::vector<float>& values, float p)
{
    if (values.empty())
        return kFloorDb;

    const int n = (int)values.size();
    // Adding 0.5 before truncation rounds to the nearest index: for 5 values, p = 0.9 gives 4.1
    // and picks index 4, p = 0.1 gives 0.9 and picks index 0.
    const float position = (float)(n - 1) * p + 0.5f;

    int index = 0;
    if (position >= (float)n) // also guards the conversion of a huge p
        index = n - 1;
    else if (position > 0.0f) // a negative or NaN p picks the smallest value
        index = std::min ((int)position, n - 1);

    // A NaN sorts below every number, so the order stays a strict weak ordering.
    const auto lessThan = [] (float a, float b) { return (std::isnan (a) && ! std::isnan (b)) || a < b; };

    std::vector<float> copy (values);
    // Only the element at index has to be in its sorted place, so a partial ordering is enough and
    // a full sort is spared.
    std::nth_element (copy.begin(), copy.begin() + index, copy.end(), lessThan);
    return copy[(std::size_t)index];
}

std::vector<float> collectFlaggedFrames (const std::vector<float>& samples, const std::vector<bool>& flags,
                                         int frameLen)
{
    std::vector<float> collected;
    if (frameLen <= 0)
        return collected;

    const auto len = (std::size_t)frameLen;
    const std::size_t wholeFrames = samples.size() / len;
    const std::size_t usable = std::min (wholeFrames, flags.size());

    std::size_t count = 0;
    for (std::size_t i = 0; i < usable; ++i)
        if (flags[i])
            ++count;
    collected.reserve (count * len);

    for (std::size_t i = 0; i < usable; ++i)
        if (flags[i])
            collected.insert (collected.end(), samples.begin() + (std::ptrdiff_t) (i * len),
                              samples.begin() + (std::ptrdiff_t) ((i + 1) * len));

    return collected;
}

float levelVariationDb (const std::vector<float>& samples, const std::vector<bool>& flags, int frameLen,
                        double sampleRate)
{
    constexpr double kWindowSeconds = 0.4;
    constexpr double kHopSeconds = 0.1;
    constexpr int kMinWindows = 4;

    // A rate of 0, a negative or non-finite rate, or one too large for the take gives no window
    // (and a hop of 0 would never advance).
    const double total = (double)samples.size();
    if (frameLen <= 0 || ! std::isfinite (sampleRate) || ! (sampleRate > 0.0) || kWindowSeconds * sampleRate > total)
        return 0.0f;

    const auto window = (std::size_t) (kWindowSeconds * sampleRate);
    const auto hop = (std::size_t) (kHopSeconds * sampleRate);
    if (window == 0 || hop == 0)
        return 0.0f;

    const auto len = (std::size_t)frameLen;
    std::vector<float> levels;

    for (std::size_t start = 0; start + window <= samples.size(); start += hop)
    {
        const std::size_t firstFrame = start / len;
        // The first frame is rounded down and may begin before the window, while a frame that runs
        // past the window's end is left out.
        const std::size_t endFrame = std::min ((start + window) / len, flags.size());

        std::size_t counted = 0;
        std::size_t set = 0;
        for (std::size_t f = firstFrame; f < endFrame; ++f)
        {
            ++counted;
            if (flags[f])
                ++set;
        }

        // Half is enough: 20 set flags out of 40 keep the window, 19 drop it. A window past the
        // end of the flags has counted 0 and is dropped too.
        if (counted == 0 || 2 * set < counted)
            continue;

        levels.push_back (powerToDb (sumOfSquares (samples.data() + start, window) / (double)window));
    }

    if ((int)levels.size() < kMinWindows)
        return 0.0f;

    // With the minimum of 4 levels the indices are 3 and 0, so the result is the full spread from
    // loudest to quietest.
    return percentileOf (levels, 0.9f) - percentileOf (levels, 0.1f);
}

} // namespace vlp
