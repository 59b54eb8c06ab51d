#include "state/JsonText.h"

#include <gtest/gtest.h>

namespace vlp
{
namespace
{
    juce::var makeSample()
    {
        auto inner = juce::var (new juce::DynamicObject());
        inner.getDynamicObject()->setProperty ("gainDb", 3.0);
        inner.getDynamicObject()->setProperty ("list", juce::Array<juce::var> { 1, 2.5 });

        auto root = juce::var (new juce::DynamicObject());
        root.getDynamicObject()->setProperty ("format", "VelloraPro-Preset");
        root.getDynamicObject()->setProperty ("name", juce::String::fromUTF8 ("Stimme \xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"));
        root.getDynamicObject()->setProperty ("empty", juce::Array<juce::var>());
        root.getDynamicObject()->setProperty ("params", inner);
        root.getDynamicObject()->setProperty ("on", true);
        return root;
    }
} // namespace

TEST (JsonText, OneLineLayoutKeepsUtf8AndSpacing)
{
    const auto text = JsonText::toOneLine (makeSample());
    EXPECT_EQ (text.toStdString(),
               "{\"format\": \"VelloraPro-Preset\", \"name\": \"Stimme \xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\", \"empty\": [], "
               "\"params\": {\"gainDb\": 3.0, \"list\": [1, 2.5]}, \"on\": true}");
}

TEST (JsonText, MultiLineLayoutUsesTwoSpacesAndCrLfWithoutFinalLineEnd)
{
    const auto text = JsonText::toMultiLine (makeSample());
    EXPECT_EQ (text.toStdString(),
               "{\r\n"
               "  \"format\": \"VelloraPro-Preset\",\r\n"
               "  \"name\": \"Stimme \xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\",\r\n"
               "  \"empty\": [],\r\n"
               "  \"params\": {\r\n"
               "    \"gainDb\": 3.0,\r\n"
               "    \"list\": [\r\n"
               "      1,\r\n"
               "      2.5\r\n"
               "    ]\r\n"
               "  },\r\n"
               "  \"on\": true\r\n"
               "}");
}

TEST (JsonText, EscapesQuotesBackslashesAndControlCharacters)
{
    const auto text = JsonText::toOneLine (juce::var (juce::String ("a\"b\\c\nd\te") + juce::String::charToString (1)));
    EXPECT_EQ (text.toStdString(), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");

    juce::var back;
    ASSERT_TRUE (JsonText::parse ("[" + text + "]", back));
    EXPECT_EQ (back[0].toString(), juce::String ("a\"b\\c\nd\te") + juce::String::charToString (1));
}

TEST (JsonText, FloatsWidenedFrom32BitsComeBackExactly)
{
    // Small noise powers, parameter values and extremes: every one must survive the text form unchanged.
    const float values[] = { 1.0e-12f, 3.3e-9f, 2.5e-7f, 1.0e-5f, 0.1f, 0.333333343f, -18.5f, 1234.5678f, 19999.9f, 3.0e6f };

    for (const float v : values)
    {
        juce::var back;
        ASSERT_TRUE (JsonText::parse (JsonText::toOneLine (juce::Array<juce::var> { (double) v }), back)) << v;
        EXPECT_EQ ((float) static_cast<double> (back[0]), v) << JsonText::formatNumber (v);
    }

    EXPECT_EQ (JsonText::formatNumber (3.0), "3.0");
    EXPECT_EQ (JsonText::formatNumber (std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST (JsonText, RefusesDeepNestingAndOversizedTextWithoutRecursing)
{
    juce::var result = 1;
    EXPECT_FALSE (JsonText::parse (juce::String::repeatedString ("[", 100000), result));
    EXPECT_TRUE (result.isVoid());

    EXPECT_FALSE (JsonText::parse (juce::String::repeatedString ("{\"a\":", 70) + "1" + juce::String::repeatedString ("}", 70), result));
    EXPECT_TRUE (JsonText::parse (juce::String::repeatedString ("[", 60) + juce::String::repeatedString ("]", 60), result));

    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE (JsonText::parse ("{\"name\": \"" + juce::String::repeatedString ("[{", 500) + "\"}", result));

    // Nor does a quote that the framework reads otherwise: inside single quotes, or after a "-".
    EXPECT_FALSE (JsonText::parse ("['\"', " + juce::String::repeatedString ("[", 100000) + "]", result));
    EXPECT_FALSE (JsonText::parse ("[-\"" + juce::String::repeatedString ("[", 100000) + "]", result));

    JsonText::Limits small;
    small.maxBytes = 16;
    EXPECT_FALSE (JsonText::parse ("{\"name\": \"a long text\"}", result, small));
}

TEST (JsonText, RefusesInvalidUtf8AndBrokenJson)
{
    juce::var result;
    const char bad[] = { '"', (char) 0xc3, (char) 0x28, '"' };
    EXPECT_FALSE (JsonText::parse (juce::MemoryBlock (bad, sizeof (bad)), result));

    const char* broken[] = { "{", "{\"a\" 1}", "[1,,2]", "{\"a\": tru}" };
    for (const auto* text : broken)
        EXPECT_FALSE (JsonText::parse (juce::MemoryBlock (text, strlen (text)), result)) << text;
}

} // namespace vlp

namespace vlp
{

// Found by fuzzing the share-code import: the framework's parser gathers the integer part of a number in a
// 64-bit integer and the exponent in a 32-bit one, so a pasted number with 19 digits before its point or an
// exponent of ten digits overflowed them (undefined behaviour, a wrong value).
TEST (JsonText, AcceptsOnlyStrictJsonWhoseNumbersTheFrameworkCanHold)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"{\"a\": 999999999999999999}", true},                   // 18 digits
        {"{\"a\": -999999999999999999.5e300}", true},
        {"{\"a\": 0.12345678901234567890123456789}", true},      // a long fraction is read as a double
        {"{\"a\": 1e-000000000000999999999}", true},             // leading zeros of an exponent do not count
        {"{\"a\": 1e-1234567890}", false},                      // ten digits overflow the exponent
        {"{\"a\": \"12345678901234567890123\"}", true},          // digits in a string are text
        {"{\"a\": 1234567890123456789}", false},                 // 19 digits
        {"{\"gate.thresholdDb\": -41111111111111111111111111111}", false},
        {"[1, 22222222222222222222.5]", false},
        // The framework reads "-" before anything as a number and the quote after it as a digit, so the digits
        // below were no string to it (found by fuzzing the share-code import).
        {"{\"n\": \"x\", \"d\": -\", \"p\": \"y\", \"d\": -11111111111111111111111\", \"p\": {}}", false},
        {"{\"a\": -}", false},
        {"{\"a\": 01}", false},
        {"{\"a\": 1.}", false},
        {"{'a': 1}", false},                                      // single quotes
        {"{\"a\": \"raw\\ttab\"}", true},                          // an escaped tab
        {"{\"a\": \"raw\x01\"}", false},                           // a raw control character
        {"{\"a\": \"\\q\"}", false},                              // an unknown escape
        {"{\"a\": 1} trailing", false},
        {"{\"a\": 1,}", false},
        {"[true, false, null, -0.5e-3, \"\\u00e4\"]", true},
    };

    for (const auto& c : cases)
    {
        juce::var result;
        EXPECT_EQ (JsonText::parse (juce::String (c.text), result), c.accepted) << c.text;
        EXPECT_EQ (JsonText::parse (juce::MemoryBlock (c.text, strlen (c.text)), result), c.accepted) << c.text;
    }
}

// The check reads bytes, the framework's parser reads characters decoded leniently: a stray continuation byte
// (0xa2) or an overlong form (0xc0 0xa2) becomes a quote to the parser, so digits the check saw inside a string
// reached the framework's integer reading as a number of any length (found by fuzzing the sync state: signed
// overflow, a wrong value in a release build). Both overloads refuse such text; a long number in plain JSON is
// refused too, never wrapped.
TEST (JsonText, RefusesTextThatTheFrameworkWouldReadOtherwiseThanTheCheck)
{
    juce::MemoryOutputStream fuzzFound;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (fuzzFound, 
        "eyJhY8NvojogNjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2"
        "NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjZ0IjogImNBQGWjo6OjbGUuZGUiLCAiL3giOiB7IkEiOiAiaCJ9fQ=="));

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"found by fuzzing", std::string (static_cast<const char*> (fuzzFound.getData()), fuzzFound.getDataSize())},
        {"stray continuation byte as a quote", "[\"\xa2, 11111111111111111111111, \xa2\"]"},
        {"overlong quote", "[\"\xc0\xa2, 11111111111111111111111, \xc0\xa2\"]"},
        {"overlong three-byte quote", "[\"\xe0\x80\xa2, 11111111111111111111111, \xe0\x80\xa2\"]"},
        {"surrogate half", "[\"\xed\xa0\x80\"]"},
        {"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]"},
        {"truncated sequence at the end", "[\"a\"]\xe2\x82"},
        {"twenty digits", "{\"a\": 12345678901234567890}"},
        {"twenty digits, negative", "[-99999999999999999999]"},
    };

    for (const auto& c : cases)
    {
        juce::var result { 1 };
        EXPECT_FALSE (JsonText::parse (juce::MemoryBlock (c.bytes.data(), c.bytes.size()), result)) << c.what;
        EXPECT_TRUE (result.isVoid()) << c.what;

        result = 1;
        EXPECT_FALSE (JsonText::parse (juce::String::fromUTF8 (c.bytes.data(), (int) c.bytes.size()), result)) << c.what;
        EXPECT_TRUE (result.isVoid()) << c.what;
    }

    // Every character of the four UTF-8 lengths still reads, in both overloads, as what it is.
    const char* valid = "[\"\x41\xc3\xa4\xe2\x82\xac\xf0\x9f\x8e\xa4\", 999999999999999999]";
    juce::var fromBytes, fromText;
    ASSERT_TRUE (JsonText::parse (juce::MemoryBlock (valid, strlen (valid)), fromBytes));
    ASSERT_TRUE (JsonText::parse (juce::String::fromUTF8 (valid), fromText));
    for (const auto* parsed : { &fromBytes, &fromText })
    {
        EXPECT_EQ ((*parsed)[0].toString(), juce::String::fromUTF8 ("A\xc3\xa4\xe2\x82\xac\xf0\x9f\x8e\xa4"));
        EXPECT_EQ ((juce::int64) (*parsed)[1], (juce::int64) 999999999999999999LL);
    }
}

} // namespace vlp

