// Update manifests: the signature over the exact bytes, the field checks in their order, the flat reader and
// the order of version numbers. Manifests are signed here with a key pair made from a fixed seed.

#include "account/UpdateManifest.h"
#include "account/UpdatePublisher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace vlp::account;
using vlp::test::Publisher;
using vlp::test::toBase64;

namespace
{
// The verifier returns an empty text on success and one of these texts on failure. They are
// compared whole, so a message reworded there has to be changed here as well.
const std::string kSignatureError = "Update-Signatur ungültig – das Paket stammt nicht vom offiziellen Herausgeber.";
const std::string kProductError = "Update gehört zu einem anderen Produkt.";
const std::string kVersionError = "Ungültige Versionsnummer im Update.";
const std::string kIncompleteError = "Update-Manifest unvollständig.";
const std::string kFileNameError = "Ungültiger Dateiname im Update.";

// Parentheses matter here: with braces, 64 and 'a' would be taken as two characters, not as a
// count and a fill character. The tests check the length of the digest: 64 passes, 63 and 65 are
// refused.
const std::string kDigest (64, 'a');

/** A compact manifest with one field replaced (the key and its value as written, without the comma). */
std::string manifest (const std::string& replaceKey = {}, const std::string& replacement = {})
{
    // A vector and not a map, because the order of the members is part of the signed bytes. There
    // is no blank after the colons, since the reader finds no value behind one.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"product", "\"product\":\"VelloraPro\""},
        {"version", "\"version\":\"1.2.3\""},
        {"channel", "\"channel\":\"stable\""},
        {"file", "\"file\":\"vellora-pro-1.2.3.bin\""},
        {"sha256", "\"sha256\":\"" + kDigest + "\""},
        {"released", "\"released\":\"2026-12-01\""},
        {"size", "\"size\":150000"},
        {"rollback_from", "\"rollback_from\":[\"1.2.4\",\"1.3.0\"]"},
    };

    std::string text = "{";
    for (const auto& [key, written] : fields)
    {
        const auto& field = key == replaceKey ? replacement : written;
        if (field.empty())
            continue;
        // A length above 1 means that a field already follows the brace. Testing the text rather
        // than the index keeps the commas right when the first field is dropped.
        if (text.size() > 1)
            text += ",";
        text += field;
    }
    return text + "}";
}
} // namespace

// The baseline for the other tests: they change one thing in this manifest, so their errors mean
// something only while the unchanged one passes.
TEST (UpdateManifestTest, ASignedManifestPassesAndFillsEveryField)
{
    const Publisher publisher;
    const auto text = manifest();
    UpdateManifest out;
    ASSERT_EQ (verifyUpdateManifest (text, publisher.sign (text), publisher.key(), out), "");

    EXPECT_EQ (out.product, "VelloraPro");
    EXPECT_EQ (out.version, "1.2.3");
    EXPECT_EQ (out.channel, "stable");
    EXPECT_EQ (out.file, "vellora-pro-1.2.3.bin");
    EXPECT_EQ (out.sha256, kDigest);
    EXPECT_EQ (out.released, "2026-12-01");
    EXPECT_EQ (out.size, 150000);
    EXPECT_EQ (out.rollbackFrom, (std::vector<std::string> {"1.2.4", "1.3.0"}));
}

TEST (UpdateManifestTest, EverySingleByteChangeBreaksTheSignature)
{
    const Publisher publisher;
    const auto text = manifest();
    const auto signature = publisher.sign (text);

    // Each position gets three changed copies and one copy without that byte, all checked against
    // the signature of the unchanged text.
    for (size_t at = 0; at < text.size(); ++at)
    {
        // XOR with a value other than zero always gives a different byte. 0x01 flips the lowest
        // bit, 0x20 switches the case of a letter ('V' becomes 'v'), and 0x80 takes the ASCII byte
        // out of the ASCII range.
        for (const auto change : {0x01, 0x20, 0x80})
        {
            auto changed = text;
            changed[at] = (char)(changed[at] ^ change);
            UpdateManifest out;
            ASSERT_EQ (verifyUpdateManifest (changed, signature, publisher.key(), out), kSignatureError)
                << "byte " << at << " changed by " << change;
            // The signature has to be checked before the fields are filled, so that a caller never
            // finds values from unsigned text in its manifest.
            ASSERT_TRUE (out.product.empty() && out.size == 0) << "a bad signature must leave the fields alone";
        }

        auto shorter = text;
        shorter.erase (at, 1);
        UpdateManifest out;
        ASSERT_EQ (verifyUpdateManifest (shorter, signature, publisher.key(), out), kSignatureError) << "byte " << at << " removed";
    }

    // A blank added, or the same members in another order.
    UpdateManifest out;
    EXPECT_EQ (verifyUpdateManifest (text + " ", signature, publisher.key(), out), kSignatureError);
    // Moves the version in front of the product. The substr drops the brace, so a position found
    // in the full text is one too high for it: 24 becomes 23. The 18 characters removed there are
    // the version member with its comma, so the text keeps its length and its members.
    const auto reordered = "{\"version\":\"1.2.3\"," + text.substr (1).replace (text.find ("\"version\":\"1.2.3\",") - 1, 18, "");
    ASSERT_NE (reordered, text);
    EXPECT_EQ (verifyUpdateManifest (reordered, signature, publisher.key(), out), kSignatureError);

    // Another publisher's signature over the same bytes.
    const Publisher other (2);
    EXPECT_EQ (verifyUpdateManifest (text, other.sign (text), publisher.key(), out), kSignatureError);
}

