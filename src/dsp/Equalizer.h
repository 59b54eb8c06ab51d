#pragma once

#include "Biquad.h"
#include "ChainParams.h"

#include <array>

namespace vlp
{

/**
    The ten-band equaliser: one Biquad per band, run in band order, skipping disabled bands.
    design() redesigns only bands whose settings changed, and clears a section's state only when
    its band's enabled flag or type changed, so dragging one band costs one design.

    Audio thread only. Bands may be designed before prepare (48000 Hz until then).
*/
class Equalizer
{
public:
    Equalizer() noexcept = default;

    /** Stores the rate and redesigns every band from the stored settings (design with force). */
    void prepare (double sampleRate) noexcept;

    /** Redesigns the bands that differ from the stored ones (all with force), then stores the group. */
    void design (const EqSettings& settings, bool force) noexcept;

    /** Zeroes the ten section states. */
    void reset() noexcept;

    /** One sample through the enabled bands; x unchanged while the equaliser is off. */
    float process (float x) noexcept;

    /** count samples in place, exactly as process (float) one by one. */
    void process (float* samples, int count) noexcept;

    const EqSettings& getSettings() const noexcept { return settings; }

private:
    /**
        Lists the sections process() has to run: the enabled bands, minus flat ones (a section whose
        numerator equals its denominator, such as a bell or shelf at 0 dB) that are at rest. Such a
        section returns its input unchanged and keeps its zero state, so skipping it changes nothing.
    */
    void updateRunList() noexcept;

    double sampleRate = 48000.0;
    EqSettings settings;                               // as last designed
    std::array<Biquad, EqSettings::numBands> sections; // section i serves band i
    std::array<bool, EqSettings::numBands> flat{};     // section i passes a signal unchanged once at rest
    std::array<int, EqSettings::numBands> runList{};   // indices of the sections to run, in band order
    int runCount = 0;                                  // entries in runList
    int enabledCount = 0;                              // enabled bands
    bool settling = false;                             // a flat section still runs off its state
};

/**
    The summed magnitude response in dB of the enabled bands at freqHz, as process() applies it
    to a sine; 0 when the equaliser is off. Used by the EQ curve editor and the calibration fit.
*/
double eqResponseDb (const EqSettings& settings, double freqHz, double sampleRate);

} // namespace vlp
