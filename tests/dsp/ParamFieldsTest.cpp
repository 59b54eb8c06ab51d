/*
 * Checks the table that ties 111 string keys to the members of a ChainParams, and the two round
 * trips built on it: through a flat map of doubles and through a JSON object. A value first passes
 * a field's setter, which converts it to the member's type without clamping, and then the
 * sanitizing step, which brings the record into range. Entries that are missing, unknown or not
 * finite leave the base record's value in place; applyFieldMap takes that base from the caller,
 * while paramsFromJson starts from the default voice. Whole records are compared bit by bit, so a
 * round trip must lose nothing.
 */
#include "dsp/ParamFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vlp
{
namespace
{
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

/** Bit-exact comparison of two records through all 111 fields. */
void expectSameRecord (const ChainParams& expected, const ChainParams& actual, const std::string& context = {})
{
    // Both records are read through the field table, so a member without a row there would go
    // unnoticed here; the test of the table pins the list of keys.
    const auto e = collectFieldMap (expected);
    const auto a = collectFieldMap (actual);
    ASSERT_EQ (e.size(), a.size());
    for (const auto& [key, value] : e)
    {
        // at() throws for a key that only one side has, which fails the test. Comparing bytes
        // tells 0.0 from -0.0 and accepts equal NaN patterns, which == would not do.
        const double other = a.at (key);
        EXPECT_EQ (0, std::memcmp (&value, &other, sizeof (double)))
            << context << " " << key << ": " << value << " vs " << other;
    }
}

/** A sanitized record with every field random inside its range. */
ChainParams randomRecord (std::mt19937& rng)
{
    std::uniform_real_distribution<double> any (-30000.0, 30000.0);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_int_distribution<int> small (-1, 7);

    ChainParams p;
    for (const auto& field : fields())
    {
        // Keep a good share of values inside the usual ranges so that not everything is clamped.
        const double choice = unit (rng);
        // About 30 % of the values are whole numbers from -1 to 7, 40 % lie between -50 and 50,
        // and the rest fall anywhere within 30000 of zero. The small whole numbers let mode and
        // type fields take different values instead of sitting at their end stops.
        double value = choice < 0.3 ? (double)small (rng) : choice < 0.7 ? unit (rng) * 100.0 - 50.0 : any (rng);
        // The hum frequency snaps to 50 or 60 with the boundary at 55. The ranges above would give
        // 60 only about 15 times in 100; drawing from 0 to 100 gives both results often.
        if (field.key == "hum.baseFreq")
            value = unit (rng) * 100.0;
        field.set (p, value);
    }
    // The exact comparisons need this: applyFieldMap clamps its result, so a record still out of
    // range could not come back unchanged.
    p.sanitize();
    return p;
}

TEST (ParamFields, TableListsAll111KeysInTheFixedOrder)
{
    // The order counts, since the table is compared row by row. eq.enabled belongs to these 61
    // keys, while the 50 band keys follow at the end.
    const std::vector<std::string> outsideBands = {
        "input.gainDb",     "input.channel",      "input.mute",          "highPass.enabled",
        "highPass.freq",    "highPass.slope",     "hum.enabled",         "hum.baseFreq",
        "hum.harmonics",    "noise.level",        "noise.engine",        "gate.enabled",
        "gate.thresholdDb", "gate.hysteresisDb",  "gate.attackMs",       "gate.holdMs",
        "gate.releaseMs",   "gate.rangeDb",       "gate.ratio",          "gate.mode",
        "gate.minOpenMs",   "gate.lookaheadMs",   "eq.enabled",          "deEsser.enabled",
        "deEsser.mode",     "deEsser.freq",       "deEsser.thresholdDb", "deEsser.maxReductionDb",
        "comp.enabled",     "comp.style",         "comp.thresholdDb",    "comp.ratio",
        "comp.attackMs",    "comp.releaseMs",     "comp.kneeDb",         "comp.makeupDb",
        "comp.autoMakeup",  "enhancer.enabled",   "enhancer.presenceDb", "enhancer.warmthDb",
        "enhancer.bassDb",  "enhancer.airDb",     "enhancer.exciter",    "enhancer.saturation",
        "enhancer.satType", "leveler.enabled",    "leveler.targetDb",    "leveler.maxGainDb",
        "limiter.enabled",  "limiter.ceilingDb",  "limiter.releaseMs",   "limiter.lookaheadMs",
        "output.gainDb",    "macros.warmth",      "macros.bass",         "macros.clarity",
        "macros.presence",  "macros.compression", "macros.noise",        "macros.naturalness",
        "macros.output",
    };
    ASSERT_EQ (outsideBands.size(), 61u);

    auto expected = outsideBands;
    // Ten bands of five keys fill rows 61 to 110; eq.band3.freq, for instance, belongs in row 61 +
    // 3 * 5 + 2 = 78.
    for (int i = 0; i < 10; ++i)
        for (const char* name : {"enabled", "type", "freq", "gainDb", "q"})
            expected.push_back ("eq.band" + std::to_string (i) + "." + name);

    const auto& table = fields();
    // A mismatch has to stop the test, because the loop below indexes expected with the table's
    // row numbers.
    ASSERT_EQ (table.size(), 111u);
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ (table[i].key, expected[i]) << "row " << i;

    EXPECT_EQ (&table, &fields()) << "built once";
}

TEST (ParamFields, EveryKeyReachesItsOwnField)
{
    // Writing a distinct in-range value through one key must change that field only.
    const auto base = ChainParams();
    const auto baseMap = collectFieldMap (base);

    for (const auto& field : fields())
    {
        ChainParams p = base;
        const double old = field.get (p);
        // A switch that is on has to go to 0, because 1 + 1 = 2 would still read as true and
        // change nothing. Values other than 0 and 1 move up by one.
        const double value = (old == 0.0) ? 1.0 : (old == 1.0 ? 0.0 : old + 1.0);
        field.set (p, value);

        const auto map = collectFieldMap (p);
        for (const auto& [key, v] : map)
        {
            // Only a difference is asked for, not the written value, as a float member may round
            // old + 1. Two keys that share one member would show up in the other branch, as a
            // second entry that moved.
            if (key == field.key)
                EXPECT_NE (v, baseMap.at (key)) << key << " did not change its field";
            else
                EXPECT_EQ (v, baseMap.at (key)) << "writing " << field.key << " changed " << key;
        }
    }
}

TEST (ParamFields, MapIsInByteWiseKeyOrder)
{
    const auto map = collectFieldMap (ChainParams());
    ASSERT_EQ (map.size(), 111u);

    std::vector<std::string> keys;
    for (const auto& entry : map)
        keys.push_back (entry.first);

    // Both ends are spelled out because the sort check below would also pass for wrong names in
    // the right order. The size check above makes stepping back four entries from the end valid.
    const std::vector<std::string> first = {"comp.attackMs", "comp.autoMakeup", "comp.enabled", "comp.kneeDb"};
    const std::vector<std::string> last = {"macros.warmth", "noise.engine", "noise.level", "output.gainDb"};
    EXPECT_TRUE (std::equal (first.begin(), first.end(), keys.begin()));
    EXPECT_TRUE (std::equal (last.begin(), last.end(), keys.end() - 4));

    // "eq.band0.gainDb" < "eq.band0.q" and "highPass.freq" < "highPass.slope", but "hum..." after "highPass...".
    EXPECT_TRUE (std::is_sorted (keys.begin(), keys.end(),
                                 [] (const std::string& a, const std::string& b)
                                 { return std::strcmp (a.c_str(), b.c_str()) < 0; }));
}

TEST (ParamFields, JsonObjectListsKeysInByteWiseOrder)
{
    const auto json = paramsToJson (makeDefaultParams());
    auto* object = json.getDynamicObject();
    ASSERT_NE (object, nullptr);

    // The property set keeps the order in which entries were added, so walking it by position
    // checks the order the writer used.
    const auto& props = object->getProperties();
    ASSERT_EQ (props.size(), 111);

    const auto map = collectFieldMap (makeDefaultParams());
    int i = 0;
    for (const auto& [key, value] : map)
    {
        EXPECT_EQ (props.getName (i).toString().toStdString(), key) << "position " << i;
        // Switches and whole-number fields are written as doubles too: a mute that is off appears
        // as 0.0, not as false.
        EXPECT_TRUE (props.getValueAt (i).isDouble()) << key;
        EXPECT_EQ ((double)props.getValueAt (i), value) << key;
        ++i;
    }

    // The member is a float, so 0.7 is stored as the nearest float and then widened, which gives
    // 0.699999988079071. Comparing with the double 0.7 would fail.
    EXPECT_EQ ((double)json["eq.band0.q"], 0.699999988079071);
    EXPECT_EQ ((double)json["eq.band0.type"], 1.0);
    EXPECT_EQ ((double)json["input.mute"], 0.0);
}

TEST (ParamFields, CollectShowsBandsOffOrOn)
{
    // A band that is switched off still contributes its five keys, so the map has the same size
    // whatever is enabled.
    const auto plain = collectFieldMap (ChainParams());
    EXPECT_EQ (plain.size(), 111u);
    EXPECT_EQ (plain.at ("eq.band0.enabled"), 0.0);

    const auto voice = collectFieldMap (makeDefaultParams());
    EXPECT_EQ (voice.at ("eq.band0.enabled"), 1.0);
    EXPECT_EQ (voice.at ("eq.band0.type"), 1.0);
    EXPECT_EQ (voice.at ("eq.band0.q"), 0.699999988079071);
}

// Each case runs twice: through the bare setter, to see the conversion alone, and through
// applyFieldMap, to see conversion and clamping together.
TEST (ParamFields, SettersConvertEachCase)
{
    struct Case
    {
        const char* key;
        double input;
        double afterSet;   // the field right after its setter, before any clamping
        double afterApply; // the field after applyFieldMap onto the constructor's record
        const char* shows;
    };

    const double intMin = (double)INT_MIN;
    // Whole-number fields convert in two ways. Rounded ones give 0 when the result does not fit an
    // int: for comp.style, 2147483647.4 rounds to 2147483647 and is clamped to 5, but 2147483647.5
    // rounds to 2147483648 and gives 0. Truncated ones give INT_MIN instead, so hum.harmonics at
    // 1e12 ends at its lower bound 1, not at 6. A float that overflows turns infinite and also
    // goes to the lower bound: input.gainDb at 1e40 gives -24, whereas the largest finite float
    // gives 36.
    const Case cases[] = {
        {"input.channel", 1.5, 2, 2, "halves round away from zero"},
        {"noise.level", 2.5, 3, 3, "2.5 rounds up to 3"},
        {"noise.level", -0.5, -1, 0, "-0.5 rounds to -1, which sanitize lifts to 0"},
        {"comp.style", -2.5, -3, 0, "negative halves round away from zero"},
        {"eq.band3.type", 6.5, 7, 6, "band type rounds, then clamps"},
        {"comp.style", 1e12, 0, 0, "a rounded int that does not fit gives 0"},
        {"comp.style", 2147483647.4, 2147483647, 5, "the largest int still fits"},
        {"comp.style", 2147483647.5, 0, 0, "rounding past the largest int does not fit"},
        {"comp.style", -2147483648.4, intMin, 0, "the most negative int still fits"},
        {"highPass.slope", 1.9, 1, 1, "slope truncates toward zero"},
        {"highPass.slope", -1.5, -1, 1, "negative values truncate toward zero"},
        {"hum.harmonics", 6.99, 6, 6, "harmonics truncate"},
        {"hum.harmonics", 1e12, intMin, 1, "a truncated int that does not fit gives the most negative int"},
        {"hum.harmonics", -1e12, intMin, 1, "also below the range"},
        {"hum.harmonics", 2147483647.9, 2147483647, 6, "the largest int still fits when truncated"},
        {"hum.harmonics", 2147483648.0, intMin, 1, "one past the largest int does not"},
        {"input.mute", 0.49, 0, 0, "below one half is false"},
        {"input.mute", 0.5, 1, 1, "one half is true"},
        {"input.mute", -1, 0, 0, "negative is false"},
        {"eq.band2.enabled", 7, 1, 1, "any large value is true"},
        {"input.gainDb", 1e40, kInf, -24, "finite double, infinite float, then the lower bound"},
        {"input.gainDb", -1e40, -kInf, -24, "negative overflow too"},
        {"input.gainDb", 3.4028234663852886e38, 3.4028234663852886e38, 36, "the largest float stays finite"},
        {"eq.band0.q", 0.7, 0.699999988079071, 0.699999988079071, "floats are stored as the nearest float"},
        {"hum.baseFreq", 54.9, (double)54.9f, 50, "hum snaps down"},
        {"hum.baseFreq", 55, 55, 60, "hum snaps up"},
        {"gate.attackMs", 0, 0, (double)0.1f, "floats clamp after the setter"},
    };

    for (const auto& c : cases)
    {
        const auto& table = fields();
        const auto it = std::find_if (table.begin(), table.end(), [&] (const Field& f) { return f.key == c.key; });
        // Guards the dereference below: a misspelt key ends the test here.
        ASSERT_NE (it, table.end()) << c.key;

        // Nothing clamps on this path, so results outside the range stay visible, such as 7 for a
        // band type whose limit is 6.
        ChainParams raw;
        it->set (raw, c.input);
        EXPECT_EQ (it->get (raw), c.afterSet) << c.key << " " << c.input << ": " << c.shows;

        const auto applied = applyFieldMap ({{c.key, c.input}}, ChainParams());
        EXPECT_EQ (it->get (applied), c.afterApply) << c.key << " " << c.input << ": " << c.shows;
    }
}

TEST (ParamFields, ApplySkipsNonFiniteMissingAndUnknownKeys)
{
    // Both values lie in range, so sanitizing leaves them alone. The frequency of band 9 is the
    // one that a lenient match of "EQ.band9.freq" or "eq.band9.Freq" would overwrite with 500.
    ChainParams base;
    base.gate.thresholdDb = -30.0f;
    base.eq.bands[9].freq = 4000.0f;

    const FieldMap map = {
        {"gate.thresholdDb", kNaN}, // skipped: base value stays, not -90
        {"comp.ratio", kInf},       // skipped
        {"comp.kneeDb", -kInf},     // skipped
        {"eq.band10.freq", 500.0},  // no band 10
        {"EQ.band9.freq", 500.0},   // letter case differs
        {"eq.band9.Freq", 500.0},   // letter case differs
        {"gate.threshold", -10.0},  // lacks the unit suffix
        {"limiter.ceiling", -10.0}, // lacks the unit suffix
    };

    expectSameRecord (base, applyFieldMap (map, base), "unknown or non-finite entries");
    expectSameRecord (base, applyFieldMap ({}, base), "empty map");
}

TEST (ParamFields, ApplyClampsAnOutOfRangeBase)
{
    // Even an empty map sanitizes the whole record: the gain falls from 99 to 24, the NaN goes to
    // the lower bound 0.05 and the band type rises from -4 to 0.
    ChainParams base;
    base.output.gainDb = 99.0f;
    base.comp.attackMs = std::numeric_limits<float>::quiet_NaN();
    base.eq.bands[1].type = -4;

    const auto result = applyFieldMap ({}, base);
    EXPECT_EQ (result.output.gainDb, 24.0f);
    EXPECT_EQ (result.comp.attackMs, 0.05f);
    EXPECT_EQ (result.eq.bands[1].type, 0);
    EXPECT_EQ (base.output.gainDb, 99.0f) << "the base is not changed";
}

TEST (ParamFields, RandomRecordsRoundTripExactly)
{
    // The fixed seed repeats the same records on each run with the same standard library, so a
    // reported round number can be reproduced.
    std::mt19937 rng (20240611);
    const ChainParams bases[] = {ChainParams(), makeDefaultParams()};

    for (int round = 0; round < 200; ++round)
    {
        const auto record = randomRecord (rng);
        const auto context = "round " + std::to_string (round);

        // Through the map onto any base.
        for (const auto& base : bases)
            expectSameRecord (record, applyFieldMap (collectFieldMap (record), base), context + " map");
        // With unrelated values in the base, a field that the map failed to carry would keep the
        // base's value and show up as a difference.
        expectSameRecord (record, applyFieldMap (collectFieldMap (record), randomRecord (rng)),
                          context + " random base");

        // Through the JSON object, and through its text form.
        const auto json = paramsToJson (record);
        expectSameRecord (record, paramsFromJson (json), context + " json");

        // The text must carry enough digits for each float to come back with the same bits; nine
        // significant digits are the least that guarantees this.
        const auto text = juce::JSON::toString (json, true);
        expectSameRecord (record, paramsFromJson (juce::JSON::parse (text)), context + " json text");
    }
}

TEST (ParamFields, FromJsonStartsFromTheDefaultVoice)
{
    const auto voice = makeDefaultParams();
    // None of these inputs is an object with entries, so nothing is applied and the default voice
    // comes back, with no error for the caller to handle.
    expectSameRecord (voice, paramsFromJson (juce::var()), "void");
    expectSameRecord (voice, paramsFromJson (juce::var (3.0)), "number");
    expectSameRecord (voice, paramsFromJson (juce::JSON::parse ("[1, 2, 3]")), "array");
    expectSameRecord (voice, paramsFromJson (juce::JSON::parse ("{}")), "empty object");
    expectSameRecord (voice, paramsFromJson (juce::var ("{\"comp.ratio\": 5}")), "a string is not an object");

    const auto partial = paramsFromJson (juce::JSON::parse ("{\"comp.ratio\": 5, \"eq.band2.gainDb\": -3.5}"));
    auto expected = voice;
    // 5 and -3.5 are exact as floats, so the bit-by-bit comparison can use them directly.
    expected.comp.ratio = 5.0f;
    expected.eq.bands[2].gainDb = -3.5f;
    expectSameRecord (expected, partial, "partial object");
}

TEST (ParamFields, FromJsonConvertsValuesLikeTheFramework)
{
    // The result depends on the field as well as on the JSON type: 1.5 becomes 2 for the rounded
    // noise.level, while 5.9 becomes 5 for the truncated hum.harmonics. "Comp.ratio" and
    // "eq.band10.q" match no key, so the 9 must not replace the ratio of 4.5.
    const auto p = paramsFromJson (juce::JSON::parse (R"({
        "gate.thresholdDb": null,
        "comp.ratio": "4.5",
        "input.mute": true,
        "eq.enabled": false,
        "comp.style": 4,
        "noise.level": 1.5,
        "hum.harmonics": 5.9,
        "input.gainDb": 1e40,
        "Comp.ratio": 9,
        "eq.band10.q": 3,
        "limiter.ceilingDb": -3
    })"));

    const auto voice = makeDefaultParams();
    EXPECT_EQ (p.gate.thresholdDb, voice.gate.thresholdDb) << "null stands for a non-finite number and is skipped";
    EXPECT_EQ (p.comp.ratio, 4.5f) << "text goes through the framework's number conversion";
    EXPECT_TRUE (p.input.mute);
    EXPECT_FALSE (p.eq.enabled);
    EXPECT_EQ (p.comp.style, 4);
    EXPECT_EQ (p.noise.level, 2) << "1.5 rounds to 2";
    EXPECT_EQ (p.hum.harmonics, 5);
    EXPECT_EQ (p.input.gainDb, -24.0f) << "beyond the float range, then the lower bound";
    EXPECT_EQ (p.limiter.ceilingDb, -3.0f);
}

TEST (ParamFields, NullWrittenForANonFiniteNumberReadsBackAsMissing)
{
    // The framework writes NaN and infinities as null; reading that back must not give 0.
    auto* object = new juce::DynamicObject();
    object->setProperty ("comp.attackMs", std::numeric_limits<double>::quiet_NaN());
    object->setProperty ("gate.thresholdDb", std::numeric_limits<double>::infinity());
    object->setProperty ("comp.makeupDb", 6.0);
    // The temporary var takes over the reference-counted object and releases it at the end of this
    // statement, so the raw pointer must not be used afterwards.
    const auto text = juce::JSON::toString (juce::var (object), true);
    // Confirms the premise: without a null in the text, the checks below would prove nothing about
    // reading one.
    ASSERT_TRUE (text.contains ("null")) << text;

    const auto p = paramsFromJson (juce::JSON::parse (text));
    const auto voice = makeDefaultParams();
    EXPECT_EQ (p.comp.attackMs, voice.comp.attackMs);
    EXPECT_EQ (p.gate.thresholdDb, voice.gate.thresholdDb);
    EXPECT_EQ (p.comp.makeupDb, 6.0f);
}

} // namespace
} // namespace vlp

