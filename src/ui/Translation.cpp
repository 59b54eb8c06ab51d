/*
 * Turns German interface texts into English and formats numbers, sizes and dates for the active
 * language. tr answers from a cache or hands the text to translateComposite, which splits lines,
 * tries translateText on the whole, then joined endings and brackets, then separated parts. These
 * helpers call each other with a shared depth count that ends the recursion, and they report "no
 * translation" by returning the text unchanged. The table is built once and then only read, while
 * the cache changes without a lock, so translating belongs to one thread.
 */
#include "ui/Translation.h"

#include "ui/FrameworkStrings.h"
#include "ui/TranslationTable.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <unordered_map>

namespace vlp::ui
{
namespace
{
    std::atomic<bool> englishActive { false };

    /** The framework's own string hash, so that a look-up hashes the text once. */
    struct hashUiString
    {
        size_t operator() (const juce::String& text) const noexcept { return (size_t) text.hash(); }
    };

    using TextMap = std::unordered_map<juce::String, juce::String, hashUiString>;

    // The limit is tested before a text is added, so the cache holds at most 4001 texts before it
    // is emptied.
    constexpr size_t kCacheLimit = 4000; // texts with changing numbers must not grow the cache without bound
    // Both limits apply to the same count, which each nested call raises by one. Beyond them a
    // text is returned as it is, though translateText still finds an exact entry.
    constexpr int kMaxCompositeDepth = 5;
    constexpr int kMaxTextDepth = 4;

    const juce::String bulletStart = juce::String::fromUTF8 ("\xe2\x80\xa2  "); // "•  "
    constexpr juce::juce_wchar typographicMinus = 0x2212;

    const TextMap& translationTable()
    {
        static const TextMap table = []
        {
            TextMap map;
            const auto pairs = getTranslationPairs();
            map.reserve (pairs.size());

            // try_emplace keeps the first of several pairs with the same German text; later ones
            // have no effect.
            for (const auto& pair : pairs)
                map.try_emplace (juce::String::fromUTF8 (pair.german), juce::String::fromUTF8 (pair.english));

            return map;
        }();
        return table;
    }

    const juce::String* findEntry (const juce::String& german)
    {
        const auto& table = translationTable();
        const auto found = table.find (german);
        // The pointer stays valid for the whole run, since the table never changes once it is
        // built.
        return found != table.end() ? &found->second : nullptr;
    }

    TextMap& translationCache()
    {
        static TextMap cache;
        return cache;
    }

    /** Splits at every occurrence of the separator; empty parts are kept. */
    juce::StringArray splitAll (const juce::String& text, const juce::String& separator)
    {
        // There is always one part more than there are separators, so joining the parts with the
        // same separator gives back the exact text.
        juce::StringArray parts;
        int start = 0;

        for (;;)
        {
            const auto at = text.indexOf (start, separator);

            if (at < 0)
            {
                parts.add (text.substring (start));
                return parts;
            }

            parts.add (text.substring (start, at));
            start = at + separator.length();
        }
    }

    bool isNumberStart (juce::juce_wchar c, juce::juce_wchar next)
    {
        if (juce::CharacterFunctions::isDigit (c))
            return true;

        // A sign counts only directly before a digit, so a dash between words stays text. A hyphen
        // before a digit does count: "10-20" yields the numbers "10" and "-20".
        return (c == '+' || c == '-' || c == typographicMinus) && juce::CharacterFunctions::isDigit (next);
    }

    // Declared ahead because the helpers below call it and it calls them.
    juce::String translateComposite (const juce::String& text, int depth);

    /** The table's keys that pass the test, longer first; keys of equal length keep their table order. */
    template <typename Test>
    juce::StringArray keysLongestFirst (Test test)
    {
        std::vector<juce::String> candidates;

        for (const auto& pair : getTranslationPairs())
            if (const auto key = juce::String::fromUTF8 (pair.german); test (key))
                candidates.push_back (key);

        // Longer keys come first so that the most specific beginning or ending wins over a shorter
        // one that it contains.
        std::stable_sort (candidates.begin(), candidates.end(), [] (const juce::String& a, const juce::String& b)
                          { return a.length() > b.length(); });

        juce::StringArray sorted;
        for (const auto& key : candidates)
            sorted.add (key);
        return sorted;
    }

