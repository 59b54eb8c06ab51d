/*
 * Decides whether a signed update manifest is accepted, and puts version texts in order.
 * verifyUpdateManifest decodes key and signature, has libsodium check the raw bytes, and only then
 * reads the fields and tests them one after another, stopping at the first failure. The reader
 * builds no tree: findValue gives the position where a value starts, and readInt or readString
 * continues from there. Version texts share one regular expression, and parseVersion turns them
 * into number lists that compareVersions compares directly.
 */
#include "account/UpdateManifest.h"

#include "account/Sha256.h"

#include <sodium.h>

#include <charconv>

#ifndef VLP_UPDATE_PUBLIC_KEY
 #define VLP_UPDATE_PUBLIC_KEY ""
#endif

namespace vlp::account
{

const char* const updatePublicKey = VLP_UPDATE_PUBLIC_KEY;

namespace
{
// Returned both for a key or signature of the wrong length and for a failed check, so a caller
// cannot tell these apart.
const char* const kSignatureError = "Update-Signatur ungültig – das Paket stammt nicht vom offiziellen Herausgeber.";
const char* const kProductError = "Update gehört zu einem anderen Produkt.";
const char* const kVersionError = "Ungültige Versionsnummer im Update.";
const char* const kIncompleteError = "Update-Manifest unvollständig.";
const char* const kFileNameError = "Ungültiger Dateiname im Update.";

/** Three numbers of 20 digits and "-alpha." with another: a longer text is no version this program can hold,
    and the standard library's matcher recurses once per character. */
constexpr size_t kMaxVersionChars = 96;

// Both vectors must already have libsodium's exact lengths: the call gets bare pointers for them
// and would read past the end of a shorter one. verifyUpdateManifest tests the lengths first.
bool signatureHolds (const std::string& manifestText, const std::vector<uint8_t>& signature,
                     const std::vector<uint8_t>& publicKey)
{
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The static runs it once, even when several threads arrive together, and a failure
    // then refuses every signature.
    static const bool ready = sodium_init() >= 0;
    return ready
        && crypto_sign_verify_detached (signature.data(), reinterpret_cast<const unsigned char*> (manifestText.data()),
                                        manifestText.size(), publicKey.data())
               == 0;
}

// A missing key and a value that is not a readable string both give an empty text, so the caller's
// field tests have to catch them.
std::string readStringField (const std::string& text, const char* key)
{
    auto pos = FlatJsonReader::findValue (text, key);
    if (pos == std::string::npos)
        return {};
    return FlatJsonReader::readString (text, pos).value_or (std::string());
}

// readString moves pos past each closing quote, so ["1.0.0","1.1.0"] gives two entries. Anything
// but a string at the start of an element, even a blank after a comma, ends the list; the elements
// read so far are kept.
std::vector<std::string> readStringList (const std::string& text, const char* key)
{
    std::vector<std::string> list;
    auto pos = FlatJsonReader::findValue (text, key);
    if (pos == std::string::npos)
        return list;

    if (pos < text.size() && text[pos] == '[')
        ++pos;

    while (pos < text.size())
    {
        if (text[pos] == ']')
            break;
        auto element = FlatJsonReader::readString (text, pos);
        if (! element)
            break;
        list.push_back (std::move (*element));
        if (pos < text.size() && text[pos] == ',')
            ++pos;
    }
    return list;
}

// At least one character must precede the ending: "a.bin" passes, ".bin" does not. Neither slash
// nor backslash is allowed, so the name cannot lead into another folder.
bool isLegalFileName (const std::string& file)
{
    const std::string ending = kReleaseFileEnding;
    if (file.size() < ending.size() + 1 || file.compare (file.size() - ending.size(), ending.size(), ending) != 0)
        return false;

    for (const char c : file)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
               || c == '_'))
            return false;
    return true;
}

/** The value of a hexadecimal digit; -1 for any other character. */
int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The caller passes at most four hexadecimal digits, so three bytes are the longest form. For
// example, 0xe4 becomes 0xc3 0xa4.
void appendUtf8 (std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80)
        out += (char)codePoint;
    else if (codePoint < 0x800)
    {
        out += (char)(0xc0 | (codePoint >> 6));
        out += (char)(0x80 | (codePoint & 0x3f));
    }
    else
    {
        out += (char)(0xe0 | (codePoint >> 12));
        out += (char)(0x80 | ((codePoint >> 6) & 0x3f));
        out += (char)(0x80 | (codePoint & 0x3f));
    }
}

// from_chars skips no blanks and accepts no plus sign. Comparing end with last refuses leftover
// characters; an empty range or an overflow also gives nothing.
std::optional<int64_t> toInt64 (const char* first, const char* last)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars (first, last, value);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}
} // namespace

//==============================================================================
// The flat reader

size_t FlatJsonReader::findValue (const std::string& text, const std::string& key)
{
    // The colon belongs to the pattern, so a string value that merely equals the key is not taken
    // for it.
    const auto pattern = "\"" + key + "\":";

    // The scan of the text before an occurrence only ever moves forward, so it continues where the previous
    // occurrence left it rather than starting again.
    size_t scanned = 0;
    bool inString = false;
    // Depth 1 means directly inside the outermost object. In {"a":{"size":1},"size":2} the first
    // "size" is met at depth 2 and passed over, so the position of the 2 is returned. Brackets
    // inside strings must not count, hence inString.
    int depth = 0;

    for (auto p = text.find (pattern); p != std::string::npos; p = text.find (pattern, p + pattern.size()))
    {
        while (scanned < p)
        {
            const char c = text[scanned++];
            if (inString)
            {
                if (c == '\\')
                    ++scanned; // the escaped character
                else if (c == '"')
                    inString = false;
            }
            else if (c == '"')
                inString = true;
            else if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
                --depth;
        }

        // An escape right before the occurrence skipped its first character: the scan stands past p.
        if (scanned == p && depth == 1 && ! inString)
            return p + pattern.size();
    }

    return std::string::npos;
}

