#pragma once

#include "CalibrationMeasurement.h"
#include "CalibrationReport.h"
#include "ChainParams.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vlp
{

/**
    prefix + value with exactly one decimal and a decimal comma + suffix; every number in a
    calibration note is written this way (-62.34 becomes "-62,3").
*/
juce::String formatValueText (const juce::String& prefix, double value, const juce::String& suffix);

/**
    Renders a take through a fresh chain for the calibration's own checks, with the report's
    noise profile. The input mute is ignored: a muted chain would measure nothing.
*/
std::vector<float> renderCalibrationTake (const ChainParams& params, const std::vector<float>& input, double sampleRate,
                                          const std::vector<float>& noiseProfile);

/** What the processed-take check renders and compares. */
struct CalibrationCheckContext
{
    const std::vector<float>* silence = nullptr;      // the silence take
    double sampleRate = 48000.0;                      // Hz
    const std::vector<float>* noiseProfile = nullptr; // the report's learned noise power per bin
    std::vector<float> speechSlice;                   // the first min(10 s, whole take) of the speech take
    int frameLength = 0;                              // samples, 20 ms
    std::vector<bool> sliceFlags;                     // the voiced flags of the frames of the slice

    float residualNoiseDb = -120.0f; // dB, N95: 0.95 percentile of the processed silence's frame levels
    float quietVoiceDb = -120.0f;    // dB, V15: 0.15 percentile of the processed voiced frame levels
};

/** Builds the check context for the takes of one analysis. */
CalibrationCheckContext makeCalibrationCheckContext (const std::vector<float>& silence,
                                                     const std::vector<float>& speech, double sampleRate,
                                                     const CalibrationReport& report,
                                                     const CalibrationMeasurement& measurement);

/**
    Renders the silence take and the speech slice through the candidate with only input gain,
    high-pass, hum filter and noise suppression left on, and returns the level of the processed
    voiced frames minus that of the processed silence (dB). Writes N95 and V15 into the context.
*/
float measureProcessedTake (CalibrationCheckContext& context, const ChainParams& candidate);

/**
    The proposing half of the analysis, after everything was measured: input gain, filters, noise
    profile and suppression, gate, equaliser, de-esser, compressor, leveler, limiter and output
    gain, the checking renders with their before/after figures, and the notes. Leaves the report
    valid.
*/
void proposeCalibration (CalibrationReport& report, const std::vector<float>& silence, const std::vector<float>& speech,
                         double sampleRate, const CalibrationMeasurement& measurement);

} // namespace vlp
