#include "Equalizer.h"

#include "BiquadCascade.h"
#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace vlp
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kMagnitudeFloor = 1.0e-12;

/** A band design that is not finite passes the signal through instead of ruining the section's state. */
BiquadCoefficients designBand (const EqBand& band, double sampleRate) noexcept
{
    const BiquadCoefficients c = designBiquad (band.type, sampleRate, band.freq, band.q, band.gainDb);
    const bool finite = std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2) && std::isfinite (c.a1) &&
                        std::isfinite (c.a2);
    return finite ? c : BiquadCoefficients{};
}

/** True for a section whose numerator equals its denominator: from rest it passes x unchanged. */
bool isFlat (const Biquad& s) noexcept
{
    return s.b0 == 1.0 && s.b1 == s.a1 && s.b2 == s.a2;
}

bool isAtRest (const Biquad& s) noexcept
{
    return s.z1 == 0.0 && s.z2 == 0.0;
}

/** |c0 + c1 e^-jw + c2 e^-2jw| as the hypotenuse of its real and imaginary parts. */
double polynomialMagnitude (double c0, double c1, double c2, double w) noexcept
{
    const double re = c0 + c1 * std::cos (w) + c2 * std::cos (2.0 * w);
    const double im = -(c1 * std::sin (w) + c2 * std::sin (2.0 * w));
    return std::hypot (re, im);
}
} // namespace

void Equalizer::prepare (double newSampleRate) noexcept
{
    sampleRate = usableSampleRate (newSampleRate);
    design (settings, true);
}

void Equalizer::design (const EqSettings& newSettings, bool force) noexcept
{
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const EqBand& band = newSettings.bands[i];
        const EqBand& stored = settings.bands[i];

        const bool switched = band.enabled != stored.enabled || band.type != stored.type;
        // Exact comparison: a NaN counts as a change.
        const bool changed =
            switched || ! (band.freq == stored.freq) || ! (band.gainDb == stored.gainDb) || ! (band.q == stored.q);

        // Disabled bands are designed too, so that switching one on uses current coefficients.
        if (force || changed)
            sections[i].setCoefficients (designBand (band, sampleRate));
        if (switched)
            sections[i].resetState();
        flat[i] = isFlat (sections[i]);
    }

    settings = newSettings;
    updateRunList();
}

void Equalizer::reset() noexcept
{
    for (auto& section : sections)
        section.resetState();
    updateRunList();
}

void Equalizer::updateRunList() noexcept
{
    runCount = 0;
    enabledCount = 0;
    settling = false;
    for (size_t i = 0; i < sections.size(); ++i)
    {
        if (! settings.bands[i].enabled)
            continue;
        ++enabledCount;
        if (flat[i] && isAtRest (sections[i]))
            continue;
        settling = settling || flat[i];
        runList[(size_t)runCount++] = (int)i;
    }
}

float Equalizer::process (float x) noexcept
{
    if (! std::isfinite (x))
        x = 0.0f;

    if (! settings.enabled)
        return x;

    float y = x;
    for (int k = 0; k < runCount; ++k)
        y = sections[(size_t)runList[(size_t)k]].process (y);

    // A section turns -0 into +0 (its state is never -0); skipped flat sections must do the same.
    if (enabledCount > 0)
        y += 0.0f;

    // A flat section that has run its state down to zero leaves the list.
    if (settling)
        updateRunList();

    if (! std::isfinite (y))
    {
        // Only an input far beyond full scale gets here; start the sections afresh.
        reset();
        return 0.0f;
    }

    return y;
}

void Equalizer::process (float* samples, int count) noexcept
{
    if (! settings.enabled || settling)
    {
        // Off: only non-finite samples change. Settling: the run list may shrink from one sample
        // to the next. Both as one sample at a time.
        for (int i = 0; i < count; ++i)
            samples[i] = process (samples[i]);
        return;
    }

    constexpr int kChunk = 256;
    for (int start = 0; start < count; start += kChunk)
    {
        const int n = std::min (kChunk, count - start);
        float* io = samples + start;

        float original[kChunk];
        std::copy (io, io + n, original);
        for (int i = 0; i < n; ++i)
            io[i] = std::isfinite (io[i]) ? io[i] : 0.0f;

        Biquad* run[EqSettings::numBands];
        Biquad saved[EqSettings::numBands];
        for (int k = 0; k < runCount; ++k)
        {
            run[k] = &sections[(size_t)runList[(size_t)k]];
            saved[k] = *run[k];
        }
        runBiquadCascade (run, runCount, io, n);

        bool finite = true;
        for (int i = 0; i < n; ++i)
        {
            if (enabledCount > 0)
                io[i] += 0.0f; // as process (float): a section never returns -0
            finite = finite && std::isfinite (io[i]);
        }

        if (! finite)
        {
            // Only an input far beyond full scale gets here: run the chunk again sample by sample,
            // which starts the sections afresh where the result stopped being finite.
            for (int k = 0; k < runCount; ++k)
                *run[k] = saved[k];
            for (int i = 0; i < n; ++i)
                io[i] = process (original[i]);
        }
    }
}

double eqResponseDb (const EqSettings& settings, double freqHz, double sampleRate)
{
    if (! settings.enabled || ! (sampleRate > 0.0))
        return 0.0;

    const double w = 2.0 * kPi * freqHz / sampleRate;
    double sumDb = 0.0;

    for (const auto& band : settings.bands)
    {
        if (! band.enabled)
            continue;

        const BiquadCoefficients c = designBiquad (band.type, sampleRate, band.freq, band.q, band.gainDb);
        const double numerator = polynomialMagnitude (c.b0, c.b1, c.b2, w);
        const double denominator = polynomialMagnitude (1.0, c.a1, c.a2, w);
        sumDb += 20.0 * std::log10 (std::max (numerator / std::max (denominator, kMagnitudeFloor), kMagnitudeFloor));
    }

    return sumDb;
}

} // namespace vlp
