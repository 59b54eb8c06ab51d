/*
 * Turns the bytes of a settings file into a map of keys to values, and lists of keys and values
 * back into text. SettingsFileText::read fetches the bytes, parse gives them to a Reader, and its
 * run drives small steps that share one position p: a step starts at p and leaves it behind what
 * it consumed. A step that meets bad input records the fault and returns false; run then returns
 * the entries stored so far, marked as damaged. write escapes what readQuoted expands, so the two
 * must change together.
 */
#include "state/SettingsFileText.h"

#include "platform/StrictUtf8.h"
#include "state/SafeFile.h"

#include <cstring>

namespace vlp
{

namespace
{
/** One pass over the bytes; every step either moves forward or reports a fault, so the whole read is linear. */
class Reader
{
public:
    // Nothing is copied here: the bytes and the kept keys must outlive the Reader.
    Reader (const char* data, size_t numBytes, const SettingsFileText::KeptKeys& kept)
        : p (data), end (data + numBytes), keptKeys (kept)
    {
    }

    // An entry is stored only after its whole element was read, so a fault in the third of five
    // elements leaves the first two. The result is moved out at the end, here and in fail, so a
    // Reader serves for one run only.
    SettingsFileText::Content run()
    {
        // A UTF-8 byte-order mark is accepted at the very start. skipMisc does not count it as a
        // blank, so the root element would not be found behind it.
        if (startsWith ("\xef\xbb\xbf"))
            p += 3;

        if (! skipMisc())
            return fail ("unvollständiger Kommentar vor dem Wurzelelement");

        Tag root;
        if (! readStartTag (root) || root.name != "PROPERTIES")
            return fail ("kein PROPERTIES-Element am Anfang");

        // A self-closing root has neither content nor an end tag to look for; it gives an empty
        // map without damage.
        if (! root.selfClosing)
            while (true)
            {
                // Moves p to the next "<", which both the end tag test and readStartTag below rely
                // on. Loose text between the entries is ignored.
                if (! skipText())
                    return fail ("Datei endet vor </PROPERTIES>");

                if (startsWith ("</"))
                {
                    if (! readEndTag ("PROPERTIES"))
                        return fail ("falsches Endelement im PROPERTIES-Element");
                    break;
                }

                Tag tag;
                if (! readStartTag (tag))
                    return fail (fault.isNotEmpty() ? fault : "unlesbares Element");

                if (tag.name != "VALUE")
                {
                    // PROPERTIES counts as depth 1, so its children stand at 2. An unknown element
                    // is passed over and is no damage, as long as it is well formed enough to find
                    // its end.
                    if (! tag.selfClosing && ! skipElementContent (2))
                        return fail (fault);
                    continue;
                }

                // The "val" attribute is the starting point; readValueContent replaces it only
                // when it finds a child element.
                auto value = tag.value;
                if (! tag.selfClosing && ! readValueContent (value))
                    return fail (fault);

                if (tag.key.isNotEmpty())
                {
                    // The limit holds back new ordinary keys only. With kMaxKeys entries stored, a
                    // key that is already present can still take a later value, and a kept key
                    // still gets in, however late it stands in the file.
                    if (content.values.size() < SettingsFileText::kMaxKeys || content.values.count (tag.key) != 0
                        || keptKeys.contains (tag.key))
                        content.values[tag.key] = value;
                    else
                        tooManyKeys = true;
                }
            }

        if (! skipMisc() || p != end)
            return fail ("Daten nach dem PROPERTIES-Element");

        // Decided only after the whole file was read, so that kept keys near its end are in the
        // map before the others are dropped.
        if (tooManyKeys)
        {
            // Only the kept keys stay: what is written again from them is a file of a sane size.
            for (auto it = content.values.begin(); it != content.values.end();)
                it = keptKeys.contains (it->first) ? std::next (it) : content.values.erase (it);
            return fail ("mehr als " + juce::String ((int) SettingsFileText::kMaxKeys) + juce::String::fromUTF8 (" Einträge"));
        }

        // content is a member, so a plain return would copy the whole map.
        return std::move (content);
    }

private:
    // A missing attribute leaves its string empty, so an element without "val" reads the same as
    // one with an empty value.
    struct Tag
    {
        juce::String name, key, value;
        bool selfClosing = false;
    };

