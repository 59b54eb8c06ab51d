/*
 * Turns juce::var values into JSON text and reads JSON text back under strict checks. Writing is
 * one recursive walk shared by both layouts; a flag picks the line breaks and indentation. Reading
 * goes through a fixed chain in parseBytes: size, UTF-8 validity, strict grammar and depth,
 * joining of escaped surrogates, and only then the framework's recursive parser. The order
 * matters, since the joining step relies on text the strict check has accepted. A failure at one
 * of these steps returns false and leaves the result void.
 */
#include "state/JsonText.h"

#include "platform/StrictUtf8.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace vlp::JsonText
{
namespace
{
    constexpr int kIndentSize = 2;
    // The separators between members spell out their own CR LF (",\r\n"), so changing this
    // constant alone would give a text with mixed line ends.
    constexpr const char* kLineEnd = "\r\n";

    // Writes the text as a quoted JSON string, one code point at a time. Quote, backslash and
    // control characters are escaped, and everything else goes out as raw UTF-8.
    void writeString (juce::MemoryOutputStream& out, const juce::String& text)
    {
        out << '"';

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            switch (c)
            {
                case '"':  out << "\\\""; break;
                case '\\': out << "\\\\"; break;
                case '\b': out << "\\b"; break;
                case '\f': out << "\\f"; break;
                case '\t': out << "\\t"; break;
                case '\r': out << "\\r"; break;
                case '\n': out << "\\n"; break;
                default:
                    if (c < 32 || c == 127)
                    {
                        out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                    }
                    else
                    {
                        // A code point needs at most four bytes in UTF-8. The count is taken
                        // separately because only the character's own bytes may go to the stream,
                        // not the rest of the buffer.
                        char utf8[8] = {};
                        const auto numBytes = juce::CharPointer_UTF8 (utf8).getBytesRequiredFor (c);
                        juce::CharPointer_UTF8 (utf8).write (c);
                        out.write (utf8, numBytes);
                    }
                    break;
            }
        }

        out << '"';
    }

    // The count must not be negative: the cast to size_t would turn it into a huge number of
    // blanks.
    void writeSpaces (juce::MemoryOutputStream& out, int count)
    {
        out.writeRepeatedByte (' ', (size_t) count);
    }

    // Writes one value and recurses for its members. `indent` is the column of the line on which
    // the value starts, so members go to indent + 2 and the closing bracket returns to indent. The
    // caller has already written whatever stands before the value. An array [1, 2] under "a" in a
    // top-level object puts "a" at column 2, the numbers at column 4 and "]" at column 2 again.
    void write (juce::MemoryOutputStream& out, const juce::var& value, int indent, bool oneLine)
    {
        if (value.isString())
        {
            writeString (out, value.toString());
        }
        else if (value.isVoid() || value.isUndefined())
        {
            out << "null";
        }
        else if (value.isBool())
        {
            out << (static_cast<bool> (value) ? "true" : "false");
        }
        else if (value.isDouble())
        {
            // Doubles and whole numbers take separate branches so that the text keeps them apart:
            // a double 3 is written as 3.0, an int 3 as 3.
            out << formatNumber (static_cast<double> (value));
        }
        else if (value.isInt() || value.isInt64())
        {
            out << value.toString();
        }
        else if (auto* array = value.getArray())
        {
            out << '[';

            for (int i = 0; i < array->size(); ++i)
            {
                if (! oneLine)
                {
                    // The first line end is written inside the loop, so an empty array stays "[]"
                    // in the multi-line layout as well.
                    out << (i == 0 ? kLineEnd : "");
                    writeSpaces (out, indent + kIndentSize);
                }

                write (out, array->getReference (i), indent + kIndentSize, oneLine);

                if (i < array->size() - 1)
                    out << (oneLine ? ", " : ",\r\n");
                else if (! oneLine)
                    out << kLineEnd;
            }

            // Follows the same condition as the line breaks above: an empty array has no line of
            // its own for the closing bracket, so it gets no indentation.
            if (! oneLine && ! array->isEmpty())
                writeSpaces (out, indent);

            out << ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            const auto& props = object->getProperties();
            out << '{';

            // Unlike an array, an empty object is still broken over two lines in the multi-line
            // layout, because this line end does not depend on there being members.
            if (! oneLine)
                out << kLineEnd;

            for (int i = 0; i < props.size(); ++i)
            {
                if (! oneLine)
                    writeSpaces (out, indent + kIndentSize);

                writeString (out, props.getName (i).toString());
                out << ": ";
                write (out, props.getValueAt (i), indent + kIndentSize, oneLine);

                if (i < props.size() - 1)
                    out << (oneLine ? ", " : ",\r\n");
                else if (! oneLine)
                    out << kLineEnd;
            }

            if (! oneLine)
                writeSpaces (out, indent);

            out << '}';
        }
        else
        {
            // Methods and binary data have no JSON form.
            out << "null";
        }
    }

    juce::String toText (const juce::var& value, bool oneLine)
    {
        juce::MemoryOutputStream out;
        write (out, value, 0, oneLine);
        return juce::String::fromUTF8 (static_cast<const char*> (out.getData()), (int) out.getDataSize());
    }
} // namespace

