#include "state/JsonText.h"

namespace vlp::JsonText
{
namespace
{
    constexpr int kIndentSize = 2;
    constexpr const char* kLineEnd = "\r\n";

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

    void writeSpaces (juce::MemoryOutputStream& out, int count)
    {
        out.writeRepeatedByte (' ', (size_t) count);
    }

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
                    out << (i == 0 ? kLineEnd : "");
                    writeSpaces (out, indent + kIndentSize);
                }

                write (out, array->getReference (i), indent + kIndentSize, oneLine);

                if (i < array->size() - 1)
                    out << (oneLine ? ", " : ",\r\n");
                else if (! oneLine)
                    out << kLineEnd;
            }

            if (! oneLine && ! array->isEmpty())
                writeSpaces (out, indent);

            out << ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            const auto& props = object->getProperties();
            out << '{';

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

juce::String formatNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    // juce::var's text form of a double is the framework's JSON number form ("3.0", "0.25", "1e-07").
    return juce::var (value).toString();
}

namespace
{
    /** Calls visit for every byte outside strings, the quote that opens a string included; stops with false as
        soon as visit returns false. */
    template <typename Visit>
    bool visitOutsideStrings (const char* utf8, size_t numBytes, Visit&& visit) noexcept
    {
        bool inString = false;

        for (size_t i = 0; i < numBytes; ++i)
        {
            const char c = utf8[i];

            if (inString)
            {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                continue;
            }

            inString = c == '"';
            if (! visit (c))
                return false;
        }

        return true;
    }
} // namespace

bool nestingWithin (const char* utf8, size_t numBytes, int maxDepth) noexcept
{
    int depth = 0;

    return visitOutsideStrings (utf8, numBytes, [&] (char c)
    {
        if (c == '[' || c == '{')
            return ++depth <= maxDepth;
        if (c == ']' || c == '}')
            --depth;
        return true;
    });
}

bool numbersWithin (const char* utf8, size_t numBytes) noexcept
{
    constexpr int kMaxIntegerDigits = 18;  // gathered in a 64-bit integer
    constexpr int kMaxExponentDigits = 9;  // gathered in a 32-bit integer, leading zeros skipped

    enum class Part { none, integer, fraction, exponentSign, exponent };
    auto part = Part::none;
    int digits = 0;

    return visitOutsideStrings (utf8, numBytes, [&] (char c)
    {
        if (c >= '0' && c <= '9')
        {
            if (part == Part::none || part == Part::exponentSign)
            {
                part = part == Part::none ? Part::integer : Part::exponent;
                digits = 0;
            }

            if (part == Part::integer)
                return ++digits <= kMaxIntegerDigits;
            if (part == Part::exponent && (digits > 0 || c != '0'))
                return ++digits <= kMaxExponentDigits;
        }
        else if (c == '.' && part == Part::integer)
            part = Part::fraction;
        else if ((c == 'e' || c == 'E') && (part == Part::integer || part == Part::fraction))
            part = Part::exponentSign;
        else if (! ((c == '+' || c == '-') && part == Part::exponentSign))
            part = Part::none;

        return true;
    });
}

bool parse (const juce::MemoryBlock& utf8Bytes, juce::var& result, Limits limits)
{
    result = juce::var();

    if (utf8Bytes.getSize() > limits.maxBytes)
        return false;

    const auto* data = static_cast<const char*> (utf8Bytes.getData());

    if (! nestingWithin (data, utf8Bytes.getSize(), limits.maxDepth) || ! numbersWithin (data, utf8Bytes.getSize()))
        return false;

    if (! juce::CharPointer_UTF8::isValidString (data, (int) utf8Bytes.getSize()))
        return false;

    juce::var parsed;

    if (juce::JSON::parse (juce::String::fromUTF8 (data, (int) utf8Bytes.getSize()), parsed).failed())
        return false;

    result = parsed;
    return true;
}

bool parse (const juce::String& text, juce::var& result, Limits limits)
{
    result = juce::var();
    const auto numBytes = text.getNumBytesAsUTF8();

    if (numBytes > limits.maxBytes)
        return false;

    const auto* data = text.toRawUTF8();

    if (! nestingWithin (data, numBytes, limits.maxDepth) || ! numbersWithin (data, numBytes))
        return false;

    juce::var parsed;

    if (juce::JSON::parse (text, parsed).failed())
        return false;

    result = parsed;
    return true;
}

} // namespace vlp::JsonText
