#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/** JSON text in the two layouts the program writes, with raw UTF-8 (JUCE 7's own writer escapes every
    non-ASCII character as \uXXXX), and a parser that refuses oversized or deeply nested input before
    JUCE's recursive parser sees it.

    Layouts, as the framework's writer lays them out:
    - one line: `{"a": 1.0, "b": [1, 2]}` (a colon and a blank after a name, a comma and a blank between members);
    - multi-line: "{" alone on the first line, each member on its own line indented by two spaces per level,
      CR LF line ends, no line end after the final closing bracket.
    Numbers use the framework's text form of a double (3.0, 0.25, 1.0e-07); non-finite numbers become null. */
namespace JsonText
{
    /** The one-line layout of a value: settings values and share codes. */
    juce::String toOneLine (const juce::var& value);

    /** The multi-line layout with CR LF line ends: preset files and backups. */
    juce::String toMultiLine (const juce::var& value);

    /** The text form of one number as the writer puts it. */
    juce::String formatNumber (double value);

    /** A JSON value as text: strings as they are, numbers and booleans in the framework's text form; empty for
        null, objects and arrays (the framework would give "Object 0x" and a heap address). */
    juce::String textOf (const juce::var& value);

    /** The framework's conversion of a JSON value to a bool (text: a whole number other than 0, "true" or "yes",
        any letter case), without its undefined negation of the lowest int for text like "-2147483648". */
    bool flagOf (const juce::var& value);

    /** Limits for text that comes from outside (files, codes, server replies). */
    struct Limits
    {
        size_t maxBytes = 4 * 1024 * 1024; ///< UTF-8 bytes of the whole text
        int maxDepth = 64;                 ///< nesting of arrays and objects
    };

    /** Parses text that comes from outside. Returns false (and leaves result void) when the text is larger or
        nested deeper than the limits allow or is not strict JSON (isStrictJsonWithin); never recurses deeper
        than the limit. */
    bool parse (const juce::String& text, juce::var& result, Limits limits = {});

    /** The same for raw bytes read from a file or inflated from a code, checked for size before they become a string. */
    bool parse (const juce::MemoryBlock& utf8Bytes, juce::var& result, Limits limits = {});

    /**
        True when the text is strict JSON (RFC 8259) nested no deeper than maxDepth, whose numbers have at most 18
        digits before the point and an exponent of at most 9 significant digits. The framework's parser is
        recursive and lenient (single quotes, a "-" before anything, numbers gathered in 64- and 32-bit integers
        that long digit runs overflow): only text that passes this check reaches it. Checks without recursion.
    */
    bool isStrictJsonWithin (const char* utf8, size_t numBytes, int maxDepth);
} // namespace JsonText

} // namespace vlp
