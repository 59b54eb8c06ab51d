#pragma once

#include "CalibrationReport.h"
#include "ChainParams.h"

#include <vector>

namespace vlp
{

/** Lowest and highest sample rate the calibration analyses, Hz. */
inline constexpr double kCalibrationMinSampleRate = 8000.0;
inline constexpr double kCalibrationMaxSampleRate = 384000.0;

/**
    The automatic calibration: measures room noise, voice and microphone from three mono takes
    (a silence take of room noise, a speech take read aloud, a loud take that may be empty) and
    proposes a parameter set starting from `current`, checked by rendering the takes through the
    voice chain.

    Pure computation on the caller's thread (normally the calibration page's worker): it reads only
    its arguments, touches no device and no application state, and gives the same report for the
    same input, bit for bit. It never throws on bad input: takes that are too short, hold too
    little voice or hold samples that are not finite, and sample rates outside
    kCalibrationMinSampleRate..kCalibrationMaxSampleRate, end in a German note with `valid` false
    and `params` equal to (the sanitized) `current`.
*/
CalibrationReport analyseCalibration (const std::vector<float>& silence, const std::vector<float>& speech,
                                      const std::vector<float>& loud, double sampleRate, const ChainParams& current);

} // namespace vlp
