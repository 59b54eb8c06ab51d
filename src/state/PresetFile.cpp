/*
 * Turns presets into JSON files and back, and chooses the file name each one is stored under. A
 * preset name passes through legalFileName to become a direct child of the folder, and
 * numberedSibling supplies further candidates when that file is occupied. The target searches read
 * existing files through readJson and compare the stored name, because different preset names can
 * reduce to the same file name. Everything works without shared state except TargetFinder, which
 * remembers what it saw and gave out from one call to the next. Writing is a separate step, so a
 * chosen target is not reserved on disk.
 */
#include "state/PresetFile.h"

#include "dsp/ParamFields.h"
#include "platform/SystemFolders.h"
#include "state/JsonText.h"
#include "state/SafeFile.h"

namespace vlp
{

juce::File PresetFile::getFolder()
{
    return getAppDataFolder().getChildFile ("Presets");
}

juce::var PresetFile::makeObject (const juce::String& name, const juce::String& description, const ChainParams& params)
{
    // The returned var takes over this reference-counted object, so nothing here deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("format", kFormat);
    object->setProperty ("version", 1);
    object->setProperty ("name", name);
    object->setProperty ("description", description);
    object->setProperty ("params", paramsToJson (params));
    return juce::var (object);
}

namespace
{
/** The invisible characters that change the direction of the text around them: a name holding them can show
    a different name (and extension) than the file really has. */
bool isBidiControl (juce::juce_wchar c)
{
    // Expects a decoded code point, not a UTF-8 byte, which is why the callers walk their strings
    // with character pointers.
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}
} // namespace

juce::String PresetFile::shownName (const juce::String& presetName)
{
    bool clean = true;
    // Stops at the first such character; a name without any is returned as it came, with no
    // rebuilding.
    for (auto p = presetName.getCharPointer(); ! p.isEmpty() && clean;)
        clean = ! isBidiControl (p.getAndAdvance());
    if (clean)
        return presetName;

    juce::String shown;
    for (auto p = presetName.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); ! isBidiControl (c))
            shown += c;
    return shown;
}

juce::String PresetFile::legalFileName (const juce::String& presetName)
{
    const auto legal = juce::File::createLegalFileName (presetName);

    juce::String cleaned;
    for (auto p = legal.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Must come before the trimming below: an invisible character in front of a dot would
        // otherwise hide that dot from the check for leading ones.
        if (c >= 32 && c != 127 && ! isBidiControl (c))
            cleaned += c;
    }

    cleaned = cleaned.trim();
    // Repeats because each removal can expose another: ". ~Warm" becomes "~Warm", then "Warm".
    while (cleaned.startsWithChar ('.') || cleaned.startsWithChar ('~'))
        cleaned = cleaned.substring (1).trimStart();

    // Cut at a character, never inside one, so that the name stays valid UTF-8.
    juce::String limited;
    size_t numBytes = 0;
    for (auto p = cleaned.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        numBytes += juce::CharPointer_UTF8::getBytesRequiredFor (c);
        // With 199 bytes taken, a two-byte "ä" would make 201, so the name ends at 199.
        if (numBytes > (size_t)kMaxFileNameBytes)
            break;
        limited += c;
    }

    // The cut can fall just behind a blank, which the earlier trim could not see.
    limited = limited.trimEnd();
    return limited.isEmpty() ? juce::String ("Preset") : limited;
}

juce::File PresetFile::fileFor (const juce::File& folder, const juce::String& presetName)
{
    // The name holds no separator and does not start with "~" or ".", so this is a direct child.
    return folder.getChildFile (legalFileName (presetName) + kExtension);
}

juce::File PresetFile::numberedSibling (const juce::File& file, int n)
{
    auto prefix = file.getFileNameWithoutExtension();
    bool inBrackets = false;

    if (prefix.trim().endsWithChar (')'))
    {
        inBrackets = true;
        const auto open = prefix.lastIndexOfChar ('(');
        const auto close = prefix.lastIndexOfChar (')');

        // Counts on from a number already there: "Take (3)" with n = 2 gives 2 + 3 - 1 = 4, so
        // "Take (4)". Brackets holding other text stay, and "Mix (a)" becomes "Mix (a)(2)"; a name
        // that is nothing but "(2)" also keeps its brackets, since open is 0.
        if (open > 0 && close > open && prefix.substring (open + 1, close).containsOnly ("0123456789"))
        {
            n += prefix.substring (open + 1, close).getIntValue() - 1;
            prefix = prefix.substring (0, open);
        }
    }

    auto name = prefix;
    if (inBrackets)
        name << '(' << n << ')';
    else
    {
        // "Take 5" becomes "Take 5_2", as "Take 52" would read as another number; "Warm" simply
        // becomes "Warm2".
        if (juce::CharacterFunctions::isDigit (prefix.getLastCharacter()))
            name << '_';
        name << n;
    }

    return file.getSiblingFile (name + file.getFileExtension());
}

