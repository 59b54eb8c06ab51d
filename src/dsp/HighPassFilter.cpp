/*
 * Turns the high-pass settings into coefficients for one or two biquads, which the process
 * functions run in series.
 */
#include "HighPassFilter.h"

namespace vlp
{

void HighPassFilter::design (const ChainParams::HighPass& group, bool force) noexcept
{
    if (! force && group.freq == settings.freq && group.slope == settings.slope && group.enabled == settings.enabled)
        return;

    settings = group;
    const double freq = clampDesignFrequency (group.freq, sampleRate);

    if (group.slope < 2)
    {
        section1.setCoefficients (designFixedBiquad (highPass, sampleRate, freq, 1.4142)); // Q 0.7071
    }
    else
    {
        // The Qs multiply to 0.5412 x 1.3066 = 0.7071, so the pair is also 3 dB down at freq.
        section1.setCoefficients (designFixedBiquad (highPass, sampleRate, freq, 1.0824)); // Q 0.5412
        section2.setCoefficients (designFixedBiquad (highPass, sampleRate, freq, 2.6132)); // Q 1.3066
    }
}

} // namespace vlp