    SettingsFileText::Content fail (const char* reason) { return fail (juce::String::fromUTF8 (reason)); }

    // Sets the outcome before content is moved away. An empty reason gets a general text, so a
    // damaged result always says something in the log.
    SettingsFileText::Content fail (const juce::String& reason)
    {
        content.damaged = true;
        content.fault = reason.isNotEmpty() ? reason : juce::String ("unlesbar");
        return std::move (content);
    }

    // The first fault wins, since it lies closest to the cause; callers further up may add theirs
    // without overwriting it. Returns false so that a step can report and leave in one statement.
    bool setFault (const char* reason)
    {
        if (fault.isEmpty())
            fault = juce::String::fromUTF8 (reason);
        return false;
    }

    // The remaining length is compared first, so a short rest of the file is a mismatch and
    // nothing behind end is read.
    bool startsWith (const char* text) const
    {
        const auto length = std::strlen (text);
        return (size_t) (end - p) >= length && std::memcmp (p, text, length) == 0;
    }

    // Leaves p just behind the terminator, or at end when there is none.
    bool skipPast (const char* terminator)
    {
        const auto length = std::strlen (terminator);
        for (; (size_t) (end - p) >= length; ++p)
            if (std::memcmp (p, terminator, length) == 0)
            {
                p += length;
                return true;
            }
        p = end;
        return false;
    }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    /** Blanks, comments and processing instructions. False for one that does not end. */
    bool skipMisc()
    {
        // Blanks, comments and instructions may alternate in any order, so this repeats until none
        // of them follows. It records no fault, because run words its own.
        for (;;)
        {
            skipSpace();
            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
            }
            else
                return true;
        }
    }

