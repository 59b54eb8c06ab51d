/*
 * Maps the chain parameters to and from flat sets of named numbers, and from there to and from
 * JSON. One table, built on first use, pairs each key with a getter and a setter that pass every
 * value as a double, whatever the member's own type. Reading walks the table and calls the
 * getters; writing starts from a base record, calls the setters for the keys it finds and ends
 * with sanitize(). The JSON functions go through the same map, so a parameter added to the table
 * is carried by both directions.
 */
#include "ParamFields.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace vlp
{

namespace
{
/** Nearest float; a magnitude beyond the float range becomes infinite instead of being undefined. */
float toFloatField (double value)
{
    // Casting a double outside the float range is undefined in C++, so both ends are caught before
    // the cast. NaN fails both comparisons and stays NaN through the cast.
    if (value > (double)FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -(double)FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return (float)value;
}

/** Halves away from zero; anything that does not fit 32 bits gives 0. */
int toRoundedInt (double value)
{
    // Rounding comes before the range test, so 2.5 gives 3 and -2.5 gives -3, and the test sees
    // the very value that is cast.
    const double rounded = std::round (value);
    // Written as a negated "inside" test because NaN makes both comparisons false and so ends up
    // here too; the plain "outside" form would let it reach an undefined cast.
    if (! (rounded >= (double)INT_MIN && rounded <= (double)INT_MAX))
        return 0;
    return (int)rounded;
}

/** Toward zero; anything that does not fit 32 bits gives INT_MIN. */
int toTruncatedInt (double value)
{
    const double truncated = std::trunc (value);
    // The test looks at the truncated value, so 2147483647.9 still fits as INT_MAX, while
    // 2147483648.0 gives INT_MIN.
    if (! (truncated >= (double)INT_MIN && truncated <= (double)INT_MAX))
        return INT_MIN;
    return (int)truncated;
}

// Each accessor is a generic lambda returning a reference to the field, so one lambda
// serves both the getter (const record) and the setter.
template <typename Access> Field floatField (std::string key, Access access)
{
    // Getter and setter each hold their own copy of the accessor, so the Field depends on nothing
    // that ends with this call.
    return {std::move (key), [access] (const ChainParams& p) { return (double)access (p); },
            [access] (ChainParams& p, double v) { access (p) = toFloatField (v); }};
}

// A fractional value moves to the nearest whole number: 1.6 is stored as 2.
template <typename Access> Field roundedIntField (std::string key, Access access)
{
    return {std::move (key), [access] (const ChainParams& p) { return (double)access (p); },
            [access] (ChainParams& p, double v) { access (p) = toRoundedInt (v); }};
}

// A fractional value loses its fraction: 24.9 is stored as 24, where roundedIntField would store
// 25.
template <typename Access> Field truncatedIntField (std::string key, Access access)
{
    return {std::move (key), [access] (const ChainParams& p) { return (double)access (p); },
            [access] (ChainParams& p, double v) { access (p) = toTruncatedInt (v); }};
}

// Read out as exactly 1.0 or 0.0; written as true from 0.5 upwards, so 0.49 is false.
template <typename Access> Field boolField (std::string key, Access access)
{
    return {std::move (key), [access] (const ChainParams& p) { return access (p) ? 1.0 : 0.0; },
            [access] (ChainParams& p, double v) { access (p) = (v >= 0.5); }};
}

// The auto& parameter deduces a const or a mutable record, and the auto& result keeps that
// constness; a plain auto result would return a copy, and the setter could not assign to the
// member.
#define VLP_MEMBER(path)                                                                                               \
    [](auto& p) -> auto&                                                                                               \
    {                                                                                                                  \
        return p.path;                                                                                                 \
    }

std::vector<Field> buildFieldTable()
{
    // Key text and member path are typed separately, and the compiler cannot check that they
    // belong together. A renamed key makes applyFieldMap pass over values stored under the old
    // one.
    std::vector<Field> table{
        floatField ("input.gainDb", VLP_MEMBER (input.gainDb)),
        roundedIntField ("input.channel", VLP_MEMBER (input.channel)),
        boolField ("input.mute", VLP_MEMBER (input.mute)),
        boolField ("highPass.enabled", VLP_MEMBER (highPass.enabled)),
        floatField ("highPass.freq", VLP_MEMBER (highPass.freq)),
        truncatedIntField ("highPass.slope", VLP_MEMBER (highPass.slope)),
        boolField ("hum.enabled", VLP_MEMBER (hum.enabled)),
        floatField ("hum.baseFreq", VLP_MEMBER (hum.baseFreq)),
        truncatedIntField ("hum.harmonics", VLP_MEMBER (hum.harmonics)),
        roundedIntField ("noise.level", VLP_MEMBER (noise.level)),
        roundedIntField ("noise.engine", VLP_MEMBER (noise.engine)),
        boolField ("gate.enabled", VLP_MEMBER (gate.enabled)),
        floatField ("gate.thresholdDb", VLP_MEMBER (gate.thresholdDb)),
        floatField ("gate.hysteresisDb", VLP_MEMBER (gate.hysteresisDb)),
        floatField ("gate.attackMs", VLP_MEMBER (gate.attackMs)),
        floatField ("gate.holdMs", VLP_MEMBER (gate.holdMs)),
        floatField ("gate.releaseMs", VLP_MEMBER (gate.releaseMs)),
        floatField ("gate.rangeDb", VLP_MEMBER (gate.rangeDb)),
        floatField ("gate.ratio", VLP_MEMBER (gate.ratio)),
        roundedIntField ("gate.mode", VLP_MEMBER (gate.mode)),
        floatField ("gate.minOpenMs", VLP_MEMBER (gate.minOpenMs)),
        floatField ("gate.lookaheadMs", VLP_MEMBER (gate.lookaheadMs)),
        boolField ("eq.enabled", VLP_MEMBER (eq.enabled)),
        boolField ("deEsser.enabled", VLP_MEMBER (deEsser.enabled)),
        roundedIntField ("deEsser.mode", VLP_MEMBER (deEsser.mode)),
        floatField ("deEsser.freq", VLP_MEMBER (deEsser.freq)),
        floatField ("deEsser.thresholdDb", VLP_MEMBER (deEsser.thresholdDb)),
        floatField ("deEsser.maxReductionDb", VLP_MEMBER (deEsser.maxReductionDb)),
        boolField ("comp.enabled", VLP_MEMBER (comp.enabled)),
        roundedIntField ("comp.style", VLP_MEMBER (comp.style)),
        floatField ("comp.thresholdDb", VLP_MEMBER (comp.thresholdDb)),
        floatField ("comp.ratio", VLP_MEMBER (comp.ratio)),
        floatField ("comp.attackMs", VLP_MEMBER (comp.attackMs)),
        floatField ("comp.releaseMs", VLP_MEMBER (comp.releaseMs)),
        floatField ("comp.kneeDb", VLP_MEMBER (comp.kneeDb)),
        floatField ("comp.makeupDb", VLP_MEMBER (comp.makeupDb)),
        boolField ("comp.autoMakeup", VLP_MEMBER (comp.autoMakeup)),
        boolField ("enhancer.enabled", VLP_MEMBER (enhancer.enabled)),
        floatField ("enhancer.presenceDb", VLP_MEMBER (enhancer.presenceDb)),
        floatField ("enhancer.warmthDb", VLP_MEMBER (enhancer.warmthDb)),
        floatField ("enhancer.bassDb", VLP_MEMBER (enhancer.bassDb)),
        floatField ("enhancer.airDb", VLP_MEMBER (enhancer.airDb)),
        floatField ("enhancer.exciter", VLP_MEMBER (enhancer.exciter)),
        floatField ("enhancer.saturation", VLP_MEMBER (enhancer.saturation)),
        roundedIntField ("enhancer.satType", VLP_MEMBER (enhancer.satType)),
        boolField ("leveler.enabled", VLP_MEMBER (leveler.enabled)),
        floatField ("leveler.targetDb", VLP_MEMBER (leveler.targetDb)),
        floatField ("leveler.maxGainDb", VLP_MEMBER (leveler.maxGainDb)),
        boolField ("limiter.enabled", VLP_MEMBER (limiter.enabled)),
        floatField ("limiter.ceilingDb", VLP_MEMBER (limiter.ceilingDb)),
        floatField ("limiter.releaseMs", VLP_MEMBER (limiter.releaseMs)),
        floatField ("limiter.lookaheadMs", VLP_MEMBER (limiter.lookaheadMs)),
        floatField ("output.gainDb", VLP_MEMBER (output.gainDb)),
        floatField ("macros.warmth", VLP_MEMBER (macros.warmth)),
        floatField ("macros.bass", VLP_MEMBER (macros.bass)),
        floatField ("macros.clarity", VLP_MEMBER (macros.clarity)),
        floatField ("macros.presence", VLP_MEMBER (macros.presence)),
        floatField ("macros.compression", VLP_MEMBER (macros.compression)),
        floatField ("macros.noise", VLP_MEMBER (macros.noise)),
        floatField ("macros.naturalness", VLP_MEMBER (macros.naturalness)),
        floatField ("macros.output", VLP_MEMBER (macros.output)),
    };

    // Bands are numbered from 0 in the keys, as in "eq.band0.freq". The accessors must capture i
    // by value, because they are called long after this loop has ended.
    for (size_t i = 0; i < (size_t)EqSettings::numBands; ++i)
    {
        const std::string prefix = "eq.band" + std::to_string (i) + ".";
        table.push_back (boolField (
            prefix + "enabled", [i](auto& p) -> auto& { return p.eq.bands[i].enabled; }));
        table.push_back (roundedIntField (
            prefix + "type", [i](auto& p) -> auto& { return p.eq.bands[i].type; }));
        table.push_back (floatField (
            prefix + "freq", [i](auto& p) -> auto& { return p.eq.bands[i].freq; }));
        table.push_back (floatField (
            prefix + "gainDb", [i](auto& p) -> auto& { return p.eq.bands[i].gainDb; }));
        table.push_back (floatField (
            prefix + "q", [i](auto& p) -> auto& { return p.eq.bands[i].q; }));
    }

    return table;
}

#undef VLP_MEMBER
} // namespace

const std::vector<Field>& fields()
{
    // Built at the first call, with initialisation that C++ makes thread-safe, and never changed
    // afterwards, so references to it stay valid until static destruction.
    static const std::vector<Field> table = buildFieldTable();
    return table;
}

FieldMap collectFieldMap (const ChainParams& params)
{
    FieldMap map;
    for (const auto& field : fields())
        map[field.key] = field.get (params);
    return map;
}

// Keys missing from the map and non-finite values leave the base's value in place; keys the table
// doesn't know are ignored.
ChainParams applyFieldMap (const FieldMap& map, const ChainParams& base)
{
    ChainParams result = base;

    for (const auto& field : fields())
    {
        const auto it = map.find (field.key);
        if (it != map.end() && std::isfinite (it->second))
            field.set (result, it->second);
    }

    // Runs once after all the setters, since a finite double such as 1e39 still becomes infinity
    // in a float field.
    result.sanitize();
    return result;
}

juce::var paramsToJson (const ChainParams& params)
{
    // The returned var holds a counted reference to the object and frees it with the last one, so
    // nothing here deletes it.
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : collectFieldMap (params))
        object->setProperty (juce::Identifier (key.c_str()), value);
    return juce::var (object);
}

// Converts one JSON value, giving NaN for a string whose exponent is too long; applyFieldMap then
// skips that key.
double numberFromVar (const juce::var& value)
{
    if (value.isString())
    {
        // The framework's reader gathers the exponent's digits (leading zeros skipped) in an int.
        constexpr int kMaxExponentDigits = 9;
        const auto text = value.toString();
        auto p = text.getCharPointer().findEndOfWhitespace();

        if (*p == '+' || *p == '-')
            ++p;
        // This scan only has to find the exponent, so it doesn't check that the number is well
        // formed; "1.2.3" passes through as well.
        while (p.isDigit() || *p == '.')
            ++p;

        if (*p == 'e' || *p == 'E')
        {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            // Leading zeros don't count towards the limit: "1e0000000012" has two digits here and
            // is converted.
            while (*p == '0')
                ++p;

            // Nine digits reach at most 999999999, which fits a 32-bit int; ten, as in
            // "1e9999999999", may not.
            int digits = 0;
            for (; p.isDigit(); ++p)
                if (++digits > kMaxExponentDigits)
                    return std::numeric_limits<double>::quiet_NaN();
        }
    }

    return (double)value;
}

ChainParams paramsFromJson (const juce::var& json)
{
    FieldMap map;

    // JSON that isn't an object leaves the map empty, so the result is the sanitized defaults.
    if (auto* object = json.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            // The framework's JSON writer turns a NaN or an infinity into null; such a value
            // stands for a non-finite number and is skipped like one instead of becoming 0.
            if (property.value.isVoid() || property.value.isUndefined())
                continue;

            map[property.name.toString().toStdString()] = numberFromVar (property.value);
        }
    }

    return applyFieldMap (map, makeDefaultParams());
}

} // namespace vlp
