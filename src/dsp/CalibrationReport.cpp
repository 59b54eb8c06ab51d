/*
 * Moves a finished report from one owner to another. The move constructor delegates to the move
 * assignment, which takes vectors and strings out of the source and copies the plain fields. The
 * move is spelled out field by field while copying is defaulted, so a field added to the struct
 * but not here would survive a copy and be lost in a move.
 */
#include "CalibrationReport.h"

#include <utility>

namespace vlp
{

// The member initialisers of the struct run first, so the assignment works on a fully built
// object.
CalibrationReport::CalibrationReport (CalibrationReport&& other) noexcept
{
    *this = std::move (other);
}

// Written out because juce::String's move assignment swaps instead of emptying the source.
CalibrationReport& CalibrationReport::operator= (CalibrationReport&& other) noexcept
{
    if (this == &other)
        return *this;

    noiseFloorDb = other.noiseFloorDb;
    humFound = other.humFound;
    humFreqHz = other.humFreqHz;
    rumble = other.rumble;
    speechLevelDb = other.speechLevelDb;
    peakDb = other.peakDb;
    crestDb = other.crestDb;
    voicedFraction = other.voicedFraction;
    lowBalanceDb = other.lowBalanceDb;
    lowMidBalanceDb = other.lowMidBalanceDb;
    highMidBalanceDb = other.highMidBalanceDb;
    highBalanceDb = other.highBalanceDb;
    // std::exchange hands over the old contents and puts an empty vector in the source.
    resonancesHz = std::exchange (other.resonancesHz, {});
    sibilanceHz = other.sibilanceHz;
    loudPeakDb = other.loudPeakDb;
    overload = other.overload;
    clipping = other.clipping;
    snrDb = other.snrDb;
    inputGainDb = other.inputGainDb;
    // The source keeps its own flag, so a moved-from report can still read valid with its curves
    // and notes gone.
    valid = other.valid;
    bandwidthHz = other.bandwidthHz;
    bandLimited = other.bandLimited;
    impulsiveNoise = other.impulsiveNoise;
    micDescription = std::exchange (other.micDescription, juce::String());
    bandCentresHz = std::exchange (other.bandCentresHz, {});
    micCurveDb = std::exchange (other.micCurveDb, {});
    targetCurveDb = std::exchange (other.targetCurveDb, {});
    afterCurveDb = std::exchange (other.afterCurveDb, {});
    distanceBeforeDb = other.distanceBeforeDb;
    distanceAfterDb = other.distanceAfterDb;
    speechToNoiseAfterDb = other.speechToNoiseAfterDb;
    variationBeforeDb = other.variationBeforeDb;
    variationAfterDb = other.variationAfterDb;
    notes = std::exchange (other.notes, {});
    params = other.params;
    noiseProfile = std::exchange (other.noiseProfile, {});
    return *this;
}

} // namespace vlp