juce::String toOneLine (const juce::var& value)
{
    return toText (value, true);
}

juce::String toMultiLine (const juce::var& value)
{
    return toText (value, false);
}

juce::String textOf (const juce::var& value)
{
    // Methods and binary data also give an empty text, so a caller can't tell them, or null, from
    // an empty string.
    if (value.isObject() || value.isArray() || value.isVoid() || value.isUndefined() || value.isMethod()
        || value.isBinaryData())
        return {};
    return value.toString();
}

bool flagOf (const juce::var& value)
{
    // Only text needs the reading below; other types go through the framework's own conversion.
    if (! value.isString())
        return (bool)value;

    // Blanks around the text don't count, so " Yes " is true.
    const auto text = value.toString().trim();
    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;

    // The framework's whole number, gathered as it does in 32 unsigned bits: not 0 exactly when it is not 0.
    auto p = text.getCharPointer();
    if (*p == '-')
        ++p;
    // Unsigned arithmetic wraps without undefined behaviour. The sign is skipped, since it can't
    // change whether the number is 0: "-2147483648" gathers 0x80000000 and is true. Reading stops
    // at the first character that is no digit, so "0.5" and an empty text are false. "4294967296"
    // wraps to exactly 0 and is false too.
    uint32_t number = 0;
    for (; p.isDigit(); ++p)
        number = number * 10u + (uint32_t)(*p - '0');
    return number != 0;
}

juce::String formatNumber (double value)
{
    // JSON has no form for infinity or NaN.
    if (! std::isfinite (value))
        return "null";

    // juce::var's text form of a double is the framework's JSON number form ("3.0", "0.25", "1e-07").
    return juce::var (value).toString();
}

namespace
{
    /** A strict reader of JSON text (RFC 8259) that only checks: it keeps the open arrays and objects on a stack of
        its own, so hostile nesting costs it no recursion. */
    class StrictChecker
    {
    public:
        // Keeps only pointers, so the bytes must outlive the checker. They need no terminating
        // zero, because reads are bounded by `end`.
        StrictChecker (const char* utf8, size_t numBytes, int maxDepth) noexcept
            : text (utf8), end (utf8 + numBytes), depthLimit (maxDepth)
        {
        }

