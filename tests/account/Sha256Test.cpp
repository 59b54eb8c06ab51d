// SHA-256 and the lenient Base64 decoder, checked against published vectors and against libsodium.

#include "account/Sha256.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vlp::account;

namespace
{
// Independent reference for the digest, taken from libsodium as lower-case hex. The buffer has 2 *
// 32 + 1 = 65 characters, because sodium_bin2hex also writes the terminating NUL that ends the
// returned string. The tests that use it check sodium_init() first.
std::string sodiumSha256Hex (const std::vector<uint8_t>& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256 (digest, bytes.data(), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex (hex, sizeof (hex), digest, sizeof (digest));
    return hex;
}

// The seed fixes the whole sequence, so a failing length can be repeated with the same bytes.
std::vector<uint8_t> randomBytes (size_t size, uint32_t seed)
{
    std::mt19937 random (seed);
    std::vector<uint8_t> bytes (size);
    for (auto& b : bytes)
        b = (uint8_t)random();
    return bytes;
}

std::string sodiumBase64 (const std::vector<uint8_t>& bytes, int variant)
{
    std::string text (sodium_base64_encoded_len (bytes.size(), variant), '\0');
    sodium_bin2base64 (text.data(), text.size(), bytes.data(), bytes.size(), variant);
    // The encoded length from libsodium counts the terminating NUL: one padded byte asks for 5
    // characters, "QQ==" and the NUL. Left in place, the NUL would count as a foreign character
    // and the decoder would return nothing.
    text.resize (std::strlen (text.c_str()));
    return text;
}
} // namespace

TEST (Sha256Test, PublishedVectors)
{
    struct Case
    {
        const char* what;
        std::string message;
        const char* digest;
    };
    // The 56-byte message needs the 0x80 byte and an 8-byte length after it: 56 + 1 + 8 = 65, one
    // more than a block holds. The 112-byte message ends in its second block (121 of 128). One
    // million bytes are exactly 15625 blocks, so the padding gets a block of its own.
    const Case cases[] = {
        {"empty message", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits: padding needs a second block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million times a", std::string (1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (sha256Hex (c.message.data(), c.message.size()), c.digest) << c.what;
}

TEST (Sha256Test, EveryLengthAroundTheBlockEdgesMatchesLibsodium)
{
    ASSERT_GE (sodium_init(), 0);

    std::vector<size_t> lengths;
    // Up to 300 the padding edge is crossed at 55/56, 119/120, 183/184 and 247/248, and the block
    // edge at 64, 128, 192 and 256.
    for (size_t n = 0; n <= 300; ++n)
        lengths.push_back (n);
    // 65537 bytes are 1024 whole blocks and one byte more.
    lengths.push_back (64 * 1024 + 1);

    for (const auto n : lengths)
    {
        const auto bytes = randomBytes (n, (uint32_t)n + 1);
        const auto digest = sha256Hex (bytes.data(), bytes.size());
        EXPECT_EQ (digest, sodiumSha256Hex (bytes)) << n << " bytes";
        EXPECT_EQ (digest.find_first_not_of ("0123456789abcdef"), std::string::npos);
    }
}

TEST (Sha256Test, FeedingInPiecesGivesTheDigestOfOneCall)
{
    ASSERT_GE (sodium_init(), 0);
    const auto bytes = randomBytes (5000, 7);
    const auto expected = sodiumSha256Hex (bytes);
    // The single call is checked first, so that a mismatch further down points at the way the
    // pieces are joined.
    ASSERT_EQ (sha256Hex (bytes.data(), bytes.size()), expected);

    // Pieces that end just before, on and just after the block and padding edges, and random ones with empty
    // pieces between.
    for (const size_t piece : {1, 55, 56, 63, 64, 65})
    {
        Sha256 context;
        // The last piece is cut to what remains: pieces of 65 cover 76 * 65 = 4940 bytes and leave
        // one of 60.
        for (size_t at = 0; at < bytes.size(); at += piece)
            context.update (bytes.data() + at, std::min (piece, bytes.size() - at));
        EXPECT_EQ (context.total, bytes.size());
        EXPECT_EQ (context.finishHex(), expected) << "pieces of " << piece;
    }

    std::mt19937 random (11);
    for (int round = 0; round < 20; ++round)
    {
        Sha256 context;
        for (size_t at = 0; at < bytes.size();)
        {
            // A draw of 0 gives an empty piece: update() gets length 0, the position stays and the
            // loop draws again.
            const auto piece = std::min<size_t> (random() % 200, bytes.size() - at);
            context.update (bytes.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ (context.finishHex(), expected) << "random pieces, round " << round;
    }
}

TEST (Sha256Test, ResetMakesASpentContextUsableAgain)
{
    Sha256 context;
    context.update ("abc", 3);
    const auto first = context.finishHex();
    context.reset();
    context.update ("abc", 3);
    EXPECT_EQ (context.finishHex(), first);
    // Read after the second finishHex(), so this is the state that finishing leaves behind, not
    // the one reset() sets.
    EXPECT_EQ (context.fill, 0u);
}

TEST (Base64Test, DecodesWhatAnIndependentEncoderWrote)
{
    ASSERT_GE (sodium_init(), 0);

    struct Variant
    {
        int sodiumVariant;
        bool urlSafe;
    };
    // The decoder is told the alphabet but not whether padding follows, so the padded and the
    // unpadded form share one flag.
    const Variant variants[] = {{sodium_base64_VARIANT_ORIGINAL, false},
                                {sodium_base64_VARIANT_ORIGINAL_NO_PADDING, false},
                                {sodium_base64_VARIANT_URLSAFE, true},
                                {sodium_base64_VARIANT_URLSAFE_NO_PADDING, true}};

    std::mt19937 random (3);
    for (size_t n = 0; n <= 100; ++n)
    {
        const auto bytes = randomBytes (n, (uint32_t)(1000 + n));
        for (const auto& v : variants)
        {
            const auto encoded = sodiumBase64 (bytes, v.sodiumVariant);
            EXPECT_EQ (base64Decode (encoded, v.urlSafe), bytes) << n << " bytes, variant " << v.sodiumVariant;

            // Blanks, line breaks and "=" anywhere change nothing.
            auto spread = encoded;
            // The position may also be the end of the text, and an empty text takes its first
            // insertion at 0. The order in which the two random numbers are drawn is left to the
            // compiler, so the layout may differ between builds; the expected bytes do not depend
            // on it.
            for (int i = 0; i < 6; ++i)
                spread.insert (spread.begin() + (long)(random() % (spread.size() + 1)), " \n\r="[random() % 4]);
            EXPECT_EQ (base64Decode (spread, v.urlSafe), bytes) << "with layout: " << spread;
        }
    }
}

TEST (Base64Test, ForeignCharactersGiveNothingAndLeftoverBitsAreDropped)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool urlSafe;
        std::vector<uint8_t> expected;
    };
    // "QQ" is 010000 010000: the first eight bits are 0x41, 'A', and the last four are dropped.
    // "+/+/" is 62, 63, 62, 63, which regroups to fb ff bf. A foreign character discards even the
    // bytes before it, as in "QUJD!". The text with a NUL needs its length given, or the string
    // would end after "QU".
    const Case cases[] = {
        {"a tab is not layout", "QU\tJD", false, {}},
        {"a foreign character at the end", "QUJD!", false, {}},
        {"URL-safe letters in the standard alphabet", "-_-_", false, {}},
        {"standard letters in the URL-safe alphabet", "+/+/", true, {}},
        {"a non-ASCII byte", "QUJD\xc3\xa4", false, {}},
        {"a NUL byte", std::string ("QU\0JD", 5), false, {}},
        {"standard 62 and 63", "+/+/", false, {0xfb, 0xff, 0xbf}},
        {"URL-safe 62 and 63", "-_-_", true, {0xfb, 0xff, 0xbf}},
        {"a single character holds no whole byte", "Q", false, {}},
        {"two characters hold one byte", "QQ", false, {'A'}},
        {"= in the middle is skipped", "QU=JD", false, {'A', 'B', 'C'}},
        {"only layout", " \r\n==", false, {}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (base64Decode (c.text, c.urlSafe), c.expected) << c.what;
}
