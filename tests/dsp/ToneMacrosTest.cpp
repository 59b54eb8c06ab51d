/*
 * Exercises two ways of changing a record of chain parameters. applyMacros takes a base and a set
 * of macro positions and returns a new record, while applyQuickTweak edits a record in place by a
 * numbered kind. The tests are mostly tables: a row adjusts a default record, moves one or two
 * controls away from neutral, and compares the outcome with the untouched base, often as an offset
 * so that the row doesn't depend on the default value. Where a whole record matters,
 * collectFieldMap turns it into a map that can be compared in one step.
 */
#include "dsp/ToneMacros.h"
#include "dsp/ParamFields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace vlp
{
namespace
{
// NaN makes every ordered comparison false, so a clamp built from comparisons can let it through.
// One row below feeds it in as a macro position.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Starting point for the macro rows. Because this set leaves the default record unchanged, any
// difference in a row's result comes from the macro that the row itself sets.
ToneMacros neutral()
{
    return ToneMacros();
}

/** The keys whose values differ between two records. */
std::set<std::string> changedKeys (const ChainParams& a, const ChainParams& b)
{
    // Walks the keys of the first record and looks them up in the second. at() throws if a key is
    // missing there, so both maps must hold the same keys; a key found only in the second would go
    // unreported.
    std::set<std::string> keys;
    const auto ma = collectFieldMap (a);
    const auto mb = collectFieldMap (b);
    for (const auto& [key, value] : ma)
        if (value != mb.at (key))
            keys.insert (key);
    return keys;
}

// With neutral macros the high-pass corner is still held between 40 and 200 Hz. The default corner
// lies inside that range, so the default record comes back without a single changed key, whereas
// 300 Hz drops to 200 and 30 Hz rises to 40.
TEST (ToneMacros, NeutralMacrosOnlyLimitTheHighPass)
{
    const auto voice = makeDefaultParams();
    EXPECT_TRUE (changedKeys (voice, applyMacros (voice, neutral())).empty());

    auto base = voice;
    base.highPass.freq = 300.0f;
    EXPECT_EQ (applyMacros (base, neutral()).highPass.freq, 200.0f);

    base.highPass.freq = 30.0f;
    EXPECT_EQ (applyMacros (base, neutral()).highPass.freq, 40.0f);
}

TEST (ToneMacros, EachMacroMovesItsFields)
{
    // A row runs prepareBase on a default record, setMacro on a neutral set, then check on the
    // base and the result. std::function is used because the lambdas, each with a type of its own,
    // have to share one array.
    struct Case
    {
        const char* shows;
        std::function<void (ChainParams& base)> prepareBase;
        std::function<void (ToneMacros&)> setMacro;
        std::function<void (const ChainParams& base, const ChainParams& result)> check;
    };

    const auto none = [] (ChainParams&) {};

    const Case cases[] = {
        {"warmth 100: warmth +4 dB, saturation +0.25", none, [] (ToneMacros& m) { m.warmth = 100; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.warmthDb, b.enhancer.warmthDb + 4);
             // Saturation reacts to one half of the travel: it grows towards 100, but the next row
             // expects it to stay put at 0 while the warmth band still drops.
             EXPECT_FLOAT_EQ (r.enhancer.saturation, b.enhancer.saturation + 0.25f);
         }},
        {"warmth 0: warmth -4 dB, no saturation change", none, [] (ToneMacros& m) { m.warmth = 0; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.warmthDb, b.enhancer.warmthDb - 4);
             // Exact comparison, since an untouched field must keep its value bit for bit;
             // computed values use the tolerant float comparison.
             EXPECT_EQ (r.enhancer.saturation, b.enhancer.saturation);
         }},
        {"bass 100: +5 dB and 80 Hz becomes about 53 Hz", none, [] (ToneMacros& m) { m.bass = 100; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.bassDb, b.enhancer.bassDb + 5);
             // The corner moves by a factor, 0.6 octave at full travel: 80 * 2^-0.6 is about 52.8
             // Hz. The power function brings rounding, hence the small tolerance. The row relies
             // on a default corner of 80 Hz.
             EXPECT_NEAR (r.highPass.freq, 80.0 * std::pow (2.0, -0.6), 1e-3);
         }},
        {"bass 0: -5 dB and 80 Hz becomes about 121 Hz", none, [] (ToneMacros& m) { m.bass = 0; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.bassDb, b.enhancer.bassDb - 5);
             // The same 0.6 octave upwards: 80 * 1.516 is about 121.3 Hz. In the next row 180 Hz
             // would reach about 273 Hz, so the upper limit of 200 Hz takes over.
             EXPECT_NEAR (r.highPass.freq, 80.0 * std::pow (2.0, 0.6), 1e-3);
         }},
        {"bass 0 on a 180 Hz corner stops at 200 Hz", [] (ChainParams& b) { b.highPass.freq = 180; },
         [] (ToneMacros& m) { m.bass = 0; },
         [] (const ChainParams&, const ChainParams& r) { EXPECT_EQ (r.highPass.freq, 200.0f); }},
        {"clarity 100: warmth -2, air +3, exciter +0.3", none, [] (ToneMacros& m) { m.clarity = 100; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.warmthDb, b.enhancer.warmthDb - 2);
             EXPECT_FLOAT_EQ (r.enhancer.airDb, b.enhancer.airDb + 3);
             // An absolute value works here because the default record starts with the exciter at
             // 0, so adding 0.3 gives 0.3.
             EXPECT_FLOAT_EQ (r.enhancer.exciter, 0.3f);
         }},
        {"presence 100: presence +4, de-esser threshold -3", none, [] (ToneMacros& m) { m.presence = 100; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.presenceDb, b.enhancer.presenceDb + 4);
             // The threshold falls as presence rises, so the de-esser starts working at a lower
             // level when the band is boosted. The link is one-sided: the next row lowers presence
             // and expects the threshold to stay.
             EXPECT_FLOAT_EQ (r.deEsser.thresholdDb, b.deEsser.thresholdDb - 3);
         }},
        {"presence 0 leaves the de-esser", none, [] (ToneMacros& m) { m.presence = 0; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.presenceDb, b.enhancer.presenceDb - 4);
             EXPECT_EQ (r.deEsser.thresholdDb, b.deEsser.thresholdDb);
         }},
        {"compression 100: threshold -10, makeup +3, ratio x1.6", none, [] (ToneMacros& m) { m.compression = 100; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.comp.thresholdDb, b.comp.thresholdDb - 10);
             EXPECT_FLOAT_EQ (r.comp.makeupDb, b.comp.makeupDb + 3);
             // The ratio is multiplied rather than offset. The row that follows starts at 1.2 and
             // turns compression down, where the ratio must stop at 1, the point of no
             // compression.
             EXPECT_FLOAT_EQ (r.comp.ratio, b.comp.ratio * 1.6f);
         }},
        {"compression 0 on ratio 1.2 stops at 1", [] (ChainParams& b) { b.comp.ratio = 1.2f; },
         [] (ToneMacros& m) { m.compression = 0; },
         [] (const ChainParams&, const ChainParams& r) { EXPECT_EQ (r.comp.ratio, 1.0f); }},
        {"noise 100: gate threshold +6, range x1.6", [] (ChainParams& b) { b.gate.rangeDb = 50; },
         [] (ToneMacros& m) { m.noise = 100; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.gate.thresholdDb, b.gate.thresholdDb + 6);
             // 50 * 1.6 = 80. The base is set to 50 so that the product stays below 90, the limit
             // the quick adjustment rows show for this field; a larger base could hide the factor
             // behind the limit.
             EXPECT_FLOAT_EQ (r.gate.rangeDb, 80);
         }},
        {"naturalness 100 removes exciter and saturation and pulls the ratios toward 1",
         [] (ChainParams& b)
         {
             // Non-zero starting values make the removal visible; with the default exciter of 0
             // the check would pass even if nothing happened.
             b.enhancer.exciter = 0.4f;
             b.enhancer.saturation = 0.3f;
             b.comp.ratio = 4;
             b.gate.ratio = 3;
         },
         [] (ToneMacros& m) { m.naturalness = 100; },
         [] (const ChainParams&, const ChainParams& r)
         {
             EXPECT_EQ (r.enhancer.exciter, 0.0f);
             EXPECT_EQ (r.enhancer.saturation, 0.0f);
             // Just the part of the ratio above 1 is scaled, so the result can't fall below 1. The
             // compressor keeps 60 % of it: 1 + 0.6 * (4 - 1) = 2.8. The gate keeps half: 1 + 0.5
             // * (3 - 1) = 2.
             EXPECT_FLOAT_EQ (r.comp.ratio, 1 + 0.6f * 3);
             EXPECT_FLOAT_EQ (r.gate.ratio, 2);
         }},
        {"naturalness 0 adds exciter 0.2 and multiplies the ratio by 1.3", [] (ChainParams& b) { b.comp.ratio = 4; },
         [] (ToneMacros& m) { m.naturalness = 0; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.exciter, 0.2f);
             // At this end the whole ratio is scaled, 4 * 1.3 = 5.2, unlike the pull towards 1 at
             // the other end. The gate ratio doesn't take part and must match the base exactly.
             EXPECT_FLOAT_EQ (r.comp.ratio, 5.2f);
             EXPECT_EQ (r.gate.ratio, b.gate.ratio);
         }},
        {"output 100: +10 dB", none, [] (ToneMacros& m) { m.output = 100; },
         [] (const ChainParams& b, const ChainParams& r) { EXPECT_FLOAT_EQ (r.output.gainDb, b.output.gainDb + 10); }},
        {"output 0: -10 dB", none, [] (ToneMacros& m) { m.output = 0; },
         [] (const ChainParams& b, const ChainParams& r) { EXPECT_FLOAT_EQ (r.output.gainDb, b.output.gainDb - 10); }},
        {"a macro of 150 acts like 100 and is stored as 100", none, [] (ToneMacros& m) { m.output = 150; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.output.gainDb, b.output.gainDb + 10);
             // The position is limited before use and the limited value is what the record keeps,
             // so the stored macros agree with the sound they produced.
             EXPECT_EQ (r.macros.output, 100.0f);
         }},
        {"a NaN macro acts like 0 and is stored as 0", none, [] (ToneMacros& m) { m.output = kNaN; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             // NaN ends up at the low end of the travel and not at neutral, which for the output
             // macro means a full 10 dB cut.
             EXPECT_FLOAT_EQ (r.output.gainDb, b.output.gainDb - 10);
             EXPECT_EQ (r.macros.output, 0.0f);
         }},
        {"warmth and clarity both act on the warmth band, in order", none,
         [] (ToneMacros& m)
         {
             // The two contributions add up on the same field: +4 dB from warmth and -2 dB from
             // clarity give +2 dB.
             m.warmth = 100;
             m.clarity = 100;
         },
         [] (const ChainParams& b, const ChainParams& r)
         { EXPECT_FLOAT_EQ (r.enhancer.warmthDb, b.enhancer.warmthDb + 2); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shows);
        auto base = makeDefaultParams();
        c.prepareBase (base);
        auto macros = neutral();
        c.setMacro (macros);

        // A copy taken before the call, so that the comparison after it can show whether any field
        // of the base was altered.
        const auto before = base;
        const auto result = applyMacros (base, macros);
        c.check (base, result);
        EXPECT_EQ (collectFieldMap (before), collectFieldMap (base)) << "the base is not changed";

        // Groups the macros never touch keep the base values.
        EXPECT_EQ (result.input.gainDb, base.input.gainDb);
        EXPECT_EQ (result.hum.baseFreq, base.hum.baseFreq);
        EXPECT_TRUE (result.eq == base.eq);
        EXPECT_EQ (result.leveler.targetDb, base.leveler.targetDb);
        EXPECT_EQ (result.limiter.ceilingDb, base.limiter.ceilingDb);
        // The gate and the de-esser do have thresholds that macros move; their hold time and
        // frequency must stay as they were.
        EXPECT_EQ (result.gate.holdMs, base.gate.holdMs);
        EXPECT_EQ (result.deEsser.freq, base.deEsser.freq);
    }
}

