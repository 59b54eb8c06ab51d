#include "CalibrationAnalysis.h"

#include "CalibrationMeasurement.h"
#include "CalibrationProposal.h"
#include "ScopedFlushDenormals.h"

#include <cmath>

namespace vlp
{

namespace
{
bool allFinite (const std::vector<float>& samples)
{
    for (const float x : samples)
        if (! std::isfinite (x))
            return false;
    return true;
}
} // namespace

CalibrationReport analyseCalibration (const std::vector<float>& silence, const std::vector<float>& speech,
                                      const std::vector<float>& loud, double sampleRate, const ChainParams& current)
{
    // The whole analysis (measurements, proposal, check renders) runs with denormals flushed, as the
    // audio callbacks do; the caller's own mode is back when it returns.
    const ScopedFlushDenormals noDenormals;

    CalibrationReport report;
    report.params = current;
    report.params.sanitize();

    // A rate of 0 would give zero-length frames and zero bin widths; a NaN rate cannot even be
    // turned into a frame length. Neither comes from a working device.
    if (! (sampleRate >= kCalibrationMinSampleRate && sampleRate <= kCalibrationMaxSampleRate))
    {
        report.notes.push_back (juce::String::fromUTF8 (
            "Die Abtastrate der Aufnahme ist ungültig. Bitte das Audiogerät prüfen und die Kalibrierung erneut "
            "starten."));
        return report;
    }

    // NaN or infinite samples mean a broken recording; measuring around them would give levels
    // and a proposal that describe nothing real.
    if (! allFinite (silence) || ! allFinite (speech) || ! allFinite (loud))
    {
        report.notes.push_back (juce::String::fromUTF8 (
            "Die Aufnahme enthält ungültige Werte. Bitte das Audiogerät prüfen und die Kalibrierung erneut "
            "starten."));
        return report;
    }

    CalibrationMeasurement measurement;
    if (! measureCalibration (report, silence, speech, loud, sampleRate, measurement))
        return report;

    proposeCalibration (report, silence, speech, sampleRate, measurement);
    return report;
}

} // namespace vlp