        // A state machine over the tokens: `expect` holds what may come next, and the stack tells
        // whether the innermost open container is an object or an array. It moves the cursor
        // forward, so a checker serves for one run.
        bool check() noexcept
        {
            // The "OrClose" states for a key or a value hold only right after an opening bracket.
            // After a comma the plain state follows, which is how "[1,]" is refused while "[]"
            // passes.
            enum class Expect { value, valueOrClose, key, keyOrClose, colon, commaOrClose, end };
            auto expect = Expect::value;

            for (;;)
            {
                while (text < end && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r'))
                    ++text;

                // The text may end only after one complete top-level value, so an empty or blank
                // text fails, as does one with a container still open.
                if (text == end)
                    return expect == Expect::end;

                const char c = *text;

                switch (expect)
                {
                    case Expect::value:
                    case Expect::valueOrClose:
                        if (expect == Expect::valueOrClose && c == ']')
                        {
                            ++text;
                            close();
                        }
                        else if (c == '{' || c == '[')
                        {
                            ++text;
                            if (! open (c == '{'))
                                return false;
                            expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
                            // The container has only begun, so this skips the step below that
                            // treats a value as finished.
                            continue;
                        }
                        else if (! scalar())
                        {
                            return false;
                        }
                        // Reached after a scalar or the "]" of an empty array. With nothing left
                        // open, the top-level value is complete.
                        expect = stack.empty() ? Expect::end : Expect::commaOrClose;
                        break;

                    case Expect::key:
                    case Expect::keyOrClose:
                        if (expect == Expect::keyOrClose && c == '}')
                        {
                            ++text;
                            close();
                            expect = stack.empty() ? Expect::end : Expect::commaOrClose;
                        }
                        else if (c == '"' && string())
                        {
                            expect = Expect::colon;
                        }
                        else
                        {
                            return false;
                        }
                        break;

                    case Expect::colon:
                        if (c != ':')
                            return false;
                        ++text;
                        expect = Expect::value;
                        break;

                    case Expect::commaOrClose:
                        ++text;
                        // The stack is never empty in this state, which is entered only while a
                        // container is open; back() relies on that.
                        if (c == ',')
                            expect = stack.back() ? Expect::key : Expect::value;
                        else if (c == (stack.back() ? '}' : ']'))
                        {
                            close();
                            expect = stack.empty() ? Expect::end : Expect::commaOrClose;
                        }
                        else
                            return false;
                        break;

                    case Expect::end:
                        // Anything but white space after the top-level value is an error.
                        return false;
                }
            }
        }

    private:
        bool open (bool isObject)
        {
            // Tested before the push, so exactly depthLimit levels are allowed: with 64, the 65th
            // open bracket fails. A limit of 0 leaves only scalars.
            if ((int)stack.size() >= depthLimit)
                return false;
            stack.push_back (isObject);
            return true;
        }

        // Needs an open container; check() calls it only in states that follow an open one.
        void close() { stack.pop_back(); }

        bool scalar() noexcept
        {
            const char c = *text;
            if (c == '"')
                return string();
            if (c == '-' || (c >= '0' && c <= '9'))
                return number();
            return literal ("true") || literal ("false") || literal ("null");
        }

        // Doesn't look at what follows the word: "truex" passes here and fails in check(), which
        // finds an "x" where a comma, a closing bracket or the end must come.
        bool literal (const char* word) noexcept
        {
            const auto length = std::strlen (word);
            if ((size_t)(end - text) < length || std::memcmp (text, word, length) != 0)
                return false;
            text += length;
            return true;
        }

        /** A string without raw control characters and with valid escapes. */
        bool string() noexcept
        {
            // Starts on the opening quote and leaves the cursor just past the closing one.
            for (++text; text < end; ++text)
            {
                const auto c = (unsigned char)*text;

                if (c == '"')
                {
                    ++text;
                    return true;
                }
                if (c < 0x20)
                    return false;
                if (c == '\\')
                {
                    if (++text == end)
                        return false;
                    if (*text == 'u')
                    {
                        for (int i = 0; i < 4; ++i)
                            if (++text == end || ! std::isxdigit ((unsigned char)*text))
                                return false;
                    }
                    else if (std::strchr ("\"\\/bfnrt", *text) == nullptr || *text == 0)
                    {
                        return false;
                    }
                }
            }
            return false;
        }

        /** A number of the strict grammar whose integer part and exponent fit the framework's parser, which
            gathers them in 64- and 32-bit integers: at most 18 digits before the point, at most 9 significant
            digits in the exponent. */
        bool number() noexcept
        {
            // Eighteen nines stay below 2^63 (about 9.2 * 10^18), while nineteen digits can exceed
            // it. Nine exponent digits reach 999999999, below the 32-bit limit of 2147483647.
            constexpr int kMaxIntegerDigits = 18;
            constexpr int kMaxExponentDigits = 9;

            // Moves the cursor over a run of digits and counts them. With skipLeadingZeros, zeros
            // before the first other digit are passed but not counted, so the exponent of "1e0012"
            // counts as two digits.
            const auto digits = [this] (int& count, bool skipLeadingZeros)
            {
                while (text < end && *text >= '0' && *text <= '9')
                {
                    if (! (skipLeadingZeros && count == 0 && *text == '0'))
                        ++count;
                    ++text;
                }
            };

            if (*text == '-')
                ++text;
            if (text == end || *text < '0' || *text > '9')
                return false;

            int integerDigits = 0;
            if (*text == '0')
            {
                // A leading 0 is the whole integer part. In "01" the cursor stops at the 1, which
                // check() then refuses as an unexpected character.
                ++text;
                integerDigits = 1;
            }
            else
            {
                digits (integerDigits, false);
            }
            if (integerDigits > kMaxIntegerDigits)
                return false;

            if (text < end && *text == '.')
            {
                ++text;
                int fractionDigits = 0;
                // Whether there was a digit is told by the cursor having moved. The length of the
                // fraction has no limit of its own.
                const auto start = text;
                digits (fractionDigits, false);
                if (text == start)
                    return false;
            }

            if (text < end && (*text == 'e' || *text == 'E'))
            {
                ++text;
                if (text < end && (*text == '+' || *text == '-'))
                    ++text;
                int exponentDigits = 0;
                const auto start = text;
                digits (exponentDigits, true);
                // The count can't replace the cursor test here: "1e0" counts no significant digit
                // yet is valid, while "1e" is not.
                if (text == start || exponentDigits > kMaxExponentDigits)
                    return false;
            }

            return true;
        }

        const char* text;
        const char* const end;
        const int depthLimit;
        std::vector<bool> stack; // true for an object, false for an array
    };
} // namespace

bool isStrictJsonWithin (const char* utf8, size_t numBytes, int maxDepth)
{
    return StrictChecker (utf8, numBytes, maxDepth).check();
}

namespace
{
    /** The framework reads each \\uXXXX escape as a character of its own: a pair of escaped surrogates (the way many
        JSON writers write a character beyond U+FFFF) would become two halves that are no valid text, which the file
        written from it could not be read back from, and a lone half would stay one. Joins each pair into its
        character; false for a half without its partner. The text has passed the strict check. */
    bool joinEscapedSurrogates (const char* text, size_t numBytes, std::string& joined)
    {
        // Reads four hex digits, the first one highest: "d83d" gives 0xd83d. The digits must be
        // known to be there and valid.
        const auto unitAt = [text] (size_t at)
        {
            uint32_t unit = 0;
            for (size_t k = 0; k < 4; ++k)
                unit = (unit << 4) | (uint32_t) juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[at + k]);
            return unit;
        };