    /** Text, comments, CDATA sections and processing instructions up to the next tag. False at the end of the
        file, for a comment that does not end, and for a declaration (a document type could pull in other files). */
    bool skipText()
    {
        // The order of the tests matters: comments and CDATA sections also begin with "<!", so the
        // test that refuses declarations must come after both.
        for (;;)
        {
            while (p < end && *p != '<')
                ++p;
            if (p == end)
                return setFault ("Datei endet mitten in einem Element");

            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return setFault ("unvollständiger Kommentar");
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast ("]]>"))
                    return setFault ("unvollständiger CDATA-Abschnitt");
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast ("?>"))
                    return setFault ("unvollständige Verarbeitungsanweisung");
            }
            else if (startsWith ("<!"))
                return setFault ("Deklaration im Dokument");
            else
                return true;
        }
    }

    // Bytes from 0x80 up are parts of multi-byte characters and are all let through here; readName
    // checks the finished name for valid UTF-8.
    static bool isNameChar (unsigned char c)
    {
        return c >= 0x80 || juce::CharacterFunctions::isLetterOrDigit ((char) c) || c == '_' || c == ':' || c == '-'
               || c == '.';
    }

    bool readName (juce::String& name)
    {
        const auto* start = p;
        while (p < end && isNameChar ((unsigned char) *p))
            ++p;
        if (p == start)
            return setFault ("Element ohne Namen");
        if (! isStrictUtf8 (start, (std::size_t) (p - start)))
            return setFault ("ungültiges UTF-8 in einem Namen");
        name = juce::String::fromUTF8 (start, (int) (p - start));
        return true;
    }

    static void appendCodePoint (std::string& out, juce::juce_wchar c)
    {
        // A code point takes at most four bytes in UTF-8, so the closing zero fits as well. The
        // append below stops at that zero.
        char buffer[8] {};
        juce::CharPointer_UTF8 dest (buffer);
        dest.write (c);
        dest.writeNull();
        out += buffer;
    }

    /** An attribute value in quotes, its entities expanded. */
    bool readQuoted (juce::String& result)
    {
        if (p == end || (*p != '"' && *p != '\''))
            return setFault ("Attribut ohne Anführungszeichen");
        // Only the same kind of quote ends the value; the other kind may appear inside it.
        const char quote = *p++;
        std::string out;

        for (;;)
        {
            if (p == end)
                return setFault ("Datei endet in einem Attribut");
            const char c = *p++;
            if (c == quote)
                break;
            if (c != '&')
            {
                out += c;
                continue;
            }

            // The search for the semicolon is limited to 12 bytes, so a value full of ampersands
            // cannot make each of them scan the rest of the file. The longest accepted form, "#x"
            // with seven digits and the semicolon, takes 10.
            const auto* semicolon = static_cast<const char*> (std::memchr (p, ';', (size_t) std::min<ptrdiff_t> (end - p, 12)));
            if (semicolon == nullptr)
                return setFault ("unvollständige Entität");
            const std::string entity (p, semicolon);
            p = semicolon + 1;

            if (entity == "amp") out += '&';
            else if (entity == "lt") out += '<';
            else if (entity == "gt") out += '>';
            else if (entity == "quot") out += '"';
            else if (entity == "apos") out += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
            {
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                const auto digits = entity.substr (hex ? 2 : 1);
                // Seven digits keep the sum below within 32 bits: the largest hexadecimal one is
                // 0xfffffff. For "#x41" the digits are "41" and the code becomes 4 * 16 + 1 = 65,
                // the letter A.
                if (digits.empty() || digits.size() > 7)
                    return setFault ("ungültiger Zeichenverweis");
                uint32_t code = 0;
                for (const char d : digits)
                {
                    const int v = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) d);
                    // The digit lookup knows hexadecimal digits only, so in a decimal reference
                    // the values 10 to 15 must be refused here.
                    if (v < 0 || (! hex && v > 9))
                        return setFault ("ungültiger Zeichenverweis");
                    code = code * (hex ? 16u : 10u) + (uint32_t) v;
                }
                // Zero would end the string early, and surrogates and numbers above 0x10ffff are
                // not characters that UTF-8 can hold.
                if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                    return setFault ("ungültiger Zeichenverweis");
                appendCodePoint (out, (juce::juce_wchar) code);
            }
            else
                return setFault ("unbekannte Entität");
        }

        // Plain bytes were copied unchecked above, so the value is checked once as a whole before
        // a string is made from it.
        if (! isStrictUtf8 (out.data(), out.size()))
            return setFault ("ungültiges UTF-8 in einem Wert");
        result = juce::String::fromUTF8 (out.data(), (int) out.size());
        return true;
    }

    /** From "<" to the end of the start tag; remembers the attributes "name" and "val". */
    bool readStartTag (Tag& tag)
    {
        if (p == end || *p != '<')
            return setFault ("Element erwartet");
        ++p;
        if (! readName (tag.name))
            return false;

        for (;;)
        {
            // Remembers the position before the blanks, to tell below whether there were any. The
            // tag's end needs none before it, so both forms of the end are tested first.
            const auto* before = p;
            skipSpace();
            if (p == end)
                return setFault ("Datei endet in einem Element");
            if (*p == '>')
            {
                ++p;
                return true;
            }
            if (startsWith ("/>"))
            {
                p += 2;
                tag.selfClosing = true;
                return true;
            }
            if (p == before)
                return setFault ("Attribute ohne Abstand");

            juce::String attribute, value;
            if (! readName (attribute))
                return false;
            skipSpace();
            if (p == end || *p != '=')
                return setFault ("Attribut ohne Wert");
            ++p;
            skipSpace();
            if (! readQuoted (value))
                return false;

            // Other attributes are read and dropped, but must still be well formed. If one of
            // these two is repeated, the last wins.
            if (attribute == "name")
                tag.key = value;
            else if (attribute == "val")
                tag.value = value;
        }
    }

    // Expects p on "</", which the caller has already tested, and steps over it unchecked.
    bool readEndTag (const juce::String& expected)
    {
        p += 2;
        juce::String name;
        if (! readName (name) || name != expected)
            return setFault ("falsches Endelement");
        skipSpace();
        if (p == end || *p != '>')
            return setFault ("unvollständiges Endelement");
        ++p;
        return true;
    }

    /** Skips what follows a start tag at this depth, down to its end tag; nested elements are counted, never
        followed by recursion. */
    bool skipElementContent (int depth)
    {
        // The caller's start tag is already read and counted in depth. The loop ends when an end
        // tag takes depth below base: starting at 2, one nested element raises it to 3, its end
        // tag brings it back to 2, and the outer end tag to 1.
        const int base = depth;
        while (depth >= base)
        {
            if (! skipText())
                return false;

            if (startsWith ("</"))
            {
                p += 2;
                juce::String name;
                if (! readName (name))
                    return false;
                skipSpace();
                if (p == end || *p != '>')
                    return setFault ("unvollständiges Endelement");
                ++p;
                --depth;
                continue;
            }

            Tag tag;
            if (! readStartTag (tag))
                return false;
            // A self-closing element has no content and adds no depth.
            if (! tag.selfClosing && ++depth > SettingsFileText::kMaxDepth)
                return setFault ("zu tief verschachtelt");
        }
        return true;
    }

    /** The content of an open VALUE element: a first child element is the value (files of older versions),
        otherwise the "val" attribute stays. */
    bool readValueContent (juce::String& value)
    {
        // Only the first child gives the value; later ones are still read through, so that a fault
        // in them is noticed and p reaches the end tag.
        bool haveChild = false;
        for (;;)
        {
            if (! skipText())
                return false;

            if (startsWith ("</"))
                return readEndTag ("VALUE");

            // skipText stopped on the child's "<", so the stretch from here to p after the skip is
            // the child with its own tags, entities left unexpanded.
            const auto* start = p;
            Tag child;
            if (! readStartTag (child))
                return false;
            if (! child.selfClosing && ! skipElementContent (3))
                return false;

            if (! haveChild)
            {
                // The element's own text is the value. (The framework writes it anew in one line, and its writer
                // passes a null pointer for the line ends of an element that holds text and elements together.)
                haveChild = true;
                // Skipped text and comments inside the child were never checked, so the whole
                // stretch is checked here.
                if (! isStrictUtf8 (start, (std::size_t) (p - start)))
                    return setFault ("ungültiges UTF-8 in einem Wert");
                value = juce::String::fromUTF8 (start, (int) (p - start));
            }
        }
    }

    const char* p;
    const char* const end;
    const SettingsFileText::KeptKeys& keptKeys;
    bool tooManyKeys = false;
    juce::String fault;
    SettingsFileText::Content content;
};

