#pragma once

#include <vector>

namespace vlp
{

/**
    Level measurements of mono float takes, in dBFS (0 dB = a constant signal of magnitude 1).

    Pure functions, callable from any thread. Sums of squares are accumulated in double. A sample
    that is not finite counts as silence, as it does at the voice chain's input.
*/

/** RMS level of the whole take: 10 log10 of the mean square, at least -120; -120 when empty. */
float measureRmsDb (const std::vector<float>& samples);

/** Peak level: 20 log10 of the largest magnitude, at least -120; -120 when empty or silent. */
float peakLevelDb (const std::vector<float>& samples);

/**
    One level per complete frame of frameLen samples, frames back to back from 0, without a
    -120 floor (a silent frame reads -140). Empty when frameLen is not positive or no frame fits.
*/
std::vector<float> frameLevelsDb (const std::vector<float>& samples, int frameLen);

/**
    The value at index min(trunc((n - 1) x p + 0.5), n - 1) of the ascending order of the values,
    -120 for an empty set. Works on a copy; the caller's values keep their order.
*/
float percentileOf (const std::vector<float>& values, float p);

/** Appends, in order, every frame whose flag is set and that lies wholly inside the samples. */
std::vector<float> collectFlaggedFrames (const std::vector<float>& samples, const std::vector<bool>& flags,
                                         int frameLen);

/**
    How much the loudness of speech swings: the spread between the 0.9 and 0.1 percentiles of
    the levels of 400 ms windows (100 ms apart) that are mostly voiced. 0 with fewer than four
    such windows, and 0 when the frame length or the sample rate cannot give a window.
*/
float levelVariationDb (const std::vector<float>& samples, const std::vector<bool>& flags, int frameLen,
                        double sampleRate);

} // namespace vlp
