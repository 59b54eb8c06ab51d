#pragma once

#include "CalibrationReport.h"
#include "ChainParams.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace vlp
{

/**
    The correction allowed for third-octave band k: none above the bandwidth; otherwise limited to
    -6..+4.5 dB (+2 below 180 Hz; -4..+3 above 6000 Hz), and never a boost for a band buried in
    noise (band SNR below 15 dB) or close to the cut-off (above 0.8 x bandwidth).
*/
float limitEqCorrection (float value, int band, float bandwidthHz, float bandSnrDb);

/**
    Moves the gains of the unlocked equaliser bands toward the correction curve in 40 passes,
    each band looking at the usable third-octave bands under it, then rounds every gain to 0.1 dB.
    Bells stay within +-6 dB, other types within +-5 dB; a band above 0.85 x bandwidth only cuts.
*/
void fitEqBands (EqSettings& eq, const std::array<float, kCalibrationBandCount>& correction,
                 const std::array<bool, kCalibrationBandCount>& usable,
                 const std::array<bool, EqSettings::numBands>& locked, double sampleRate, float bandwidthHz);

/**
    The equaliser note: the two unlocked bands with the largest gains of at least 1.5 dB, e.g.
    "Equalizer an dein Mikrofon angepasst: Präsenz (3000 Hz) +4,0 dB, Wärme (350 Hz) −2,0 dB.";
    empty when no band qualifies.
*/
juce::String makeEqualiserNote (const EqSettings& eq, const std::array<bool, EqSettings::numBands>& locked);

/**
    Sets up the ten-band equaliser of report.params so that the voice, rendered through the
    chain, comes close to the target curve: resonance cuts, then up to three fit-and-listen
    iterations. Writes distanceBeforeDb and appends the equaliser and resonance notes.
*/
void fitCalibrationEq (CalibrationReport& report, const std::array<float, kCalibrationBandCount>& bandSnrDb,
                       const std::vector<float>& voicedSamples, double sampleRate);

} // namespace vlp
