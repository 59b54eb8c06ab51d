/*
 * Paints a component through a renderer that notes the glyphs, turns the glyphs back into text,
 * and searches text for German. Glyph numbers are mapped to characters by asking the typeface for
 * the glyph of each candidate character. The distances between the noted glyphs then decide where
 * a blank belongs and where a new text starts. The German search is separate and works on any list
 * of strings, using a vocabulary built once from the translation table.
 */
#include "VisibleText.h"

#include "ui/Translation.h"
#include "ui/TranslationTable.h"

#include <map>
#include <set>

namespace vlp::ui::test
{
namespace
{
    struct DrawnGlyph
    {
        juce::juce_wchar character;
        float x, y, width, height;
    };

    /** The glyph numbers of a typeface mapped back to the characters an interface text may hold. */
    const std::map<int, juce::juce_wchar>& charactersOf (juce::Typeface& typeface)
    {
        // One map per typeface, kept for the whole run, because filling it shapes several hundred
        // characters. An empty map means that this typeface has not been filled yet.
        static std::map<juce::Typeface*, std::map<int, juce::juce_wchar>> maps;
        auto& map = maps[&typeface];
        if (! map.empty())
            return map;

        auto add = [&] (juce::juce_wchar from, juce::juce_wchar to)
        {
            for (auto c = from; c <= to; ++c)
            {
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                typeface.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
                // Glyph 0 stands for a missing character, and a character shaped into several
                // glyphs has no single number to look up; both are left out.
                if (glyphs.size() == 1 && glyphs[0] > 0)
                    map.emplace (glyphs[0], c); // the first character wins where two share a glyph
            }
        };
        // Because emplace keeps an existing entry, the order of these calls matters: plain ASCII
        // comes first and wins over a later character drawn with the same glyph.
        add (0x21, 0x7e);
        add (0xa1, 0x17f);
        add (0x2010, 0x2044);
        add (0x2190, 0x21ff);
        add (0x2212, 0x2212);
        add (0x2022, 0x2022);
        return map;
    }

    /** A software renderer that also notes every glyph it draws. */
    class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

        void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
        {
            const auto& font = getFont();
            if (auto typeface = font.getTypefacePtr())
            {
                const auto& map = charactersOf (*typeface);
                const auto found = map.find (glyphNumber);
                // A glyph outside the mapped ranges is kept as a question mark, so the text around
                // it still joins up.
                const auto c = found != map.end() ? found->second : (juce::juce_wchar) '?';
                glyphs.push_back ({ c, transform.getTranslationX(), transform.getTranslationY(),
                                    font.getStringWidthFloat (juce::String::charToString (c)), font.getHeight() });
            }
            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
        }

        std::vector<DrawnGlyph> glyphs;
    };

    bool isGermanOnlyLetter (juce::juce_wchar c)
    {
        return c == 0xe4 || c == 0xf6 || c == 0xfc || c == 0xdf || c == 0xc4 || c == 0xd6 || c == 0xdc;
    }

    // Splits at everything but letters and hyphens. Hyphens inside a word stay, those at its ends
    // go, so "De-Esser - 3 dB" gives "De-Esser", an empty entry for the lone hyphen, and "dB".
    juce::StringArray wordsOf (const juce::String& text)
    {
        juce::StringArray words;
        juce::String word;
        for (auto p = text.getCharPointer(); ; ++p)
        {
            const auto c = *p;
            // The closing zero counts as a separator too, which flushes the last word before the
            // return.
            if (c != 0 && (juce::CharacterFunctions::isLetter (c) || c == '-'))
            {
                word << juce::String::charToString (c);
                continue;
            }
            if (word.isNotEmpty())
                words.add (word.trimCharactersAtStart ("-").trimCharactersAtEnd ("-"));
            word.clear();
            if (c == 0)
                return words;
        }
    }

    struct GermanVocabulary
    {
        std::set<juce::String> keys;  // keys whose English differs, trimmed
        std::set<juce::String> words; // words that only German keys use
    };

    const GermanVocabulary& germanVocabulary()
    {
        static const GermanVocabulary vocabulary = []
        {
            GermanVocabulary v;
            std::set<juce::String> germanWords, englishWords;
            for (const auto& pair : getTranslationPairs())
            {
                const auto german = juce::String::fromUTF8 (pair.german), english = juce::String::fromUTF8 (pair.english);
                // A text that reads the same in both languages is correct in an English interface,
                // so it is no key to search for.
                if (german.trim() != english.trim())
                    v.keys.insert (german.trim());
                for (const auto& w : wordsOf (german))
                    germanWords.insert (w);
                for (const auto& w : wordsOf (english))
                    englishWords.insert (w.toLowerCase());
            }
            // This has to wait until all pairs are read, since a later English text may use the
            // same word. The comparison with English ignores case, while the stored word keeps its
            // own. Words under four characters are dropped, and the empty entries of wordsOf with
            // them.
            for (const auto& w : germanWords)
                if (w.length() >= 4 && englishWords.count (w.toLowerCase()) == 0)
                    v.words.insert (w);
            return v;
        }();
        return vocabulary;
    }
} // namespace

juce::StringArray collectVisibleTexts (juce::Component& component)
{
    // An image needs at least one pixel each way, even for a component without a size.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    RecordingRenderer renderer (image);
    {
        juce::Graphics g (renderer);
        component.paintEntireComponent (g, true);
    }

    juce::StringArray texts;
    juce::String run;
    const DrawnGlyph* previous = nullptr;

    for (const auto& glyph : renderer.glyphs)
    {
        if (previous != nullptr)
        {
            // The space character is not in the glyph map, so blanks are inferred from the gap. At
            // a font height of 20, a gap over 3.6 becomes a blank, and one over 30 or under -10
            // starts a new text.
            const auto gap = glyph.x - (previous->x + previous->width);
            const bool sameLine = std::abs (glyph.y - previous->y) < 0.5f && glyph.height == previous->height;
            if (! sameLine || gap < -0.5f * glyph.height || gap > 1.5f * glyph.height)
            {
                texts.add (run);
                run.clear();
            }
            else if (gap > 0.18f * glyph.height)
            {
                run << ' ';
            }
        }
        run << juce::String::charToString (glyph.character);
        previous = &glyph;
    }
    // No glyph follows the last run to close it, so it is added here.
    if (run.isNotEmpty())
        texts.add (run);

    texts.removeEmptyStrings();
    texts.removeDuplicates (false);
    return texts;
}

juce::StringArray findGermanTexts (const juce::StringArray& texts, const juce::StringArray& allowedParts)
{
    const auto& vocabulary = germanVocabulary();
    juce::StringArray found;

    for (const auto& text : texts)
    {
        if (std::any_of (allowedParts.begin(), allowedParts.end(), [&] (const juce::String& part) { return text.contains (part); }))
            continue;

        // The checks go from the most specific reason to the least, and the first hit ends the
        // search for this text, so it is reported once.
        if (vocabulary.keys.count (text.trim()) > 0)
        {
            found.add ("\"" + text + "\" is a German key");
            continue;
        }

        bool germanLetter = false;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            germanLetter = germanLetter || isGermanOnlyLetter (*p);
        if (germanLetter)
        {
            found.add ("\"" + text + "\" has letters only German writes");
            continue;
        }

        for (const auto& word : wordsOf (text))
            if (vocabulary.words.count (word) > 0)
            {
                found.add ("\"" + text + "\" has the German word \"" + word + "\"");
                break;
            }
    }

    return found;
}

} // namespace vlp::ui::test
