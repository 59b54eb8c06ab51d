/*
 * The parameter record is held to fixed defaults and to the rules by which sanitize brings any
 * input into range. Records are compared field by field through collectFieldMap, which gives each
 * value a key, so a failure names the field. Single cases show where each kind of bad value ends
 * up; random garbage records then show that the result is finite and that a second pass changes
 * nothing. Equality of the EQ settings is tested separately, as it has its own operators.
 */
#include "dsp/ChainParams.h"
#include "dsp/ParamFields.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <type_traits>

namespace vlp
{
namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A member that owns memory, such as a string or vector, would stop the build here. Keep the
// record to plain numbers, flags and fixed arrays.
static_assert (std::is_trivially_copyable_v<ChainParams>, "records are copied flat into hand-off slots");

// Compares two records by value, key by key. Only members listed in the field map take part, so a
// new parameter has to be added there before these tests can see it. A NaN on both sides counts as
// a difference, so records must be finite when they get here.
void expectSameRecord (const ChainParams& expected, const ChainParams& actual)
{
    const auto e = collectFieldMap (expected);
    const auto a = collectFieldMap (actual);
    for (const auto& [key, value] : e)
        EXPECT_EQ (value, a.at (key)) << key;
}

TEST (ChainParams, ConstructorHoldsEveryDefault)
{
    // The values below are written out as literals, so a changed default fails here until the test
    // is changed with it. The bands start switched off; only makeDefaultParams turns them on.
    const ChainParams p;

    EXPECT_EQ (p.input.gainDb, 0.0f);
    EXPECT_EQ (p.input.channel, 0);
    EXPECT_FALSE (p.input.mute);
    EXPECT_TRUE (p.highPass.enabled);
    EXPECT_EQ (p.highPass.freq, 80.0f);
    EXPECT_EQ (p.highPass.slope, 2);
    EXPECT_FALSE (p.hum.enabled);
    EXPECT_EQ (p.hum.baseFreq, 50.0f);
    EXPECT_EQ (p.hum.harmonics, 4);
    EXPECT_EQ (p.noise.level, 2);
    EXPECT_EQ (p.noise.engine, 1);
    EXPECT_TRUE (p.gate.enabled);
    EXPECT_EQ (p.gate.mode, 1);
    EXPECT_EQ (p.gate.minOpenMs, 10.0f);
    EXPECT_EQ (p.gate.lookaheadMs, 10.0f);
    EXPECT_EQ (p.gate.thresholdDb, -45.0f);
    EXPECT_EQ (p.gate.hysteresisDb, 4.0f);
    EXPECT_EQ (p.gate.attackMs, 1.0f);
    EXPECT_EQ (p.gate.holdMs, 250.0f);
    EXPECT_EQ (p.gate.releaseMs, 120.0f);
    EXPECT_EQ (p.gate.rangeDb, 90.0f);
    EXPECT_EQ (p.gate.ratio, 2.5f);
    EXPECT_TRUE (p.eq.enabled);
    for (const auto& band : p.eq.bands)
    {
        EXPECT_FALSE (band.enabled);
        EXPECT_EQ (band.type, 0);
        EXPECT_EQ (band.freq, 1000.0f);
        EXPECT_EQ (band.gainDb, 0.0f);
        EXPECT_EQ (band.q, 1.0f);
    }
    EXPECT_TRUE (p.deEsser.enabled);
    EXPECT_EQ (p.deEsser.mode, 0);
    EXPECT_EQ (p.deEsser.freq, 6500.0f);
    EXPECT_EQ (p.deEsser.thresholdDb, -30.0f);
    EXPECT_EQ (p.deEsser.maxReductionDb, 8.0f);
    EXPECT_TRUE (p.comp.enabled);
    EXPECT_EQ (p.comp.style, 2);
    EXPECT_EQ (p.comp.thresholdDb, -22.0f);
    EXPECT_EQ (p.comp.ratio, 3.0f);
    EXPECT_EQ (p.comp.attackMs, 8.0f);
    EXPECT_EQ (p.comp.releaseMs, 120.0f);
    EXPECT_EQ (p.comp.kneeDb, 6.0f);
    EXPECT_EQ (p.comp.makeupDb, 3.0f);
    EXPECT_FALSE (p.comp.autoMakeup);
    EXPECT_TRUE (p.enhancer.enabled);
    EXPECT_EQ (p.enhancer.presenceDb, 1.5f);
    EXPECT_EQ (p.enhancer.warmthDb, 1.0f);
    EXPECT_EQ (p.enhancer.bassDb, 0.0f);
    EXPECT_EQ (p.enhancer.airDb, 1.0f);
    EXPECT_EQ (p.enhancer.exciter, 0.0f);
    EXPECT_EQ (p.enhancer.saturation, 0.0f);
    EXPECT_EQ (p.enhancer.satType, 0);
    EXPECT_FALSE (p.leveler.enabled);
    EXPECT_EQ (p.leveler.targetDb, -20.0f);
    EXPECT_EQ (p.leveler.maxGainDb, 9.0f);
    EXPECT_TRUE (p.limiter.enabled);
    EXPECT_EQ (p.limiter.ceilingDb, -1.0f);
    EXPECT_EQ (p.limiter.releaseMs, 60.0f);
    EXPECT_EQ (p.limiter.lookaheadMs, 1.5f);
    EXPECT_EQ (p.output.gainDb, 0.0f);
    // The macros rest in the middle of their range of 0 to 100.
    for (float macro : {p.macros.warmth, p.macros.bass, p.macros.clarity, p.macros.presence, p.macros.compression,
                        p.macros.noise, p.macros.naturalness, p.macros.output})
        EXPECT_EQ (macro, 50.0f);
}

// The default voice has its bands on but at 0 dB, spread from 100 to 12000 Hz. The outer two have
// their own types and a lower q than those between.
TEST (ChainParams, DefaultVoiceSwitchesOnTenPlacedFlatBands)
{
    struct Band
    {
        int type;
        float freq, q;
    };
    const Band expected[] = {{1, 100, 0.7f},  {0, 200, 1.0f},  {0, 350, 1.2f},  {0, 500, 1.2f},  {0, 800, 1.2f},
                             {0, 1500, 1.2f}, {0, 3000, 1.2f}, {0, 5000, 1.2f}, {0, 8000, 1.2f}, {2, 12000, 0.7f}};

    const auto p = makeDefaultParams();
    // The table has ten rows, so numBands must not grow beyond that without new rows.
    for (int i = 0; i < EqSettings::numBands; ++i)
    {
        const auto& band = p.eq.bands[(size_t)i];
        EXPECT_TRUE (band.enabled) << i;
        EXPECT_EQ (band.type, expected[i].type) << i;
        EXPECT_EQ (band.freq, expected[i].freq) << i;
        EXPECT_EQ (band.gainDb, 0.0f) << i;
        EXPECT_EQ (band.q, expected[i].q) << i;
    }

    // Apart from the bands it is the constructor's record.
    ChainParams withBands;
    // With the EQ taken over, whatever still differs must be a field outside it, and there should
    // be none.
    withBands.eq = p.eq;
    expectSameRecord (withBands, p);
}

TEST (ChainParams, SanitizeLeavesDefaultsAlone)
{
    // If a default lay outside its range, sanitize would alter a fresh record and the settings in
    // use would differ from the documented ones. Both starting records are tried.
    for (const auto& original : {ChainParams(), makeDefaultParams()})
    {
        auto p = original;
        p.sanitize();
        expectSameRecord (original, p);
    }
}

// Two rules meet here. Ordinary floats are clamped, and a non-finite one goes to the lower bound
// whatever its sign, so an infinite gain ends at -24 dB rather than at full boost. The hum
// frequency is instead snapped to one of two values: 55 and above give 60, anything else gives 50.
// NaN therefore ends at 50 and +inf at 60.
TEST (ChainParams, SanitizeClampsEachCase)
{
    struct Case
    {
        const char* shows;
        std::function<void (ChainParams&)> set;
        // Returns double so that one table serves float, int and bool fields; all of these convert
        // without loss.
        std::function<double (const ChainParams&)> get;
        // Limits such as 0.1 are written as 0.1f in the table. The field is a float, and 0.1f
        // widened to double is not equal to the double 0.1, so the exact comparison would fail
        // without the suffix.
        double expected;
    };

    const Case cases[] = {
        {"NaN threshold goes to the lower bound", [] (ChainParams& p) { p.gate.thresholdDb = kNaN; },
         [] (const ChainParams& p) { return p.gate.thresholdDb; }, -90},
        {"+inf input gain goes to the lower bound, not the upper", [] (ChainParams& p) { p.input.gainDb = kInf; },
         [] (const ChainParams& p) { return p.input.gainDb; }, -24},
        {"-inf makeup goes to the lower bound", [] (ChainParams& p) { p.comp.makeupDb = -kInf; },
         [] (const ChainParams& p) { return p.comp.makeupDb; }, -12},
        {"output gain above range", [] (ChainParams& p) { p.output.gainDb = 30; },
         [] (const ChainParams& p) { return p.output.gainDb; }, 24},
        {"value inside range stays", [] (ChainParams& p) { p.output.gainDb = -23.5f; },
         [] (const ChainParams& p) { return p.output.gainDb; }, -23.5},
        {"hum 54.9 snaps to 50", [] (ChainParams& p) { p.hum.baseFreq = 54.9f; },
         [] (const ChainParams& p) { return p.hum.baseFreq; }, 50},
        {"hum 55 snaps to 60", [] (ChainParams& p) { p.hum.baseFreq = 55; },
         [] (const ChainParams& p) { return p.hum.baseFreq; }, 60},
        {"hum 0 snaps to 50", [] (ChainParams& p) { p.hum.baseFreq = 0; },
         [] (const ChainParams& p) { return p.hum.baseFreq; }, 50},
        {"hum 1000 snaps to 60", [] (ChainParams& p) { p.hum.baseFreq = 1000; },
         [] (const ChainParams& p) { return p.hum.baseFreq; }, 60},
        {"hum NaN snaps to 50", [] (ChainParams& p) { p.hum.baseFreq = kNaN; },
         [] (const ChainParams& p) { return p.hum.baseFreq; }, 50},
        {"hum +inf snaps to 60", [] (ChainParams& p) { p.hum.baseFreq = kInf; },
         [] (const ChainParams& p) { return p.hum.baseFreq; }, 60},
        {"hum -inf snaps to 50", [] (ChainParams& p) { p.hum.baseFreq = -kInf; },
         [] (const ChainParams& p) { return p.hum.baseFreq; }, 50},
        {"band q 0 goes to 0.1", [] (ChainParams& p) { p.eq.bands[4].q = 0; },
         [] (const ChainParams& p) { return p.eq.bands[4].q; }, 0.1f},
        {"band q above 18", [] (ChainParams& p) { p.eq.bands[4].q = 40; },
         [] (const ChainParams& p) { return p.eq.bands[4].q; }, 18},
        {"band freq 25000 goes to 20000", [] (ChainParams& p) { p.eq.bands[9].freq = 25000; },
         [] (const ChainParams& p) { return p.eq.bands[9].freq; }, 20000},
        {"band gain below -18", [] (ChainParams& p) { p.eq.bands[0].gainDb = -40; },
         [] (const ChainParams& p) { return p.eq.bands[0].gainDb; }, -18},
        {"band type 7 goes to 6", [] (ChainParams& p) { p.eq.bands[3].type = 7; },
         [] (const ChainParams& p) { return p.eq.bands[3].type; }, 6},
        {"band type -1 goes to 0", [] (ChainParams& p) { p.eq.bands[3].type = -1; },
         [] (const ChainParams& p) { return p.eq.bands[3].type; }, 0},
        {"band enabled flag is untouched",
         [] (ChainParams& p) {
             // Fills the band in the order enabled, type, freq, gain, q. Everything but the flag
             // is invalid, so sanitize has to repair four members and still leave the flag on.
             p.eq.bands[3] = {true, 99, kNaN, kNaN, kNaN};
         },
         [] (const ChainParams& p) { return p.eq.bands[3].enabled ? 1 : 0; }, 1},
        {"comp attack 0 goes to 0.05", [] (ChainParams& p) { p.comp.attackMs = 0; },
         [] (const ChainParams& p) { return p.comp.attackMs; }, 0.05f},
        {"gate attack 0 goes to 0.1", [] (ChainParams& p) { p.gate.attackMs = 0; },
         [] (const ChainParams& p) { return p.gate.attackMs; }, 0.1f},
        {"limiter lookahead 0 goes to 0.1", [] (ChainParams& p) { p.limiter.lookaheadMs = 0; },
         [] (const ChainParams& p) { return p.limiter.lookaheadMs; }, 0.1f},
        {"gate range 120 goes to 90", [] (ChainParams& p) { p.gate.rangeDb = 120; },
         [] (const ChainParams& p) { return p.gate.rangeDb; }, 90},
        {"leveler target above -6", [] (ChainParams& p) { p.leveler.targetDb = 0; },
         [] (const ChainParams& p) { return p.leveler.targetDb; }, -6},
        {"macro 150 goes to 100", [] (ChainParams& p) { p.macros.clarity = 150; },
         [] (const ChainParams& p) { return p.macros.clarity; }, 100},
        {"macro -5 goes to 0", [] (ChainParams& p) { p.macros.output = -5; },
         [] (const ChainParams& p) { return p.macros.output; }, 0},
        {"macro NaN goes to 0", [] (ChainParams& p) { p.macros.noise = kNaN; },
         [] (const ChainParams& p) { return p.macros.noise; }, 0},
        {"macro +inf goes to 0", [] (ChainParams& p) { p.macros.warmth = kInf; },
         [] (const ChainParams& p) { return p.macros.warmth; }, 0},
        {"int below range", [] (ChainParams& p) { p.input.channel = INT_MIN; },
         [] (const ChainParams& p) { return p.input.channel; }, 0},
        {"int above range", [] (ChainParams& p) { p.comp.style = INT_MAX; },
         [] (const ChainParams& p) { return p.comp.style; }, 5},
        {"slope 0 goes to 1", [] (ChainParams& p) { p.highPass.slope = 0; },
         [] (const ChainParams& p) { return p.highPass.slope; }, 1},
        {"harmonics 9 goes to 6", [] (ChainParams& p) { p.hum.harmonics = 9; },
         [] (const ChainParams& p) { return p.hum.harmonics; }, 6},
        {"negative zero stays a zero", [] (ChainParams& p) { p.gate.holdMs = -0.0f; },
         [] (const ChainParams& p) { return p.gate.holdMs; }, 0},
    };

    for (const auto& c : cases)
    {
        // A fresh record for each case, so no repaired value carries over into the next.
        ChainParams p;
        c.set (p);
        p.sanitize();
        // Exact comparison is right because clamping yields the bound itself, not a computed
        // value. Since -0.0 equals 0.0, the negative zero case accepts either sign.
        EXPECT_EQ (c.get (p), c.expected) << c.shows;
    }
}

TEST (ChainParams, SanitizeNeverTouchesBools)
{
    // Each switch set below is the opposite of the constructor's value, so resetting one to its
    // default would be noticed. Band 7 stands in for the ten bands.
    ChainParams p;
    p.input.mute = true;
    p.highPass.enabled = false;
    p.hum.enabled = true;
    p.gate.enabled = false;
    p.eq.enabled = false;
    p.deEsser.enabled = false;
    p.comp.enabled = false;
    p.comp.autoMakeup = true;
    p.enhancer.enabled = false;
    p.leveler.enabled = true;
    p.limiter.enabled = false;
    p.eq.bands[7].enabled = true;

    // The numbers are still the defaults, which sanitize leaves alone, so a difference could only
    // come from a switch.
    const auto before = p;
    p.sanitize();
    expectSameRecord (before, p);
}

/** Records full of garbage: out-of-range, non-finite and extreme values in every field. */
ChainParams garbageRecord (std::mt19937& rng)
{
    // The large values straddle the float range, which ends near 3.4e38: 3e38 still fits, 4e38 and
    // 1e300 do not.
    const double specials[] = {std::nan (""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 1e12, -1e12, 0.0, -0.0, 3e38, 4e38};
    // With 11 special values the pick runs from 0 to 22. The lower 11 choose a special value and
    // the other 12 a random one, so slightly under half of the fields are extreme.
    std::uniform_int_distribution<int> pick (0, 2 * (int)std::size (specials));
    std::uniform_real_distribution<double> wide (-30000.0, 30000.0);

    ChainParams p;
    // Going through the field table means a parameter added there is covered without touching this
    // function.
    for (const auto& field : fields())
    {
        const int k = pick (rng);
        field.set (p, k < (int)std::size (specials) ? specials[k] : wide (rng));
    }
    return p;
}

TEST (ChainParams, SanitizeTwiceChangesNothing)
{
    // One generator with a fixed seed runs through all rounds: a failure comes back on the next
    // run, yet each round gets a different record.
    std::mt19937 rng (1234);
    for (int round = 0; round < 300; ++round)
    {
        auto once = garbageRecord (rng);
        once.sanitize();

        // Checked before the comparison, because a NaN that survived would make the records differ
        // even if the second pass had done nothing.
        for (const auto& [key, value] : collectFieldMap (once))
            ASSERT_TRUE (std::isfinite (value)) << key;

        auto twice = once;
        // A repaired value must itself be valid. If a bound were outside its own range, or a
        // snapped value snapped elsewhere, the record would drift each time it passed through
        // sanitize.
        twice.sanitize();
        expectSameRecord (once, twice);
    }
}

TEST (ChainParams, EqSettingsCompareEveryBandField)
{
    const EqSettings a;
    EXPECT_TRUE (a == EqSettings());

    auto b = a;
    // One member in one band is enough to make the settings unequal. Both operators are asked, as
    // they have to give opposite answers.
    b.bands[6].q = 1.5f;
    EXPECT_FALSE (a == b);
    EXPECT_TRUE (a != b);

    // Starting again from a keeps each case to a single difference; otherwise the earlier change
    // would hide whether this one counts.
    b = a;
    b.enabled = false;
    EXPECT_FALSE (a == b);

    b = a;
    b.bands[9].type = 2;
    EXPECT_FALSE (a == b);

    b = a;
    // Comparison goes by value, not by memory, so settings with a NaN look changed even against
    // themselves. Code that uses equality to skip work needs sanitized settings, or it would never
    // skip.
    b.bands[0].gainDb = kNaN;
    EXPECT_FALSE (b == b) << "a NaN equals nothing, not even itself";

    EXPECT_FALSE (EqSettings() == makeDefaultParams().eq) << "bands off versus on";
}

} // namespace
} // namespace vlp
