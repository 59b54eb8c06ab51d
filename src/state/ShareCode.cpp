#include "state/ShareCode.h"

#include "dsp/FactoryPresets.h"
#include "dsp/GermanText.h"
#include "dsp/ParamFields.h"
#include "state/JsonText.h"
#include "state/PresetFile.h"

#include <zlib.h>

#include <cmath>

namespace vlp
{

namespace
{
constexpr double kCarryThreshold = 1e-6;
constexpr int kMaxNameChars = 60;
constexpr int kMaxDescriptionChars = 200;

bool isBlank (juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isCarried (const std::string& key)
{
    return key.rfind ("input.", 0) != 0 && key.rfind ("macros.", 0) != 0;
}

/** Inflates a zlib stream into at most `limit` bytes. As the framework's decompressor does, a stream that ends
    early or turns bad keeps what was inflated before; false only when the output would exceed the limit. */
bool inflateLimited (const juce::MemoryBlock& compressed, size_t limit, juce::MemoryBlock& out)
{
    z_stream stream {};
    if (inflateInit (&stream) != Z_OK)
        return false;

    constexpr size_t kChunkBytes = 16384;
    out.reset();
    size_t produced = 0;
    bool withinLimit = true;

    stream.next_in = static_cast<Bytef*> (const_cast<void*> (compressed.getData()));
    stream.avail_in = (uInt)compressed.getSize();

    for (;;)
    {
        if (produced == limit)
        {
            // Full: one more byte shows whether the stream goes on.
            Bytef probe = 0;
            stream.next_out = &probe;
            stream.avail_out = 1;
            const int result = inflate (&stream, Z_NO_FLUSH);
            withinLimit = stream.avail_out == 1 || (result != Z_OK && result != Z_STREAM_END);
            break;
        }

        const auto room = std::min (kChunkBytes, limit - produced);
        out.ensureSize (produced + room);
        stream.next_out = static_cast<Bytef*> (out.getData()) + produced;
        stream.avail_out = (uInt)room;

        const int result = inflate (&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;

        if (result != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0))
            break; // the end, an error, a dictionary it cannot have, or no more input
    }

    inflateEnd (&stream);
    out.setSize (produced);
    return withinLimit;
}
} // namespace

juce::String ShareCode::make (const juce::String& name, const juce::String& description, const ChainParams& params)
{
    const auto defaults = collectFieldMap (makeDefaultParams());
    auto* p = new juce::DynamicObject();

    for (const auto& [key, value] : collectFieldMap (params))
    {
        if (! isCarried (key))
            continue;

        const auto defaultValue = defaults.at (key);
        if (std::abs (defaultValue - value) > kCarryThreshold)
            p->setProperty (juce::Identifier (key.c_str()), std::round (value * 1000.0) / 1000.0);
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("n", name);
    object->setProperty ("d", description);
    object->setProperty ("p", juce::var (p));

    const auto text = JsonText::toOneLine (juce::var (object));

    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlibStream (compressed, 9);
        zlibStream.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1); // with the closing 0 byte
        zlibStream.flush();
    }

    return juce::String (kPrefix) + juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());
}

juce::String ShareCode::noPrefixMessage()
{
    return utf8 ("Das ist kein Vellora-Pro-Code. Er beginnt immer mit \"VLP1-\".");
}

juce::String ShareCode::brokenCodeMessage()
{
    return utf8 ("Der Code ist unvollständig oder beschädigt. Bitte komplett kopieren.");
}

juce::String ShareCode::decode (const juce::String& pasted, juce::var& decoded)
{
    decoded = juce::var();

    // The prefix, found with blanks removed but without copying the text (it may be anything pasted).
    const juce::String prefix (kPrefix);
    const int prefixLength = prefix.length();
    auto p = pasted.getCharPointer();
    int matched = 0;

    while (matched < prefixLength && ! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        if (isBlank (c))
            continue;

        if (c == prefix[matched])
            ++matched;
        else
            matched = c == prefix[0] ? 1 : 0; // the prefix repeats none of its own beginning
    }

    if (matched < prefixLength)
        return noPrefixMessage();

    // The code after it: counted first, so that an oversized paste is refused before anything is allocated.
    size_t numCodeChars = 0;
    for (auto q = p; ! q.isEmpty();)
        if (! isBlank (q.getAndAdvance()) && ++numCodeChars > kMaxCodeChars)
            return brokenCodeMessage();

    if (numCodeChars == 0)
        return brokenCodeMessage();

    // The Base64 alphabet is ASCII: any other character makes the code broken at once.
    std::string code;
    code.reserve (numCodeChars);
    for (auto q = p; ! q.isEmpty();)
    {
        const auto c = q.getAndAdvance();
        if (c > 127)
            return brokenCodeMessage();
        if (! isBlank (c))
            code += (char)c;
    }

    juce::MemoryOutputStream compressed (numCodeChars / 4 * 3 + 3);
    if (! juce::Base64::convertFromBase64 (compressed, juce::StringRef (code.c_str())) || compressed.getDataSize() == 0)
        return brokenCodeMessage();

    juce::MemoryBlock inflated;
    if (! inflateLimited (compressed.getMemoryBlock(), kMaxInflatedBytes, inflated))
        return brokenCodeMessage();

    // The text ends at its 0 byte.
    const auto* bytes = static_cast<const char*> (inflated.getData());
    const auto end = std::find (bytes, bytes + inflated.getSize(), '\0');
    inflated.setSize ((size_t)(end - bytes));

    juce::var object;
    if (! JsonText::parse (inflated, object, {kMaxInflatedBytes, kMaxDepth}) || ! PresetFile::isObject (object)
        || ! PresetFile::isObject (object["p"]))
        return brokenCodeMessage();

    decoded = object;
    return {};
}

juce::var ShareCode::makePresetObject (const juce::var& decoded, juce::String& name)
{
    auto map = collectFieldMap (makeDefaultParams());

    if (auto* p = decoded["p"].getDynamicObject())
        for (const auto& property : p->getProperties())
        {
            const auto key = property.name.toString();
            if (! key.startsWith ("input."))
                map[key.toStdString()] = numberFromVar (property.value);
        }

    const auto params = applyFieldMap (map, makeDefaultParams());

    // Trimmed after the cut too: the name returned to the caller and the name stored must be the same.
    name = JsonText::textOf (decoded["n"]).trim().substring (0, kMaxNameChars).trim();
    if (name.isEmpty())
        name = "Geteiltes Preset";

    for (const auto& factory : factoryPresets())
        if (name.equalsIgnoreCase (factory.name))
        {
            name << " (geteilt)";
            break;
        }

    const auto description = JsonText::textOf (decoded["d"]).substring (0, kMaxDescriptionChars);
    return PresetFile::makeObject (name, description, params);
}

} // namespace vlp
