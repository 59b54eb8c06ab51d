/*
 * Synthetic takes with known levels go in, and the resulting calibration proposal is compared with
 * values worked out from those levels. A room take of white noise and a speech take of sines over
 * noise reach analyseCalibration, and the report's gains, thresholds, gate mode and German notes
 * are checked. Two tests call the checking step directly, through a CalibrationCheckContext that
 * measureProcessedTake reads and also writes its measured levels into. That context holds pointers
 * to the silence and the noise profile, so both have to outlive it. The last test also renders
 * noise through the proposed chain to see what the gate does to pauses.
 */
#include "dsp/CalibrationProposal.h"
#include "dsp/CalibrationAnalysis.h"
#include "dsp/CalibrationMeasurement.h"
#include "dsp/DspChain.h"
#include "dsp/GermanText.h"
#include "dsp/NoiseSuppressor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vlp
{
namespace
{

using test::Signal;
// Sample positions and frame counts below rest on this rate: 960 samples are a 20 ms frame and
// sample 60000 lies at 1.25 s.
constexpr double kRate = 48000.0;

bool hasNoteStartingWith (const CalibrationReport& r, const juce::String& start)
{
    // Only the start is compared, because notes can carry measured numbers further on.
    return std::any_of (r.notes.begin(), r.notes.end(), [&] (const auto& n) { return n.startsWith (start); });
}

/** The default voice on the spectral suppressor, which every rate and test machine has. */
ChainParams spectralDefaults()
{
    auto p = makeDefaultParams();
    // The default engine is 1, so the spectral one has to be chosen explicitly.
    p.noise.engine = 0;
    return p;
}

TEST (CalibrationProposalTest, ValueTextHasOneDecimalAndADecimalComma)
{
    struct Case
    {
        double value;
        const char* expected;
    };
    // Edge cases of the rounding: 4.46 goes up to 4,5, -0.04 keeps its minus sign as -0,0, and
    // 12345.67 gets no thousands separator.
    const Case cases[] = {
        {-62.34, "-62,3"}, {4.0, "4,0"},   {4.46, "4,5"},         {-0.04, "-0,0"},
        {0.0, "0,0"},      {50.0, "50,0"}, {12345.67, "12345,7"}, {-120.0, "-120,0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatValueText ({}, c.value, {}), c.expected) << c.value;

    EXPECT_EQ (formatValueText ("Grundrauschen ", -62.34, " dBFS"), "Grundrauschen -62,3 dBFS");
    // Texts with umlauts or dashes pass through utf8() on both sides, so the comparison also
    // covers non-ASCII prefixes and suffixes.
    EXPECT_EQ (formatValueText (utf8 ("Wärme "), 2.26, utf8 (" dB – gut")), utf8 ("Wärme 2,3 dB – gut"));
}

// The expected gain is the smaller of -20 minus the voice level and +3 minus the peak, held within
// -12 to +24 dB. For a voice at -30 with peaks at -4 that is min (10, 7) = 7 dB; for one at -5 it
// is -15, held at -12; for one at -50 it is 30, held at 24.
TEST (CalibrationProposalTest, InputGainAimsAtMinus20WithinThePeakLimit)
{
    struct Case
    {
        const char* shows;
        double voiceRmsDb;
        double spikeDb; // one sample at this peak level; 0 for none
        float expectedGainDb;
        bool quietNote;
    };
    const Case cases[] = {
        {"voice at -30 dBFS with peaks at -10 dBFS is raised to -20 dBFS", -30.0, -10.0, 10.0f, false},
        {"peaks at -4 dBFS may rise to +3 dBFS only", -30.0, -4.0, 7.0f, false},
        {"a voice at -5 dBFS is lowered by the most allowed", -5.0, 0.0, -12.0f, false},
        {"a voice at -50 dBFS gets the most allowed and a warning", -50.0, 0.0, 24.0f, true},
    };

    // Room and speech use the same noise level but different seeds, so the noise under the voice
    // is not a sample-for-sample copy of the room take.
    const auto room = test::whiteNoise (-80.0, 1.2, 1);
    for (const auto& c : cases)
    {
        // A sine's RMS is its amplitude divided by the square root of 2, hence the factor. -30
        // dBFS RMS needs an amplitude of about 0.0447.
        auto speech = test::mix (test::sine (300.0, std::sqrt (2.0) * std::pow (10.0, c.voiceRmsDb / 20.0), 3.5),
                                 test::whiteNoise (-80.0, 3.5, 2));
        // A single loud sample sets the peak while hardly adding to the energy of 168000 samples,
        // so the level check below still holds within 0.05 dB.
        if (c.spikeDb != 0.0)
            speech[60000] = (float)std::pow (10.0, c.spikeDb / 20.0);

        const auto r = analyseCalibration (room, speech, {}, kRate, spectralDefaults());
        // A rejected take ends the test here, as the figures below would say nothing about the
        // gain rule.
        ASSERT_TRUE (r.valid) << c.shows;
        EXPECT_NEAR (r.speechLevelDb, c.voiceRmsDb, 0.05) << c.shows;
        EXPECT_NEAR (r.inputGainDb, c.expectedGainDb, 0.05f) << c.shows;
        EXPECT_EQ (r.params.input.gainDb, r.inputGainDb) << c.shows;
        EXPECT_EQ (hasNoteStartingWith (r, "Deine Stimme kommt sehr leise an ("), c.quietNote) << c.shows;
        if (c.quietNote)
        {
            // The expected note is built with the same formatter from the measured level, so the
            // wording is fixed while the number follows the report.
            EXPECT_TRUE (hasNoteStartingWith (r, formatValueText ("Deine Stimme kommt sehr leise an (", r.speechLevelDb,
                                                                  utf8 (" dBFS). Erhöhe nach Möglichkeit"))))
                << c.shows;
        }

        // The output gain aims the processed voice at -18 dBFS; the compressor sits 2 dB above it.
        EXPECT_GE (r.params.output.gainDb, -12.0f);
        EXPECT_LE (r.params.output.gainDb, 12.0f);
        // The threshold follows the voice after the input gain. In the first case -30 + 10 + 2
        // gives -18 dB, in the last -50 + 24 + 2 gives -24 dB; the four cases stay inside the
        // limits of -40 and -8.
        EXPECT_EQ (r.params.comp.thresholdDb,
                   std::min (std::max (r.speechLevelDb + r.inputGainDb + 2.0f, -40.0f), -8.0f))
            << c.shows;
    }
}

TEST (CalibrationProposalTest, StrongLoudnessSwingsSwitchTheLevelerOn)
{
    // A voice that alternates between -20 and -44 dBFS every second.
    Signal speech;
    for (int i = 0; i < 6; ++i)
    {
        const double level = (i % 2 == 0) ? -20.0 : -44.0;
        // The pitch climbs by 20 Hz per second, from 250 to 350 Hz, so the parts differ in
        // frequency as well as in level.
        const auto part = test::sine (250.0 + 20.0 * i, std::sqrt (2.0) * std::pow (10.0, level / 20.0), 1.0);
        speech.insert (speech.end(), part.begin(), part.end());
    }
    speech = test::mix (speech, test::whiteNoise (-85.0, 6.0, 4));

    auto current = spectralDefaults();
    // Set off explicitly, so that finding the leveler on afterwards proves the proposal did it.
    current.leveler.enabled = false;
    const auto r = analyseCalibration (test::whiteNoise (-85.0, 1.5, 3), speech, {}, kRate, current);

    ASSERT_TRUE (r.valid);
    // The parts are 24 dB apart; the measured variation only has to exceed 16 dB.
    EXPECT_GT (r.variationBeforeDb, 16.0f);
    EXPECT_TRUE (r.params.leveler.enabled);
    EXPECT_EQ (r.params.leveler.targetDb, std::min (std::max (r.speechLevelDb + r.inputGainDb, -30.0f), -14.0f));
    // The default ratio is 3, so 4 shows that the compressor was changed too.
    EXPECT_EQ (r.params.comp.ratio, 4.0f);
    EXPECT_EQ (
        r.notes.back(),
        utf8 ("Deine Lautstärke schwankt stark – Auto-Pegel eingeschaltet, damit du immer gleich laut ankommst."))
        << "the swing note comes last";
}

// The returned figure is the voice level minus the residual noise level, both in dB. With a voice
// at -20 dBFS over noise at -60 dBFS an untouched take gives 40.
TEST (CalibrationProposalTest, ProcessedTakeCheckHearsOnlyGainFiltersAndSuppression)
{
    const auto silence = test::whiteNoise (-60.0, 2.0, 1);
    const auto slice = test::mix (test::sine (400.0, std::sqrt (2.0) * 0.1, 3.0), test::whiteNoise (-60.0, 3.0, 2));
    // An empty profile stands for a room that was not learned. It is a named local because the
    // context keeps its address.
    const std::vector<float> noProfile;

    CalibrationCheckContext context;
    context.silence = &silence;
    context.sampleRate = kRate;
    context.noiseProfile = &noProfile;
    context.speechSlice = slice;
    context.frameLength = 960;
    // Three seconds at 960 samples a frame make 150 frames, all marked as voiced.
    context.sliceFlags.assign (150, true);
    // Both levels start at -120 dBFS, so the values checked after the call must have been written
    // by the measurement.
    EXPECT_EQ (context.residualNoiseDb, -120.0f);
    EXPECT_EQ (context.quietVoiceDb, -120.0f);

    ChainParams plain;
    // A bare ChainParams has its EQ bands off. With the high-pass and the suppression off as well,
    // nothing that the check listens to shapes the take.
    plain.highPass.enabled = false;
    plain.noise.level = 0;
    const float s = measureProcessedTake (context, plain);
    EXPECT_NEAR (s, 40.0f, 0.3f);
    EXPECT_NEAR (context.residualNoiseDb, -60.0f, 1.0f);
    EXPECT_NEAR (context.quietVoiceDb, -20.0f, 0.2f);

    // Every later stage is switched off for the check; the input gain moves both sides alike.
    auto busy = plain;
    // The settings are chosen to be impossible to miss: the gate threshold lies 10 dB above the
    // voice, the compressor's 20 dB below it, and the output adds 12 dB.
    busy.gate.enabled = true;
    busy.gate.thresholdDb = -10.0f;
    busy.comp.enabled = true;
    busy.comp.thresholdDb = -40.0f;
    busy.limiter.enabled = true;
    busy.output.gainDb = 12.0f;
    busy.input.gainDb = 6.0f;
    EXPECT_NEAR (measureProcessedTake (context, busy), s, 0.05f);
    // Only the 6 dB of input gain arrive: -20 + 6 = -14. The output gain would have made it -2.
    EXPECT_NEAR (context.quietVoiceDb, -14.0f, 0.2f);

    // Suppression that knows the room lowers it far more than the voice.
    NoiseSuppressor learner;
    learner.prepare (kRate);
    // The profile is learned from the very noise the check measures as silence, after prepare has
    // set the rate.
    learner.learnNoiseProfile (silence.data(), (int)silence.size());
    const auto profile = learner.getNoiseProfile();
    context.noiseProfile = &profile;
    auto suppressed = plain;
    suppressed.noise.level = 3;
    suppressed.noise.engine = 0;
    EXPECT_GT (measureProcessedTake (context, suppressed), s + 10.0f);
}

TEST (CalibrationProposalTest, CheckContextTakesAtMostTenSecondsOfSpeech)
{
    CalibrationReport report;
    CalibrationMeasurement m;
    m.frameLength = 960;
    // 600 frames of 960 samples cover the full 12 s, more than either context below may keep.
    m.voicedFlags.assign (600, true);
    const Signal silence (48000, 0.0f);
    const Signal speech (12 * 48000, 0.1f);

    // The slice stops at 480000 samples, which is 500 frames, and the flags are cut to match.
    // Silence and profile are referenced by address, so the caller has to keep them alive.
    const auto context = makeCalibrationCheckContext (silence, speech, kRate, report, m);
    EXPECT_EQ (context.speechSlice.size(), 480000u);
    EXPECT_EQ (context.sliceFlags.size(), 500u);
    EXPECT_EQ (context.silence, &silence);
    EXPECT_EQ (context.noiseProfile, &report.noiseProfile);

    const Signal shortSpeech (4 * 48000 + 100, 0.1f);
    const auto shortContext = makeCalibrationCheckContext (silence, shortSpeech, kRate, report, m);
    EXPECT_EQ (shortContext.speechSlice.size(), shortSpeech.size());
    // 192100 samples hold 200 whole frames. The last 100 samples stay in the slice but get no
    // flag.
    EXPECT_EQ (shortContext.sliceFlags.size(), 200u);
}

TEST (CalibrationProposalTest, MutedInputStillGetsAMeaningfulProposal)
{
    // The user calibrates while the program's input is muted: the takes are real, so the checking
    // renders must not hear silence.
    const auto room = test::whiteNoise (-70.0, 1.5, 5);
    const auto speech = test::mix (test::sine (300.0, std::sqrt (2.0) * std::pow (10.0, -28.0 / 20.0), 3.5),
                                   test::whiteNoise (-70.0, 3.5, 6));
    auto muted = spectralDefaults();
    muted.input.mute = true;

    const auto a = analyseCalibration (room, speech, {}, kRate, muted);
    // The same takes with only the mute differing, so the proposals can be compared for exact
    // equality.
    const auto b = analyseCalibration (room, speech, {}, kRate, spectralDefaults());
    ASSERT_TRUE (a.valid);
    EXPECT_TRUE (a.params.input.mute) << "the user's mute stays as it was";
    EXPECT_EQ (a.params.output.gainDb, b.params.output.gainDb);
    EXPECT_EQ (a.params.noise.level, b.params.noise.level);
    EXPECT_EQ (a.distanceAfterDb, b.distanceAfterDb);
    // Voice and room start 42 dB apart, which leaves this limit far below what the takes offer.
    EXPECT_GT (a.speechToNoiseAfterDb, 20.0f);
}

TEST (CalibrationProposalTest, AVoiceCloseToTheRoomGetsPausesLoweredNotMuted)
{
    // Voice 12 dB above a steady room: the proposal falls back to the soft expander and says the pauses are lowered
    // gently. Rendered with the proposal, the room between words must drop, but stay audible on a 16-bit cable and
    // within the expander's range of what the rest of the chain leaves.
    struct Case
    {
        const char* shows;
        double roomDb, voiceDb;
        std::uint32_t seed;
    };
    const Case cases[] = {
        { "a loud room", -40.0, -28.0, 11 },
        { "a quiet voice in a quieter room", -55.0, -43.0, 12 },
    };

    for (const auto& c : cases)
    {
        // Room, speech and pauses each get their own seed, so the gate is tried on noise the
        // analysis has not seen.
        const auto room = test::whiteNoise (c.roomDb, 2.0, c.seed);
        const auto speech = test::mix (test::sine (300.0, std::sqrt (2.0) * std::pow (10.0, c.voiceDb / 20.0), 3.5),
                                       test::whiteNoise (c.roomDb, 3.5, c.seed + 100));
        const auto r = analyseCalibration (room, speech, {}, kRate, spectralDefaults());
        ASSERT_TRUE (r.valid) << c.shows;
        // The default mode is 1, so 0 must come from the proposal. The range checks below only
        // make sense for the expander, hence the hard stop.
        ASSERT_EQ (r.params.gate.mode, 0) << c.shows << ": the soft expander";
        EXPECT_TRUE (hasNoteStartingWith (r, utf8 ("Stimme und Hintergrund liegen sehr nah beieinander"))) << c.shows;

        auto withoutGate = r.params;
        // The two renders differ in the gate alone, so the difference in their levels is the
        // gate's own work.
        withoutGate.gate.enabled = false;
        const auto pauses = test::whiteNoise (c.roomDb, 3.0, c.seed + 200);
        const auto lowered = DspChain::renderOffline (r.params, pauses, kRate, r.noiseProfile);
        const auto open = DspChain::renderOffline (withoutGate, pauses, kRate, r.noiseProfile);
        const auto settled = (std::int64_t) kRate; // the first second lets the envelopes settle
        const double loweredDb = test::rmsDb (lowered, settled), openDb = test::rmsDb (open, settled);

        EXPECT_LT (loweredDb, openDb - 6.0) << c.shows << ": the pauses are lowered";
        // With a range of 24 dB the lowered pauses must lie between 6 and 25.5 dB under the open
        // ones; 1.5 dB is tolerance.
        EXPECT_GT (loweredDb, openDb - r.params.gate.rangeDb - 1.5) << c.shows << ": by the range at most";
        EXPECT_LE (r.params.gate.rangeDb, 24.0f) << c.shows;
        // One step of a 16-bit signal is about -90 dBFS, so anything lower would reach the
        // listener as digital silence.
        EXPECT_GT (loweredDb, -90.0) << c.shows << ": above a 16-bit cable's floor";
    }
}

} // namespace
} // namespace vlp