    /** The keys that also translate the end of a longer text (" verfügbar", "  – prüfe, dass …"): those that start
        with a blank, longest first. */
    const juce::StringArray& getSuffixKeys()
    {
        static const juce::StringArray keys = keysLongestFirst ([] (const juce::String& key) {
            // Keys with "#" are number patterns. They are left out because endings are compared
            // literally and no numbers are put back into them.
            return key.length() > 3 && key.startsWithChar (' ') && key.trim().isNotEmpty() && ! key.containsChar ('#');
        });
        return keys;
    }

    /** A text made of parts that were joined after they were written: a part before a known ending ("1.2.0" +
        " verfügbar", a sign-in code + "  – prüfe, …"), or a sentence with a part in round brackets at its end
        ("Keine Verbindung … (Verbindung fehlgeschlagen)"). Each part is translated on its own, then they are
        joined again; the text itself when no part translates. */
    juce::String translateJoinedParts (const juce::String& text, int depth)
    {
        for (const auto& key : getSuffixKeys())
            if (key.length() < text.length() && text.endsWith (key))
                return translateComposite (text.dropLastCharacters (key.length()), depth + 1) + *findEntry (key);

        if (text.endsWithChar (')'))
        {
            const auto open = text.lastIndexOf (" (");

            // The head must not be empty. In "A (B)" the bracket is found at 1, so the head is "A"
            // and the inner part runs from 3 to 4, "B".
            if (open > 0)
            {
                const auto head = text.substring (0, open);
                const auto inner = text.substring (open + 2, text.length() - 1);
                const auto englishHead = translateComposite (head, depth + 1);
                const auto englishInner = translateComposite (inner, depth + 1);

                if (englishHead != head || englishInner != inner)
                    return englishHead + " (" + englishInner + ")";
            }
        }

        return text;
    }

    juce::String translateText (const juce::String& text, int depth)
    {
        // The exact look-up comes before trimming, so keys that begin or end with a blank can
        // match.
        if (const auto* english = findEntry (text))
            return *english;

        const auto core = text.trim();

        if (core.isEmpty() || depth > kMaxTextDepth)
            return text;

        // The blanks around the text are kept and only the core is translated. The core starts
        // with a visible character, so its first occurrence is the right one.
        if (core != text)
        {
            const auto coreStart = text.indexOf (core);
            return text.substring (0, coreStart) + translateText (core, depth + 1)
                 + text.substring (coreStart + core.length());
        }

        // "Noch 3,5 s" is looked up as "Noch # s" and "3.5" is put into the English entry. Numbers
        // return in their German order, so an English entry with several "#" must keep that order.
        const auto withoutNumbers = extractNumbers (text);

        if (! withoutNumbers.numbers.isEmpty())
            if (const auto* english = findEntry (withoutNumbers.pattern))
                return restoreNumbers (*english, withoutNumbers.numbers);

        const auto textLength = text.length();

        // A fixed beginning before a whole sentence ("Abgleich fehlgeschlagen: " + a message that ends with a full
        // stop): the sentence is looked up with its stop, before the stop is taken off the whole text.
        if (text.endsWithChar ('.'))
        {
            for (const auto& key : getPrefixKeys())
            {
                if (key.length() >= textLength || ! text.startsWith (key))
                    continue;
                const auto rest = text.substring (key.length());
                const auto translatedRest = translateComposite (rest, depth + 1);
                if (translatedRest != rest)
                    return *findEntry (key) + translatedRest;
                // Only the longest matching beginning is tried here. When its rest does not
                // translate, the steps below still get their chance.
                break;
            }
        }

        // "Fertig." is looked up as "Fertig" and gets its stop back, so the table need not hold
        // both forms. Several stops at the end come off one per call, until the depth limit.
        if (text.endsWithChar ('.') && text.length() > 2)
        {
            const auto stem = text.dropLastCharacters (1);
            const auto translated = translateText (stem, depth + 1);

            if (translated != stem)
                return translated + ".";
        }

        // Last, because it accepts any rest: the beginning is translated even when what follows,
        // such as a name, stays unchanged.
        for (const auto& key : getPrefixKeys())
            if (key.length() < textLength && text.startsWith (key))
                return *findEntry (key) + translateComposite (text.substring (key.length()), depth + 1);

        return text;
    }