juce::File PresetFile::findTargetFor (const juce::File& folder, const juce::String& presetName,
                                     const juce::Array<juce::File>& keep)
{
    return findTargetKeeping (folder, presetName, [&keep] (const juce::File& file) { return keep.contains (file); });
}

juce::File PresetFile::findTargetKeeping (const juce::File& folder, const juce::String& presetName,
                                         const std::function<bool (const juce::File&)>& isKept)
{
    constexpr int kMaxCandidates = 10000;
    const auto first = fileFor (folder, presetName);

    for (int n = 1; n <= kMaxCandidates; ++n)
    {
        const auto candidate = n == 1 ? first : numberedSibling (first, n);
        // The first gap ends the search, even if a later sibling holds a preset of this name.
        if (! candidate.exists())
            return candidate;

        juce::var existing;
        // A kept file is passed over without being read. One that cannot be read or parsed is
        // passed over too, so it is never chosen for overwriting.
        if (! isKept (candidate) && readJson (candidate, existing) && isObject (existing)
            && JsonText::textOf (existing["name"]) == presetName)
            return candidate;
    }

    return {};
}

juce::File PresetFile::TargetFinder::next (const juce::String& presetName)
{
    constexpr int kMaxCandidates = 10000;
    const auto first = fileFor (folder, presetName);
    // Names that reduce to the same first file share one series, so a later call resumes where the
    // previous one stopped.
    auto& s = series[first.getFullPathName()];
    const auto candidate = [&first] (int n) { return n == 1 ? first : numberedSibling (first, n); };

    // Up to the first free name: files given out are skipped, existing ones noted under the name they hold.
    for (; s.firstUnseen <= kMaxCandidates; ++s.firstUnseen)
    {
        const auto file = candidate (s.firstUnseen);
        // Tested before existence, because a file given out earlier may not have been written yet.
        if (given.count (file.getFullPathName()) != 0)
            continue;
        // firstUnseen stays on this free name. If a holder is used instead, the next call finds
        // the name still available; if it is given out, the next call skips it through the given
        // set.
        if (! file.exists())
            break;

        juce::var existing;
        if (readJson (file, existing) && isObject (existing))
            s.holders[JsonText::textOf (existing["name"])].push_back (s.firstUnseen);
    }

    juce::File target;
    // Files already holding this name come before the free one, lowest number first, and each is
    // used once. With only "Warm" on disk under its own name, two requests for "Warm" yield its
    // file, then "Warm2".
    if (auto holder = s.holders.find (presetName); holder != s.holders.end() && ! holder->second.empty())
    {
        target = candidate (holder->second.front());
        holder->second.pop_front();
    }
    else if (s.firstUnseen <= kMaxCandidates)
    {
        target = candidate (s.firstUnseen);
    }

    if (target != juce::File())
        given.insert (target.getFullPathName());
    return target;
}

bool PresetFile::readJson (const juce::File& file, juce::var& result)
{
    // Cleared first, so a file that cannot be read leaves no value from an earlier call.
    result = juce::var();
    juce::MemoryBlock bytes;
    return SafeFile::readLimited (file, kMaxFileBytes, bytes) && JsonText::parse (bytes, result, {kMaxFileBytes, kMaxDepth});
}

bool PresetFile::isObject (const juce::var& value)
{
    return ! value.isArray() && value.getDynamicObject() != nullptr;
}

bool PresetFile::prepareImport (const juce::MemoryBlock& bytes, juce::var& object)
{
    object = juce::var();

    juce::var parsed;
    // The order matters: the format is looked up only once the value is known to be an object.
    if (! JsonText::parse (bytes, parsed, {kMaxFileBytes, kMaxDepth}) || ! isObject (parsed)
        || parsed["format"].toString() != kFormat)
        return false;

    // setProperty keeps the place of an existing member and appends a new one.
    parsed.getDynamicObject()->setProperty ("params", paramsToJson (paramsFromJson (parsed["params"])));
    // Assigned only after every check has passed, so a rejected import leaves the caller with an
    // empty var.
    object = parsed;
    return true;
}

juce::String PresetFile::write (const juce::File& target, const juce::var& object)
{
    return SafeFile::replaceWithText (target, JsonText::toMultiLine (object));
}

} // namespace vlp
