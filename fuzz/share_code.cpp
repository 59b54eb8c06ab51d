// Share-code import: any pasted text, and (to reach the JSON inside) any bytes wrapped as a code.

#include "FuzzChecks.h"
#include "state/ShareCode.h"

#include <zlib.h>

#include <vector>

using namespace vlp;

// Turns the input into a pasted text, decodes it and builds a preset from the result. The lowest
// bit of the first byte picks the route: even takes the rest as the text itself, odd deflates and
// Base64-encodes it behind the prefix. A refusal must carry one of two messages and leave the
// result void; an accepted code goes on to makePresetObject, whose output is then checked.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    juce::String pasted;
    if ((data[0] & 1) == 0)
    {
        pasted = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), (int)size - 1);
    }
    else
    {
        // The rest is the inflated payload: compressed and encoded here as a code would be.
        uLongf compressedSize = compressBound ((uLong)size - 1);
        // compressBound gives the worst case, so compress2 has room even for an empty rest.
        // compressedSize goes in as the capacity and comes back as the length used, so only that
        // much is encoded.
        std::vector<Bytef> compressed (compressedSize);
        if (compress2 (compressed.data(), &compressedSize, data + 1, (uLong)size - 1, 9) != Z_OK)
            return 0;
        pasted = juce::String (ShareCode::kPrefix) + juce::Base64::toBase64 (compressed.data(), compressedSize);
    }

    juce::var decoded;
    const auto error = ShareCode::decode (pasted, decoded);
    if (error.isNotEmpty())
    {
        fuzz::require (error == ShareCode::noPrefixMessage() || error == ShareCode::brokenCodeMessage(), "an unknown message");
        fuzz::require (decoded.isVoid(), "a refused code left a result");
        return 0;
    }

    fuzz::require (PresetFile::isObject (decoded) && PresetFile::isObject (decoded["p"]), "a code without its object");

    juce::String name;
    const auto object = ShareCode::makePresetObject (decoded, name);
    fuzz::require (name.isNotEmpty() && name == name.trim(), "an empty or untrimmed name");
    fuzz::require (object["name"].toString() == name, "the stored name is not the name returned");
    fuzz::require (name.length() <= 60 + 10, "a name too long");
    fuzz::require (object["description"].toString().length() <= 200, "a description too long");
    // An exact count: a missing field fails, and so does an extra one.
    fuzz::require (object["params"].getDynamicObject()->getProperties().size() == (int)fields().size(), "params incomplete");
    fuzz::requireSaneParams (paramsFromJson (object["params"]));
    fuzz::requireSafeFileName (name);
    return 0;
}
