/*
 * Builds a page of five switchable sections (gate, de-esser, compressor, leveler, limiter) and
 * keeps its live displays moving. The constructor does the one-time work in a fixed order: place
 * the controls in their sections, fill the combo boxes, tie the controls to ChainParams fields
 * through the bindings, then load the current values. From then on edits travel through the
 * bindings alone, while refresh carries data the other way, from the engine's meters and the
 * effective parameters to the reduction meters and the compressor curve. layoutContent only
 * positions the sections that the constructor filled.
 */
#include "ui/pages/DynamicsPage.h"

#include "ui/pages/SectionColumns.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    constexpr int kKnobWidth = 84;
    constexpr int kStartY = 20;
    // Used twice in refresh: as the limit at or below which the output counts as silent, and as
    // the level the curve then shows.
    constexpr float kSilentOutputDb = -90.0f;

    // Needed for literals with umlauts or dashes: the plain juce::String constructor expects
    // ASCII, so their UTF-8 bytes would come out garbled. Pure ASCII texts are passed without it.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    // The accessor returns a reference to the field, so one lambda is enough for both reading and
    // writing it. It is moved on because the binding is its last user.
    void bindKnob (ParamBindings& bindings, Knob& knob, ParamBindings::SliderAccessor field)
    {
        bindSlider (bindings, knob.slider, std::move (field));
    }

    // The section gets only a pointer to the side component, so the component must live as long as
    // the section uses it. There is a single side slot: a second call for the same section would
    // replace the pointer and width while the first component stayed a child.
    void addSide (Section& section, juce::Component& side, int width)
    {
        section.addAndMakeVisible (side);
        section.sideComponent = &side;
        section.sideWidth = width;
    }
} // namespace

