/*
 * Tests the share codes that carry a preset as text: "VLP1-" followed by Base64 of a zlib stream
 * of one-line JSON. One group makes codes through the state or ShareCode and takes them apart with
 * zlib and a separate Base64 decoder, so an error shared by encoder and decoder cannot hide. The
 * other group imports codes, many of them built by codeOf from arbitrary bytes, and checks the
 * returned message, the name and the files in the presets folder. An empty message means success;
 * a refused code must leave both name and folder as they were.
 */
#include "PresetFixture.h"

#include "dsp/FactoryPresets.h"
#include "dsp/ParamFields.h"
#include "state/JsonText.h"
#include "state/ShareCode.h"

#include <zlib.h>

#include <cmath>

namespace vlp::test
{
namespace
{
juce::String u8 (const char* text)
{
    // The plain juce::String constructor expects ASCII, so literals with umlauts have to be
    // declared as UTF-8.
    return juce::String::fromUTF8 (text);
}

/** Base64 decoding written out here, independent of the framework's, for checking what the program writes. */
bool decodeBase64 (const std::string& text, std::string& out)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 4)
    {
        unsigned bits = 0;
        int padding = 0;
        for (size_t k = 0; k < 4; ++k)
        {
            const char c = text[i + k];
            // Padding counts only in the last two places of the last group. Elsewhere "=" falls
            // through to the alphabet search, which does not find it and refuses the text.
            if (c == '=' && k >= 2 && i + 4 == text.size())
            {
                ++padding;
                bits <<= 6;
                continue;
            }
            const auto at = alphabet.find (c);
            // A letter after padding, as in "TW=E", is refused too.
            if (at == std::string::npos || padding > 0)
                return false;
            bits = (bits << 6) | (unsigned)at;
        }
        out += (char)(bits >> 16);
        if (padding < 2)
            out += (char)((bits >> 8) & 0xff);
        if (padding < 1)
            out += (char)(bits & 0xff);
    }
    return true;
}

/** A code made with zlib itself from any bytes (a foreign encoder, or a hostile one). */
juce::String codeOf (const std::string& payload, int level = 9)
{
    // compressBound gives the room zlib may need at worst. compress2 then overwrites size with the
    // real length, and only that many bytes are encoded, not the whole buffer.
    uLongf size = compressBound ((uLong)payload.size());
    std::vector<Bytef> out (size);
    EXPECT_EQ (compress2 (out.data(), &size, reinterpret_cast<const Bytef*> (payload.data()), (uLong)payload.size(), level), Z_OK);
    return juce::String ("VLP1-") + juce::Base64::toBase64 (out.data(), size);
}

std::string withZero (const juce::String& json)
{
    // The zero is added as a string of length one, because a "\0" literal would be read as an
    // empty C string and add nothing.
    return std::string (json.toRawUTF8()) + std::string (1, '\0');
}

PresetEntry entryOf (const FactoryPreset& preset)
{
    return {preset.name, preset.description, true, {}, preset.params};
}
} // namespace

//==============================================================================
// Making codes

TEST_F (PresetFixture, ACodeIsZlibLevelNineOfOneLineJsonAndAZeroByteInPaddedBase64)
{
    // Each changed field covers one rule: 4.56789 must be rounded to 4.568, input and macro values
    // must be left out, and bands[2] must appear under the key eq.band2.
    auto params = makeDefaultParams();
    params.comp.ratio = 4.56789f;
    params.input.gainDb = 9.0f;    // never travels
    params.macros.warmth = 70.0f;  // never travels
    params.eq.bands[2].gainDb = -3.0f;
    const auto code = state->makeShareCode ({u8 ("Mein Klang ä"), u8 ("für dich"), false, {}, params});

    ASSERT_TRUE (code.startsWith ("VLP1-"));
    EXPECT_FALSE (code.containsAnyOf (" \r\n\t"));
    std::string compressed;
    // The five characters of "VLP1-" are no Base64 and are cut off first.
    ASSERT_TRUE (decodeBase64 (code.substring (5).toStdString(), compressed));

    ASSERT_GE (compressed.size(), 2u);
    EXPECT_EQ ((unsigned char)compressed[0], 0x78); // zlib, 32 KB window
    EXPECT_EQ ((unsigned char)compressed[1], 0xda); // maximum compression

    // uncompress needs the whole output to fit, so the buffer is far larger than the JSON of one
    // preset.
    std::vector<char> inflated (65536);
    uLongf size = (uLongf)inflated.size();
    ASSERT_EQ (uncompress (reinterpret_cast<Bytef*> (inflated.data()), &size,
                           reinterpret_cast<const Bytef*> (compressed.data()), (uLong)compressed.size()), Z_OK);
    ASSERT_GT (size, 0u);
    // The zero must be the last byte and, as checked below, the only one, since it marks the end
    // of the text.
    EXPECT_EQ (inflated[size - 1], '\0');
    const std::string text (inflated.data(), size - 1);
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    const auto expected = u8 ("{\"n\": \"Mein Klang ä\", \"d\": \"für dich\", \"p\": {\"comp.ratio\": 4.568");
    // The expected length counts characters, while ä and ü take two bytes each in UTF-8. The text
    // is therefore converted before its start is cut off for comparison.
    EXPECT_EQ (juce::String::fromUTF8 (text.data(), (int)text.size()).substring (0, expected.length()), expected);
    EXPECT_EQ (text.find ("input."), std::string::npos);
    EXPECT_EQ (text.find ("macros."), std::string::npos);
    EXPECT_NE (text.find ("\"eq.band2.gainDb\": -3.0"), std::string::npos);
}

