/*
 * Builds the noise and tone page, lays it out and keeps its controls in step with the stored
 * parameters. Edits go out through appState.updateParams, either from the page's own handlers or
 * through the bindings made in the constructor. In the other direction, onParamsChanged sets the
 * unbound controls and asks describeNoise for the status line, which names the engine that can run
 * at the current input rate. The meter and the spectrum follow the running engine instead and are
 * fed by refresh.
 */
#include "ui/pages/EnhancePage.h"

#include "ui/Theme.h"
#include "ui/pages/SectionColumns.h"

namespace vlp::ui
{
namespace
{
    constexpr int kMargin = 20;
    constexpr int kNoiseSectionHeight = 260;
    // Top of the two columns below the noise section: 20 + 260 + 16 = 296. It moves with the noise
    // section's height, so that height can change without an overlap.
    constexpr int kHumAndEnhancerY = kMargin + kNoiseSectionHeight + 16;
    constexpr int kStatusSectionHeight = 180;
    constexpr int kSpectrumHeight = 220;
    constexpr int kGap = 16;
    constexpr int kMeterWidth = 44;
    constexpr int kComboMaxWidth = 520, kComboHeight = 30;
    constexpr int kStrengthWidth = 140, kStrengthHeight = 36, kInnerGap = 8;
    constexpr int kToneKnobWidth = 84;
    // The one input rate at which describeNoise reports the neural engine as available. The user
    // texts spell out 48 kHz themselves and have to be changed along with it.
    constexpr double kAiRateHz = 48000.0;

    // The literals hold umlauts, dashes and dots outside ASCII, which a juce::String built
    // straight from a char pointer does not decode as UTF-8. Plain ASCII captions can do without
    // this helper.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    void styleText (juce::Label& label)
    {
        label.setFont (uiFont (13.0f));
        label.setJustificationType (juce::Justification::topLeft);
    }

