#pragma once

#include "ChainParams.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vlp
{

/** One ChainParams field addressed by its dotted key, read and written as a double. */
struct Field
{
    std::string key;
    std::function<double (const ChainParams&)> get;
    std::function<void (ChainParams&, double)> set;
};

/** Key-value map of fields, ordered by byte-wise comparison of the keys. */
using FieldMap = std::map<std::string, double>;

/** The 111 fields in their fixed table order; built once, read only afterwards, any thread. */
const std::vector<Field>& fields();

/** All 111 keys with their current values. */
FieldMap collectFieldMap (const ChainParams& params);

/** Writes the finite values of known keys onto a copy of base and returns it sanitized. */
ChainParams applyFieldMap (const FieldMap& map, const ChainParams& base);

/** The JSON "params" object: one number per field, keys in byte-wise order. */
juce::var paramsToJson (const ChainParams& params);

/**
    The framework's conversion of a JSON value to a double (numbers as they are, true and false as 1 and 0, text
    read as a number), safe for text from outside: text with an exponent of more than nine significant digits,
    which overflows the framework's reader, gives NaN, which applyFieldMap skips like any value that is not finite.
*/
double numberFromVar (const juce::var& value);

/**
    Reads a "params" object onto the default voice: every property goes through numberFromVar, the framework's
    conversion of juce::var to double (numbers as they are, true and false as 1 and 0), except
    null, which the framework's writer makes of a non-finite number and which is skipped like
    one. Anything that is not an object gives the default voice.
*/
ChainParams paramsFromJson (const juce::var& json);

} // namespace vlp