// Only differences from the default voice are written, so here "p" is empty. Importing must fill
// the gaps with the defaults again.
TEST_F (PresetFixture, TheDefaultVoiceGivesAnEmptyParameterSet)
{
    const auto code = state->makeShareCode ({"Leer", "", false, {}, makeDefaultParams()});
    juce::var decoded;
    ASSERT_EQ (ShareCode::decode (code, decoded), "");
    EXPECT_EQ (JsonText::toOneLine (decoded), "{\"n\": \"Leer\", \"d\": \"\", \"p\": {}}");

    juce::String name;
    ASSERT_EQ (state->importShareCode (code, name), "");
    const auto list = userPresets();
    ASSERT_EQ (list.size(), 1);
    EXPECT_TRUE (sameParams (list[0].params, makeDefaultParams()));
}

TEST_F (PresetFixture, ADifferenceTravelsOnlyWhenLargerThanTheThreshold)
{
    const auto defaults = makeDefaultParams();
    struct Case
    {
        const char* what;
        float delta;
        bool carried;
    };
    // The two deltas enclose the threshold, which lies somewhere between 4e-7 and 3e-6.
    const Case cases[] = {
        {"3e-6: carried, though it rounds to the default", 3.0e-6f, true},
        {"4e-7: stays", 4.0e-7f, false},
    };
    for (const auto& c : cases)
    {
        auto params = defaults;
        params.comp.ratio = defaults.comp.ratio + c.delta;
        juce::var decoded;
        ASSERT_EQ (ShareCode::decode (ShareCode::make ("x", "", params), decoded), "");
        EXPECT_EQ (decoded["p"].hasProperty ("comp.ratio"), c.carried) << c.what;
        if (c.carried)
        {
            // The difference is measured before rounding, so the key is present although its
            // value, rounded to three decimals, is the default again.
            EXPECT_EQ ((double)decoded["p"]["comp.ratio"], (double)defaults.comp.ratio) << c.what;
        }
    }
}

//==============================================================================
// Importing

TEST_F (PresetFixture, EveryFactoryPresetComesBackThroughItsCode)
{
    // The listener counts parameter notifications. Together with the saved params and name it
    // shows that importing stores a preset without loading it.
    RecordingListener listener;
    state->addListener (&listener);
    const auto paramsBefore = state->getParams();
    const auto nameBefore = state->getPresetName();

    for (const auto& preset : factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        juce::String name;
        ASSERT_EQ (state->importShareCode (state->makeShareCode (entryOf (preset)), name), "");
        // The name already belongs to a factory preset, so the import adds a suffix instead of
        // storing a second preset under the same name.
        EXPECT_EQ (name, preset.name + " (geteilt)");

        const auto list = userPresets();
        const auto* stored = findUserPreset (list, name);
        ASSERT_NE (stored, nullptr);
        EXPECT_EQ (stored->description, preset.description);

        const auto sent = collectFieldMap (preset.params);
        const auto received = collectFieldMap (stored->params);
        const auto defaults = collectFieldMap (makeDefaultParams());
        for (const auto& [key, value] : sent)
        {
            // rfind with position 0 tests whether the key starts with the prefix. These two groups
            // are not sent, so the receiver must hold the defaults whatever the factory preset
            // contains.
            if (key.rfind ("input.", 0) == 0 || key.rfind ("macros.", 0) == 0)
                EXPECT_EQ (received.at (key), defaults.at (key)) << key;
            else
                EXPECT_NEAR (received.at (key), value, 0.0005 + 1e-6 * std::abs (value)) << key;
        }
    }

    // The current setting is untouched.
    EXPECT_EQ (listener.params, 0);
    EXPECT_TRUE (sameParams (state->getParams(), paramsBefore));
    EXPECT_EQ (state->getPresetName(), nameBefore);
    // The listener lives on this function's stack, while the state belongs to the fixture and
    // outlives it.
    state->removeListener (&listener);
}