// Sections, knobs and meters are members, so the pointers handed out below stay valid for the life
// of the page. Each control gets its range here and its parameter further down; the two must be
// kept in step when a field changes its unit or limits.
DynamicsPage::DynamicsPage (AppState& state)
    : Page (state),
      gateSection ("Mikrofon-Aktivierung / Noise Gate",
                   utf8 ("Sprachaktivierung: unter der Schwelle ist das Mikro komplett stumm, kurze Klicks öffnen es "
                         "nicht. Sanft: Pausen werden nur abgesenkt."),
                   true),
      deEsserSection ("De-Esser", utf8 ("Reduziert scharfe S-, Sch- und Zischlaute nur dann, wenn sie zu laut werden."),
                      true),
      compSection ("Kompressor",
                   utf8 ("Gleicht Lautstärkeschwankungen aus und macht die Stimme dichter und präsenter."), true),
      levelerSection ("Auto-Pegel (Vocal Leveler)",
                      utf8 ("Regelt die Sprachlautstärke langsam nach – nur während du sprichst, ohne Pumpen."), true),
      limiterSection ("Limiter / Clipping-Schutz",
                      utf8 ("Lookahead-Limiter: verhindert Übersteuerung, bevor sie entsteht. Sollte immer aktiv sein."),
                      true),
      gateModeControl ("Modus", gateModeCombo),
      deEsserModeControl ("Modus", deEsserModeCombo),
      styleControl ("Klangcharakter", styleCombo),
      gateThreshold ("Schwelle", -90.0, 0.0, 0.5, " dB", 0.0, 1),
      gateRange ("Tiefe", 0.0, 80.0, 0.5, " dB", 0.0, 1),
      gateHold ("Hold", 0.0, 1000.0, 1.0, " ms", 150.0, 0),
      gateRelease ("Release", 5.0, 2000.0, 1.0, " ms", 200.0, 0),
      gateMinOpen ("Klickfilter", 0.0, 60.0, 1.0, " ms", 0.0, 0),
      gateLookahead ("Vorlauf", 0.0, 30.0, 1.0, " ms", 0.0, 0),
      gateAttack ("Attack", 0.1, 50.0, 0.1, " ms", 5.0, 1),
      gateRatio (utf8 ("Verhältnis"), 1.0, 20.0, 0.1, ":1", 4.0, 1),
      gateHysteresis ("Hysterese", 0.0, 12.0, 0.5, " dB", 0.0, 1),
      deEsserFreq ("Frequenz", 2000.0, 12000.0, 10.0, {}, 6000.0, 0, true),
      deEsserThreshold ("Schwelle", -60.0, 0.0, 0.5, " dB", 0.0, 1),
      deEsserAmount (utf8 ("Intensität"), 0.0, 18.0, 0.5, " dB", 0.0, 1),
      compThreshold ("Threshold", -60.0, 0.0, 0.5, " dB", 0.0, 1),
      compRatio ("Ratio", 1.0, 20.0, 0.1, ":1", 4.0, 1),
      compAttack ("Attack", 0.05, 200.0, 0.05, " ms", 10.0, 1),
      compRelease ("Release", 5.0, 2000.0, 1.0, " ms", 150.0, 0),
      compKnee ("Knee", 0.0, 24.0, 0.5, " dB", 0.0, 1),
      compMakeup ("Makeup", -12.0, 24.0, 0.1, " dB", 0.0, 1),
      autoMakeupToggle ("Automatisch"),
      autoMakeupControl ("Makeup", autoMakeupToggle),
      levelerTarget ("Zielpegel", -40.0, -6.0, 0.5, " dB", 0.0, 1),
      levelerMaxGain ("Max. Korrektur", 0.0, 18.0, 0.5, " dB", 0.0, 1),
      limiterCeiling ("Obergrenze", -12.0, 0.0, 0.1, " dBFS", 0.0, 1),
      limiterRelease ("Release", 5.0, 1000.0, 1.0, " ms", 80.0, 0),
      limiterLookahead ("Lookahead", 0.1, 5.0, 0.1, " ms", 0.0, 1),
      gateMeter ({}, LevelMeter::gainReductionMode),
      deEsserMeter ({}, LevelMeter::gainReductionMode),
      compMeter ({}, LevelMeter::gainReductionMode),
      limiterMeter ({}, LevelMeter::gainReductionMode)
{
    // The sections become children of content, not of the page itself. A new section has to be
    // added here and in layoutContent as well, or it gets no bounds there.
    for (auto* section : { &gateSection, &deEsserSection, &compSection, &levelerSection, &limiterSection })
        content.addAndMakeVisible (section);

    gateSection.addItem (&gateModeControl, 210);
    for (auto* knob : { &gateThreshold, &gateRange, &gateHold, &gateRelease, &gateMinOpen, &gateLookahead, &gateAttack,
                        &gateRatio, &gateHysteresis })
        gateSection.addItem (knob, kKnobWidth);
    addSide (gateSection, gateMeter, kMeterWidth);

    deEsserSection.addItem (&deEsserModeControl, 170);
    for (auto* knob : { &deEsserFreq, &deEsserThreshold, &deEsserAmount })
        deEsserSection.addItem (knob, kKnobWidth);
    addSide (deEsserSection, deEsserMeter, kMeterWidth);

    compSection.addItem (&styleControl, 190);
    for (auto* knob : { &compThreshold, &compRatio, &compAttack, &compRelease, &compKnee, &compMakeup })
        compSection.addItem (knob, kKnobWidth);
    compSection.addItem (&autoMakeupControl, 130);
    // The curve takes the compressor's one side slot, so this meter sits in the row as an ordinary
    // item, unlike those of the gate, de-esser and limiter.
    compSection.addItem (&compMeter, kMeterWidth);
    addSide (compSection, curveView, kCurveWidth);

    levelerSection.addItem (&levelerTarget, kKnobWidth);
    levelerSection.addItem (&levelerMaxGain, 110);

    for (auto* knob : { &limiterCeiling, &limiterRelease, &limiterLookahead })
        limiterSection.addItem (knob, kKnobWidth);
    addSide (limiterSection, limiterMeter, kMeterWidth);

    // Tooltips go on the inner slider because JUCE asks the component under the mouse for its tip.
    gateThreshold.slider.setTooltip (utf8 ("Aktivierungsschwelle: erst darüber geht das Mikro auf"));
    gateMinOpen.slider.setTooltip (
        utf8 ("So lange muss der Pegel über der Schwelle liegen – kurze Tastatur-/Mausklicks werden ignoriert"));
    gateLookahead.slider.setTooltip (
        utf8 ("Verzögert das Signal minimal, damit Wortanfänge trotz Klickfilter nicht abgeschnitten werden"));
    gateHold.slider.setTooltip ("So lange bleibt das Mikro nach dem letzten Wort offen");

    // Item ids start at 1 because JUCE reserves 0 for "nothing selected", while the bound values
    // start at 0: id 1 here is value 0 in the gate binding below. Reordering items therefore
    // changes what a choice means. The items must be present before refreshAll, since a combo box
    // can't select an id it doesn't have.
    gateModeCombo.addItem ("Sprachaktivierung (hart)", 1);
    gateModeCombo.addItem ("Sanfter Expander", 2);
    deEsserModeCombo.addItem ("Frequenzselektiv", 1);
    deEsserModeCombo.addItem ("Breitband", 2);
    styleCombo.addItem ("Transparent", 1);
    styleCombo.addItem ("Broadcast", 2);
    styleCombo.addItem ("Vocal", 3);
    styleCombo.addItem ("Schnell (FET-Stil)", 4);
    styleCombo.addItem ("Weich (Opto-Stil)", 5);
    styleCombo.addItem ("Vintage-Charakter", 6);

    // The accessors capture nothing and work on whichever parameter set they are given, so they
    // hold no reference that could go stale.
    bindToggle (bindings, gateSection.activeToggle, [] (ChainParams& p) -> bool& { return p.gate.enabled; });
    bindToggle (bindings, deEsserSection.activeToggle, [] (ChainParams& p) -> bool& { return p.deEsser.enabled; });
    bindToggle (bindings, compSection.activeToggle, [] (ChainParams& p) -> bool& { return p.comp.enabled; });
    bindToggle (bindings, levelerSection.activeToggle, [] (ChainParams& p) -> bool& { return p.leveler.enabled; });
    bindToggle (bindings, limiterSection.activeToggle, [] (ChainParams& p) -> bool& { return p.limiter.enabled; });

    // Voice activation shuts the microphone completely; the soft expander lowers pauses by at most 18 dB.
    bindCombo (
        bindings, gateModeCombo, [] (const ChainParams& p) { return p.gate.mode == 1 ? 0 : 1; },
        [] (ChainParams& p, int value)
        {
            // The list order is the reverse of the stored mode: value 0 is mode 1 and value 1 is
            // mode 0. The reading lambda above makes the same swap, and any stored mode other than
            // 1 is shown as the soft expander. Both lambdas have to change together.
            if (value == 0)
            {
                p.gate.mode = 1;
                p.gate.rangeDb = 90.0f;
            }
            else
            {
                p.gate.mode = 0;
                // Caps the range but never raises it: 90 from voice activation becomes 18, while
                // 12 stays 12. An earlier soft value isn't remembered, so 12 switched to hard and
                // back goes 12, 90, 18.
                p.gate.rangeDb = juce::jmin (18.0f, p.gate.rangeDb);
            }
        });
    bindKnob (bindings, gateThreshold, [] (ChainParams& p) -> float& { return p.gate.thresholdDb; });
    // Shares rangeDb with the mode combo, so choosing a mode can overwrite what was set with this
    // knob.
    bindKnob (bindings, gateRange, [] (ChainParams& p) -> float& { return p.gate.rangeDb; });
    bindKnob (bindings, gateHold, [] (ChainParams& p) -> float& { return p.gate.holdMs; });
    bindKnob (bindings, gateRelease, [] (ChainParams& p) -> float& { return p.gate.releaseMs; });
    bindKnob (bindings, gateMinOpen, [] (ChainParams& p) -> float& { return p.gate.minOpenMs; });
    bindKnob (bindings, gateLookahead, [] (ChainParams& p) -> float& { return p.gate.lookaheadMs; });
    bindKnob (bindings, gateAttack, [] (ChainParams& p) -> float& { return p.gate.attackMs; });
    bindKnob (bindings, gateRatio, [] (ChainParams& p) -> float& { return p.gate.ratio; });
    bindKnob (bindings, gateHysteresis, [] (ChainParams& p) -> float& { return p.gate.hysteresisDb; });

    // Unlike the gate mode, this value is stored just as the combo delivers it, and so is the
    // compressor style below.
    bindCombo (
        bindings, deEsserModeCombo, [] (const ChainParams& p) { return p.deEsser.mode; },
        [] (ChainParams& p, int value) { p.deEsser.mode = value; });
    bindKnob (bindings, deEsserFreq, [] (ChainParams& p) -> float& { return p.deEsser.freq; });
    bindKnob (bindings, deEsserThreshold, [] (ChainParams& p) -> float& { return p.deEsser.thresholdDb; });
    // The knob's amount is a ceiling in dB for the reduction, not a ratio or a percentage.
    bindKnob (bindings, deEsserAmount, [] (ChainParams& p) -> float& { return p.deEsser.maxReductionDb; });

    bindCombo (
        bindings, styleCombo, [] (const ChainParams& p) { return p.comp.style; },
        [] (ChainParams& p, int value) { p.comp.style = value; });
    bindKnob (bindings, compThreshold, [] (ChainParams& p) -> float& { return p.comp.thresholdDb; });
    bindKnob (bindings, compRatio, [] (ChainParams& p) -> float& { return p.comp.ratio; });
    bindKnob (bindings, compAttack, [] (ChainParams& p) -> float& { return p.comp.attackMs; });
    bindKnob (bindings, compRelease, [] (ChainParams& p) -> float& { return p.comp.releaseMs; });
    bindKnob (bindings, compKnee, [] (ChainParams& p) -> float& { return p.comp.kneeDb; });
    bindKnob (bindings, compMakeup, [] (ChainParams& p) -> float& { return p.comp.makeupDb; });
    bindToggle (bindings, autoMakeupToggle, [] (ChainParams& p) -> bool& { return p.comp.autoMakeup; });

    bindKnob (bindings, levelerTarget, [] (ChainParams& p) -> float& { return p.leveler.targetDb; });
    bindKnob (bindings, levelerMaxGain, [] (ChainParams& p) -> float& { return p.leveler.maxGainDb; });

    bindKnob (bindings, limiterCeiling, [] (ChainParams& p) -> float& { return p.limiter.ceilingDb; });
    bindKnob (bindings, limiterRelease, [] (ChainParams& p) -> float& { return p.limiter.releaseMs; });
    bindKnob (bindings, limiterLookahead, [] (ChainParams& p) -> float& { return p.limiter.lookaheadMs; });

    // Comes last so that it reaches every binding registered above; a control bound after this
    // call would miss this first load.
    bindings.refreshAll();
}

