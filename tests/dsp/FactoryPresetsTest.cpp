/*
 * Pins the built-in voice presets against a hand-written table of their texts and of the values in
 * which they depart from the default voice. Parameter records are flattened into maps from field
 * key to number, so a preset can be compared with the default voice field by field and unintended
 * changes show up as well as missing ones. The tests also cover the builder that makes a preset
 * from an edit function, and the shared list that the presets are read from. Changing a preset on
 * purpose therefore means changing the table here too.
 */
#include "dsp/FactoryPresets.h"
#include "dsp/ParamFields.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vlp
{
namespace
{
// One row of the table. The keys are those that collectFieldMap produces, and switches are written
// as 1 because the map holds numbers only.
struct ExpectedPreset
{
    const char* id;
    const char* name;
    const char* descriptionUtf8;
    std::map<std::string, double> changes; // every key that differs from the default voice
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The rows are matched to the presets by index, so their order counts. A value of 0, such as
// enhancer.warmthDb in gaming-pro, is a real change because the default voice has another value
// there; custom-studio has an empty list because it is the default voice itself.
const std::vector<ExpectedPreset>& expectedPresets()
{
    static const std::vector<ExpectedPreset> list = {
        {"natural-studio",
         "Natural Studio",
         "Klar, ausgewogen und natürlich.",
         {{"gate.thresholdDb", -48},
          {"comp.thresholdDb", -20},
          {"comp.ratio", 2.5},
          {"comp.makeupDb", 2.5},
          {"enhancer.presenceDb", 1},
          {"enhancer.warmthDb", 0.5}}},
        {"deep-broadcast",
         "Deep Broadcast",
         "Voll, warm, kräftig und radiotauglich.",
         {{"highPass.freq", 70},
          {"eq.band2.gainDb", -2},
          {"deEsser.thresholdDb", -32},
          {"comp.style", 1},
          {"comp.thresholdDb", -24},
          {"comp.ratio", 4},
          {"comp.attackMs", 5},
          {"comp.releaseMs", 150},
          {"comp.makeupDb", 5},
          {"enhancer.presenceDb", 2},
          {"enhancer.warmthDb", 2.5},
          {"enhancer.bassDb", 3},
          {"enhancer.saturation", 0.2}}},
        {"podcast-pro",
         "Podcast Professional",
         "Konstante Lautstärke und hohe Verständlichkeit.",
         {{"eq.band2.gainDb", -1.5},
          {"comp.thresholdDb", -24},
          {"comp.ratio", 3.5},
          {"comp.makeupDb", 4},
          {"enhancer.presenceDb", 2},
          {"leveler.enabled", 1}}},
        {"gaming-pro",
         "Gaming Pro",
         "Deutlich, direkt, ohne starke Nebengeräusche.",
         {{"highPass.freq", 120},
          {"noise.level", 3},
          {"gate.thresholdDb", -40},
          {"gate.minOpenMs", 18},
          {"comp.style", 3},
          {"comp.thresholdDb", -20},
          {"comp.ratio", 4},
          {"comp.makeupDb", 4},
          {"enhancer.presenceDb", 3},
          {"enhancer.warmthDb", 0},
          {"enhancer.bassDb", -2},
          {"enhancer.airDb", 0.5}}},
        {"streaming-studio",
         "Streaming Studio",
         "Präsente Stimme für Livestreams.",
         {{"comp.style", 1},
          {"comp.ratio", 3.5},
          {"comp.makeupDb", 4},
          {"enhancer.presenceDb", 2.5},
          {"enhancer.airDb", 2},
          {"enhancer.exciter", 0.3},
          {"leveler.enabled", 1}}},
        {"warm-voice",
         "Warm Voice",
         "Mehr Wärme und Körper.",
         {{"deEsser.thresholdDb", -34},
          {"comp.style", 4},
          {"enhancer.presenceDb", 0.5},
          {"enhancer.warmthDb", 3.5},
          {"enhancer.bassDb", 2},
          {"enhancer.airDb", 0},
          {"enhancer.saturation", 0.3},
          {"enhancer.satType", 1}}},
        {"crystal-clear",
         "Crystal Clear",
         "Besonders deutliche Artikulation.",
         {{"highPass.freq", 100},
          {"eq.band2.gainDb", -2.5},
          {"eq.band2.q", 1.0},
          {"deEsser.thresholdDb", -32},
          {"deEsser.maxReductionDb", 9},
          {"comp.thresholdDb", -20},
          {"enhancer.presenceDb", 3.5},
          {"enhancer.warmthDb", 0},
          {"enhancer.airDb", 3},
          {"enhancer.exciter", 0.4}}},
        {"radio-host",
         "Radio Host",
         "Verdichteter Broadcast-Sound.",
         {{"comp.style", 1},
          {"comp.thresholdDb", -28},
          {"comp.ratio", 6},
          {"comp.attackMs", 3},
          {"comp.releaseMs", 100},
          {"comp.kneeDb", 4},
          {"comp.makeupDb", 7},
          {"enhancer.presenceDb", 2.5},
          {"enhancer.warmthDb", 1.5},
          {"enhancer.bassDb", 2.5},
          {"enhancer.airDb", 1.5},
          {"enhancer.saturation", 0.15},
          {"leveler.enabled", 1}}},
        {"voiceover",
         "Voiceover",
         "Natürlich, sauber und professionell.",
         {{"highPass.freq", 75},
          {"gate.thresholdDb", -50},
          {"eq.band2.gainDb", -1},
          {"comp.style", 0},
          {"comp.ratio", 2.5},
          {"enhancer.airDb", 1.5}}},
        {"quiet-room",
         "Quiet Room",
         "Stärkere Geräuschreduzierung für laute Umgebungen.",
         {{"highPass.freq", 110},
          {"hum.enabled", 1},
          {"noise.level", 3},
          {"gate.thresholdDb", -38},
          {"gate.minOpenMs", 20},
          {"gate.holdMs", 220}}},
        {"soft-vocal",
         "Soft Vocal",
         "Sanfte, wenig aggressive Dynamikbearbeitung.",
         {{"gate.thresholdDb", -50},
          {"gate.holdMs", 320},
          {"deEsser.maxReductionDb", 5},
          {"comp.style", 4},
          {"comp.thresholdDb", -18},
          {"comp.ratio", 2},
          {"comp.attackMs", 15},
          {"comp.releaseMs", 250},
          {"comp.kneeDb", 10},
          {"comp.makeupDb", 2},
          {"enhancer.presenceDb", 0.5},
          {"enhancer.warmthDb", 1.5},
          {"enhancer.airDb", 0.5}}},
        {"custom-studio", "Custom Studio", "Ausgangspunkt für dein eigenes Profil.", {}},
    };
    return list;
}

TEST (FactoryPresets, TwelveInTheFixedOrderWithTheirTexts)
{
    const auto& presets = factoryPresets();
    const auto& expected = expectedPresets();
    // These stop the test at a wrong size, because the loop below reads both lists with the same
    // index.
    ASSERT_EQ (presets.size(), 12u);
    ASSERT_EQ (expected.size(), 12u);

    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ (presets[i].id, juce::String (expected[i].id)) << i;
        EXPECT_EQ (presets[i].name, juce::String (expected[i].name)) << i;
        // Descriptions contain umlauts, so the expected bytes must be decoded as UTF-8 before
        // comparing; ids and names are plain ASCII. The last check takes 10 characters because
        // "natürlich." has exactly 10 when ü is one character. Were its two UTF-8 bytes read as
        // separate characters, the word would have 11 and the check would fail.
        EXPECT_EQ (presets[i].description, juce::String::fromUTF8 (expected[i].descriptionUtf8)) << i;
    }

    // The German texts keep their umlauts (stored as UTF-8, not as mojibake).
    EXPECT_EQ (presets[0].description.getLastCharacters (10), juce::String (juce::CharPointer_UTF8 ("natürlich.")));
}

TEST (FactoryPresets, ExactlyTheListedFieldsDifferFromTheDefaultVoice)
{
    // The baseline for the comparisons below, taken from the same function that supplies the
    // default voice elsewhere.
    const auto voice = collectFieldMap (makeDefaultParams());

    for (size_t i = 0; i < factoryPresets().size(); ++i)
    {
        const auto& preset = factoryPresets()[i];
        const auto& expected = expectedPresets()[i];
        const auto values = collectFieldMap (preset.params);

        // Walks through the fields of the preset and not just the listed ones, so a field changed
        // without an entry in the table is caught. A misspelt key in the table shows up the same
        // way: the field it was meant for then counts as an unlisted change.
        for (const auto& [key, value] : values)
        {
            const auto change = expected.changes.find (key);
            if (change == expected.changes.end())
                EXPECT_EQ (value, voice.at (key)) << expected.id << ": " << key << " must keep the default voice value";
            else
            {
                // The table holds doubles while the parameters are floats, so the expected number
                // takes the same rounding first. For example, 0.15 becomes about 0.150000006 as a
                // float and would not equal the double 0.15.
                EXPECT_EQ (value, (double)(float)change->second) << expected.id << ": " << key;
                // Keeps the table honest when the default voice changes: an entry that no longer
                // differs from it must be removed.
                EXPECT_NE (value, voice.at (key)) << expected.id << ": " << key << " is listed but equals the default";
            }
        }

        // Everything is inside its range already: sanitize changes nothing.
        auto again = preset.params;
        // Works on a copy and compares it with the map taken before, so a value that sanitize()
        // would clamp or replace shows up as a difference.
        again.sanitize();
        EXPECT_EQ (collectFieldMap (again), values) << expected.id;
    }
}

TEST (FactoryPresets, NotableValues)
{
    // Returns a reference into the shared list, which outlives the lambda. An unknown id throws,
    // so the test fails with that id as the message and no reference to a missing preset is
    // returned.
    const auto find = [] (const char* id) -> const FactoryPreset&
    {
        for (const auto& p : factoryPresets())
            if (p.id == id)
                return p;
        throw std::runtime_error (id);
    };

    // The zeros here are deliberate settings: the default voice has non-zero values in both
    // fields, so a preset that merely left them alone would fail.
    EXPECT_EQ (find ("gaming-pro").params.enhancer.warmthDb, 0.0f);
    EXPECT_EQ (find ("warm-voice").params.enhancer.airDb, 0.0f);
    EXPECT_EQ (find ("crystal-clear").params.eq.bands[2].q, 1.0f);
    EXPECT_EQ (find ("radio-host").params.enhancer.saturation, 0.15f);
    EXPECT_EQ (collectFieldMap (find ("custom-studio").params), collectFieldMap (makeDefaultParams()));
}

TEST (FactoryPresets, OneListForEveryCall)
{
    const auto& a = factoryPresets();
    const auto& b = factoryPresets();
    // Compares addresses, not contents. References to single presets, like those returned by the
    // lookup above, rely on the list not being rebuilt for each call.
    EXPECT_EQ (&a, &b);
}

TEST (FactoryPresets, MakeFactoryPresetStartsFromTheDefaultVoiceAndSanitizes)
{
    // The edit function receives the default voice and writes values outside the permitted ones.
    // They come back as 20 and 60, so sanitizing must happen after the edit.
    const auto preset = makeFactoryPreset ("x", "X", "Y",
                                           [] (ChainParams& p)
                                           {
                                               p.comp.ratio = 50.0f;
                                               p.hum.baseFreq = 58.0f;
                                           });

    EXPECT_EQ (preset.id, "x");
    EXPECT_EQ (preset.name, "X");
    EXPECT_EQ (preset.description, "Y");
    EXPECT_EQ (preset.params.comp.ratio, 20.0f);
    EXPECT_EQ (preset.params.hum.baseFreq, 60.0f);
    // The edit does not touch the equaliser, so an enabled band 5 can only come from the default
    // voice; a blank parameter record as the starting point would be noticed here.
    EXPECT_TRUE (preset.params.eq.bands[5].enabled) << "the default voice's bands";

    // With an edit that does nothing, the result must equal the default voice in each field, so
    // neither the builder nor sanitizing may alter it.
    const auto unchanged = makeFactoryPreset ("y", "Y", "", [] (ChainParams&) {});
    EXPECT_EQ (collectFieldMap (unchanged.params), collectFieldMap (makeDefaultParams()));
}

} // namespace
} // namespace vlp