TEST_F (PresetFixture, CodesOfAnIndependentEncoderImport)
{
    const auto fixtures = juce::JSON::parse (juce::File (VLP_STATE_FIXTURES).getChildFile ("share_codes_python.json"));
    ASSERT_TRUE (fixtures.isArray());
    ASSERT_GE (fixtures.size(), 5);

    for (const auto& fixture : *fixtures.getArray())
    {
        SCOPED_TRACE (fixture["what"].toString().toStdString());
        const auto json = juce::JSON::parse (fixture["json"].toString());

        juce::var decoded;
        ASSERT_EQ (ShareCode::decode (fixture["code"].toString(), decoded), "");
        // Both sides are printed by the same writer, so number format and spacing in the fixture
        // do not matter, but key order does.
        EXPECT_EQ (JsonText::toOneLine (decoded), JsonText::toOneLine (json));

        juce::String name;
        // Emptied for each fixture, so the list holds exactly one preset and an earlier import
        // cannot force a number onto the name.
        presetsFolder().deleteRecursively();
        ASSERT_EQ (state->importShareCode (fixture["code"].toString(), name), "");
        const auto list = userPresets();
        ASSERT_EQ (list.size(), 1);
        EXPECT_EQ (list[0].name, name);

        // What arrives: the default voice with every key of "p" but the input keys, clamped.
        auto map = collectFieldMap (makeDefaultParams());
        for (const auto& p : json["p"].getDynamicObject()->getProperties())
            if (! p.name.toString().startsWith ("input."))
                map[p.name.toString().toStdString()] = (double)p.value;
        // Both sides pass through the same limits, so a fixture may hold values out of range.
        EXPECT_TRUE (sameParams (list[0].params, applyFieldMap (map, makeDefaultParams())));
    }
}