    juce::String translateComposite (const juce::String& text, int depth)
    {
        if (text.isEmpty() || depth > kMaxCompositeDepth)
            return text;

        // Lines are separated before any look-up, so a table key that itself contains a line break
        // would not be found by tr.
        if (text.containsChar ('\n'))
        {
            auto lines = splitAll (text, "\n");

            for (auto& line : lines)
            {
                // The bullet is taken off so that the words behind it can match a key that has
                // none.
                if (line.startsWith (bulletStart))
                    line = bulletStart + translateComposite (line.substring (bulletStart.length()), depth + 1);
                else
                    line = translateComposite (line, depth + 1);
            }

            return lines.joinIntoString ("\n");
        }

        // The depth is passed on unraised, since this is the same text and not a part of it.
        const auto whole = translateText (text, depth);

        if (whole != text)
            return whole;

        if (const auto joined = translateJoinedParts (text, depth); joined != text)
            return joined;

        // The wide separator must come before the narrow one, which it contains; otherwise the
        // parts would keep stray blanks. The comma comes last because it also occurs inside
        // ordinary sentences.
        static const juce::String separators[] = { juce::String::fromUTF8 ("  \xc2\xb7  "),
                                                   juce::String::fromUTF8 (" \xc2\xb7 "),
                                                   ", " };

        for (const auto& separator : separators)
        {
            if (! text.contains (separator))
                continue;

            auto parts = splitAll (text, separator);
            bool anyChanged = false;

            for (auto& part : parts)
            {
                // The parts go to translateText, so they are not split again at the next
                // separator, except behind a fixed beginning. The comparison must come before the
                // move replaces the German part.
                auto translated = translateText (part, depth + 1);
                anyChanged = anyChanged || translated != part;
                part = std::move (translated);
            }

            // When no part changed, the next separator is tried on the whole text.
            if (anyChanged)
                return parts.joinIntoString (separator);
        }

        return text;
    }