namespace vlp
{

// Found by fuzzing the backup restore: the framework reads text as a number with the exponent's digits gathered
// in an int, so a preset value like "0E000800000000000000000000" overflowed it (undefined behaviour).
TEST (ParamFields, TextValuesReadAsNumbersWithoutOverflow)
{
    struct Case
    {
        const char* text;
        double expected; // NaN: skipped like a value that is not finite
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // What counts is the exponent's length after its leading zeros: 1e-000000000000000002 is read
    // as 1e-2, and the nine digits of 999999999 still give infinity. Ten digits give NaN, even for
    // 1234567890, which would fit an int. Leading spaces and trailing text are ignored, as in "
    // -3e1 Hz", and text without a number gives 0, not NaN.
    const Case cases[] = {
        {"2.5", 2.5},
        {"  -3e1 Hz", -30.0},
        {"1e-000000000000000002", 0.01}, // leading zeros of an exponent do not count
        {"1e999999999", inf},              // nine digits: the framework's reader copes
        {"-1e1234567890", nan},
        {"00000000000E000000000000000800000000000000000000/0001401lloraPro-Backup", nan},
        {"kein Wert", 0.0},
    };

    for (const auto& c : cases)
    {
        const auto value = numberFromVar (juce::var (c.text));
        // NaN is unequal to itself and needs its own check, whereas infinity equals itself and
        // passes the ordinary comparison.
        if (std::isnan (c.expected))
            EXPECT_TRUE (std::isnan (value)) << c.text;
        else
            EXPECT_DOUBLE_EQ (value, c.expected) << c.text;
    }

    EXPECT_EQ (numberFromVar (true), 1.0);
    EXPECT_EQ (numberFromVar (juce::var (7)), 7.0);

    auto* object = new juce::DynamicObject();
    object->setProperty ("comp.ratio", "1e-1234567890");
    object->setProperty ("output.gainDb", "2.5");
    // The var takes ownership of the object. 1e-1234567890 is practically 0, yet the entry is
    // skipped, so the ratio keeps its default instead of being set from that 0.
    const auto params = paramsFromJson (juce::var (object));
    EXPECT_EQ (params.comp.ratio, makeDefaultParams().comp.ratio);
    EXPECT_EQ (params.output.gainDb, 2.5f);
}

} // namespace vlp
