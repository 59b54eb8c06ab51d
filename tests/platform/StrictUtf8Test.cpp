/*
 * Feeds valid and broken byte sequences to the UTF-8 check and compares its verdict with the
 * expected one.
 */
#include "platform/StrictUtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vlp
{

TEST (StrictUtf8, TakesEveryCharacterInItsShortestFormAndNothingElse)
{
    // The valid rows sit at the edges of the ranges and the invalid ones often just past them. The
    // overlong backslash shows why length matters: C1 9C carries the bits 1 and 1C, which make 5C,
    // a backslash that a search for that byte would miss.
    const struct
    {
        const char* what;
        std::string bytes;
        bool valid;
    } cases[] = {
        { "nothing", "", true },
        { "plain text", "Aufnahme_temp4cbc22f0.wav", true },
        { "umlauts and the euro sign", "Gr\xc3\xbc\xc3\x9f""e \xe2\x82\xac", true },
        { "the last two- and three-byte characters", "\xdf\xbf\xef\xbf\xbf", true },
        { "the first and the last four-byte character", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true },
        { "a zero byte inside", std::string ("a\0b", 3), true },
        { "an overlong backslash", "a\xc1\x9c""b", false },
        { "an overlong zero", "\xc0\x80", false },
        { "an overlong three-byte dot", "\xe0\x80\xae", false },
        { "an overlong four-byte form", "\xf0\x8f\xbf\xbf", false },
        { "a surrogate half", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "a lead byte that no character has", "\xf5\x80\x80\x80", false },
        { "a following byte alone", "a\x80", false },
        { "a sequence cut short at the end", "ab\xe2\x82", false },
        { "a sequence cut short by a plain byte", "\xe2\x82z", false },
        { "a Latin-1 name", "Aufnahme\xff", false },
    };
    // The length is passed along, so a zero byte counts as content and does not end the text.
    for (const auto& c : cases)
        EXPECT_EQ (isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.what;
}

} // namespace vlp