namespace vlp
{

TEST (JsonText, FlagsReadAsTheFrameworkReadsThemWithoutOverflow)
{
    struct Case
    {
        juce::var value;
        bool expected;
    };
    const Case cases[] = {
        {true, true}, {false, false}, {1, true}, {0, false}, {0.5, true}, {juce::var(), false},
        {"1", true}, {"0", false}, {" TRUE ", true}, {"yes", true}, {"nein", false}, {"", false},
        {"-2147483648", true},  // the framework negates the lowest int here (undefined behaviour)
        {"4294967296", false},  // gathered in 32 bits, as the framework does
    };
    for (const auto& c : cases)
        EXPECT_EQ (JsonText::flagOf (c.value), c.expected) << c.value.toString();
}

} // namespace vlp

namespace vlp
{

// Found by fuzzing the account file: the framework reads each escaped surrogate as a character of its own, so a
// token with a lone "\udddd" was accepted, written out as bytes that are no UTF-8, and the file could not be read
// back (the sign-in lost). An escaped pair, as many writers send characters beyond U+FFFF, is one character.
TEST (JsonText, EscapedSurrogatesBecomeTheirCharacterOrAreRefused)
{
    struct Case
    {
        const char* text;
        const char* expected; // the first element's text in UTF-8; nullptr: refused
    };
    const Case cases[] = {
        {"[\"\\ud83c\\udfa4\"]", "\xf0\x9f\x8e\xa4"},
        {"[\"a\\u00e4\\ud83d\\ude00\\\\ud800\"]", "a\xc3\xa4\xf0\x9f\x98\x80\\ud800"}, // an escaped backslash, then text
        {"[\"\\udddd\"]", nullptr},
        {"[\"\\ud83c\"]", nullptr},
        {"[\"\\ud83c\\u0041\"]", nullptr},
        {"[\"\\ud83c\\ud83c\"]", nullptr},
        {"[\"\\ud83cx\"]", nullptr},
        {"[\"\\udfa4\\ud83c\"]", nullptr},
        {"{\"\\udfa4\": 1}", nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::var fromBytes, fromText;
        const bool bytesRead = JsonText::parse (juce::MemoryBlock (c.text, strlen (c.text)), fromBytes);
        EXPECT_EQ (JsonText::parse (juce::String (c.text), fromText), bytesRead);
        ASSERT_EQ (bytesRead, c.expected != nullptr);
        if (c.expected == nullptr)
            continue;

        EXPECT_EQ (fromBytes[0].toString(), juce::String::fromUTF8 (c.expected));
        EXPECT_EQ (fromText[0].toString(), fromBytes[0].toString());
        // What was read is written as text that reads back the same.
        juce::var again;
        ASSERT_TRUE (JsonText::parse (JsonText::toOneLine (fromBytes), again));
        EXPECT_EQ (again[0].toString(), fromBytes[0].toString());
    }
}

} // namespace vlp
