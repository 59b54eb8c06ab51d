#include "account/AccountReplies.h"

#include "platform/StrictUtf8.h"
#include "state/JsonText.h"

namespace vlp::account
{

juce::var readReplyBody (const juce::MemoryBlock& bytes, size_t maxBytes)
{
    juce::var parsed;
    if (bytes.getSize() == 0 || ! JsonText::parse (bytes, parsed, { maxBytes, 64 }))
        return {};
    return parsed;
}

namespace
{
constexpr int kMaxReplyDepth = 64;

/** Walks the JSON text of a reply token by token without recursion, so that its parts can be read one by one. */
class ReplyScanner
{
public:
    ReplyScanner (const char* start, size_t numBytes) : text (start), end (start + numBytes) {}

    void skipBlanks()
    {
        while (text < end && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r'))
            ++text;
    }

    bool take (char c)
    {
        skipBlanks();
        if (text == end || *text != c)
            return false;
        ++text;
        return true;
    }

    bool atEnd()
    {
        skipBlanks();
        return text == end;
    }

    /** Steps over one value (bracket pairs and texts with their escapes counted, nothing checked inside) and
        gives its bytes; false at a damaged or unfinished value. */
    bool value (juce::MemoryBlock& token)
    {
        skipBlanks();
        const auto* start = text;
        int depth = 0;
        while (text < end)
        {
            const auto c = *text;
            if (c == '"')
            {
                if (! skipText())
                    return false;
            }
            else if (c == '{' || c == '[')
            {
                if (++depth > kMaxReplyDepth)
                    return false;
                ++text;
            }
            else if (c == '}' || c == ']')
            {
                if (depth == 0)
                    break;
                --depth;
                ++text;
            }
            else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'))
            {
                break;
            }
            else
            {
                ++text;
            }

            if (depth == 0 && (c == '"' || c == '}' || c == ']'))
                break;
        }
        if (depth != 0 || text == start)
            return false;
        token.replaceAll (start, (size_t)(text - start));
        return true;
    }

private:
    bool skipText()
    {
        for (++text; text < end; ++text)
        {
            if (*text == '\\')
            {
                if (++text == end)
                    return false;
            }
            else if (*text == '"')
            {
                ++text;
                return true;
            }
        }
        return false;
    }

    const char* text;
    const char* const end;
};

/** One value of the reply; in brackets, since the reader takes only objects and arrays as a whole text. */
bool readPart (const juce::MemoryBlock& token, juce::var& result)
{
    juce::MemoryBlock wrapped;
    wrapped.append ("[", 1);
    wrapped.append (token.getData(), token.getSize());
    wrapped.append ("]", 1);

    juce::var list;
    if (! JsonText::parse (wrapped, list, { wrapped.getSize(), kMaxReplyDepth - 1 }) || ! list.isArray() || list.size() != 1)
        return false;
    result = list[0];
    return true;
}
} // namespace

bool readArrayElements (const juce::MemoryBlock& bytes, size_t maxBytes, const juce::String& member,
                        juce::Array<juce::var>& elements, int& unreadable)
{
    elements.clear();
    unreadable = 0;
    if (bytes.getSize() > maxBytes || ! isStrictUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize()))
        return false;

    ReplyScanner scanner (static_cast<const char*> (bytes.getData()), bytes.getSize());
    bool found = false;
    if (! scanner.take ('{'))
        return false;
    if (scanner.take ('}'))
        return false;

    do
    {
        juce::MemoryBlock token;
        juce::var name;
        if (! scanner.value (token) || ! readPart (token, name) || ! name.isString() || ! scanner.take (':'))
            return false;

        if (name.toString() != member || found)
        {
            // Every other member must be sound: only the array's elements are read one by one.
            juce::var other;
            if (! scanner.value (token) || ! readPart (token, other))
                return false;
            continue;
        }

        found = true;
        if (! scanner.take ('['))
            return false;
        if (scanner.take (']'))
            continue;
        do
        {
            juce::var element;
            if (! scanner.value (token))
                return false;
            if (readPart (token, element))
                elements.add (element);
            else
                ++unreadable;
        } while (scanner.take (','));
        if (! scanner.take (']'))
            return false;
    } while (scanner.take (','));