TEST (ToneMacros, NoiseMacroStepsTheSuppressionLevel)
{
    struct Case
    {
        float macro;
        int baseLevel;
        int expected;
    };

    // The macro picks a step that is added to the base level, and the sum is limited to 0..3. Up
    // to 20 the step is -2, up to 40 it is -1, the rows from 41 to 59 keep the level, from 60 it
    // is +1 and from 80 it is +2. So 20 on level 3 gives 1 but 20.5 gives 2, while 100 on level 2
    // would be 4 and stops at 3.
    const Case cases[] = {
        {0, 3, 1},  {0, 1, 0},  {20, 3, 1}, {20.5f, 3, 2}, {40, 2, 1}, {41, 2, 2},  {50, 2, 2},
        {59, 2, 2}, {60, 2, 3}, {60, 0, 1}, {79.5f, 0, 1}, {80, 0, 2}, {100, 2, 3}, {100, 3, 3},
    };

    for (const auto& c : cases)
    {
        auto base = makeDefaultParams();
        base.noise.level = c.baseLevel;
        auto macros = neutral();
        macros.noise = c.macro;
        EXPECT_EQ (applyMacros (base, macros).noise.level, c.expected)
            << "macro " << c.macro << " on level " << c.baseLevel;
    }
}

TEST (ToneMacros, NaturalnessAbove80LowersTheLevelTheNoiseMacroLeft)
{
    struct Case
    {
        float naturalness, noise;
        int baseLevel, expected;
        const char* shows;
    };

    // Above 80, naturalness takes one step off the level but doesn't go below 1. The last row
    // fixes the order: the noise macro turns 1 into 3 and naturalness makes that 2. The other way
    // round, level 1 would stay and then rise to 3.
    const Case cases[] = {
        {100, 50, 3, 2, "level 3 becomes 2"},
        {100, 50, 1, 1, "level 1 stays"},
        {80, 50, 3, 3, "80 is not above 80"},
        {81, 50, 2, 1, "81 lowers level 2"},
        {100, 80, 1, 2, "the noise macro raises 1 to 3 first, then naturalness lowers it to 2"},
    };

    for (const auto& c : cases)
    {
        auto base = makeDefaultParams();
        base.noise.level = c.baseLevel;
        auto macros = neutral();
        macros.naturalness = c.naturalness;
        macros.noise = c.noise;
        EXPECT_EQ (applyMacros (base, macros).noise.level, c.expected) << c.shows;
    }
}