// Polls the engine's published values and pushes them into the displays; no parameter is written
// here. Relaxed loads are enough because each value is shown on its own, but two values read in
// one pass need not stem from the same moment.
void DynamicsPage::refresh()
{
    auto& meters = appState.getEngine().getMeters();
    const auto relaxed = std::memory_order_relaxed;

    // The meters expect a gain, where a reduction is negative. The gate, de-esser and limiter
    // values are passed on as they are; a compressor reduction of 6 has to be turned into -6.
    gateMeter.setGainReduction (meters.gateGainDb.load (relaxed));
    deEsserMeter.setGainReduction (meters.deEsserGainDb.load (relaxed));
    compMeter.setGainReduction (-meters.compressorReductionDb.load (relaxed)); // published as a positive amount
    limiterMeter.setGainReduction (meters.limiterGainDb.load (relaxed));

    // A local copy, so the input gain and the compressor settings used below belong to the same
    // parameter state.
    const auto effective = appState.getEffectiveParams();

    const float outputRms = meters.outputRms.load (relaxed);
    const float inputRms = meters.inputRms.load (relaxed);
    float level = kSilentOutputDb;

    // The output only decides whether a level is shown; the level itself comes from the input plus
    // the input gain. Testing for above zero first keeps log10 away from 0. With an inputRms of
    // 0.1 and 6 dB of gain, the square 0.01 gives -20 dB, and -20 + 6 + 3 makes -11 dB. The 1.0e-9
    // floor limits the first term to -90 dB when the input is zero.
    if (outputRms > 0.0f && juce::jmax (-120.0f, 20.0f * std::log10 (outputRms)) > kSilentOutputDb)
        level = 10.0f * std::log10 (juce::jmax (inputRms * inputRms, 1.0e-9f)) + effective.input.gainDb + 3.0f;

    // JUCE's repaint only marks the view as dirty and the drawing follows later on the message
    // thread, so settings and level are both in place by then.
    curveView.settings = effective.comp;
    curveView.inputLevelDb = level;
    curveView.repaint();
}

// The list sets its own order, with the compressor first, independent of the order in which the
// constructor added the sections. The helper's result is returned unchanged.
int DynamicsPage::layoutContent (int width)
{
    return layoutSectionColumns ({ &compSection, &gateSection, &deEsserSection, &limiterSection, &levelerSection },
                                 width, kStartY, 1);
}

} // namespace vlp::ui