TEST_F (PresetFixture, DecoderCases)
{
    // A factory preset gives a code long enough for the slices below. The padding case also needs
    // this code to end in "="; without padding, trimming would change nothing and the code would
    // import.
    const auto good = state->makeShareCode ({"Gut", "", false, {}, factoryPresets()[1].params});
    const auto body = good.substring (5);
    const auto noPrefix = u8 ("Das ist kein Vellora-Pro-Code. Er beginnt immer mit \"VLP1-\".");
    const auto broken = u8 ("Der Code ist unvollständig oder beschädigt. Bitte komplett kopieren.");

    juce::String deep;
    for (int i = 0; i < 100000; ++i)
        deep << "[";

    struct Case
    {
        const char* what;
        juce::String pasted;
        juce::String error;
    };
    // An empty error means the import must succeed. White space is dropped before the prefix is
    // looked for, so "VL P1 -" works, and the search goes past a false start: "VLPVLP1-" is found
    // at its second VLP. The prefix is case-sensitive. Missing prefix and broken content have
    // separate messages, so "VLP1-" with nothing behind it counts as broken.
    const Case cases[] = {
        {"as made", good, ""},
        {"broken by line ends, blanks and tabs", "VLP1-" + body.substring (0, 10) + "\r\n " + body.substring (10, 30) + "\t"
                                                     + body.substring (30) + "\n", ""},
        {"with text in front", u8 ("Hier mein Preset: ") + good, ""},
        {"a blank inside the prefix", "VL P1 -" + body, ""},
        {"an earlier false start", "VLP" + good, ""},
        {"the prefix in lower case", "vlp1-" + body, noPrefix},
        {"no prefix at all", body, noPrefix},
        {"empty", "", noPrefix},
        {"nothing after the prefix", "VLP1-  \n", broken},
        {"cut off in the middle", good.substring (0, good.length() / 2), broken},
        {"a full stop after it", good + ".", broken},
        {"a letter outside the alphabet", good.substring (0, 20) + u8 ("ä") + good.substring (20), broken},
        {"padding removed", good.trimCharactersAtEnd ("="), broken},
        {"Base64 that is no zlib stream", "VLP1-" + juce::Base64::toBase64 ("not zlib at all", 15), broken},
        {"a JSON array", codeOf (withZero ("[{\"p\": {}}]")), broken},
        {"\"p\" not an object", codeOf (withZero ("{\"n\": \"x\", \"p\": 5}")), broken},
        {"\"p\" an array", codeOf (withZero ("{\"n\": \"x\", \"p\": [1]}")), broken},
        {"not JSON", codeOf (withZero ("{\"n\": ")), broken},
        {"invalid UTF-8", codeOf (std::string ("{\"n\": \"\xff\xfe\", \"p\": {}}") + '\0'), broken},
        {"nested a hundred thousand deep", codeOf (withZero ("{\"p\": {}, \"x\": " + deep)), broken},
        {"without the zero byte", codeOf ("{\"n\": \"ohne\", \"d\": \"\", \"p\": {}}"), ""},
        {"text after the zero byte is not read", codeOf (withZero ("{\"n\": \"a\", \"p\": {}}") + "{[[[ Unsinn"), ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = presetFiles();
        // A marker that no code contains, to show that a failed import does not write to the name.
        juce::String name = "unberuehrt";
        EXPECT_EQ (state->importShareCode (c.pasted, name), c.error);
        if (c.error.isNotEmpty())
        {
            EXPECT_EQ (name, "unberuehrt");
            EXPECT_EQ (presetFiles(), before);
        }
        else
        {
            // Exactly one new file, even though the folder is not emptied between cases and "Gut"
            // is imported several times: a taken name gets a number instead of replacing the
            // earlier file.
            EXPECT_EQ (presetFiles().size(), before.size() + 1);
        }
    }
}

TEST_F (PresetFixture, AnInflationBombIsRefusedAtTheCap)
{
    const auto broken = ShareCode::brokenCodeMessage();

    // About 90 KB of code that inflates to 64 MB: within the code limit, refused at the inflation cap.
    const std::string zeros (64 * 1024 * 1024, '\0');
    const auto bomb = codeOf ("{\"n\": \"" + std::string (10, 'x') + zeros, 9);
    // These two bounds keep the test honest: the code must stay below the length limit, or it
    // would be refused for its length and never reach the inflation cap.
    EXPECT_GT (bomb.length(), 80 * 1024);
    EXPECT_LT ((size_t)bomb.length(), ShareCode::kMaxCodeChars);
    juce::String name;
    EXPECT_EQ (state->importShareCode (bomb, name), broken);

    // A paste beyond the code limit is refused before it is decoded.
    const auto tooLong = "VLP1-" + juce::String::repeatedString ("AAAA", (int)ShareCode::kMaxCodeChars / 4 + 1);
    EXPECT_EQ (state->importShareCode (tooLong, name), broken);
    EXPECT_TRUE (presetFiles().empty());

    // The cap itself: a text that fills it exactly with its zero byte is read, one byte more is not.
    const auto padded = [] (size_t totalBytes)
    {
        std::string text = "{\"n\": \"voll\", \"p\": {}}";
        // Blanks after the closing brace are valid JSON, so only the size changes. One byte is
        // left free for the zero, which makes the result exactly totalBytes long.
        text.append (totalBytes - text.size() - 1, ' ');
        return text + std::string (1, '\0');
    };
    juce::var decoded;
    EXPECT_EQ (ShareCode::decode (codeOf (padded (ShareCode::kMaxInflatedBytes)), decoded), "");
    EXPECT_EQ (ShareCode::decode (codeOf (padded (ShareCode::kMaxInflatedBytes + 1)), decoded), broken);
}

TEST_F (PresetFixture, NamesAndDescriptionsOfImportedCodes)
{
    struct Case
    {
        const char* what;
        juce::String json;
        juce::String name;        // the name returned and stored
        juce::String fileName;
        int descriptionLength;
    };
    const auto seventy = juce::String::repeatedString ("n", 70);
    // The order matters, since the cases share one folder and later names get their number from
    // earlier ones. File names differ from the stored names: the blank before a number and the
    // leading tilde are missing there. In the second case the first 60 characters are 55 letters,
    // two carriage returns and three blanks, so trimming after the cut leaves 55. Factory names
    // are matched without regard to case or outer blanks, but the sender's spelling is kept.
    const Case cases[] = {
        {"a name of 70 characters is cut to 60", "{\"n\": \"" + seventy + "\", \"d\": \"\", \"p\": {}}",
         seventy.substring (0, 60), seventy.substring (0, 60) + ".vlpreset", 0},
        // Found by fuzzing: a cut that ends in blanks gave a stored name that the returned name did not match.
        {"a cut that ends in blanks", "{\"n\": \"" + juce::String::repeatedString ("k", 55) + "\\r\\r      danach\", \"p\": {}}",
         juce::String::repeatedString ("k", 55), juce::String::repeatedString ("k", 55) + ".vlpreset", 0},
        {"no name", "{\"d\": \"" + juce::String::repeatedString ("d", 250) + "\", \"p\": {}}", "Geteiltes Preset",
         "Geteiltes Preset.vlpreset", 200},
        {"a blank name, the second time", "{\"n\": \"   \", \"p\": {}}", "Geteiltes Preset 2", "Geteiltes Preset2.vlpreset", 0},
        {"a name and a description that are no text", "{\"n\": {\"x\": 1}, \"d\": [1], \"p\": {}}",
         "Geteiltes Preset 3", "Geteiltes Preset3.vlpreset", 0},
        {"a factory name", "{\"n\": \" gaming pro \", \"p\": {}}", "gaming pro (geteilt)",
         "gaming pro (geteilt).vlpreset", 0},
        {"the factory name again", "{\"n\": \"gaming pro\", \"p\": {}}", "gaming pro (geteilt) (2)",
         "gaming pro (geteilt)(2).vlpreset", 0},
        {"a user name twice", "{\"n\": \"Mein Klang\", \"p\": {}}", "Mein Klang", "Mein Klang.vlpreset", 0},
        {"...the second time", "{\"n\": \"Mein Klang\", \"p\": {}}", "Mein Klang 2", "Mein Klang2.vlpreset", 0},
        {"a leading tilde stays in the folder", "{\"n\": \"~root\", \"p\": {}}", "~root", "root.vlpreset", 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String name;
        ASSERT_EQ (state->importShareCode (codeOf (withZero (c.json)), name), "");
        EXPECT_EQ (name, c.name);
        const auto stored = readObject (presetsFolder().getChildFile (c.fileName));
        // The name inside the file must equal the returned one, or a caller could not find the
        // preset it has just imported.
        EXPECT_EQ (stored["name"].toString(), c.name);
        EXPECT_EQ (stored["description"].toString().length(), c.descriptionLength);
    }
}

TEST_F (PresetFixture, InputKeysNeverArriveAndMacrosDo)
{
    juce::String name;
    // 1e999 is beyond the range of a double and becomes infinite when read. The code is built by
    // hand because the program's own encoder leaves out input and macro keys.
    ASSERT_EQ (state->importShareCode (codeOf (withZero ("{\"n\": \"Fremd\", \"p\": {\"input.gainDb\": 20, "
                                                         "\"input.mute\": 1, \"macros.bass\": 90, \"comp.ratio\": 1e999}}")),
                                       name), "");
    const auto list = userPresets();
    ASSERT_EQ (list.size(), 1);
    const auto defaults = makeDefaultParams();
    EXPECT_EQ (list[0].params.input.gainDb, defaults.input.gainDb);
    EXPECT_EQ (list[0].params.input.mute, defaults.input.mute);
    EXPECT_EQ (list[0].params.macros.bass, 90.0f);
    EXPECT_EQ (list[0].params.comp.ratio, defaults.comp.ratio); // not finite: not applied

    // Loading it keeps the receiver's own input and macros.
    state->updateParams ([] (ChainParams& p)
                         {
                             p.input.gainDb = -3.0f;
                             p.macros.bass = 20.0f;
                         });
    // The stored preset holds 90 for the bass macro, yet the receiver's 20 must remain: loading
    // skips both groups, even when a foreign code has put macros into the file.
    state->loadPreset (list[0]);
    EXPECT_EQ (state->getParams().input.gainDb, -3.0f);
    EXPECT_EQ (state->getParams().macros.bass, 20.0f);
}

TEST_F (PresetFixture, ACodeThatCannotBeStoredIsReported)
{
    presetsFolder().deleteRecursively();
    // A plain file now occupies the folder's path, so the folder cannot be created and saving
    // fails although the code itself is good.
    ASSERT_TRUE (presetsFolder().replaceWithText ("kein Ordner"));
    juce::String name = "unberuehrt";
    EXPECT_EQ (state->importShareCode (state->makeShareCode (entryOf (factoryPresets()[0])), name),
               "Preset konnte nicht gespeichert werden.");
    EXPECT_EQ (name, "unberuehrt");
}

} // namespace vlp::test
