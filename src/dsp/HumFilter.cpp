/*
 * Tunes one notch per harmonic, from the base frequency upwards, and counts in activeCount how
 * many sections the process functions run.
 */
#include "HumFilter.h"

#include <algorithm>

namespace vlp
{

void HumFilter::design (const ChainParams::Hum& group, bool force) noexcept
{
    if (! force && group.baseFreq == settings.baseFreq && group.harmonics == settings.harmonics &&
        group.enabled == settings.enabled)
        return;

    settings = group;
    const int harmonics = std::clamp (group.harmonics, 1, kMaxSections);

    activeCount = 0;
    for (int k = 1; k <= harmonics; ++k)
    {
        const double freq = k * (double)group.baseFreq;
        if (freq >= 0.45 * sampleRate)
            break;

        // Q grows with k to keep the width constant: at 50 Hz, 50 / 12 and 100 / 24 both give 4.17
        // Hz.
        const double q = std::max (12.0 * k, 0.05);
        sections[(size_t)activeCount].setCoefficients (
            designFixedBiquad (notch, sampleRate, clampDesignFrequency (freq, sampleRate), 2.0 * q));
        ++activeCount;
    }
}

} // namespace vlp