    return scanner.take ('}') && scanner.atEnd() && found;
}

bool isJsonObject (const juce::var& value)
{
    return ! value.isArray() && value.getDynamicObject() != nullptr;
}

juce::String stringProperty (const juce::var& object, const juce::Identifier& name)
{
    if (! isJsonObject (object))
        return {};
    const auto& value = object.getDynamicObject()->getProperty (name);
    return value.isString() ? value.toString() : juce::String();
}

bool readSignInTokens (const juce::var& body, TokenPair& tokens)
{
    TokenPair read { stringProperty (body, "access_token"), stringProperty (body, "refresh_token") };
    if (read.accessToken.isEmpty() || read.refreshToken.isEmpty())
        return false;
    tokens = read;
    return true;
}

bool readRefreshTokens (const juce::var& body, const juce::String& currentRefreshToken, TokenPair& tokens)
{
    const auto access = stringProperty (body, "access_token");
    if (access.isEmpty())
        return false;
    const auto refresh = stringProperty (body, "refresh_token");
    tokens = { access, refresh.isNotEmpty() ? refresh : currentRefreshToken };
    return true;
}

bool isUnicodeBlank (juce::juce_wchar c) noexcept
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
           || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool isHiddenCharacter (juce::juce_wchar c) noexcept
{
    struct Range
    {
        juce::juce_wchar first, last;
    };
    static constexpr Range hidden[] = {
        { 0x0000, 0x001f }, { 0x007f, 0x009f },   // C0 and C1 controls
        { 0x00ad, 0x00ad }, { 0x034f, 0x034f },   // soft hyphen, combining grapheme joiner
        { 0x0600, 0x0605 }, { 0x061c, 0x061c }, { 0x06dd, 0x06dd }, { 0x070f, 0x070f }, { 0x08e2, 0x08e2 },
        { 0x115f, 0x1160 }, { 0x17b4, 0x17b5 }, { 0x180b, 0x180f }, // fillers and invisible vowels, Mongolian selectors
        { 0x200b, 0x200f },                       // zero width space, joiners, the two marks
        { 0x2028, 0x202e },                       // line and paragraph separator, bidi embeddings and overrides
        { 0x2060, 0x206f },                       // word joiner, invisible operators, bidi isolates
        { 0x2800, 0x2800 }, { 0x3164, 0x3164 },   // blank braille pattern, Hangul filler
        { 0xd800, 0xdfff },                       // surrogates
        { 0xfe00, 0xfe0f }, { 0xfeff, 0xfeff }, { 0xffa0, 0xffa0 }, { 0xfff9, 0xfffb },
        { 0x110bd, 0x110bd }, { 0x110cd, 0x110cd }, { 0x13430, 0x1343f }, { 0x1bca0, 0x1bca3 },
        { 0x1d173, 0x1d17a }, { 0xe0000, 0xe0fff }, // tags and variation selectors
    };
    for (const auto& range : hidden)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

juce::String readUserCode (const juce::var& body)
{
    auto start = 0, end = 0;
    const auto text = stringProperty (body, "user_code");
    juce::Array<juce::juce_wchar> characters;
    for (auto c = text.getCharPointer(); ! c.isEmpty(); ++c)
        characters.add (*c);
    end = characters.size();
    while (start < end && isUnicodeBlank (characters[start]))
        ++start;
    while (end > start && isUnicodeBlank (characters[end - 1]))
        --end;

    // Shown between two fixed texts for the user to compare with the browser's: a blank or an invisible
    // character inside, or one that turns the text around, would make two different codes look alike.
    if (end - start > kMaxUserCodeChars)
        return {};
    juce::String code;
    for (int i = start; i < end; ++i)
    {
        if (isUnicodeBlank (characters[i]) || isHiddenCharacter (characters[i]))
            return {};
        code += characters[i];
    }
    return code;
}

juce::String profileEmail (const juce::var& profile, const juce::String& currentEmail)
{
    if (! isJsonObject (profile) || ! profile.getDynamicObject()->hasProperty ("email"))
        return currentEmail;
    return JsonText::textOf (profile.getDynamicObject()->getProperty ("email"));
}

} // namespace vlp::account