// The product is wrong on purpose. If a bad key or signature were let through, the product error
// would come back instead of the signature error, so the message shows how far the check got.
TEST (UpdateManifestTest, KeysAndSignaturesOfTheWrongLengthFailBeforeAnyFieldIsRead)
{
    const Publisher publisher;
    const auto text = manifest ("product", "\"product\":\"Other\"");
    const auto signature = publisher.sign (text);

    // The first 32 bytes are the right key, so a check that merely ignored the surplus byte would
    // accept it.
    std::vector<unsigned char> longKey (publisher.publicKey, publisher.publicKey + 32);
    longKey.push_back (0);
    // The publisher hands out its signature as Base64. The raw 64 bytes are needed to cut one off
    // before encoding.
    std::vector<unsigned char> rawSignature (crypto_sign_BYTES);
    crypto_sign_detached (rawSignature.data(), nullptr, reinterpret_cast<const unsigned char*> (text.data()),
                          text.size(), publisher.secretKey);

    struct Case
    {
        const char* what;
        std::string signature, key;
    };
    // In each case the signature or the key is altered and the other is left as the publisher
    // gives it. The URL-safe signature has the usual 88 characters of a 64-byte value, so its
    // length alone does not give it away.
    const Case cases[] = {
        {"a key of 31 bytes", signature, toBase64 (publisher.publicKey, 31)},
        {"a key of 33 bytes", signature, toBase64 (longKey.data(), longKey.size())},
        {"a signature of 63 bytes", toBase64 (rawSignature.data(), 63), publisher.key()},
        {"a signature of 65 bytes", signature.substr (0, 86) + "AAA", publisher.key()},
        {"no key (a build without one)", signature, updatePublicKey},
        {"a foreign character in the key", signature, publisher.key().substr (0, 20) + "\t" + publisher.key().substr (20)},
        {"a foreign character in the signature", "!" + signature, publisher.key()},
        {"the URL-safe alphabet", std::string (86, '_') + "==", publisher.key()},
    };

    for (const auto& c : cases)
    {
        UpdateManifest out;
        EXPECT_EQ (verifyUpdateManifest (text, c.signature, c.key, out), kSignatureError) << c.what;
        EXPECT_TRUE (out.product.empty()) << c.what;
    }

    // The layout of the Base64 texts does not matter.
    UpdateManifest out;
    // Blanks and line breaks around the Base64 are skipped, while the tab above is refused. The
    // product error is the proof: that check is reached only after the signature has been
    // accepted.
    EXPECT_EQ (verifyUpdateManifest (text, "\r\n" + signature + " ", " " + publisher.key(), out), kProductError);
}

