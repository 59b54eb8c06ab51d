/*
 * Builds calibration recordings from known ingredients, has them analysed and checks that the
 * report names those ingredients and proposes settings to match. For each room, a RoomSpec is
 * turned into three takes (silence, speech, loud), analyseCalibration makes a report from them,
 * and analysedRoom keeps both for the parameterised tests. These compare the report with the spec,
 * check its notes, and render the speech take through the proposed chain to measure the outcome
 * independently. The remaining tests cover repeatability, input that must be refused, and extreme
 * input that must still give finite results.
 */
#include "dsp/CalibrationAnalysis.h"
#include "dsp/Biquad.h"
#include "dsp/CalibrationMeasurement.h"
#include "dsp/CalibrationProposal.h"
#include "dsp/DspChain.h"
#include "dsp/GermanText.h"
#include "dsp/LevelStatistics.h"
#include "dsp/ParamFields.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <ostream>

namespace vlp
{
namespace
{

using test::Signal;
constexpr double kRate = 48000.0;
constexpr double kVoicePeak = 0.2; // the read text peaks at -14 dBFS; its voiced part sits near -31 dBFS

/** What a room and a microphone add to the voice. Zero levels mean "not present". */
struct RoomSpec
{
    // Also the key of the result cache and the suffix of the test name, so it must be unique among
    // the rooms and consist of letters, digits and underscores only.
    const char* name;
    // The one level that is mixed in unconditionally: a 0 here would mean full-scale noise, not
    // absence.
    double roomDb;            // broadband (white) room noise, dBFS RMS
    double humBase = 0.0;     // Hz, 50 or 60
    double humDb = 0.0;       // dBFS RMS of the fundamental; harmonics 6 and 10 dB lower
    double rumbleDb = 0.0;    // dBFS RMS of noise below about 60 Hz
    double clickDb = 0.0;     // dBFS peak of 1 ms clicks, five per second
    double sibilanceDb = 0.0; // boost of the voice around 7 kHz
    double lowPassHz = 0.0;   // steep low-pass on everything the microphone delivers
    bool overdrivenLoudTake = false;
    int noiseLevel = 0; // the suppression level the proposal must choose; 0 when it may vary
};

// GoogleTest finds this overload by argument-dependent lookup and prints the room's name for the
// parameter instead of its raw bytes.
void PrintTo (const RoomSpec& spec, std::ostream* out)
{
    *out << spec.name;
}

// Runs the signal through the same section several times in series, each pass with fresh state.
// Cascading adds up the decibels: a low-pass with Q 0.7071 is 3 dB down at its corner, so 3
// sections give 9 dB there and 8 sections about 24 dB, each adding 12 dB per octave to the slope.
Signal filtered (Signal s, const BiquadCoefficients& c, int sections = 1)
{
    for (int n = 0; n < sections; ++n)
    {
        Biquad b;
        b.setCoefficients (c);
        for (auto& x : s)
            x = b.process (x);
    }
    return s;
}

Signal humOf (const RoomSpec& spec, size_t length)
{
    Signal s (length, 0.0f);
    const double harmonicDb[] = {0.0, -6.0, -10.0};
    for (int h = 0; h < 3; ++h)
    {
        // The square root of 2 turns an RMS level into the peak amplitude of a sine. At humDb -58
        // the fundamental gets 1.414 * 0.00126, about 0.0018.
        const double a = std::sqrt (2.0) * std::pow (10.0, (spec.humDb + harmonicDb[h]) / 20.0);
        // Adding h radians gives each harmonic its own phase, so the three sines do not all start
        // at zero together.
        for (size_t i = 0; i < length; ++i)
            s[i] += (float)(a * std::sin (2.0 * M_PI * spec.humBase * (h + 1) * (double)i / kRate + h));
    }
    return s;
}

Signal clicksOf (const RoomSpec& spec, size_t length, std::uint32_t seed)
{
    Signal s (length, 0.0f);
    // 0.001 s is 48 samples at 48 kHz.
    const auto burst = test::whiteNoise (0.0, 0.001, seed);
    const float amplitude = (float)std::pow (10.0, spec.clickDb / 20.0);
    // A step of 9600 samples is 0.2 s, which makes five clicks per second. The condition drops a
    // click that would not fit completely, so the inner loop stays within the signal. A 2 s take
    // of 96000 samples gets 10 clicks, the last starting at 90400.
    for (size_t start = 4000; start + burst.size() < length; start += 9600)
        for (size_t i = 0; i < burst.size(); ++i)
            s[start + i] = amplitude * burst[i] / 1.8f * (1.0f - (float)i / (float)burst.size());
    return s;
}

/** The room's noise for one take; also returns each component's level for the expected floor. */
Signal roomNoise (const RoomSpec& spec, size_t length, std::uint32_t seed, double* powerSum = nullptr)
{
    const double seconds = (double)length / kRate;
    // The callers pass seeds 11, 12 and 13, and the offsets of 100 and 200 below keep the rumble
    // and click seeds away from these. No two noise parts share a seed, which would make them
    // correlated.
    std::vector<Signal> parts{test::whiteNoise (spec.roomDb, seconds, seed)};
    if (spec.humDb != 0.0)
        parts.push_back (humOf (spec, length));
    if (spec.rumbleDb != 0.0)
    {
        auto rumble =
            filtered (test::whiteNoise (0.0, seconds, seed + 100), designBiquad (lowPass, kRate, 60.0, 0.7071, 0.0), 3);
        // The level is set after filtering because the three low-pass sections remove most of the
        // noise's energy; rumbleDb describes what remains.
        test::setRmsDb (rumble, spec.rumbleDb);
        parts.push_back (rumble);
    }
    if (spec.clickDb != 0.0)
        parts.push_back (clicksOf (spec, length, seed + 200));

    Signal sum (length, 0.0f);
    double power = 0.0;
    for (const auto& p : parts)
    {
        sum = test::mix (sum, p);
        // Independent components add in power, not in decibels. For hum50 the white noise at -66
        // dB and the three hum sines at about -56.7 dB together give about -56.2 dB.
        power += std::pow (10.0, test::rmsDb (p) / 10.0);
    }
    // The length went through seconds and back inside whiteNoise, so this makes sure that exactly
    // the requested number of samples comes out.
    sum.resize (length);
    if (powerSum != nullptr)
        *powerSum = power;
    return sum;
}

/** The read text as this microphone hears it, before the room is added. */
Signal colouredVoice (const RoomSpec& spec, const Signal& voice)
{
    auto v = voice;
    if (spec.sibilanceDb != 0.0)
        v = filtered (v, designBiquad (bell, kRate, 7000.0, 1.2, spec.sibilanceDb));
    // Scaling comes after the bell, so a boosted voice still peaks at 0.2 and differs from the
    // others in tone, not in peak level. The division needs a voice with a non-zero peak.
    const float scale = (float)kVoicePeak / test::peakOf (v);
    for (auto& x : v)
        x *= scale;
    return v;
}

// The recordings of one room together with the truth they were made from. cleanVoice lines up with
// speech sample by sample, which lets voicedLevelDb pick the voiced frames from it.
struct Takes
{
    Signal silence, speech, loud;
    Signal cleanVoice;        // the voice alone, as placed in the speech take
    double trueFloorDb = 0.0; // level of the room noise as mixed
};

Takes makeTakes (const RoomSpec& spec, const Signal& voice)
{
    Takes t;
    t.cleanVoice = colouredVoice (spec, voice);

    double power = 0.0;
    // Only this take reports its power, because the expected noise floor is the level of the room
    // alone.
    t.silence = roomNoise (spec, (size_t)(2.0 * kRate), 11, &power);
    t.trueFloorDb = 10.0 * std::log10 (power);
    t.speech = test::mix (t.cleanVoice, roomNoise (spec, t.cleanVoice.size(), 12));

    // Takes the first second, 48000 samples, so the voice must be at least that long.
    Signal loud (t.cleanVoice.begin(), t.cleanVoice.begin() + (std::ptrdiff_t) (1.0 * kRate));
    // A voice peak of 0.2 becomes 0.5 (-6 dBFS) with the normal gain. With 20 it would be 4.0,
    // which the clamp below cuts flat at full scale.
    const float loudGain = spec.overdrivenLoudTake ? 20.0f : 2.5f;
    for (auto& x : loud)
        x = std::clamp (x * loudGain, -1.0f, 1.0f); // a converter cannot deliver more than full scale
    // The room is added after the gain, so raising the voice does not raise the noise. It also
    // comes after the clamp, so the sum can pass full scale by a trace.
    t.loud = test::mix (loud, roomNoise (spec, loud.size(), 13));

    if (spec.lowPassHz > 0.0)
    {
        const auto lp = designBiquad (lowPass, kRate, spec.lowPassHz, 0.7071, 0.0);
        // The filter is applied to the finished takes because a microphone's bandwidth limits the
        // room as much as the voice. The floor has to be measured again afterwards, since the
        // power sum from above still counts the noise the filter removed.
        t.silence = filtered (t.silence, lp, 8);
        t.speech = filtered (t.speech, lp, 8);
        t.loud = filtered (t.loud, lp, 8);
        t.trueFloorDb = test::rmsDb (t.silence); // what is left of the room behind the microphone's filter
    }
    return t;
}

/** What the user had before calibrating: the default voice with a 60 Hz hum filter left on. */
ChainParams paramsBeforeCalibration()
{
    // The leftover hum filter gives every room something to correct: hum50 has to move it to 50
    // Hz, and a room without hum has to switch it off.
    auto p = makeDefaultParams();
    p.hum.enabled = true;
    p.hum.baseFreq = 60.0f;
    return p;
}

struct RoomResult
{
    Takes takes;
    CalibrationReport report;
};

/** The read text, spoken once per test process. */
const Signal& readVoice()
{
    static const Signal voice = test::germanSpeech (test::defaultSentence(), kRate, 0.5);
    return voice;
}

/**
    Each room is built and analysed once per process and kept for every test that asks for it;
    a test that runs alone (as CTest runs them) pays only for its own room.
*/
const RoomResult& analysedRoom (const RoomSpec& spec)
{
    static std::map<std::string, std::unique_ptr<RoomResult>> cache;
    // The first request for a name inserts a null pointer, which triggers the build below.
    // Elements of a std::map stay where they are when others are added, so the returned reference
    // remains valid until the process ends.
    auto& slot = cache[spec.name];
    if (slot == nullptr)
    {
        slot = std::make_unique<RoomResult>();
        slot->takes = makeTakes (spec, readVoice());
        slot->report = analyseCalibration (slot->takes.silence, slot->takes.speech, slot->takes.loud, kRate,
                                           paramsBeforeCalibration());
    }
    return *slot;
}

/** Voiced RMS of a take over the frames where the clean voice is clearly present. */
double voicedLevelDb (const Signal& take, const Signal& cleanVoice)
{
    // 960 samples are 20 ms at 48 kHz. An incomplete frame at the end is ignored.
    const size_t frame = 960;
    double sum = 0.0;
    size_t count = 0;
    for (size_t start = 0; start + frame <= std::min (take.size(), cleanVoice.size()); start += frame)
    {
        // The choice depends on the clean voice and not on the take, so the raw and the processed
        // take are measured over the same frames and a gain change cannot shift the selection.
        // This requires both signals to be aligned in time.
        if (test::rmsDb (cleanVoice, (std::int64_t)start, (std::int64_t) (start + frame)) < -45.0)
            continue;
        for (size_t i = start; i < start + frame; ++i)
            sum += (double)take[i] * take[i];
        count += frame;
    }
    // Power is averaged over all chosen samples before the logarithm is taken. If no frame
    // qualifies, -120 avoids a division by zero.
    return count > 0 ? 10.0 * std::log10 (sum / (double)count) : -120.0;
}

// The initialisers must follow the order of the fields in RoomSpec. The repeatability test picks
// the keyboard room by its index 4, so inserting or moving rooms means adjusting it.
const RoomSpec kRooms[] = {
    {.name = "studio", .roomDb = -76.0, .noiseLevel = 1},
    {.name = "hum50", .roomDb = -66.0, .humBase = 50.0, .humDb = -58.0, .noiseLevel = 2},
    {.name = "hum60", .roomDb = -66.0, .humBase = 60.0, .humDb = -58.0, .noiseLevel = 2},
    {.name = "rumble", .roomDb = -72.0, .rumbleDb = -58.0},
    {.name = "keyboard", .roomDb = -80.0, .clickDb = -44.0, .noiseLevel = 2},
    {.name = "noisy", .roomDb = -48.0, .noiseLevel = 3},
    {.name = "sibilant", .roomDb = -74.0, .sibilanceDb = 12.0},
    {.name = "headset", .roomDb = -70.0, .lowPassHz = 3800.0},
    {.name = "overdriven", .roomDb = -72.0, .overdrivenLoudTake = true},
};

class CalibrationRoomTest : public ::testing::TestWithParam<RoomSpec>
{
protected:
    // A skip raised in SetUp also keeps the test body from running, so colouredVoice is never
    // asked to scale an empty voice.
    void SetUp() override
    {
        if (readVoice().empty())
            GTEST_SKIP() << "no speech available";
    }
};

/** Every note a complete analysis can write, by its beginning, in display order. */
int notePosition (const juce::String& note)
{
    // Texts with umlauts go through utf8 because juce::String expects plain ASCII from a char
    // pointer. No entry may be the beginning of a later one, since the first match wins.
    static const juce::String order[] = {
        "Grundrauschen ",
        "Erkannt: ",
        "Beim lauten Sprechen ist der Eingang (fast) ",
        "Deine Stimme kommt sehr leise an (",
        "Tieffrequente ",
        "Elektrisches Brummen bei ",
        "Der Abstand zwischen Stimme und Hintergrund ist gering (",
        "Stimme und Hintergrund liegen sehr nah beieinander",
        "Kurze Klick- oder ",
        "Equalizer an dein Mikrofon angepasst: ",
        utf8 ("Störende Resonanz bei "),
        utf8 ("Ausgeprägte S-Laute erkannt"),
        utf8 ("Deine Lautstärke schwankt stark"),
    };
    for (int i = 0; i < (int)std::size (order); ++i)
        if (note.startsWith (order[i]))
            return i;
    return -1;
}

TEST_P (CalibrationRoomTest, FindsWhatTheRoomHoldsAndProposesTheMatchingStage)
{
    const auto& spec = GetParam();
    const auto& result = analysedRoom (spec);
    const auto& r = result.report;
    const auto& p = r.params;
    // Everything after this relies on a complete report, so the test stops here if there is none.
    ASSERT_TRUE (r.valid);

    // The room as measured.
    EXPECT_NEAR (r.noiseFloorDb, result.takes.trueFloorDb, 1.0);
    EXPECT_NEAR (r.snrDb, r.speechLevelDb - r.noiseFloorDb, 1e-4f);
    EXPECT_GT (r.voicedFraction, 0.4f);

    const bool hum = spec.humDb != 0.0;
    EXPECT_EQ (r.humFound, hum);
    EXPECT_EQ (r.humFreqHz, hum ? (float)spec.humBase : 0.0f);
    EXPECT_EQ (r.rumble, spec.rumbleDb != 0.0);
    EXPECT_EQ (r.impulsiveNoise, spec.clickDb != 0.0);
    EXPECT_EQ (r.bandLimited, spec.lowPassHz > 0.0);
    EXPECT_EQ (r.clipping, spec.overdrivenLoudTake);
    EXPECT_EQ (r.overload, spec.overdrivenLoudTake);
    // Tests both directions at once: the boosted voice must lie above -12 dB and every other room
    // at or below it.
    EXPECT_EQ (r.highBalanceDb > -12.0f, spec.sibilanceDb > 0.0);

    // The proposal: sanitized, every stage on, and the stage for what was found set up for it.
    auto sanitized = p;
    // A second sanitizing must change nothing, which shows that the proposal already keeps to the
    // permitted ranges. Comparing field maps covers the collected fields and names the differing
    // one on failure.
    sanitized.sanitize();
    EXPECT_EQ (collectFieldMap (sanitized), collectFieldMap (p));
    EXPECT_TRUE (p.gate.enabled && p.deEsser.enabled && p.comp.enabled && p.enhancer.enabled && p.limiter.enabled &&
                 p.highPass.enabled && p.eq.enabled);
    EXPECT_EQ (p.limiter.ceilingDb, -1.0f);
    EXPECT_EQ (p.noise.engine, 1) << "the engine stays the user's";
    EXPECT_EQ (p.input.gainDb, r.inputGainDb);
    EXPECT_EQ (r.noiseProfile.size(), 257u) << "one power value per bin of the 48 kHz suppressor";
    EXPECT_EQ (r.bandCentresHz.size(), 22u);
    EXPECT_EQ (r.micCurveDb.size(), 22u);
    EXPECT_EQ (r.afterCurveDb.size(), 22u);
    EXPECT_NEAR (r.targetCurveDb.at (7), 5.142857f, 1e-4f);

    EXPECT_EQ (p.hum.enabled, hum) << "a hum filter left on is switched off when there is no hum";
    if (hum)
    {
        EXPECT_EQ (p.hum.baseFreq, (float)spec.humBase);
    }
    // Rumble takes precedence and gives 100 Hz. The headset room has no rumble but a bandwidth
    // limit and gets 90 Hz; the others get 75 Hz.
    EXPECT_EQ (p.highPass.freq, spec.rumbleDb != 0.0 ? 100.0f : (spec.lowPassHz > 0.0 ? 90.0f : 75.0f));
    // The rumble, sibilant, headset and overdriven rooms leave the level at 0 in their spec, so
    // the proposal may choose freely there.
    if (spec.noiseLevel > 0)
    {
        EXPECT_EQ (p.noise.level, spec.noiseLevel) << "between voice and room: " << r.snrDb << " dB";
    }
    if (spec.clickDb != 0.0)
    {
        EXPECT_GE (p.gate.minOpenMs, 16.0f);
    }
    EXPECT_EQ (p.deEsser.freq, r.sibilanceHz);
    // The headset room allows 4 dB of reduction, the sibilant room 9 dB and all others 6 dB.
    EXPECT_EQ (p.deEsser.maxReductionDb, spec.lowPassHz > 0.0 ? 4.0f : (spec.sibilanceDb > 0.0 ? 9.0f : 6.0f));
    if (spec.sibilanceDb > 0.0)
    {
        // A third of an octave is a factor of 2 to the power 1/3, about 1.26, so the accepted
        // range runs from about 5556 to 8820 Hz.
        EXPECT_GT (r.sibilanceHz, 7000.0f / 1.26f) << "within a third of an octave of the boost";
        EXPECT_LT (r.sibilanceHz, 7000.0f * 1.26f);
    }
    if (spec.lowPassHz > 0.0)
    {
        // The description in the next check gives the same 4480 Hz rounded to 4,5 kHz, with a
        // German decimal comma.
        EXPECT_FLOAT_EQ (r.bandwidthHz, 4480.0f);
        EXPECT_EQ (r.micDescription,
                   utf8 ("Headset- oder Bluetooth-Mikrofon – überträgt die Stimme nur bis etwa 4,5 kHz"));
    }
    else
    {
        // Only the noisy room, at -48 dB, gets the lower limit, because its noise can cover the
        // weak upper range of the voice.
        EXPECT_GE (r.bandwidthHz, spec.roomDb > -60.0 ? 4000.0f : 7500.0f);
    }
    if (spec.overdrivenLoudTake)
    {
        // The tolerance leaves room for the noise that was added on top of the clamped voice.
        EXPECT_NEAR (r.loudPeakDb, 0.0f, 0.05f);
        EXPECT_FLOAT_EQ (r.inputGainDb, 3.0f - r.loudPeakDb) << "the loud peak may reach at most +3 dBFS";
    }
}

TEST_P (CalibrationRoomTest, NotesSayWhatWasFoundInTheDocumentedOrder)
{
    const auto& spec = GetParam();
    const auto& r = analysedRoom (spec).report;
    // The next checks read the first two notes by index, so fewer than two must end the test.
    ASSERT_GE (r.notes.size(), 2u);

    // The expected text is built from the report's own numbers with the same formatter, so
    // rounding cannot cause a mismatch.
    EXPECT_EQ (r.notes[0], formatValueText ("Grundrauschen ", r.noiseFloorDb, " dBFS, ") +
                               formatValueText ("Sprache ", r.speechLevelDb, " dBFS, ") +
                               formatValueText ("Rauschabstand ", r.snrDb, " dB."));
    EXPECT_EQ (r.notes[1], "Erkannt: " + r.micDescription + ".");

    // Starting at -1 makes one comparison catch three errors: an unknown note, which also yields
    // -1, a repeated note, and a note out of order.
    int previous = -1;
    for (const auto& note : r.notes)
    {
        const int position = notePosition (note);
        EXPECT_GT (position, previous) << note;
        previous = position;
    }

    auto has = [&r] (const juce::String& start)
    { return std::any_of (r.notes.begin(), r.notes.end(), [&] (const auto& n) { return n.startsWith (start); }); };
    EXPECT_EQ (has ("Tieffrequente "), spec.rumbleDb != 0.0);
    EXPECT_EQ (has ("Elektrisches Brummen bei "), spec.humDb != 0.0);
    EXPECT_EQ (has ("Kurze Klick- oder "), spec.clickDb != 0.0);
    EXPECT_EQ (has ("Beim lauten Sprechen"), spec.overdrivenLoudTake);
    EXPECT_EQ (has (utf8 ("Ausgeprägte S-Laute")), spec.sibilanceDb > 0.0);
    // Compared with the measured distance and not with the spec, because it depends on the voice
    // level too. The check that follows makes sure that the noisy room really falls on the side
    // where the note is due.
    EXPECT_EQ (has ("Der Abstand zwischen"), r.snrDb < 20.0f);
    if (spec.roomDb > -60.0)
    {
        EXPECT_LT (r.snrDb, 20.0f) << "the noisy room must show the small-distance note";
    }
    if (spec.humDb != 0.0)
    {
        // The other notes are recognised by their beginning; this one is compared in full,
        // including the frequency put into it.
        const auto humNote = formatValueText ("Elektrisches Brummen bei ", spec.humBase,
                                              utf8 (" Hz erkannt – Brummfilter aktiviert. Ursache ist oft eine "
                                                    "Masseschleife oder ein ungeschirmtes Kabel."));
        EXPECT_NE (std::find (r.notes.begin(), r.notes.end(), humNote), r.notes.end()) << humNote;
    }
}

TEST_P (CalibrationRoomTest, ProposedChainMovesToneAndLevelTowardTheTarget)
{
    const auto& result = analysedRoom (GetParam());
    const auto& r = result.report;

    // The report's own before and after figures.
    EXPECT_LT (r.distanceAfterDb, r.distanceBeforeDb);
    // The figure after processing must beat the raw distance between voice and room, but may not
    // exceed the cap of 60 dB.
    EXPECT_GT (r.speechToNoiseAfterDb, r.snrDb) << "the room is quieter behind the processed voice";
    EXPECT_LE (r.speechToNoiseAfterDb, 60.0f);
    // Half a decibel of slack allows for a voice that was already even, where processing has
    // nothing to gain.
    EXPECT_LE (r.variationAfterDb, r.variationBeforeDb + 0.5f);

    // Listen for ourselves: the speech take through the proposal, measured where the voice is.
    const auto processed = DspChain::renderOffline (r.params, result.takes.speech, kRate, r.noiseProfile);
    // Both levels use the clean voice to select the frames, so the difference between them comes
    // from the chain alone.
    const double before = voicedLevelDb (result.takes.speech, result.takes.cleanVoice);
    const double after = voicedLevelDb (processed, result.takes.cleanVoice);
    EXPECT_NEAR (after, -18.0, 3.0) << "before " << before;
    // The tolerance above accepts -21 to -15 dB; this also demands progress. A raw level of -31 dB
    // is 13 dB away from the target, so the processed one must be closer than that.
    EXPECT_LT (std::fabs (after + 18.0), std::fabs (before + 18.0));

    // Both curves are made in the same way and compared with the same target up to the same
    // bandwidth, so a smaller distance can only come from the processing.
    const auto rawCurve = normaliseCurve (thirdOctaveLevelsOfTake (result.takes.speech, kRate));
    const auto processedCurve = normaliseCurve (thirdOctaveLevelsOfTake (processed, kRate));
    EXPECT_LT (curveDistanceDb (processedCurve, r.targetCurveDb, r.bandwidthHz),
               curveDistanceDb (rawCurve, r.targetCurveDb, r.bandwidthHz));
}

// The lambda turns the room's name into the test suffix, as in
// Rooms/CalibrationRoomTest...../hum50, so a single room can be chosen with a filter.
INSTANTIATE_TEST_SUITE_P (Rooms, CalibrationRoomTest, ::testing::ValuesIn (kRooms),
                          [] (const ::testing::TestParamInfo<RoomSpec>& info)
                          { return std::string (info.param.name); });

TEST (CalibrationAnalysisTest, SameTakesGiveTheSameReportBitForBit)
{
    // This test does not use the fixture, so it has to do the skip itself.
    if (readVoice().empty())
        GTEST_SKIP() << "no speech available";

    const auto& first = analysedRoom (kRooms[4]); // clicks, so every optional step runs
    // Calls the analysis directly because analysedRoom would only hand back the stored report.
    // Takes, rate and previous settings are the same as for the first run.
    const auto again = analyseCalibration (first.takes.silence, first.takes.speech, first.takes.loud, kRate,
                                           paramsBeforeCalibration());
    const auto& a = first.report;
    const auto& b = again;

    // Both arrays must list the same fields in the same order. A new scalar in the report has to
    // be added to both, or a difference in it goes unnoticed.
    const float scalarsA[] = {a.noiseFloorDb,
                              a.humFreqHz,
                              a.speechLevelDb,
                              a.peakDb,
                              a.crestDb,
                              a.voicedFraction,
                              a.lowBalanceDb,
                              a.lowMidBalanceDb,
                              a.highMidBalanceDb,
                              a.highBalanceDb,
                              a.sibilanceHz,
                              a.loudPeakDb,
                              a.snrDb,
                              a.inputGainDb,
                              a.bandwidthHz,
                              a.distanceBeforeDb,
                              a.distanceAfterDb,
                              a.speechToNoiseAfterDb,
                              a.variationBeforeDb,
                              a.variationAfterDb};
    const float scalarsB[] = {b.noiseFloorDb,
                              b.humFreqHz,
                              b.speechLevelDb,
                              b.peakDb,
                              b.crestDb,
                              b.voicedFraction,
                              b.lowBalanceDb,
                              b.lowMidBalanceDb,
                              b.highMidBalanceDb,
                              b.highBalanceDb,
                              b.sibilanceHz,
                              b.loudPeakDb,
                              b.snrDb,
                              b.inputGainDb,
                              b.bandwidthHz,
                              b.distanceBeforeDb,
                              b.distanceAfterDb,
                              b.speechToNoiseAfterDb,
                              b.variationBeforeDb,
                              b.variationAfterDb};
    // Float arrays have no padding, so all 80 bytes are significant. Unlike ==, the byte
    // comparison would also notice a changed sign of zero.
    EXPECT_EQ (std::memcmp (scalarsA, scalarsB, sizeof (scalarsA)), 0);

    EXPECT_EQ (a.humFound, b.humFound);
    EXPECT_EQ (a.rumble, b.rumble);
    EXPECT_EQ (a.impulsiveNoise, b.impulsiveNoise);
    EXPECT_EQ (a.valid, b.valid);
    EXPECT_EQ (a.resonancesHz, b.resonancesHz);
    EXPECT_EQ (a.micCurveDb, b.micCurveDb);
    EXPECT_EQ (a.afterCurveDb, b.afterCurveDb);
    EXPECT_EQ (a.noiseProfile, b.noiseProfile);
    EXPECT_EQ (a.notes, b.notes);
    EXPECT_EQ (a.micDescription, b.micDescription);
    EXPECT_EQ (collectFieldMap (a.params), collectFieldMap (b.params));
}

// ---------------------------------------------------------------------------------------------

bool allFinite (const CalibrationReport& r)
{
    // Collects the report's scalars, then the curves and the proposed settings are checked as
    // well. A new float in the report has to be added here to be covered.
    const float scalars[] = {r.noiseFloorDb,
                             r.humFreqHz,
                             r.speechLevelDb,
                             r.peakDb,
                             r.crestDb,
                             r.voicedFraction,
                             r.lowBalanceDb,
                             r.lowMidBalanceDb,
                             r.highMidBalanceDb,
                             r.highBalanceDb,
                             r.sibilanceHz,
                             r.loudPeakDb,
                             r.snrDb,
                             r.inputGainDb,
                             r.bandwidthHz,
                             r.distanceBeforeDb,
                             r.distanceAfterDb,
                             r.speechToNoiseAfterDb,
                             r.variationBeforeDb,
                             r.variationAfterDb};
    for (const float v : scalars)
        if (! std::isfinite (v))
            return false;
    // Going through pointers avoids copying the vectors. An empty vector passes, which the invalid
    // reports need because their noise profile is empty.
    for (const auto* curve : {&r.micCurveDb, &r.targetCurveDb, &r.afterCurveDb, &r.noiseProfile, &r.resonancesHz})
        for (const float v : *curve)
            if (! std::isfinite (v))
                return false;
    for (const auto& [key, value] : collectFieldMap (r.params))
        if (! std::isfinite (value))
            return false;
    return true;
}

TEST (CalibrationAnalysisTest, BadInputGivesAClearInvalidReport)
{
    const juce::String tooShort = "Die Aufnahme war zu kurz. Bitte die Kalibrierung erneut starten.";
    const juce::String badRate = utf8 ("Die Abtastrate der Aufnahme ist ungültig. Bitte das Audiogerät prüfen und "
                                       "die Kalibrierung erneut starten.");
    const juce::String badValues = utf8 ("Die Aufnahme enthält ungültige Werte. Bitte das Audiogerät prüfen und die "
                                         "Kalibrierung erneut starten.");
    const juce::String noVoice = "Es wurde kaum Sprache erkannt.";

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    const auto room = test::whiteNoise (-70.0, 2.0, 1);
    // No case here may lead to a proposal, so a steady tone with a little noise is enough as a
    // speech take, and the test does not depend on synthesised speech.
    const auto voice = test::mix (test::sine (220.0, 0.1, 4.0), test::whiteNoise (-70.0, 4.0, 2));
    // Takes the signal by value, so the damaged copy leaves the shared original intact for the
    // other cases.
    auto withSample = [] (Signal s, size_t at, float value)
    {
        s[at] = value;
        return s;
    };

    struct Case
    {
        const char* shows;
        Signal silence, speech, loud;
        double rate;
        juce::String note; // the one note, or its beginning
    };
    // Each case is meant to end in one particular note. The empty third take found in most of them
    // is not an error in itself: the last test also leaves the loud take out and gets a valid
    // report.
    const Case cases[] = {
        {"sample rate 0", room, voice, {}, 0.0, badRate},
        {"negative sample rate", room, voice, {}, -48000.0, badRate},
        {"NaN sample rate", room, voice, {}, std::nan (""), badRate},
        {"infinite sample rate", room, voice, {}, HUGE_VAL, badRate},
        {"a sample rate of 1 Hz", room, voice, {}, 1.0, badRate},
        {"a sample rate far above any device", room, voice, {}, 1.0e9, badRate},
        {"all takes empty", {}, {}, {}, kRate, tooShort},
        {"empty silence take", {}, voice, voice, kRate, tooShort},
        {"speech take of 2.9 s", room, Signal (voice.begin(), voice.begin() + 139200), {}, kRate, tooShort},
        {"silence take of 0.9 s", Signal (room.begin(), room.begin() + 43200), voice, {}, kRate, tooShort},
        {"speech take full of NaN", room, Signal (voice.size(), nan), {}, kRate, badValues},
        {"silence take full of infinities", Signal (room.size(), inf), voice, {}, kRate, badValues},
        {"one negative infinity in the speech take", room, withSample (voice, 5000, -inf), {}, kRate, badValues},
        {"one NaN in the loud take", room, voice, withSample (voice, 10, nan), kRate, badValues},
        {"digital silence everywhere", Signal (room.size(), 0.0f), Signal (voice.size(), 0.0f), {}, kRate, noVoice},
        {"a speech take of digital silence", room, Signal (voice.size(), 0.0f), voice, kRate, noVoice},
        {"speech no louder than the room", room, test::whiteNoise (-68.0, 4.0, 3), {}, kRate, noVoice},
    };

    // Parameters from a careless caller: the report still carries them only sanitized.
    auto current = makeDefaultParams();
    // A NaN never equals itself, so if it were carried into the report unchanged, the comparison
    // of the field maps would fail. The ratio of 99 covers a finite value that is out of range.
    current.input.gainDb = std::nanf ("");
    current.hum.enabled = true;
    current.comp.ratio = 99.0f;
    auto expectedParams = current;
    expectedParams.sanitize();

    for (const auto& c : cases)
    {
        const auto r = analyseCalibration (c.silence, c.speech, c.loud, c.rate, current);
        EXPECT_FALSE (r.valid) << c.shows;
        // Exactly one note is required, and ASSERT guards the access to the first element in the
        // next line.
        ASSERT_EQ (r.notes.size(), 1u) << c.shows;
        // Only the beginning is compared because the note about missing speech may continue after
        // the expected sentence.
        EXPECT_TRUE (r.notes[0].startsWith (c.note)) << c.shows << ": " << r.notes[0];
        EXPECT_EQ (collectFieldMap (r.params), collectFieldMap (expectedParams)) << c.shows;
        EXPECT_TRUE (r.noiseProfile.empty()) << c.shows;
        EXPECT_TRUE (allFinite (r)) << c.shows;
    }
}

TEST (CalibrationAnalysisTest, DigitalSilenceAsRoomAndClippedSpeechStillGiveAFiniteProposal)
{
    // A room take of pure zeros (an interface that gates its input) and a speech take clipped
    // flat at full scale: unusual, but real devices deliver both.
    auto speech = test::germanSpeech (test::defaultSentence(), kRate, 0.5);
    // Unlike the room tests, this one fails instead of being skipped when no speech can be
    // produced.
    ASSERT_FALSE (speech.empty());
    // Any sample above an eighth of full scale is cut flat, which leaves long runs at exactly 1 or
    // -1.
    for (auto& x : speech)
        x = std::clamp (x * 8.0f, -1.0f, 1.0f);

    auto current = makeDefaultParams();
    current.noise.engine = 0; // the spectral suppressor: the learned profile is all it has
    // 96000 zeros are 2 s of room without any signal. The loud take is left empty.
    const auto r = analyseCalibration (Signal (96000, 0.0f), speech, {}, kRate, current);

    EXPECT_TRUE (r.valid);
    EXPECT_TRUE (allFinite (r));
    // The logarithm of zero power would be minus infinity, so the floor has to stop at -120 dB for
    // the values derived from it to stay finite.
    EXPECT_EQ (r.noiseFloorDb, -120.0f);
    EXPECT_TRUE (r.clipping);
    EXPECT_TRUE (r.overload);
    // With no loud take, the peak can only come from the clipped speech, which reaches exactly 1.0
    // and therefore 0 dBFS.
    EXPECT_EQ (r.loudPeakDb, 0.0f);
    EXPECT_EQ (r.params.noise.level, 1);
    EXPECT_EQ (r.noiseProfile.size(), 257u);
    // The same bound as in the overdriven room: with a peak at 0 dBFS, at most 3 dB of gain keeps
    // it at or below +3 dBFS.
    EXPECT_LE (r.params.input.gainDb, 3.0f);
    EXPECT_EQ (r.speechToNoiseAfterDb, 60.0f) << "nothing but the voice: the figure stops at its cap";
}

} // namespace
} // namespace vlp