// Works on UTF-8 bytes up to the closing zero. Control characters become numeric references,
// because an XML reader may turn a raw tab or line end in an attribute into a blank; a newline is
// written as reference 10, and readQuoted gives back the same character.
void appendEscaped (std::string& out, const juce::String& text)
{
    for (const char* c = text.toRawUTF8(); *c != 0; ++c)
    {
        switch (*c)
        {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // be taken for control characters, which would break every umlaut.
                if ((unsigned char) *c < 32)
                    out += "&#" + std::to_string ((int) (unsigned char) *c) + ";";
                else
                    out += *c;
        }
    }
}
} // namespace

SettingsFileText::Content SettingsFileText::parse (const char* data, size_t numBytes, const KeptKeys& keptKeys)
{
    return Reader (data, numBytes, keptKeys).run();
}

SettingsFileText::Content SettingsFileText::read (const juce::File& file, const KeptKeys& keptKeys)
{
    // Tested before reading, since readLimited also returns false for a missing file. A file that
    // exists but is empty does count as damaged, for it has no root element.
    if (! file.exists())
        return {};

    juce::MemoryBlock bytes;
    if (! SafeFile::readLimited (file, kMaxFileBytes, bytes))
    {
        Content refused;
        refused.damaged = true;
        // readLimited does not say why it refused, so the size decides between the two texts.
        refused.fault = juce::String::fromUTF8 (file.getSize() > (juce::int64) kMaxFileBytes ? "Datei zu groß" : "Datei nicht lesbar");
        return refused;
    }

    return parse (static_cast<const char*> (bytes.getData()), bytes.getSize(), keptKeys);
}

// The lists run in parallel: the value at an index belongs to the key at the same index, and the
// number of keys sets the number of entries.
std::string SettingsFileText::write (const juce::StringArray& keys, const juce::StringArray& values)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (int i = 0; i < keys.size(); ++i)
    {
        out += "  <VALUE name=\"";
        appendEscaped (out, keys[i]);
        out += "\" val=\"";
        appendEscaped (out, values[i]);
        out += "\"/>\n";
    }
    out += "</PROPERTIES>\n";
    return out;
}

} // namespace vlp
