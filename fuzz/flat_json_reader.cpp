// The flat manifest reader and the version order: any text, read for a key the input chooses.

#include "FuzzChecks.h"
#include "account/UpdateManifest.h"

#include <string>

using namespace vlp;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // The first byte chooses the key; the rest is the text.
    static const char* const keys[] = {"version", "size", "product", "rollback_from", "", "\\"};
    const std::string key = keys[data[0] % (sizeof (keys) / sizeof (keys[0]))];
    const std::string text (reinterpret_cast<const char*> (data + 1), size - 1);

    const auto at = account::FlatJsonReader::findValue (text, key);
    if (at != std::string::npos)
    {
        const auto pattern = "\"" + key + "\":";
        fuzz::require (at >= pattern.size() + 1 && at <= text.size(), "a position outside the text");
        fuzz::require (text.compare (at - pattern.size(), pattern.size(), pattern) == 0, "a position not after the key");

        auto pos = at;
        if (const auto value = account::FlatJsonReader::readString (text, pos))
        {
            fuzz::require (pos > at + value->size() / 3 && pos <= text.size(), "a string ends outside the text");
            fuzz::require (text[pos - 1] == '"', "a string that does not end at a quote");
        }
        else
            fuzz::require (pos == at, "a failed read moved the position");
    }

    (void)account::FlatJsonReader::readInt (text, key);

    // Version order: antisymmetric, every text equal to itself, invalid texts before valid ones.
    const auto half = text.size() / 2;
    const auto a = text.substr (0, half), b = text.substr (half);
    fuzz::require (account::compareVersions (a, b) == -account::compareVersions (b, a), "the order is not antisymmetric");
    fuzz::require (account::compareVersions (a, a) == 0, "a version differs from itself");
    const bool aValid = account::parseVersion (a).size() == 5;
    if (! aValid)
        fuzz::require (account::compareVersions (a, "0.0.0-alpha.0") == -1, "an invalid version after a valid one");
    return 0;
}