    /** The first language code of the locale variables, which Linux desktops set instead of a display name. */
    juce::String localeLanguage()
    {
        for (const auto* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
        {
            // LANGUAGE may hold a list, of which the first entry counts: "de_AT:en" gives "de-AT".
            // An unset variable is read as empty, and an empty one passes the choice to the next
            // name.
            const auto value = juce::String (juce::CharPointer_UTF8 (std::getenv (name) != nullptr ? std::getenv (name) : ""))
                                   .upToFirstOccurrenceOf (":", false, false)
                                   .trim();

            if (value.isNotEmpty())
                return value.replaceCharacter ('_', '-');
        }

        return juce::SystemStats::getDisplayLanguage();
    }
} // namespace

juce::String tr (const juce::String& text)
{
    // German mode leaves before the cache, which therefore holds only results for English and
    // stays valid when the language is switched.
    if (! englishActive.load (std::memory_order_relaxed) || text.isEmpty())
        return text;

    auto& cache = translationCache();

    if (const auto cached = cache.find (text); cached != cache.end())
        return cached->second;

    auto result = translateComposite (text, 0);

    // Emptied as a whole rather than entry by entry; the texts still in use come back with their
    // next look-up. Texts without a translation are cached too, which saves the long search for
    // them.
    if (cache.size() > kCacheLimit)
        cache.clear();

    cache.emplace (text, result);
    return result;
}

juce::String trAround (const juce::String& text, const juce::String& userPart)
{
    const auto at = userPart.isEmpty() ? -1 : text.indexOf (userPart);
    if (at < 0)
        return tr (text);

    // The user's piece is kept away from the table, so a name that happens to equal a German key
    // is not translated.
    return tr (text.substring (0, at)) + userPart + tr (text.substring (at + userPart.length()));
}

juce::String trFill (const juce::String& sentence, const juce::String& userPart)
{
    // The sentence is translated before the piece goes in, so one table entry and one cache entry
    // serve every name.
    return tr (sentence).replace ("{}", userPart);
}

juce::String trCount (juce::int64 count, const juce::String& singular, const juce::String& plural)
{
    // Only exactly 1 takes the singular; 0 and negative counts take the plural. The number becomes
    // "#" in the look-up, so the table needs an entry such as "# Bytes" for each form.
    return tr (juce::String (count) + " " + (count == 1 ? singular : plural));
}

juce::String formatDecimal (double value, int decimals)
{
    // Fixed notation as the framework's conversion writes it (printf's rounding), without the stream that conversion
    // builds for every number: the dashboard writes several each refresh.
    if (decimals > 0)
    {
        char buffer[48];
        // A number too long for the 48 characters gives an error instead of a cut text, and the
        // slower path below takes over.
        const auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
        if (error == std::errc())
        {
            // Fixed notation writes no group marks, so the only point is the decimal mark: 3.14159
            // with 2 decimals becomes "3.14", then "3,14".
            if (! isEnglish())
                std::replace (buffer, end, '.', ',');
            return juce::String (juce::CharPointer_UTF8 (buffer), juce::CharPointer_UTF8 (end));
        }
    }

    // Reached without decimals or when the buffer was too small.
    const auto text = juce::String (value, decimals);
    return isEnglish() ? text : text.replaceCharacter ('.', ',');
}

juce::String formatFileSize (juce::int64 bytes)
{
    constexpr double kKiB = 1024.0;
    const struct
    {
        double divisor;
        const char* unit;
    } units[] = { { kKiB * kKiB * kKiB, " GB" }, { kKiB * kKiB, " MB" }, { kKiB, " KB" } };

    // Largest unit first, so the first divisor that fits is the right one: 1536 bytes fail GB and
    // MB and give 1536 / 1024 = "1.5 KB". Below 1024 none fits and the bytes are counted.
    for (const auto& u : units)
        if ((double) bytes >= u.divisor)
            return formatDecimal ((double) bytes / u.divisor, 1) + u.unit;
    return trCount (bytes, "Byte", "Bytes");
}

juce::String formatDateTime (juce::Time time)
{
    return isEnglish() ? time.toString (true, true, false, false) : time.formatted ("%d.%m.%Y %H:%M");
}

void setLanguage (const juce::String& languageCode)
{
    // Both switches take the same test, so that the interface and the framework's texts cannot end
    // up in different languages.
    englishActive.store (languageCode == "en");
    setFrameworkLanguage (languageCode == "en");
}

bool isEnglish() noexcept
{
    return englishActive.load();
}

juce::String languageForDisplayName (const juce::String& displayLanguage)
{
    // Only the beginning counts, in any case: "de-AT" and "Deutsch" give "de", while an empty name
    // gives "en".
    return displayLanguage.toLowerCase().startsWith ("de") ? "de" : "en";
}

juce::String systemLanguage()
{
    return languageForDisplayName (localeLanguage());
}

NumberPattern extractNumbers (const juce::String& text)
{
    NumberPattern result;
    juce::String number;
    bool inNumber = false;

    auto finishNumber = [&]
    {
        result.numbers.add (number);
        result.pattern << '#';
        number.clear();
        inNumber = false;
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = *p;
        auto following = p;
        ++following;
        // At the last character this reads the terminating zero, which is no digit, so a sign or
        // comma at the end never joins a number.
        const auto next = *following;

        if (inNumber)
        {
            if (juce::CharacterFunctions::isDigit (c))
            {
                number << juce::String::charToString (c);
                p = following;
                continue;
            }

            // A comma or point belongs to the number only when a digit follows: "1.2.0" is one
            // number, while "1, 2" gives two and the pattern "#, #".
            if ((c == ',' || c == '.') && juce::CharacterFunctions::isDigit (next))
            {
                number << '.';
                p = following;
                continue;
            }

            // The character that ended the number is not consumed; it goes on to the test below,
            // since it may be the sign of the next number.
            finishNumber();
        }

        if (isNumberStart (c, next))
        {
            // "−3,5 dB" starts with the typographic minus and ends as the number "-3.5" with the
            // pattern "# dB".
            number = c == typographicMinus ? juce::String ("-") : juce::String::charToString (c);
            inNumber = true;
        }
        else
        {
            result.pattern << juce::String::charToString (c);
        }

        p = following;
    }

    // A number at the very end has no following character to finish it.
    if (inNumber)
        finishNumber();

    return result;
}

juce::String restoreNumbers (const juce::String& pattern, const juce::StringArray& numbers)
{
    juce::String result;
    // Reserves room for the pattern and a few digits more, so that appending seldom has to grow
    // the string.
    result.preallocateBytes (pattern.getNumBytesAsUTF8() + 16);
    int used = 0;

    for (auto p = pattern.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == '#' && used < numbers.size())
            result << numbers[used++];
        else
            result << juce::String::charToString (*p);
    }

    return result;
}

const juce::StringArray& getPrefixKeys()
{
    static const juce::StringArray keys = keysLongestFirst ([] (const juce::String& key) {
        // The counterpart of the suffix keys: a closing blank marks a key as a beginning.
        // translateText relies on each of them having a table entry.
        return key.length() > 3 && key.endsWithChar (' ') && ! key.containsChar ('#');
    });
    return keys;
}

juce::String lookUpTranslation (const juce::String& german)
{
    const auto* english = findEntry (german);
    return english != nullptr ? *english : juce::String();
}

size_t getTranslationCacheSize()
{
    return translationCache().size();
}

void clearTranslationCache()
{
    translationCache().clear();
}

} // namespace vlp::ui