std::optional<int64_t> FlatJsonReader::readInt (const std::string& text, const std::string& key)
{
    const auto pos = findValue (text, key);
    if (pos == std::string::npos)
        return std::nullopt;

    auto end = pos;
    if (end < text.size() && text[end] == '-')
        ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;

    // A lone "-" gets past this test and is refused by toInt64. Reading stops at the first
    // non-digit, so 12.5 gives 12.
    if (end == pos)
        return std::nullopt;
    return toInt64 (text.data() + pos, text.data() + end);
}

std::optional<std::string> FlatJsonReader::readString (const std::string& text, size_t& pos)
{
    if (pos >= text.size() || text[pos] != '"')
        return std::nullopt;

    auto at = pos + 1;
    std::string value;

    while (at < text.size())
    {
        const char c = text[at];
        if (c == '"')
        {
            // pos is written only here, so a failed read leaves the caller's position unchanged.
            pos = at + 1;
            return value;
        }

        if (c == '\\' && at + 1 < text.size())
        {
            const char escaped = text[at + 1];
            at += 2;
            switch (escaped)
            {
                case 'n': value += '\n'; break;
                case 'r': value += '\r'; break;
                case 't': value += '\t'; break;
                case 'u':
                {
                    // Four characters must follow; their leading hexadecimal digits are the code point.
                    if (at + 4 > text.size() || hexValue (text[at]) < 0)
                        return std::nullopt;
                    uint32_t codePoint = 0;
                    // Stops at the first non-hexadecimal character, yet all four are consumed
                    // below: the digits 41zz give 0x41, the letter A.
                    for (size_t i = 0; i < 4 && hexValue (text[at + i]) >= 0; ++i)
                        codePoint = codePoint * 16 + (uint32_t)hexValue (text[at + i]);
                    appendUtf8 (value, codePoint);
                    at += 4;
                    break;
                }
                // Quote, backslash and slash stand for themselves, as does any letter without a
                // case above.
                default: value += escaped; break;
            }
            continue;
        }

        value += c;
        ++at;
    }

    return std::nullopt;
}

//==============================================================================
// Versions

const std::regex& versionPattern()
{
    // parseVersion relies on the group order: 1 to 3 are the numbers, 4 the stage, 5 its number.
    static const std::regex pattern (R"(^(\d+)\.(\d+)\.(\d+)(?:-(alpha|beta|rc)\.(\d+))?$)", std::regex::ECMAScript);
    return pattern;
}

std::vector<int64_t> parseVersion (const std::string& version)
{
    const std::vector<int64_t> invalid {-1};
    std::smatch match;
    // The length test must stay first, so that an overlong text never reaches the matcher.
    if (version.size() > kMaxVersionChars || ! std::regex_match (version, match, versionPattern()))
        return invalid;

    const auto number = [&] (size_t group) -> std::optional<int64_t>
    {
        const auto text = match.str (group);
        return toInt64 (text.data(), text.data() + text.size());
    };

    std::vector<int64_t> parts;
    for (size_t group = 1; group <= 3; ++group)
    {
        const auto value = number (group);
        if (! value)
            return invalid;
        parts.push_back (*value);
    }

    if (! match[4].matched)
    {
        // Rank 3 puts a release after its own pre-releases: 1.2.0 gives {1,2,0,3,0}, while
        // 1.2.0-rc.4 gives {1,2,0,2,4}.
        parts.push_back (3);
        parts.push_back (0);
        return parts;
    }

    const auto stage = match.str (4);
    parts.push_back (stage == "alpha" ? 0 : stage == "beta" ? 1 : 2);
    const auto preRelease = number (5);
    if (! preRelease)
        return invalid;
    parts.push_back (*preRelease);
    return parts;
}

int compareVersions (const std::string& a, const std::string& b)
{
    const auto left = parseVersion (a);
    const auto right = parseVersion (b);
    // Vectors compare element by element, so 1.10.0 comes after 1.9.0. The -1 of an invalid text
    // is below any major number, and two invalid texts count as equal.
    return left < right ? -1 : (right < left ? 1 : 0);
}

//==============================================================================
// Verification

std::string verifyUpdateManifest (const std::string& manifestText, const std::string& signatureBase64,
                                  const std::string& publicKeyBase64, UpdateManifest& out)
{
    const auto publicKey = base64Decode (publicKeyBase64, false);
    const auto signature = base64Decode (signatureBase64, false);
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return kSignatureError;

    if (! signatureHolds (manifestText, signature, publicKey))
        return kSignatureError;

    out.product = readStringField (manifestText, "product");
    out.version = readStringField (manifestText, "version");
    out.channel = readStringField (manifestText, "channel");
    out.file = readStringField (manifestText, "file");
    out.sha256 = readStringField (manifestText, "sha256");
    out.released = readStringField (manifestText, "released");
    // A missing, unreadable or too large size becomes 0, which the test for completeness below
    // refuses.
    out.size = FlatJsonReader::readInt (manifestText, "size").value_or (0);
    out.rollbackFrom = readStringList (manifestText, "rollback_from");

    if (out.product != kUpdateProduct)
        return kProductError;

    if (out.version.size() > kMaxVersionChars || ! std::regex_match (out.version, versionPattern()))
        return kVersionError;

    if (out.sha256.size() != 64 || out.size <= 0)
        return kIncompleteError;

    if (! isLegalFileName (out.file))
        return kFileNameError;

    // channel, released and rollbackFrom are not tested here; a missing one is simply left empty.
    return {};
}

} // namespace vlp::account