// Each text is signed as it stands, broken or not, so the signature passes and the result comes
// from the field checks. An empty expected text means that the manifest is accepted.
TEST (UpdateManifestTest, FieldChecksInTheirOrder)
{
    const Publisher publisher;
    struct Case
    {
        const char* what;
        std::string text;
        std::string expected;
    };
    // A doubled backslash puts a JSON escape into the manifest. The reader decodes it first, so
    // the version check sees a real line feed and the file check a real non-ASCII letter. A size
    // that is missing, unreadable or too large for int64_t ends in the same error as a size of 0.
    const Case cases[] = {
        {"product in other letter case", manifest ("product", "\"product\":\"velloraPro\""), kProductError},
        {"no product", manifest ("product", ""), kProductError},
        {"product not a string", manifest ("product", "\"product\":1"), kProductError},
        {"version 1.2", manifest ("version", "\"version\":\"1.2\""), kVersionError},
        {"version 1.2.3.4", manifest ("version", "\"version\":\"1.2.3.4\""), kVersionError},
        {"version 1.2.3-beta", manifest ("version", "\"version\":\"1.2.3-beta\""), kVersionError},
        {"version 1.2.3-beta.x", manifest ("version", "\"version\":\"1.2.3-beta.x\""), kVersionError},
        {"version 1.2.3-Beta.1", manifest ("version", "\"version\":\"1.2.3-Beta.1\""), kVersionError},
        {"version with a line feed after it", manifest ("version", "\"version\":\"1.2.3\\n\""), kVersionError},
        {"a blank after the colon: the version is unreadable", manifest ("version", "\"version\": \"1.2.3\""), kVersionError},
        {"version 1.2.3-rc.10", manifest ("version", "\"version\":\"1.2.3-rc.10\""), ""},
        {"version with leading zeros", manifest ("version", "\"version\":\"01.002.3-alpha.0\""), ""},
        {"sha256 of 63 characters", manifest ("sha256", "\"sha256\":\"" + kDigest.substr (1) + "\""), kIncompleteError},
        {"sha256 of 65 characters", manifest ("sha256", "\"sha256\":\"" + kDigest + "a\""), kIncompleteError},
        {"size 0", manifest ("size", "\"size\":0"), kIncompleteError},
        {"a negative size", manifest ("size", "\"size\":-5"), kIncompleteError},
        {"no size", manifest ("size", ""), kIncompleteError},
        {"a blank after the colon: the size is absent", manifest ("size", "\"size\": 150000"), kIncompleteError},
        {"size a lone minus", manifest ("size", "\"size\":-"), kIncompleteError},
        {"size of 30 digits", manifest ("size", "\"size\":" + std::string (30, '9')), kIncompleteError},
        {"size as a string", manifest ("size", "\"size\":\"150000\""), kIncompleteError},
        {"file setup.bi", manifest ("file", "\"file\":\"setup.bi\""), kFileNameError},
        {"file dir/setup.bin", manifest ("file", "\"file\":\"dir/setup.bin\""), kFileNameError},
        {"file Setup.BIN", manifest ("file", "\"file\":\"Setup.BIN\""), kFileNameError},
        {"file .bin", manifest ("file", "\"file\":\".bin\""), kFileNameError},
        {"file with a blank", manifest ("file", "\"file\":\"set up.bin\""), kFileNameError},
        {"file of the other system", manifest ("file", "\"file\":\"setup.exe\""), kFileNameError},
        {"file with a non-ASCII letter", manifest ("file", "\"file\":\"s\\u00e4tup.bin\""), kFileNameError},
        {"no file", manifest ("file", ""), kFileNameError},
        {"file a-b_c.1.bin", manifest ("file", "\"file\":\"a-b_c.1.bin\""), ""},
        {"file x.bin, the shortest", manifest ("file", "\"file\":\"x.bin\""), ""},
        {"the product check comes before the version check",
         manifest ("product", "\"product\":\"X\",\"version\":\"bad\""), kProductError},
    };

    for (const auto& c : cases)
    {
        UpdateManifest out;
        EXPECT_EQ (verifyUpdateManifest (c.text, publisher.sign (c.text), publisher.key(), out), c.expected)
            << c.what << ": " << c.text;
    }

    // The fields stay filled when a later check fails.
    const auto badName = manifest ("file", "\"file\":\"setup.exe\"");
    UpdateManifest out;
    ASSERT_EQ (verifyUpdateManifest (badName, publisher.sign (badName), publisher.key(), out), kFileNameError);
    EXPECT_EQ (out.version, "1.2.3");
    EXPECT_EQ (out.size, 150000);
    EXPECT_EQ (out.file, "setup.exe");
}