        joined.clear();
        // Enough for the whole result: a joined pair shrinks from 12 bytes to 4, and the rest is
        // copied at its own length.
        joined.reserve (numBytes);
        bool inString = false;
        for (size_t i = 0; i < numBytes; ++i)
        {
            const char c = text[i];
            if (c == '"')
                inString = ! inString;
            if (! inString || c != '\\')
            {
                joined += c;
                continue;
            }
            if (text[i + 1] != 'u')
            {
                joined.append (text + i, 2);
                ++i;
                continue;
            }

            const auto unit = unitAt (i + 2);
            // An ordinary escape stays as it is for the framework to decode. The loop's own step
            // adds the sixth byte to the 5 skipped here.
            if (unit < 0xd800 || unit > 0xdfff)
            {
                joined.append (text + i, 6);
                i += 5;
                continue;
            }
            if (unit > 0xdbff || i + 12 > numBytes || text[i + 6] != '\\' || text[i + 7] != 'u')
                return false;
            const auto low = unitAt (i + 8);
            if (low < 0xdc00 || low > 0xdfff)
                return false;

            const auto character = 0x10000u + ((unit - 0xd800u) << 10) + (low - 0xdc00u);
            joined += (char) (0xf0u | (character >> 18));
            joined += (char) (0x80u | ((character >> 12) & 0x3fu));
            joined += (char) (0x80u | ((character >> 6) & 0x3fu));
            joined += (char) (0x80u | (character & 0x3fu));
            i += 11;
        }
        return true;
    }

    /** Checks the UTF-8 bytes strictly before the framework's parser reads them. */
    bool parseBytes (const char* data, size_t numBytes, juce::var& result, Limits limits)
    {
        // Cleared first, so that no early return leaves the caller with an older value.
        result = juce::var();

        // The cheapest test comes first: oversized input is refused before a single byte is
        // scanned or copied.
        if (numBytes > limits.maxBytes)
            return false;

        // A string made with fromUTF8 keeps invalid bytes as they came, and the framework's parser reads them
        // otherwise than the check does (a stray continuation byte 0xa2 becomes a quote), so text the check saw
        // inside a string could reach the parser as a number.
        if (! vlp::isStrictUtf8 (data, numBytes) || ! isStrictJsonWithin (data, numBytes, limits.maxDepth))
            return false;

        std::string joined;
        if (! joinEscapedSurrogates (data, numBytes, joined))
            return false;

        // Parsed into a local variable, so a failure halfway can't leave a partial value in
        // `result`.
        juce::var parsed;

        if (juce::JSON::parse (juce::String::fromUTF8 (joined.data(), (int) joined.size()), parsed).failed())
            return false;

        result = parsed;
        return true;
    }
} // namespace

bool parse (const juce::MemoryBlock& utf8Bytes, juce::var& result, Limits limits)
{
    return parseBytes (static_cast<const char*> (utf8Bytes.getData()), utf8Bytes.getSize(), result, limits);
}

bool parse (const juce::String& text, juce::var& result, Limits limits)
{
    return parseBytes (text.toRawUTF8(), text.getNumBytesAsUTF8(), result, limits);
}

} // namespace vlp::JsonText
