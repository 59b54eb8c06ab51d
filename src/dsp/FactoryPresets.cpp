/*
 * Builds a fixed, ordered list of voice presets, each a complete set of chain parameters with an
 * id, a name and a German description. A preset is written as its differences from the default
 * parameters: a small lambda changes a few fields on a fresh copy, and the result is sanitised
 * before it is stored. The list is built once, on the first request, and handed out by const
 * reference after that. A field that a preset doesn't mention therefore follows the defaults, so
 * changing a default changes the presets that leave it alone.
 */
#include "FactoryPresets.h"

#include "GermanText.h"

namespace vlp
{

// Works on its own local parameters, so one preset's changes never leak into the next. The adjust
// function is called at most once, before the return, and isn't kept, so a lambda may capture
// locals by reference.
FactoryPreset makeFactoryPreset (const juce::String& id, const juce::String& name, const juce::String& description,
                                 const std::function<void (ChainParams&)>& adjust)
{
    ChainParams params = makeDefaultParams();
    // Calling an empty std::function throws std::bad_function_call; with this test, an empty
    // adjust simply yields the sanitised defaults.
    if (adjust)
        adjust (params);
    // Has to follow adjust, so that it sees the final values. Whatever it corrects ends up in the
    // preset, which may then differ from the numbers written in the lambda.
    params.sanitize();
    return {id, name, description, params};
}

namespace
{
// Entries keep the order in which they are pushed. Nothing here checks for duplicate ids, so a new
// entry needs an id that isn't in the list yet.
std::vector<FactoryPreset> buildFactoryPresets()
{
    std::vector<FactoryPreset> list;

    list.push_back (makeFactoryPreset ("natural-studio", "Natural Studio", utf8 ("Klar, ausgewogen und natürlich."),
                                       [] (ChainParams& p)
                                       {
                                           p.gate.thresholdDb = -48.0f;
                                           p.comp.thresholdDb = -20.0f;
                                           p.comp.ratio = 2.5f;
                                           p.comp.makeupDb = 2.5f;
                                           p.enhancer.presenceDb = 1.0f;
                                           p.enhancer.warmthDb = 0.5f;
                                       }));

    list.push_back (makeFactoryPreset ("deep-broadcast", "Deep Broadcast",
                                       utf8 ("Voll, warm, kräftig und radiotauglich."),
                                       [] (ChainParams& p)
                                       {
                                           p.highPass.freq = 70.0f;
                                           // Index 2 is the third band, as counting starts at 0.
                                           // Only the gain is set: type, frequency, Q and the
                                           // enabled flag stay as the defaults have them, and a
                                           // disabled band is skipped by the equaliser whatever
                                           // its gain.
                                           p.eq.bands[2].gainDb = -2.0f;
                                           p.deEsser.thresholdDb = -32.0f;
                                           p.comp.style = 1;
                                           p.comp.thresholdDb = -24.0f;
                                           p.comp.ratio = 4.0f;
                                           p.comp.attackMs = 5.0f;
                                           p.comp.releaseMs = 150.0f;
                                           p.comp.makeupDb = 5.0f;
                                           p.enhancer.presenceDb = 2.0f;
                                           p.enhancer.warmthDb = 2.5f;
                                           p.enhancer.bassDb = 3.0f;
                                           // At 0.2, Enhancer::finish drives the tanh with k = 1 +
                                           // 4 x 0.2 = 1.8 and mixes 0.9 of the dry signal with
                                           // 0.1 of the shaped one, divided by k. satType isn't
                                           // set here, so the curve is the default one.
                                           p.enhancer.saturation = 0.2f;
                                       }));

    list.push_back (makeFactoryPreset ("podcast-pro", "Podcast Professional",
                                       utf8 ("Konstante Lautstärke und hohe Verständlichkeit."),
                                       [] (ChainParams& p)
                                       {
                                           p.eq.bands[2].gainDb = -1.5f;
                                           p.comp.thresholdDb = -24.0f;
                                           p.comp.ratio = 3.5f;
                                           p.comp.makeupDb = 4.0f;
                                           p.enhancer.presenceDb = 2.0f;
                                           // Switches the stage on and leaves its other settings
                                           // at their defaults.
                                           p.leveler.enabled = true;
                                       }));

    list.push_back (makeFactoryPreset ("gaming-pro", "Gaming Pro",
                                       utf8 ("Deutlich, direkt, ohne starke Nebengeräusche."),
                                       [] (ChainParams& p)
                                       {
                                           p.highPass.freq = 120.0f;
                                           p.noise.level = 3;
                                           p.gate.thresholdDb = -40.0f;
                                           p.gate.minOpenMs = 18.0f;
                                           p.comp.style = 3;
                                           p.comp.thresholdDb = -20.0f;
                                           p.comp.ratio = 4.0f;
                                           p.comp.makeupDb = 4.0f;
                                           p.enhancer.presenceDb = 3.0f;
                                           // Exactly 0 matters: the enhancer then skips the warmth
                                           // filter altogether, whereas leaving the line out would
                                           // bring back the default gain.
                                           p.enhancer.warmthDb = 0.0f;
                                           // A negative gain turns the 110 Hz shelf into a cut,
                                           // which adds to the high-pass raised to 120 Hz above.
                                           p.enhancer.bassDb = -2.0f;
                                           p.enhancer.airDb = 0.5f;
                                       }));

    list.push_back (makeFactoryPreset ("streaming-studio", "Streaming Studio",
                                       utf8 ("Präsente Stimme für Livestreams."),
                                       [] (ChainParams& p)
                                       {
                                           p.comp.style = 1;
                                           p.comp.ratio = 3.5f;
                                           p.comp.makeupDb = 4.0f;
                                           p.enhancer.presenceDb = 2.5f;
                                           p.enhancer.airDb = 2.0f;
                                           // The exciter adds tanh (2.5 h) x 0.15 x 0.3, so its
                                           // share stays within +-0.045 however loud the input is.
                                           p.enhancer.exciter = 0.3f;
                                           p.leveler.enabled = true;
                                       }));

    list.push_back (makeFactoryPreset ("warm-voice", "Warm Voice", utf8 ("Mehr Wärme und Körper."),
                                       [] (ChainParams& p)
                                       {
                                           p.deEsser.thresholdDb = -34.0f;
                                           p.comp.style = 4;
                                           p.enhancer.presenceDb = 0.5f;
                                           p.enhancer.warmthDb = 3.5f;
                                           p.enhancer.bassDb = 2.0f;
                                           p.enhancer.airDb = 0.0f;
                                           p.enhancer.saturation = 0.3f;
                                           // Any value other than 0 selects the symmetric curve
                                           // without bias. It takes effect only because saturation
                                           // is above 0; at 0.3 the mix is 0.85 dry and 0.15
                                           // shaped, with k = 2.2.
                                           p.enhancer.satType = 1;
                                       }));

    list.push_back (makeFactoryPreset ("crystal-clear", "Crystal Clear", utf8 ("Besonders deutliche Artikulation."),
                                       [] (ChainParams& p)
                                       {
                                           p.highPass.freq = 100.0f;
                                           p.eq.bands[2].gainDb = -2.5f;
                                           // Sets the band's Q along with its gain, so the width
                                           // of this cut doesn't depend on the default Q.
                                           p.eq.bands[2].q = 1.0f;
                                           p.deEsser.thresholdDb = -32.0f;
                                           p.deEsser.maxReductionDb = 9.0f;
                                           p.comp.thresholdDb = -20.0f;
                                           p.enhancer.presenceDb = 3.5f;
                                           p.enhancer.warmthDb = 0.0f;
                                           p.enhancer.airDb = 3.0f;
                                           // With 0.4 the added part is bounded by 0.15 x 0.4 =
                                           // 0.06, the highest exciter setting in this list.
                                           p.enhancer.exciter = 0.4f;
                                       }));

    list.push_back (makeFactoryPreset ("radio-host", "Radio Host", utf8 ("Verdichteter Broadcast-Sound."),
                                       [] (ChainParams& p)
                                       {
                                           p.comp.style = 1;
                                           p.comp.thresholdDb = -28.0f;
                                           p.comp.ratio = 6.0f;
                                           p.comp.attackMs = 3.0f;
                                           p.comp.releaseMs = 100.0f;
                                           p.comp.kneeDb = 4.0f;
                                           // 7 dB is a linear factor of about 2.24 (10^(7/20)),
                                           // the largest make-up in the list, set beside its
                                           // lowest compressor threshold and highest ratio.
                                           p.comp.makeupDb = 7.0f;
                                           p.enhancer.presenceDb = 2.5f;
                                           p.enhancer.warmthDb = 1.5f;
                                           p.enhancer.bassDb = 2.5f;
                                           p.enhancer.airDb = 1.5f;
                                           p.enhancer.saturation = 0.15f;
                                           p.leveler.enabled = true;
                                       }));

    list.push_back (makeFactoryPreset ("voiceover", "Voiceover", utf8 ("Natürlich, sauber und professionell."),
                                       [] (ChainParams& p)
                                       {
                                           p.highPass.freq = 75.0f;
                                           p.gate.thresholdDb = -50.0f;
                                           p.eq.bands[2].gainDb = -1.0f;
                                           // Written out so that this preset keeps style 0 even if
                                           // the default style changes.
                                           p.comp.style = 0;
                                           p.comp.ratio = 2.5f;
                                           p.enhancer.airDb = 1.5f;
                                       }));

    list.push_back (makeFactoryPreset ("quiet-room", "Quiet Room",
                                       utf8 ("Stärkere Geräuschreduzierung für laute Umgebungen."),
                                       [] (ChainParams& p)
                                       {
                                           p.highPass.freq = 110.0f;
                                           p.hum.enabled = true;
                                           p.noise.level = 3;
                                           // The highest gate threshold set in this list.
                                           p.gate.thresholdDb = -38.0f;
                                           p.gate.minOpenMs = 20.0f;
                                           p.gate.holdMs = 220.0f;
                                       }));

    list.push_back (makeFactoryPreset ("soft-vocal", "Soft Vocal",
                                       utf8 ("Sanfte, wenig aggressive Dynamikbearbeitung."),
                                       [] (ChainParams& p)
                                       {
                                           p.gate.thresholdDb = -50.0f;
                                           p.gate.holdMs = 320.0f;
                                           p.deEsser.maxReductionDb = 5.0f;
                                           p.comp.style = 4;
                                           p.comp.thresholdDb = -18.0f;
                                           p.comp.ratio = 2.0f;
                                           p.comp.attackMs = 15.0f;
                                           p.comp.releaseMs = 250.0f;
                                           p.comp.kneeDb = 10.0f;
                                           p.comp.makeupDb = 2.0f;
                                           p.enhancer.presenceDb = 0.5f;
                                           p.enhancer.warmthDb = 1.5f;
                                           p.enhancer.airDb = 0.5f;
                                       }));

    // The empty lambda changes nothing, so this entry holds the sanitised defaults.
    list.push_back (makeFactoryPreset ("custom-studio", "Custom Studio",
                                       utf8 ("Ausgangspunkt für dein eigenes Profil."), [] (ChainParams&) {}));

    return list;
}
} // namespace

// Each call returns the same vector, so references to its entries stay valid until static objects
// are destroyed at program exit. The first call allocates the list and its strings, so it doesn't
// belong on the audio thread.
const std::vector<FactoryPreset>& factoryPresets()
{
    // C++ initialises a function-local static once, even when several threads arrive together; the
    // others wait until the list is complete. If building throws, the next call tries again.
    static const std::vector<FactoryPreset> list = buildFactoryPresets();
    return list;
}

} // namespace vlp