TEST (FlatJsonReaderTest, FindsOnlyTopLevelKeys)
{
    struct Case
    {
        const char* what;
        std::string text;
        // No value covers two outcomes: the key was not found at the top level, or what follows it
        // is not a readable string.
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"a plain key", R"({"a":"1","version":"2.0.0"})", "2.0.0"},
        {"inside a string value first", R"({"note":"\"version\":\"9.9.9\"","version":"1.0.0"})", "1.0.0"},
        {"inside an escaped backslash string", R"({"note":"\\","version":"1.0.0"})", "1.0.0"},
        {"inside a nested object first", R"({"x":{"version":"9.9.9"},"version":"1.0.0"})", "1.0.0"},
        {"inside a nested array first", R"({"x":[{"version":"9.9.9"}],"version":"1.0.0"})", "1.0.0"},
        {"only nested", R"({"x":{"version":"9.9.9"}})", std::nullopt},
        {"at position 0: depth 0", R"("version":"1.0.0")", std::nullopt},
        {"after the outermost object", R"({}"version":"1.0.0")", std::nullopt},
        {"a blank before the colon", R"({"version" :"1.0.0"})", std::nullopt},
        {"a blank after the colon", R"({"version": "1.0.0"})", std::nullopt},
        {"a key in another letter case", R"({"Version":"1.0.0"})", std::nullopt},
        {"a string that never ends", R"({"version":"1.0.0)", std::nullopt},
        {"escapes", R"({"version":"a\nb\rc\td\"e\\f\/g\bh\fi"})", "a\nb\rc\td\"e\\f/gbhfi"},
        {"\\u escapes in one, two and three bytes", R"({"version":"\u0041\u00e4\u20ac"})", "A\xc3\xa4\xe2\x82\xac"},
        {"\\u with its leading digits only", R"({"version":"\u4zzz!"})", "\x04!"},
        {"\\u without hexadecimal digits", R"({"version":"\uzzzz"})", std::nullopt},
        {"\\u without four characters after it", R"({"version":"\u12)", std::nullopt},
        {"\\u cut at the very end", R"({"version":"\u)", std::nullopt},
        {"a surrogate half on its own", R"({"version":"\ud83d"})", "\xed\xa0\xbd"},
        {"a backslash at the very end", "{\"version\":\"abc\\", std::nullopt},
    };

    for (const auto& c : cases)
    {
        // Not const, because readString takes the position by reference and moves it on.
        auto pos = FlatJsonReader::findValue (c.text, "version");
        std::optional<std::string> value;
        if (pos != std::string::npos)
            value = FlatJsonReader::readString (c.text, pos);
        EXPECT_EQ (value, c.value) << c.what << ": " << c.text;
    }

    // readString moves past the closing quote, and only there.
    const std::string text = R"(x"ab"c)";
    // The opening quote is at 1 and the closing one at 4, so reading ends at 5, on the "c". This
    // lets a caller go on reading behind the string, as a list needs.
    size_t pos = 1;
    EXPECT_EQ (FlatJsonReader::readString (text, pos), "ab");
    EXPECT_EQ (pos, 5u);
    // Position 0 holds an "x" and no quote. A failed read leaves the position where it was.
    pos = 0;
    EXPECT_EQ (FlatJsonReader::readString (text, pos), std::nullopt);
    EXPECT_EQ (pos, 0u);
    // The text has 6 characters. A position past its end must give no value and not an access out
    // of range.
    pos = 99;
    EXPECT_EQ (FlatJsonReader::readString (text, pos), std::nullopt);
}

// Reading stops at the first character that is not a digit, so "12abc" gives 12. A number that
// does not fit gives no value; it is neither clamped nor wrapped.
TEST (FlatJsonReaderTest, ReadsWholeNumbersThatFit)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::optional<int64_t> value;
    };
    // The smallest value is a case of its own because its magnitude is one more than the largest
    // int64_t, so it cannot be read as a positive number and then negated.
    const Case cases[] = {
        {"a number", R"({"size":150000})", 150000},
        {"a negative number", R"({"size":-42,"x":1})", -42},
        {"digits then other text", R"({"size":12abc})", 12},
        {"the largest", R"({"size":9223372036854775807})", INT64_MAX},
        {"the smallest", R"({"size":-9223372036854775808})", INT64_MIN},
        {"one past the largest", R"({"size":9223372036854775808})", std::nullopt},
        {"30 digits", "{\"size\":" + std::string (30, '7') + "}", std::nullopt},
        {"a lone minus", R"({"size":-})", std::nullopt},
        {"a minus at the very end", R"({"size":-)", std::nullopt},
        {"a blank after the colon", R"({"size": 5})", std::nullopt},
        {"a string", R"({"size":"5"})", std::nullopt},
        {"no such key", R"({"sizes":5})", std::nullopt},
    };

    for (const auto& c : cases)
        EXPECT_EQ (FlatJsonReader::readInt (c.text, "size"), c.value) << c.what << ": " << c.text;
}