    juce::String infoText()
    {
        return utf8 ("Verfügbar (lokal, Echtzeit, ohne Cloud):  KI-Rauschunterdrückung RNNoise (neuronales Netz von "
                     "Xiph.Org) mit Sprach-Isolation, klassischer Wiener-Filter, Sprachaktivierung mit Klickfilter "
                     "(Kompressor & Dynamik), Auto-Pegel, Brummfilter.")
             + "\n"
             + utf8 ("Tipp für maximale Ruhe:  KI · Stark + Sprachaktivierung. Zwischen deinen Sätzen ist das Mikro "
                     "dann komplett stumm; während du sprichst, entfernt die KI Tastatur und Hintergrund.")
             + "\n"
             + utf8 ("Die KI arbeitet nur mit 48 kHz – bei anderen Abtastraten wird automatisch der klassische Filter "
                     "verwendet.")
             + "\n" + utf8 ("Geplant:  Raumhall-Reduktion und Echounterdrückung (WebRTC AEC3).");
    }
} // namespace

// Members are built in the order of the header, not of this list. The combos are declared before
// the labelled controls that take them, and the analyser comes from the base class, so each exists
// before it is handed on.
EnhancePage::EnhancePage (AppState& state)
    : Page (state),
      noiseSection (utf8 ("Rauschunterdrückung"),
                    utf8 ("Entfernt Lüfter, Rauschen und Umgebungsgeräusche – lokal und in Echtzeit, ohne Cloud."),
                    false),
      humSection ("Brummfilter",
                  utf8 ("Entfernt elektrisches Brummen (50 Hz in Europa, 60 Hz in Nordamerika) samt Oberwellen."), true),
      enhancerSection ("Studio-Enhancer",
                       utf8 ("Präsenz, Wärme, Bass, Brillanz, Obertöne und sanfte Sättigung – sparsam eingesetzt am "
                             "wirkungsvollsten."),
                       true),
      statusSection ("Status der Sprachfunktionen", {}, false),
      reductionMeter ("Absenkung", LevelMeter::gainReductionMode),
      mainsControl ("Netzfrequenz", mainsCombo),
      saturationTypeControl (utf8 ("Sättigungsart"), saturationTypeCombo),
      harmonicsKnob ("Oberwellen", 1.0, 6.0, 1.0, {}, 0.0, 0),
      presenceKnob (utf8 ("Präsenz"), -12.0, 12.0, 0.1, " dB", 0.0, 1),
      warmthKnob (utf8 ("Wärme"), -12.0, 12.0, 0.1, " dB", 0.0, 1),
      bassKnob ("Bass", -12.0, 12.0, 0.1, " dB", 0.0, 1),
      airKnob ("Brillanz", -12.0, 12.0, 0.1, " dB", 0.0, 1),
      exciterKnob ("Exciter", 0.0, 1.0, 0.01, {}, 0.0, 2),
      saturationKnob (utf8 ("Sättigung"), 0.0, 1.0, 0.01, {}, 0.0, 2),
      spectrumView (&analyser)
{
    content.addAndMakeVisible (noiseSection);
    content.addAndMakeVisible (humSection);
    content.addAndMakeVisible (enhancerSection);
    content.addAndMakeVisible (statusSection);
    content.addAndMakeVisible (spectrumView);
    spectrumView.showUnprocessed = true;

    // Noise: own handlers; the page shows the state in onParamsChanged.
    const juce::StringArray strengths { "Aus", "Leicht", "Ausgeglichen", "Stark" };
    // The index of a name is also the value stored as noise.level, from 0 for off to 3 for the
    // strongest, so reordering the names would change what the buttons do. The handler copies i
    // because it runs long after the loop has ended.
    for (int i = 0; i < strengths.size(); ++i)
    {
        auto button = std::make_unique<juce::TextButton> (strengths[i]);
        // A click only writes the level; which button is lit is decided in onParamsChanged from
        // the effective level. Toggling by itself, a button could show a level that is not in
        // force.
        button->setClickingTogglesState (false);
        button->onClick = [this, i] { setNoiseLevel (i); };
        noiseSection.addAndMakeVisible (*button);
        strengthButtons.push_back (std::move (button));
    }

    // Ids start at 1 because a JUCE combo box reserves 0 for "nothing selected". They are not the
    // stored values: id 1 stands for engine 1 and id 2 for engine 0, as engineChanged and
    // onParamsChanged both assume.
    engineCombo.addItem (utf8 ("KI (RNNoise) – beste Wirkung gegen Tastatur & Hintergrund"), 1);
    engineCombo.addItem (utf8 ("Klassisch (DSP) – geringere Latenz"), 2);
    engineCombo.onChange = [this] { engineChanged(); };
    noiseSection.addAndMakeVisible (engineCombo);

    styleText (statusLabel);
    noiseSection.addAndMakeVisible (statusLabel);
    noiseSection.addAndMakeVisible (reductionMeter);

    styleText (infoLabel);
    infoLabel.setColour (juce::Label::textColourId, Theme::textSecondary);
    infoLabel.setText (infoText(), juce::dontSendNotification);
    statusSection.addAndMakeVisible (infoLabel);

    // Hum.
    mainsCombo.addItem ("50 Hz (Europa)", 1);
    mainsCombo.addItem ("60 Hz (Nordamerika)", 2);
    humSection.addItem (&mainsControl, 190);
    humSection.addItem (&harmonicsKnob, kToneKnobWidth);
    bindToggle (bindings, humSection.activeToggle, [] (ChainParams& p) -> bool& { return p.hum.enabled; });
    // The stored frequency is a number but the choice has two values, so 55 Hz, the midpoint,
    // divides them: 52 shows as 50 Hz and 58 as 60 Hz. An edit writes exactly 50 or 60.
    bindCombo (
        bindings, mainsCombo, [] (const ChainParams& p) { return p.hum.baseFreq >= 55.0f ? 1 : 0; },
        [] (ChainParams& p, int value) { p.hum.baseFreq = value == 1 ? 60.0f : 50.0f; });
    harmonicsKnob.slider.onValueChange = [this] { harmonicsChanged(); };

    // Enhancer.
    for (auto* knob : { &presenceKnob, &warmthKnob, &bassKnob, &airKnob, &exciterKnob, &saturationKnob })
        enhancerSection.addItem (knob, kToneKnobWidth);
    saturationTypeCombo.addItem (utf8 ("Röhre (warm)"), 1);
    saturationTypeCombo.addItem ("Band (weich)", 2);
    enhancerSection.addItem (&saturationTypeControl, 150);

    bindToggle (bindings, enhancerSection.activeToggle, [] (ChainParams& p) -> bool& { return p.enhancer.enabled; });
    bindSlider (bindings, presenceKnob.slider, [] (ChainParams& p) -> float& { return p.enhancer.presenceDb; });
    bindSlider (bindings, warmthKnob.slider, [] (ChainParams& p) -> float& { return p.enhancer.warmthDb; });
    bindSlider (bindings, bassKnob.slider, [] (ChainParams& p) -> float& { return p.enhancer.bassDb; });
    bindSlider (bindings, airKnob.slider, [] (ChainParams& p) -> float& { return p.enhancer.airDb; });
    bindSlider (bindings, exciterKnob.slider, [] (ChainParams& p) -> float& { return p.enhancer.exciter; });
    bindSlider (bindings, saturationKnob.slider, [] (ChainParams& p) -> float& { return p.enhancer.saturation; });
    // Unlike the mains choice, satType is used as the choice value without conversion, so the
    // order of the two items is tied to the stored numbers.
    bindCombo (
        bindings, saturationTypeCombo, [] (const ChainParams& p) { return p.enhancer.satType; },
        [] (ChainParams& p, int value) { p.enhancer.satType = value; });

    // Comes last, once every binding and strength button exists: the first call fills the bound
    // controls, the second the ones with handlers of their own.
    bindings.refreshAll();
    onParamsChanged();
}

void EnhancePage::setNoiseLevel (int level)
{
    appState.updateParams ([level] (ChainParams& p) { p.noise.level = level; });
}

void EnhancePage::engineChanged()
{
    const int id = engineCombo.getSelectedId();
    // Without a selection there is nothing to store; going on would turn id 0 into engine 0.
    if (id == 0)
        return;

    appState.updateParams ([id] (ChainParams& p) { p.noise.engine = id == 1 ? 1 : 0; });
}

void EnhancePage::harmonicsChanged()
{
    const int harmonics = (int) harmonicsKnob.slider.getValue();
    appState.updateParams ([harmonics] (ChainParams& p) { p.hum.harmonics = harmonics; });
}

EnhancePage::NoiseStatus EnhancePage::describeNoise (int level, bool aiChosen, double inputSampleRate)
{
    // The rate is a floating-point value, so a deviation below 1 Hz still counts as 48 kHz:
    // 47999.5 passes, 44100 does not.
    const bool aiAvailable = aiChosen && std::abs (inputSampleRate - kAiRateHz) < 1.0;
    const auto colour = (level == 3 || (aiChosen && ! aiAvailable)) ? Theme::warning : Theme::textSecondary;

    if (level <= 0)
        return { utf8 ("Aus: keine Rauschunterdrückung, keine zusätzliche Latenz."), colour };

    if (aiAvailable)
    {
        if (level == 1)
            return { utf8 ("KI · Leicht: entfernt Geräusche, lässt etwas Raumklang drin. Zusätzliche Latenz ca. 20 ms."),
                     colour };
        if (level == 2)
            return { utf8 ("KI · Ausgeglichen: entfernt Tastatur, Lüfter und Hintergrund; Pausen ohne Sprache werden "
                           "zusätzlich um 30 dB abgesenkt. Zusätzliche Latenz ca. 20 ms."),
                     colour };
        return { utf8 ("KI · Stark: maximale Unterdrückung – KI + klassischer Filter, Pausen komplett stumm. Kann sehr "
                       "leise Silben und Atmer dämpfen. Zusätzliche Latenz ca. 31 ms."),
                 colour };
    }

    // The neural case has returned above, so aiChosen here means that the rate does not fit. Level
    // 2 with the neural engine at 44100 Hz thus gives this hint followed by the classic latency
    // text.
    const auto prefix = aiChosen ? utf8 ("Hinweis: Das Mikrofon läuft nicht mit 48 kHz – die KI ist nicht verfügbar, es "
                                         "wird der klassische Filter verwendet (Einstellungen > Abtastrate 48000 Hz). ")
                                 : juce::String();
    const auto classic = level >= 3 ? utf8 ("Klassisch · Stark: bis -42 dB, kann die Stimme leicht \"wässrig\" klingen "
                                            "lassen.")
                                    : utf8 ("Klassisch: zusätzliche Latenz ca. 10,7 ms.");
    return { prefix + classic, colour };
}

void EnhancePage::onParamsChanged()
{
    // Level and status line use the effective parameters, what is really in force, while the
    // engine combo and the harmonics knob show the stored ones that the user edits.
    const auto effective = appState.getEffectiveParams();
    const int level = effective.noise.level;

    // All these updates are sent without notification, since otherwise showing a value would call
    // the handlers and write it back as an edit.
    for (int i = 0; i < (int) strengthButtons.size(); ++i)
        strengthButtons[(size_t) i]->setToggleState (i == level, juce::dontSendNotification);

    engineCombo.setSelectedId (appState.getParams().noise.engine == 1 ? 1 : 2, juce::dontSendNotification);

    const auto status = describeNoise (level, effective.noise.engine == 1, appState.getEngine().getInputSampleRate());
    statusLabel.setText (status.text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, status.colour);

    harmonicsKnob.slider.setValue (appState.getParams().hum.harmonics, juce::dontSendNotification);
}

void EnhancePage::refresh()
{
    auto& engine = appState.getEngine();
    // A relaxed load is enough, as the value is only displayed and no other data is read on the
    // strength of it.
    reductionMeter.setGainReduction (engine.getMeters().noiseReductionDb.load (std::memory_order_relaxed));

    if (updateSpectrum())
        spectrumView.curvesChanged();
}

int EnhancePage::layoutContent (int width)
{
    noiseSection.setBounds (kMargin, kMargin, width - 2 * kMargin, kNoiseSectionHeight);
    {
        // Read only after setBounds, because the inner rectangle depends on the section's size.
        const auto inner = noiseSection.getContentBounds();
        const int meterWidth = juce::jmax (kMeterWidth, reductionMeter.getCaptionWidth() + 4); // the caption stays whole
        reductionMeter.setBounds (inner.getRight() - meterWidth, inner.getY(), meterWidth, inner.getHeight());

        const int r = inner.getWidth() - meterWidth;
        const int x0 = inner.getX();
        int y = inner.getY();
        engineCombo.setBounds (x0, y, juce::jlimit (0, kComboMaxWidth, r - 20), kComboHeight);
        y += kComboHeight + kInnerGap;

        const int rowRight = x0 + juce::jmax (0, r - 20);
        int x = x0;
        for (auto& button : strengthButtons)
        {
            // Buttons that no longer fit are narrowed, down to zero, and the gap shrinks likewise.
            // With 500 pixels for the row the widths are 140, 140, 140 and 56, as the last one
            // starts at 444.
            const int w = juce::jmin (kStrengthWidth, juce::jmax (0, rowRight - x));
            button->setBounds (x, y, w, kStrengthHeight);
            x += w + juce::jmin (kInnerGap, juce::jmax (0, rowRight - x - w));
        }
        y += kStrengthHeight + kInnerGap;

        statusLabel.setBounds (x0, y, juce::jmax (0, r - 20), juce::jmax (0, inner.getBottom() - y));
    }

    // The columns return where the next section starts, so the rest of the page moves down with
    // them.
    const int statusY = layoutSectionColumns ({ &humSection, &enhancerSection }, width, kHumAndEnhancerY, 0);

    statusSection.setBounds (kMargin, statusY, width - 2 * kMargin, kStatusSectionHeight);
    infoLabel.setBounds (statusSection.getContentBounds());

    const int spectrumY = statusY + kStatusSectionHeight + kGap;
    spectrumView.setBounds (kMargin, spectrumY, width - 2 * kMargin, kSpectrumHeight);
    // The page's full height including the bottom margin: with statusY at 600 the spectrum starts
    // at 796 and the result is 1036.
    return spectrumY + kSpectrumHeight + kMargin;
}

} // namespace vlp::ui
