#pragma once

#include "CalibrationReport.h"

#include <array>
#include <vector>

namespace vlp
{

/**
    Spectral measurements of the calibration and the measuring half of the analysis.

    Spectra are vectors of dB values, one per FFT bin 0..N/2. They are relative levels: no
    normalisation by N or by the window's energy. Every function is pure and makes its own
    transform objects, so any thread may call them.
*/

/**
    Welch average of Hann-windowed N-point power spectra, frames N/2 apart; N/2 + 1 values of
    10 log10(max(mean power, 1e-16)). Every bin reads -160 when no complete frame fits. N must be a
    power of two of at least 2; any other N gives the -160 spectrum (empty for N below 2).
*/
std::vector<float> welchPowerSpectrumDb (const std::vector<float>& samples, int fftSize);

/** Sum of the bin powers from max(1, trunc(lo / binHz)) to min(trunc(hi / binHz), last bin), in dB. */
float bandEnergyDb (const std::vector<float>& spectrumDb, double binHz, double loHz, double hiHz);

/** Largest bin over max(1, trunc(lo / binHz)) .. ceil(hi / binHz); -200 when no bin lies in range. */
float peakInBandDb (const std::vector<float>& spectrumDb, double binHz, double loHz, double hiHz);

/** Upper median over max(1, trunc(lo / binHz)) .. trunc(hi / binHz); -200 when no bin lies in range. */
float medianInBandDb (const std::vector<float>& spectrumDb, double binHz, double loHz, double hiHz);

/** Power mean over a window of the given octave fraction around every bin; bin 0 reads -160. */
std::vector<float> smoothSpectrumDb (const std::vector<float>& spectrumDb, double octaveFraction);

/** The 22 third-octave band energies of a spectrum. */
std::vector<float> thirdOctaveLevelsDb (const std::vector<float>& spectrumDb, double binHz);

/** Third-octave band energies of a take (4096-point spectrum, 8192 above 60 kHz). */
std::vector<float> thirdOctaveLevelsOfTake (const std::vector<float>& samples, double sampleRate);

/** Subtracts the mean of entries 7..13 (500 Hz to 2000 Hz) from every entry of a 22-band curve. */
std::vector<float> normaliseCurve (const std::vector<float>& curve);

/**
    Root mean square difference of two 22-band curves over the bands from 150 Hz up to
    min(bandwidthHz, 10000) Hz; 0 when no band qualifies.
*/
float curveDistanceDb (const std::vector<float>& a, const std::vector<float>& b, float bandwidthHz);

/** What the measuring half of the analysis hands on to the proposal. */
struct CalibrationMeasurement
{
    int frameLength = 0;                                  // samples, 20 ms
    std::vector<bool> voicedFlags;                        // one per complete 20 ms frame of the speech take
    std::vector<float> voicedSamples;                     // the voiced frames of the speech take, in order
    std::array<float, kCalibrationBandCount> bandSnrDb{}; // dB, speech band minus noise band
};

/**
    Measures room, voice and microphone from the three takes (silence, speech, loud) into the
    report and fills `measurement`. Returns true when everything was measured and the proposal
    can follow; false when the takes were too short or held too little voice, in which case the
    report carries the note that says so. The takes must hold finite samples and the sample rate
    must be one the analysis supports; the caller checks both.
*/
bool measureCalibration (CalibrationReport& report, const std::vector<float>& silence, const std::vector<float>& speech,
                         const std::vector<float>& loud, double sampleRate, CalibrationMeasurement& measurement);

} // namespace vlp