// The list is optional and never makes a manifest fail. Reading ends quietly at the first element
// that does not begin with a quote, so a shortened list looks the same as a complete one to the
// caller.
TEST (FlatJsonReaderTest, RollbackListStopsAtTheFirstElementItCannotRead)
{
    const Publisher publisher;
    struct Case
    {
        const char* what;
        std::string field;
        std::vector<std::string> expected;
    };
    // The second case ends after "1.0.0" because a blank stands where the next quote is expected.
    // A single string without brackets counts as a list of one.
    const Case cases[] = {
        {"two elements", R"("rollback_from":["1.0.0","1.1.0"])", {"1.0.0", "1.1.0"}},
        {"a blank after the comma keeps the first", R"("rollback_from":["1.0.0", "1.1.0"])", {"1.0.0"}},
        {"empty", R"("rollback_from":[])", {}},
        {"not an array: one string", R"("rollback_from":"1.0.0")", {"1.0.0"}},
        {"a number element", R"("rollback_from":[1,"1.1.0"])", {}},
        {"absent", "", {}},
    };

    for (const auto& c : cases)
    {
        const auto text = manifest ("rollback_from", c.field);
        UpdateManifest out;
        ASSERT_EQ (verifyUpdateManifest (text, publisher.sign (text), publisher.key(), out), "") << c.what;
        EXPECT_EQ (out.rollbackFrom, c.expected) << c.what;
    }
}

TEST (VersionOrderTest, SortsShuffledVersionsAndPutsInvalidOnesFirst)
{
    // Each of these has to parse to the single number -1. The last two are a number too large for
    // int64_t and a long run of digits without dots.
    const std::vector<std::string> invalid = {"", "1.2", "1.2.3.4", "1.2.3-beta", "v1.2.3", "1.2.3-Beta.1", "-",
                                              "99999999999999999999.0.0", std::string (200, '1')};
    // Strictly ascending, and chosen so that comparing as text would fail: "rc.10" would come
    // before "rc.2", and "1.10.0" before "1.2.0". A release follows its own alpha, beta and rc
    // versions.
    const std::vector<std::string> ordered = {"0.0.0",        "0.0.1",      "0.9.99",     "1.2.0-alpha.3",
                                              "1.2.0-beta.1", "1.2.0-rc.1", "1.2.0-rc.2", "1.2.0-rc.10",
                                              "1.2.0",        "1.2.1",      "1.10.0",     "2.0.0"};

    std::vector<std::string> all = invalid;
    all.insert (all.end(), ordered.begin(), ordered.end());

    // The fixed seed makes the generator give the same numbers on each run, so a failing round can
    // be repeated.
    std::mt19937 random (5);
    for (int round = 0; round < 10; ++round)
    {
        auto shuffled = all;
        std::shuffle (shuffled.begin(), shuffled.end(), random);
        std::stable_sort (shuffled.begin(), shuffled.end(),
                          [] (const std::string& a, const std::string& b) { return compareVersions (a, b) < 0; });
        // Valid versions have one possible order, so the last 12 entries are compared exactly.
        // Invalid ones are equal to each other and keep their shuffled order, so the first 9 are
        // only checked for being invalid.
        const std::vector<std::string> tail (shuffled.end() - (long)ordered.size(), shuffled.end());
        EXPECT_EQ (tail, ordered);
        for (size_t i = 0; i < invalid.size(); ++i)
            EXPECT_EQ (parseVersion (shuffled[i]), std::vector<int64_t> {-1}) << shuffled[i];
    }

    // Swapping the arguments must flip the sign for all pairs, as sorting relies on it. A version
    // paired with itself passes only with 0, the one number equal to its own negative.
    for (const auto& a : all)
        for (const auto& b : all)
            EXPECT_EQ (compareVersions (a, b), -compareVersions (b, a)) << a << " against " << b;

    struct Case
    {
        std::string a, b;
        int expected;
    };
    // A result of 0 does not mean equal texts: "1.2" and "x" are both invalid, and "01.2.3" has
    // the same numbers as "1.2.3".
    const Case cases[] = {
        {"1.1.1", "1.1.1", 0}, {"1.1.10", "1.1.9", 1}, {"", "0.0.0", -1}, {"1.2", "x", 0}, {"01.2.3", "1.2.3", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ (compareVersions (c.a, c.b), c.expected) << c.a << " against " << c.b;

    // The fourth number ranks the kind of version, 2 for rc and 3 for a release, and the fifth is
    // the number after it. So 1.2.0-rc.10 stays below 1.2.0: the first three numbers are equal,
    // and then 2 is less than 3, whatever the 10 says.
    EXPECT_EQ (parseVersion ("1.2.3-rc.10"), (std::vector<int64_t> {1, 2, 3, 2, 10}));
    EXPECT_EQ (parseVersion ("4.5.6"), (std::vector<int64_t> {4, 5, 6, 3, 0}));
}