TEST (ToneMacros, ResultIsSanitizedAndCarriesTheGivenMacros)
{
    auto base = makeDefaultParams();
    base.noise.level = std::numeric_limits<int>::min(); // not sanitized; must not overflow
    base.output.gainDb = 20.0f;

    ToneMacros macros;
    // Position 0 asks for two steps down, which is the direction that would leave the int range
    // from the smallest value.
    macros.noise = 0;
    macros.output = 100;
    // Neither an end nor the middle of the travel, so finding 73 in the result shows that the
    // given position was carried over.
    macros.warmth = 73;

    const auto result = applyMacros (base, macros);
    EXPECT_EQ (result.noise.level, 0);
    // 20 + 10 would be 30 dB; the output gain is limited to 24.
    EXPECT_EQ (result.output.gainDb, 24.0f);
    EXPECT_EQ (result.macros.warmth, 73.0f);
    EXPECT_EQ (result.macros.noise, 0.0f);

    // Sanitizing a second time must be a no-op, which shows that all the fields in the map were
    // already within their ranges.
    auto again = result;
    again.sanitize();
    EXPECT_EQ (collectFieldMap (again), collectFieldMap (result));
}

TEST (ToneMacros, QuickAdjustments)
{
    struct Case
    {
        const char* shows;
        int kind;
        std::function<void (ChainParams&)> prepareBase;
        std::function<void (const ChainParams& base, const ChainParams& result)> check;
    };

    const auto none = [] (ChainParams&) {};

    // Kinds 0 to 5 each make a fixed small change. Any other number makes none but still
    // sanitizes: 6 and -1 leave the default record alone because it is already in range, while 99
    // on a ratio of 50 brings it down to 20.
    const Case cases[] = {
        {"0 keep natural: exciter and saturation halved, ratio 4 gives 3.1", 0,
         [] (ChainParams& b)
         {
             b.enhancer.exciter = 0.4f;
             b.enhancer.saturation = 0.3f;
             b.comp.ratio = 4;
         },
         [] (const ChainParams&, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.exciter, 0.2f);
             EXPECT_FLOAT_EQ (r.enhancer.saturation, 0.15f);
             // The part above 1 shrinks to 70 %: 1 + 0.7 * (4 - 1) = 3.1. On a ratio of 1 that
             // part is 0, so the next row must get exactly 1.
             EXPECT_FLOAT_EQ (r.comp.ratio, 3.1f);
         }},
        {"0 keep natural on ratio 1 leaves 1", 0, [] (ChainParams& b) { b.comp.ratio = 1; },
         [] (const ChainParams&, const ChainParams& r) { EXPECT_EQ (r.comp.ratio, 1.0f); }},
        {"1 warmer", 1, none,
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.warmthDb, b.enhancer.warmthDb + 1.5f);
             EXPECT_FLOAT_EQ (r.enhancer.airDb, b.enhancer.airDb - 0.5f);
             EXPECT_FLOAT_EQ (r.enhancer.saturation, b.enhancer.saturation + 0.1f);
         }},
        {"2 stronger", 2, none,
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.comp.thresholdDb, b.comp.thresholdDb - 3);
             EXPECT_FLOAT_EQ (r.comp.ratio, b.comp.ratio + 0.5f);
             EXPECT_FLOAT_EQ (r.comp.makeupDb, b.comp.makeupDb + 1.5f);
             EXPECT_FLOAT_EQ (r.enhancer.presenceDb, b.enhancer.presenceDb + 1);
         }},
        {"3 clearer lowers the third band", 3, none,
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.presenceDb, b.enhancer.presenceDb + 1.5f);
             EXPECT_FLOAT_EQ (r.enhancer.airDb, b.enhancer.airDb + 1);
             EXPECT_FLOAT_EQ (r.eq.bands[2].gainDb, b.eq.bands[2].gainDb - 1);
             // The neighbouring band is checked too, so a wrong band index would show up.
             EXPECT_EQ (r.eq.bands[1].gainDb, b.eq.bands[1].gainDb);
         }},
        {"4 more bass: 120 Hz gives 105 Hz", 4, [] (ChainParams& b) { b.highPass.freq = 120; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_FLOAT_EQ (r.enhancer.bassDb, b.enhancer.bassDb + 2);
             // The corner has a lower limit of 50 Hz here, above the 40 Hz that applyMacros
             // allows. A base already below it is raised, as the next row shows with 40 Hz
             // becoming 50.
             EXPECT_EQ (r.highPass.freq, 105.0f);
         }},
        {"4 more bass: 40 Hz gives 50 Hz", 4, [] (ChainParams& b) { b.highPass.freq = 40; },
         [] (const ChainParams&, const ChainParams& r) { EXPECT_EQ (r.highPass.freq, 50.0f); }},
        {"5 less noise raises level, range and threshold", 5, [] (ChainParams& b) { b.gate.rangeDb = 60; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_EQ (r.noise.level, b.noise.level + 1);
             // Starting from 60 leaves room for the rise of 6 below the limit of 90. The next row
             // keeps the default range and runs into that limit.
             EXPECT_EQ (r.gate.rangeDb, 66.0f);
             EXPECT_EQ (r.gate.thresholdDb, b.gate.thresholdDb + 3);
         }},
        {"5 on level 3 keeps 3, range stops at 90", 5, [] (ChainParams& b) { b.noise.level = 3; },
         [] (const ChainParams& b, const ChainParams& r)
         {
             EXPECT_EQ (r.noise.level, 3);
             EXPECT_EQ (r.gate.rangeDb, 90.0f);
             EXPECT_EQ (r.gate.thresholdDb, b.gate.thresholdDb + 3);
         }},
        {"6 changes nothing", 6, none,
         [] (const ChainParams& b, const ChainParams& r) { EXPECT_EQ (collectFieldMap (b), collectFieldMap (r)); }},
        {"-1 changes nothing", -1, none,
         [] (const ChainParams& b, const ChainParams& r) { EXPECT_EQ (collectFieldMap (b), collectFieldMap (r)); }},
        {"an unknown kind still sanitizes", 99, [] (ChainParams& b) { b.comp.ratio = 50; },
         [] (const ChainParams&, const ChainParams& r) { EXPECT_EQ (r.comp.ratio, 20.0f); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shows);
        auto base = makeDefaultParams();
        c.prepareBase (base);
        // The adjustment overwrites its argument, so it works on a copy and the base stays
        // available for the comparison.
        auto result = base;
        applyQuickTweak (result, c.kind);
        c.check (base, result);
    }
}

TEST (ToneMacros, RepeatedQuickAdjustmentsStayInRange)
{
    auto p = makeDefaultParams();
    // 40 rounds are enough to push the fields well past their limits: the compressor threshold
    // alone would fall by 40 * 3 = 120 dB. The values must rest on the limits instead of drifting
    // on, whatever the other kinds do in between.
    for (int click = 0; click < 40; ++click)
        for (int kind = 0; kind <= 5; ++kind)
            applyQuickTweak (p, kind);

    auto again = p;
    again.sanitize();
    EXPECT_EQ (collectFieldMap (again), collectFieldMap (p));
    EXPECT_EQ (p.comp.thresholdDb, -60.0f);
    EXPECT_EQ (p.enhancer.presenceDb, 12.0f);
    EXPECT_EQ (p.highPass.freq, 50.0f);
    EXPECT_EQ (p.noise.level, 3);
}

} // namespace
} // namespace vlp
