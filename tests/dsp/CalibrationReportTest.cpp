/*
 * CalibrationReport is checked as a value: what a new one holds, and what copying and moving leave
 * on both sides. filledReport supplies a report with content in each string and list, and the two
 * expect helpers recognise the full and the emptied state. The last test checks the arithmetic
 * that shifts the target curve to a mid-range mean of zero.
 */
#include "dsp/CalibrationReport.h"

#include <gtest/gtest.h>

#include <utility>

namespace vlp
{
namespace
{

CalibrationReport filledReport()
{
    // The strings and lists filled here are the ones expectEmptied looks at, so a member that a
    // move leaves behind is noticed. A new list member belongs in both places.
    CalibrationReport r;
    r.noiseFloorDb = -61.5f;
    r.valid = true;
    r.resonancesHz = {420.0f, 1800.0f};
    r.micDescription = juce::String::fromUTF8 ("Ausgewogener Klang – grün");
    r.bandCentresHz.assign (kCalibrationBandCentresHz.begin(), kCalibrationBandCentresHz.end());
    // Each curve has its own value, so an after curve taken from one of the others would fail in
    // expectFilled.
    r.micCurveDb.assign (22, 1.0f);
    r.targetCurveDb.assign (22, 2.0f);
    r.afterCurveDb.assign (22, 3.0f);
    r.notes = {"eins", juce::String::fromUTF8 ("zwei – drei")};
    r.params.input.gainDb = 7.5f;
    r.noiseProfile.assign (257, 1.0e-6f);
    return r;
}

void expectEmptied (const CalibrationReport& r)
{
    EXPECT_TRUE (r.resonancesHz.empty());
    EXPECT_TRUE (r.micDescription.isEmpty());
    EXPECT_TRUE (r.bandCentresHz.empty());
    EXPECT_TRUE (r.micCurveDb.empty());
    EXPECT_TRUE (r.targetCurveDb.empty());
    EXPECT_TRUE (r.afterCurveDb.empty());
    EXPECT_TRUE (r.notes.empty());
    EXPECT_TRUE (r.noiseProfile.empty());
}

void expectFilled (const CalibrationReport& r)
{
    EXPECT_EQ (r.noiseFloorDb, -61.5f);
    EXPECT_TRUE (r.valid);
    EXPECT_EQ (r.resonancesHz, (std::vector<float>{420.0f, 1800.0f}));
    EXPECT_EQ (r.micDescription, juce::String::fromUTF8 ("Ausgewogener Klang – grün"));
    EXPECT_EQ (r.bandCentresHz.size(), 22u);
    EXPECT_EQ (r.afterCurveDb, std::vector<float> (22, 3.0f));
    // Guards the index below. A failure leaves only this helper; the calling test carries on.
    ASSERT_EQ (r.notes.size(), 2u);
    EXPECT_EQ (r.notes[1], juce::String::fromUTF8 ("zwei – drei"));
    EXPECT_EQ (r.params.input.gainDb, 7.5f);
    EXPECT_EQ (r.noiseProfile.size(), 257u);
}

TEST (CalibrationReportTest, DefaultReportIsInvalidAndEmpty)
{
    const CalibrationReport r;
    EXPECT_FALSE (r.valid);
    EXPECT_EQ (r.sibilanceHz, 6500.0f);
    EXPECT_EQ (r.bandwidthHz, 20000.0f);
    EXPECT_EQ (r.noiseFloorDb, -90.0f);
    EXPECT_EQ (r.speechLevelDb, -90.0f);
    EXPECT_EQ (r.peakDb, -90.0f);
    EXPECT_EQ (r.loudPeakDb, -90.0f);
    EXPECT_EQ (r.humFreqHz, 0.0f);
    // One flag set is enough to fail.
    EXPECT_FALSE (r.humFound || r.rumble || r.overload || r.clipping || r.bandLimited || r.impulsiveNoise);
    expectEmptied (r);

    const ChainParams defaults;
    EXPECT_EQ (r.params.input.gainDb, defaults.input.gainDb);
    EXPECT_EQ (r.params.eq, defaults.eq);
    EXPECT_EQ (r.params.noise.level, defaults.noise.level);
}

TEST (CalibrationReportTest, CopyKeepsTheSourceAndMoveEmptiesIt)
{
    const auto original = filledReport();

    CalibrationReport copy (original);
    expectFilled (copy);
    expectFilled (original);

    CalibrationReport moved (std::move (copy));
    expectFilled (moved);
    // Reading the moved-from report is intended: its strings and lists must be empty, not merely
    // valid.
    expectEmptied (copy);
    EXPECT_EQ (copy.noiseFloorDb, -61.5f) << "scalars are copied";

    // Move assignment over a filled report: the source must not get the target's old strings back.
    CalibrationReport target = filledReport();
    // The old contents differ from the source's, so a move that simply swapped the two would show
    // up in the source afterwards.
    target.micDescription = "alt";
    target.notes = {"alte Notiz"};
    CalibrationReport source = filledReport();
    target = std::move (source);
    expectFilled (target);
    expectEmptied (source);

    CalibrationReport assigned;
    assigned = original;
    expectFilled (assigned);
}

TEST (CalibrationReportTest, TargetCurveNormalisesToTheMidRange)
{
    double sum = 0.0;
    // Bands 7 to 13 are the seven that form the mid range; the last of them is 2000 Hz.
    for (size_t k = 7; k <= 13; ++k)
        sum += kCalibrationTargetCurveDb[k];
    EXPECT_DOUBLE_EQ (sum, -4.5);

    // The negative mean of those bands, 4.5 / 7 = 0.642857 dB. Added to each band it brings their
    // mean to zero, and band 7 moves from 4.5 to 5.142857 dB.
    const auto shift = (float)(-sum / 7.0);
    EXPECT_NEAR (shift, 0.642857f, 1e-6f);
    EXPECT_NEAR (kCalibrationTargetCurveDb[7] + shift, 5.142857f, 1e-5f);

    EXPECT_EQ (kCalibrationBandCentresHz.front(), 100.0f);
    EXPECT_EQ (kCalibrationBandCentresHz[13], 2000.0f);
    EXPECT_EQ (kCalibrationBandCentresHz.back(), 12500.0f);
}

} // namespace
} // namespace vlp
