// The lenient Base64 decoder: any text, in both alphabets.

#include "FuzzChecks.h"
#include "account/Sha256.h"

#include <string>

using namespace vlp;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto standard = account::base64Decode (text, false);
    const auto urlSafe = account::base64Decode (text, true);

    fuzz::require (standard.size() <= size * 3 / 4, "more bytes than the text can hold");
    fuzz::require (urlSafe.size() <= size * 3 / 4, "more bytes than the text can hold (URL-safe)");

    // Without the four letters in which the alphabets differ, both read the same.
    if (text.find_first_of ("+/-_") == std::string::npos)
        fuzz::require (standard == urlSafe, "the alphabets disagree on their common letters");

    // Layout characters add nothing.
    std::string layoutFree;
    for (const char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '=')
            layoutFree += c;
    fuzz::require (account::base64Decode (layoutFree, false) == standard, "layout changes the bytes");
    return 0;
}
