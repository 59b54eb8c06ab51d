#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vlp::account
{

/** The public Ed25519 key that update manifests are signed for: 32 bytes in standard Base64. A build setting
    (VLP_UPDATE_PUBLIC_KEY); empty unless a release build names the key, so that no manifest verifies. */
extern const char* const updatePublicKey;

/** The ending of the release file an update manifest names: the new program executable. */
constexpr const char* kReleaseFileEnding = ".bin";

/** The product every update manifest must name. */
constexpr const char* kUpdateProduct = "VelloraPro";

/** The fields of a signed update manifest. */
struct UpdateManifest
{
    std::string product;
    std::string version;
    std::string channel;
    std::string file;
    std::string sha256;
    std::string released;
    int64_t size = 0;
    std::vector<std::string> rollbackFrom;
};

/**
    Checks an update manifest: the Ed25519 signature over the manifest's bytes exactly as given, then the fields.
    Returns an empty text when the manifest may be offered, else one German text for the first failed check
    (signature, product, version, incomplete, file name). The fields are filled only after a valid signature,
    and stay filled when a later check fails. Pure; safe on any thread.
*/
std::string verifyUpdateManifest (const std::string& manifestText, const std::string& signatureBase64,
                                  const std::string& publicKeyBase64, UpdateManifest& out);

/** "major.minor.patch" with an optional "-alpha.n", "-beta.n" or "-rc.n", as a whole text. */
const std::regex& versionPattern();

/** {major, minor, patch, pre-release rank (alpha 0, beta 1, rc 2, none 3), pre-release number}; {-1} when the
    text does not match versionPattern, is longer than any real version, or a number does not fit 64 bits. */
std::vector<int64_t> parseVersion (const std::string& version);

/** -1 when a orders before b, 0 when equal, 1 after; a text that is no version orders before every version. */
int compareVersions (const std::string& a, const std::string& b);

/**
    The minimal reader of the flat manifest: keys are found only directly inside the outermost object, the value
    starts right after the colon (no blanks are skipped), and nothing is thrown for any input.
*/
namespace FlatJsonReader
{
    /** The position just after the colon of the key's top-level occurrence, or std::string::npos. */
    size_t findValue (const std::string& text, const std::string& key);

    /** An optional "-" and a run of digits right after the key's colon, as a signed 64-bit number; nothing when
        there is neither, or when the number does not fit. */
    std::optional<int64_t> readInt (const std::string& text, const std::string& key);

    /** The string starting with the double quote at pos, escapes resolved; pos moves past the closing quote.
        Nothing when there is no quote at pos, the string does not end, or a \u escape has no hexadecimal digit
        or fewer than four characters after it. */
    std::optional<std::string> readString (const std::string& text, size_t& pos);
} // namespace FlatJsonReader

} // namespace vlp::account
