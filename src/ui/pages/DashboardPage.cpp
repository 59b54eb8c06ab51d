/*
 * Builds the dashboard, wires its controls to AppState and keeps its meters, tiles and diagnosis
 * list up to date. Data takes two paths: refresh reads the engine's meters and passes a
 * StatusReading through updateStatus to showStatus, while onParamsChanged copies the current
 * parameters into knobs, switches and combos. User input goes the other way, through callbacks
 * that call AppState, so the controls are written without notification to keep the two directions
 * from feeding each other. The hold counters and the decaying input peak are state shared between
 * refreshes; they count calls, not time. layoutContent and contentHeightFor rest on the same
 * constants and have to agree on the page height.
 */
#include "ui/pages/DashboardPage.h"

#include "audio/OutputPorts.h"
#include "state/PresetFile.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/UserMessage.h"

#include <cmath>

namespace vlp::ui
{

namespace
{
    // Layout (px). The widths of the tile grid, the 270 px meter row and the 150 px diagnostics box are fixed; the
    // rest only has to fit the content height of 82 px per tile row + 888.
    constexpr int kMargin = 20;
    constexpr int kTopRowY = 20, kTopRowHeight = 36;
    constexpr int kCalibrationButtonWidth = 230, kPresetComboWidth = 300;
    constexpr int kCalibrationButtonMinWidth = 200, kPresetComboMinWidth = 150; // the smallest window's top row
    constexpr int kMuteButtonWidth = 170, kMonitoringButtonWidth = 130;
    constexpr int kMeterRowY = 72, kMeterRowHeight = 270;
    constexpr int kLevelMeterWidth = 64, kGainMeterWidth = 48, kMeterGap = 8, kSpectrumGap = 12;
    // Comes to 72 + 270 + 16 = 358, the top of the first tile row in either column count.
    constexpr int kTilesY = kMeterRowY + kMeterRowHeight + 16;
    constexpr int kWideTileColumns = 4, kNarrowTileColumns = 2, kWideFromWidth = 1101;
    // The step is the tile's 72 px plus a 10 px gap, so changing the tile height means changing
    // the step and the 82 in the content height with it.
    constexpr int kTileGap = 12, kTileRowStep = 82, kTileHeight = 72;
    // Comes to 888 - 358 = 530 px. The rows under the tiles are placed by literal offsets in
    // layoutContent, and the static_assert there ties the last of them to this value.
    constexpr int kContentBelowTiles = 888 - kTilesY; // from the top of the row after the tiles to the bottom
    constexpr int kHeadingHeight = 26;
    constexpr int kNoiseComboWidth = 300, kSwitchRowHeight = 30;
    constexpr int kActivationMeterHeight = 74; // a 30 px track, its scale and the status line's own row
    constexpr int kKnobMaxStep = 120, kKnobGap = 6, kKnobHeight = 108;
    constexpr int kKnobMinWidth = 86, kKnobMinGap = 2; // "Rauschunterdr." whole in the smallest window
    constexpr int kDiagnosticsHeight = 150;

    constexpr int kCalibrationPage = 2;
    // Floor of toDb and also the resting value of the peak hold: isSettling compares against
    // exactly this number to see that the hold has run out.
    constexpr float kSilenceDb = -120.0f;
    constexpr double kMacroDefault = 50.0;

    float toDb (float linear)
    {
        // The logarithm has no finite value at zero, so zero and below give the floor directly. A
        // linear 0.5 gives about -6 dB; values under 0.000001 would fall below -120 and are raised
        // to it.
        return linear > 0.0f ? juce::jmax (kSilenceDb, 20.0f * std::log10 (linear)) : kSilenceDb;
    }


    juce::Colour byLimits (float value, float goodBelow, float warningBelow)
    {
        // Both limits are exclusive: with 30 and 60, a value of 29.9 is good, 30 is already a
        // warning and 60 is danger. Lower has to mean better for a value passed here.
        return value < goodBelow ? Theme::good : value < warningBelow ? Theme::warning : Theme::danger;
    }

    // The position decides the meaning: item id = index + 1, and noiseItemFor and the combo's
    // onChange both count on one off item, then three neural and three classic levels in rising
    // order.
    const char* const kNoiseItems[] = { "Rauschunterdrückung: Aus", "KI · Leicht",        "KI · Ausgeglichen",
                                        "KI · Stark (maximal)",     "Klassisch · Leicht", "Klassisch · Ausgeglichen",
                                        "Klassisch · Stark" };

    struct MacroKnob
    {
        const char* caption;
        const char* tooltip;
    };

    // Has to stay in the order of the fields in macroField: the knobs are created from this table
    // and matched to their macro by index alone.
    const MacroKnob kMacroKnobs[] = {
        { "Wärme", "Mehr Grundton und sanfte Sättigung" },
        { "Bass", "Tiefen-Shelf und tiefer liegender Hochpass" },
        { "Klarheit", "Weniger Mulm, mehr Brillanz und Obertöne" },
        { "Präsenz", "Präsenzband um 4 kHz, De-Esser greift mit" },
        { "Kompression", "Threshold, Ratio und Makeup gemeinsam" },
        { "Rauschunterdr.", "Stufe der Rauschunterdrückung und Gate-Tiefe" },
        { "Natürlichkeit", "Höher = insgesamt zurückhaltendere Bearbeitung" },
        { "Ausgang", "Lautstärke des virtuellen Mikrofons (Limiter schützt weiter)" },
    };

    float* macroField (ToneMacros& macros, size_t index)
    {
        // The pointer leads into the caller's own ToneMacros, for reading and writing, and is
        // valid only as long as that object is. The index is not checked, so it has to stay below
        // 8.
        float* const fields[] = { &macros.warmth,      &macros.bass,  &macros.clarity,     &macros.presence,
                                  &macros.compression, &macros.noise, &macros.naturalness, &macros.output };
        return fields[index];
    }

    /** The noise combo's item for a noise level and engine: 1 off, 2..4 neural, 5..7 classic. */
    int noiseItemFor (const ChainParams::Noise& noise)
    {
        // Level 0 wins over the engine, so both engines share the off item. Otherwise engine 1 at
        // level 2 gives item 3, and engine 0 at level 2 gives item 6; the combo's onChange does
        // the reverse.
        if (noise.level == 0)
            return 1;
        return noise.engine == 1 ? noise.level + 1 : noise.level + 4;
    }

    void setHeading (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (uiFont (17.0f, true));
    }
} // namespace

//==============================================================================
DashboardPage::DashboardPage (AppState& state) : Page (state), presetList (state)
{
    for (auto* meter : { &inputMeter, &outputMeter, &gateMeter, &deEsserMeter, &compressorMeter, &limiterMeter })
        content.addAndMakeVisible (*meter);

    spectrum.showUnprocessed = true;
    content.addAndMakeVisible (spectrum);

    // Empty and muted until the first refresh brings real readings.
    for (auto* tile : tilesInGridOrder())
    {
        tile->setValue ({}, Theme::textMuted);
        content.addAndMakeVisible (*tile);
    }

    calibrationButton.setColour (juce::TextButton::buttonColourId, Theme::accent);
    calibrationButton.onClick = [this]
    {
        // Looked up at the click, so the callback may be set after the page is built; without one
        // the button does nothing.
        if (navigateRequest)
            navigateRequest (kCalibrationPage);
    };
    content.addAndMakeVisible (calibrationButton);

    muteButton.setClickingTogglesState (true);
    muteButton.setColour (juce::TextButton::buttonOnColourId, Theme::danger);
    // The button has already flipped itself when onClick runs, so its toggle state is the wanted
    // one.
    muteButton.onClick = [this] { appState.setMicMuted (muteButton.getToggleState()); };
    content.addAndMakeVisible (muteButton);

    monitoringButton.setClickingTogglesState (true);
    monitoringButton.setTooltip (juce::String::fromUTF8 ("Eigene Stimme über das Monitoring-Gerät mithören (Kopfhörer verwenden!)"));
    monitoringButton.onClick = [this] { monitoringClicked(); };
    content.addAndMakeVisible (monitoringButton);

    presetCombo.setTextWhenNothingSelected (tr (juce::String::fromUTF8 ("Preset wählen ...")));
    presetCombo.onChange = [this]
    {
        // Item ids are list index + 1 because a ComboBox uses 0 for "nothing selected". A preset
        // name shown as free text therefore gives -1 and is rejected by the range check below.
        const int index = presetCombo.getSelectedId() - 1;
        const auto& presets = presetList.get();
        if (! juce::isPositiveAndBelow (index, presets.size()))
            return;
        const PresetEntry entry = presets.getReference (index); // the list is read again while it loads
        appState.loadPreset (entry);
    };
    content.addAndMakeVisible (presetCombo);

    setHeading (macroHeading, "Smarte Klangregler");
    setHeading (diagnosticsHeading, "Diagnose");
    setHeading (activationHeading, juce::String::fromUTF8 ("Mikrofon-Aktivierung & Rauschunterdrückung"));
    activationHint.setText (juce::String::fromUTF8 ("Ziehe den weißen Regler knapp über den Pegel, den Tastatur und "
                                                    "Hintergrund erreichen, aber unter deine normale "
                                                    "Sprechlautstärke. Kurze Klicks öffnen das Mikro nicht."),
                            juce::dontSendNotification);
    activationHint.setFont (uiFont (13.0f, false));
    activationHint.setColour (juce::Label::textColourId, Theme::textSecondary);
    activationHint.setJustificationType (juce::Justification::topLeft);
    for (auto* label : { &macroHeading, &diagnosticsHeading, &activationHeading, &activationHint })
        content.addAndMakeVisible (*label);

    voiceActivationSwitch.onClick = [this]
    {
        const bool on = voiceActivationSwitch.getToggleState();
        appState.updateParams (
            [on] (ChainParams& p)
            {
                // Off keeps the gate running as a soft expander of at most 18 dB.
                p.gate.enabled = true;
                // Switching on sets the range to 90 dB whatever it was. Switching off only lowers
                // it: 90 becomes 18, while a range of 12 stays 12.
                p.gate.mode = on ? 1 : 0;
                p.gate.rangeDb = on ? 90.0f : juce::jmin (18.0f, p.gate.rangeDb);
            });
    };
    content.addAndMakeVisible (voiceActivationSwitch);

    // Starting picture until refresh passes the real level, threshold and gate state: silence, a
    // threshold of -45 dB, gate closed.
    activationMeter.setState (kSilenceDb, -45.0f, false, true);
    // Only the threshold is stored; the next refresh reads it back from the parameters, so the
    // meter and the gate settings show the same value.
    activationMeter.onThresholdChanged = [this] (float db)
    { appState.updateParams ([db] (ChainParams& p) { p.gate.thresholdDb = db; }); };
    content.addAndMakeVisible (activationMeter);

    for (int i = 0; i < (int) std::size (kNoiseItems); ++i)
        noiseCombo.addItem (juce::String::fromUTF8 (kNoiseItems[i]), i + 1);
    noiseCombo.onChange = [this]
    {
        const int id = noiseCombo.getSelectedId();
        if (id < 1)
            return;
        appState.updateParams (
            [id] (ChainParams& p)
            {
                // Since the engine is kept, switching off loses only the level. The combo itself
                // cannot show the kept engine, as item 1 stands for both.
                if (id == 1)
                {
                    p.noise.level = 0; // the engine stays as it was
                    return;
                }
                // The reverse of noiseItemFor: id 4 gives engine 1 at level 3, id 5 gives engine 0
                // at level 1. A new item in the list shifts these borders in both places.
                p.noise.engine = id < 5 ? 1 : 0;
                p.noise.level = id < 5 ? id - 1 : id - 4;
            });
    };
    content.addAndMakeVisible (noiseCombo);

    for (const auto& macro : kMacroKnobs)
    {
        auto knob = std::make_unique<Knob> (juce::String::fromUTF8 (macro.caption), 0.0, 100.0, 1.0, "", 0.0, 0);
        knob->slider.setDoubleClickReturnValue (true, kMacroDefault);
        knob->slider.setTooltip (juce::String::fromUTF8 (macro.tooltip));
        // All knobs share one handler, which reads the whole row, so none of them needs to know
        // its own index.
        knob->slider.onValueChange = [this] { macroKnobChanged(); };
        content.addAndMakeVisible (*knob);
        macroKnobs.push_back (std::move (knob));
    }

    diagnosticsBox.setMultiLine (true, true);
    diagnosticsBox.setReadOnly (true);
    diagnosticsBox.setCaretVisible (false);
    diagnosticsBox.setFont (uiFont (14.0f, false));
    content.addAndMakeVisible (diagnosticsBox);

    // Comes last because it fills controls made above: the knobs have to be in macroKnobs and the
    // noise items in the combo before values can be set. Called from a constructor, it runs this
    // class's own version.
    onParamsChanged();
}

// The one place that fixes the tile order, row by row. The constructor and layoutContent both go
// through it; contentHeightFor repeats the count as a literal 8, so a further tile has to be added
// there too.
std::array<StatusTile*, 8> DashboardPage::tilesInGridOrder()
{
    return { &microphoneTile, &cableTile, &latencyTile, &loadTile,
             &presetTile,     &noiseFloorTile, &voiceTile, &underrunTile };
}

void DashboardPage::macroKnobChanged()
{
    // Gathers the full set because setMacros takes all macros at once. Knobs that did not move
    // contribute the position they show, which is why onParamsChanged has to keep them current.
    ToneMacros macros;
    for (size_t i = 0; i < macroKnobs.size(); ++i)
        *macroField (macros, i) = (float) macroKnobs[i]->slider.getValue();
    appState.setMacros (macros);
}

//==============================================================================
void DashboardPage::monitoringClicked()
{
    // Where no headphones play (none chosen, the chosen ones are the cable or do not open) the voice would go
    // nowhere: the button stays off and says why and what to choose.
    // Opening the headphones refreshes the page, which sets the button from the engine: the wish is read first.
    const bool wanted = monitoringButton.getToggleState();
    // Only switching on needs headphones; switching off goes straight to setMonitoring.
    if (wanted)
    {
        // Serves only to choose the message: without a saved device the user is told to pick one,
        // otherwise the reason returned by openHeadphones is shown with a hint. An empty reason
        // means the headphones opened.
        const bool noneChosen = appState.getSettings().getValue ("monitorDevice").isEmpty();
        if (const auto why = appState.openHeadphones (false); why.isNotEmpty())
        {
            // The click has already turned the button on, so it is turned back here, without
            // notification so that this handler does not run again.
            monitoringButton.setToggleState (false, juce::dontSendNotification);
            showMessage (MessageKind::warning, juce::String::fromUTF8 ("Mithören"),
                         noneChosen ? juce::String::fromUTF8 ("Wähle zuerst unter \"Mikrofon & Geräte\" ein "
                                                              "Ausgabegerät (Kopfhörer).")
                                    : why + "\n" + juce::String::fromUTF8 ("Wähle unter \"Mikrofon & Geräte\" deine "
                                                                           "Kopfhörer."));
            return;
        }
    }

    appState.setMonitoring (wanted);
}

void DashboardPage::refresh()
{
    // Taking a peak empties it, and updateStatus counts the holds down by one, so an extra call,
    // such as the one from devicesChanged, shortens the holds and splits a peak between two
    // refreshes. The peak hold has to be updated before updateStatus, which hands it to the health
    // check as the speech level.
    auto& engine = appState.getEngine();
    auto& meters = engine.getMeters();

    if (updateSpectrum())
        spectrum.curvesChanged();

    // Each refresh takes the peaks gathered since the previous one.
    const float inputPeakDb = toDb (meters.inputPeak.exchange (0.0f));
    // A louder peak lifts the hold at once; otherwise it sinks by a fixed step per refresh. As
    // toDb never goes below -120, the hold comes to rest there and not lower.
    peakHoldDb = juce::jmax (peakHoldDb - kPeakHoldFallDb, inputPeakDb);
    inputMeter.setLevels (toDb (meters.inputRms.load()), inputPeakDb);

    const float outputPeakDb = toDb (meters.outputPeak.exchange (0.0f));
    outputMeter.setLevels (toDb (meters.outputRms.load()), outputPeakDb);

    gateMeter.setGainReduction (meters.gateGainDb.load());

    const auto& params = appState.getParams();
    // The meter is marked active only for a running gate in mode 1; in the soft expander mode it
    // still gets level and threshold.
    activationMeter.setState (meters.gateLevelDb.load(), params.gate.thresholdDb, meters.gateOpen.load(),
                              params.gate.enabled && params.gate.mode == 1);

    deEsserMeter.setGainReduction (meters.deEsserGainDb.load());
    compressorMeter.setGainReduction (-meters.compressorReductionDb.load()); // reported as a positive reduction
    limiterMeter.setGainReduction (meters.limiterGainDb.load());

    updateStatus();

    // Shows what the engine really does, so monitoring that ended or started elsewhere is
    // corrected here. Without notification, or this would count as a click.
    monitoringButton.setToggleState (engine.isMonitoring(), juce::dontSendNotification);
}

// True while a hold still has refreshes to go. Any input peak above -120 dB keeps it true as well,
// since it feeds the peak hold again at each refresh.
bool DashboardPage::isSettling() const
{
    // The holds count refreshes: at the idle pace they would last a second per refresh.
    return clipHold > 0 || underrunHold > 0 || voiceHold > 0 || peakHoldDb > kSilenceDb;
}

void DashboardPage::devicesChanged()
{
    refresh();
}

void DashboardPage::updateStatus()
{
    auto& engine = appState.getEngine();
    auto& meters = engine.getMeters();

    // The engine's values are collected first, so showStatus works from one set of readings and
    // needs no engine. Preset name, settings and calibrated noise floor it still takes from
    // appState.
    StatusReading reading;
    reading.status = engine.getStatus();
    reading.cableRouting = engine.isCableRouting();
    reading.monitoring = engine.isMonitoring();
    reading.noiseFloorDb = meters.inputFloorDb.load(); // the room as the microphone hears it, not what is left of it
    reading.voice = meters.voiceActive.load();
    reading.clipCount = meters.clipCount.load();
    showStatus (reading);
}

void DashboardPage::showStatus (const StatusReading& reading)
{
    const auto& status = reading.status;

    // Each text is made again only when what it shows changed; every refresh sets every tile.
    // Microphone.
    microphoneTile.setValue (
        microphoneText.get (status.inputOpen, status.inputLost, status.inputDevice, status.inputSampleRate,
                            status.inputChannels,
                            [&]
                            {
                                // An open input comes first, so the lost state shows only while
                                // nothing is open. The name is cut at the first bracket: "Mikrofon
                                // (USB)" becomes "Mikrofon", and a name without a bracket stays
                                // whole. What this builder reads is also listed as a key above; a
                                // value missing there would leave old text on the tile.
                                if (status.inputOpen)
                                    return status.inputDevice.upToFirstOccurrenceOf ("(", false, false).trim() + "\n"
                                           + formatDecimal (status.inputSampleRate / 1000.0, 1)
                                           + juce::String::fromUTF8 (" kHz · ") + juce::String (status.inputChannels)
                                           + (status.inputChannels != 1 ? juce::String::fromUTF8 (" Kanäle")
                                                                          : juce::String (" Kanal"));
                                if (status.inputLost)
                                    return juce::String::fromUTF8 ("Verbindung verloren – warte auf Gerät");
                                return juce::String ("Kein Mikrofon aktiv");
                            }),
        status.inputOpen ? Theme::good : Theme::danger);

    // Virtual microphone.
    const bool cableActive = reading.cableRouting && status.cableOpen;
    // Active needs both the routing and an open cable device. Text and colour test the same cases
    // in the same order, missing cable first, so that a change to one has to be made to the other.
    cableTile.setValue (cableText.get (status.cablePresent, cableActive,
                                       [&]
                                       {
                                           return juce::String (! status.cablePresent ? "Virtuelles Kabel nicht angelegt"
                                                                : ! cableActive      ? "Nicht verbunden"
                                                                                     : "Aktiv: \"CABLE Output\"");
                                       }),
                        ! status.cablePresent ? Theme::danger : ! cableActive ? Theme::warning : Theme::good);

    // The formatted text serves as the key, so a change too small to alter the shown digits does
    // not build the text again.
    const auto latency = status.inputOpen ? formatDecimal (status.totalLatencyMs, 1) : juce::String();
    latencyTile.setValue (latencyText.get (status.inputOpen, latency,
                                           [&]
                                           {
                                               return status.inputOpen
                                                          ? latency + juce::String::fromUTF8 (" ms (Mikrofon → virtuelles Mikrofon)")
                                                          : juce::String::fromUTF8 ("–");
                                           }),
                          byLimits (status.totalLatencyMs, 30.0f, 60.0f));

    const auto load = formatDecimal (100.0 * status.dspLoad, 1);
    // dspLoad is a fraction of the time budget: 0.62 is shown as 62 % and, lying between 0.5 and
    // 0.8, coloured as a warning.
    loadTile.setValue (loadText.get (load, [&] { return load + " % des Zeitbudgets"; }),
                       byLimits (status.dspLoad, 0.5f, 0.8f));

    // The preset's name is the user's: only the mark after it is translated.
    presetTile.setValue (presetText.get (appState.getPresetName(), appState.isModified(),
                                         [&]
                                         {
                                             return PresetFile::shownName (appState.getPresetName())
                                                    + (appState.isModified() ? tr (juce::String::fromUTF8 (" (geändert)")) : "");
                                         }),
                         Theme::accent);

    const float noiseFloorDb = reading.noiseFloorDb;
    const auto noiseFloor = formatDecimal (noiseFloorDb, 1);
    // In dBFS a quieter room is a more negative number, so the usual "lower is better" holds: -60
    // is good, -50 a warning, -45 danger.
    noiseFloorTile.setValue (noiseFloorText.get (noiseFloor, [&] { return noiseFloor + " dBFS"; }),
                             byLimits (noiseFloorDb, -55.0f, -45.0f));

    // Speech, clipping and underruns, each remembered for a number of refreshes.
    voiceHold = reading.voice ? kVoiceHoldRefreshes : juce::jmax (voiceHold - 1, 0);
    // The tile follows the momentary reading; voiceHold only serves the health check, which goes
    // on counting speech as seen through short pauses.
    voiceTile.setValue (voiceText.get (reading.voice,
                                       [&] { return juce::String (reading.voice ? "Sprache erkannt" : "Stille"); }),
                        reading.voice ? Theme::good : Theme::textMuted);

    // The count runs on, so a difference from the last one is what marks a new event. It restarts
    // the hold in full, and the finding then lasts kClipHoldRefreshes refreshes, this one
    // included.
    if (const int clips = reading.clipCount; clips != lastClipCount)
    {
        clipHold = kClipHoldRefreshes;
        lastClipCount = clips;
    }

    if (status.underruns != lastUnderrunCount)
    {
        underrunHold = kUnderrunHoldRefreshes;
        lastUnderrunCount = status.underruns;
    }
    // The text gives the running total, the colour only whether it changed recently: the tile
    // turns green again while the number stays.
    underrunTile.setValue (underrunText.get (status.underruns,
                                             [&]
                                             {
                                                 return trCount (status.underruns, "Pufferunterlauf",
                                                                 juce::String::fromUTF8 ("Pufferunterläufe"));
                                             }),
                           underrunHold > 0 ? Theme::warning : Theme::good);

    // The health check.
    auto& settings = appState.getSettings();
    const auto monitorDevice = settings.getValue ("monitorDevice");
    // The loudspeaker test is repeated only when the chosen device changes. The first pass finds
    // nothing stored and fills the pair, which the health input below relies on.
    if (! monitorDeviceIsSpeaker || monitorDeviceIsSpeaker->first != monitorDevice)
        monitorDeviceIsSpeaker = std::make_pair (monitorDevice, isLoudspeakerOutput (monitorDevice));

    HealthInput input;
    input.inputOpen = status.inputOpen;
    input.inputLost = status.inputLost;
    input.cablePresent = status.cablePresent;
    input.cableActive = cableActive;
    input.monitoring = reading.monitoring;
    input.monitorIsSpeaker = monitorDeviceIsSpeaker->second;
    // Without the check for an empty name, no chosen device and no cable name would compare equal
    // and count as monitoring on the cable.
    input.monitorOnCable = monitorDevice.isNotEmpty() && monitorDevice == appState.getCableDeviceName();
    input.speechLevelDb = peakHoldDb;
    input.noiseFloorDb = noiseFloorDb;
    input.calibratedNoiseFloorDb = appState.getNoiseFloor();
    input.speechSeen = voiceHold > 0;
    // Passes "recently" as 1 or 0, not the total; otherwise a single clip would stay a finding for
    // as long as the engine keeps counting.
    input.clipCount = clipHold > 0 ? 1u : 0u;
    input.underrunCount = underrunHold > 0 ? 1u : 0u;
    input.dspLoad = status.dspLoad;
    // An error text alone is not enough: once an input is open, a message still standing in the
    // status no longer counts.
    input.formatError = status.inputError.isNotEmpty() && ! status.inputOpen;
    input.digitalSilence = status.digitalSilence;

    lastHealthInput = input;

    // Counted down after the health input has read them, so that a hold of n covers n refreshes
    // and not n - 1.
    clipHold = juce::jmax (clipHold - 1, 0);
    underrunHold = juce::jmax (underrunHold - 1, 0);

    // The list is written again only when the findings, the recording's warning or the language changed.
    auto madeFrom = std::make_tuple (diagnoseAudioHealth (input), status.recordingWarning, status.recordingStopped, isEnglish());
    // Nothing is stored before the first pass, which compares as different, so the list gets
    // written at least once.
    if (diagnosticsMadeFrom == madeFrom)
        return;
    // The move comes before `issues` is bound: the reference has to point into the stored tuple,
    // because madeFrom is empty of its findings from here on.
    diagnosticsMadeFrom = std::move (madeFrom);
    const auto& issues = std::get<0> (*diagnosticsMadeFrom);

    juce::String text;
    // A recording that stopped or lost samples is told here too: the user may be anywhere but on its page.
    if (status.recordingWarning.isNotEmpty())
        text << tr (status.recordingStopped ? "FEHLER" : "WARNUNG") << "  "
             << tr (status.recordingStopped ? "Aufnahme angehalten" : juce::String::fromUTF8 ("Aufnahme lückenhaft"))
             << "\n    " << tr (status.recordingWarning).replace ("\n", "\n    ") << "\n";
    for (const auto& issue : issues)
    {
        // The list is a text field, which the look-and-feel does not translate: each part is translated here.
        text << tr (issue.severity == 2 ? "FEHLER" : issue.severity == 1 ? "WARNUNG" : "HINWEIS") << "  "
             << tr (juce::String::fromUTF8 (issue.title.c_str())) << "\n    "
             << tr (juce::String::fromUTF8 (issue.text.c_str())) << "\n";
    }
    // Reached with empty text only if there is neither a finding nor a recording warning.
    if (text.isEmpty())
        text = tr (juce::String::fromUTF8 ("Alles in Ordnung – keine Probleme erkannt."));

    // An unchanged list is left alone: no flicker, and caret and scroll position stay.
    if (text != lastDiagnosticsText)
    {
        lastDiagnosticsText = text;
        diagnosticsBox.setText (text, false);
    }
}

//==============================================================================
void DashboardPage::onParamsChanged()
{
    const auto& params = appState.getParams();

    // A knob the user holds keeps its position.
    ToneMacros macros = params.macros;
    // The values are set without notification for a reason beyond loops: macroKnobChanged reads
    // the whole row, so a notification from the first knob would store the old positions of those
    // not yet set. macroField needs a writable object, hence the local copy of the macros.
    for (size_t i = 0; i < macroKnobs.size(); ++i)
        if (! macroKnobs[i]->slider.isMouseButtonDown())
            macroKnobs[i]->slider.setValue (*macroField (macros, i), juce::dontSendNotification);

    voiceActivationSwitch.setToggleState (params.gate.enabled && params.gate.mode == 1, juce::dontSendNotification);
    // With a notification, showing the stored noise mode would write it back as a new choice.
    noiseCombo.setSelectedId (noiseItemFor (params.noise), juce::dontSendNotification);

    fillPresetCombo();

    const bool muted = params.input.mute;
    muteButton.setToggleState (muted, juce::dontSendNotification);
    muteButton.setButtonText (muted ? "Stumm geschaltet" : "Mikrofon stumm"); // repaints only when it changed
}

void DashboardPage::fillPresetCombo()
{
    // The items are built anew only when the list was read anew (the folder changed); the choice always follows
    // the current preset name.
    const auto& presets = presetList.get();
    // get() is called first, so the count compared here belongs to the list just fetched.
    if (presetListReadsShown != presetList.getReadCount())
    {
        presetListReadsShown = presetList.getReadCount();
        presetCombo.clear (juce::dontSendNotification);
        // Entries without a name get no item but still use up their number: for "A", "", "B" the
        // ids are 1 and 3, and onChange finds "B" at index 3 - 1 = 2. Numbering only the visible
        // items would load the wrong preset.
        for (int i = 0; i < presets.size(); ++i)
            if (presets.getReference (i).name.isNotEmpty())
                presetCombo.addItem (PresetFile::shownName (presets.getReference (i).name), i + 1);
    }

    // Compares the stored name, not the shown one, and stops at the first match, so of two presets
    // with the same name the earlier is selected.
    const auto& name = appState.getPresetName();
    int selected = 0;
    for (int i = 0; i < presets.size() && selected == 0; ++i)
        if (presets.getReference (i).name.isNotEmpty() && presets.getReference (i).name == name)
            selected = i + 1;

    // A name that is not in the list is still shown, as plain text.
    if (selected != 0)
        presetCombo.setSelectedId (selected, juce::dontSendNotification);
    else
        presetCombo.setText (PresetFile::shownName (name), juce::dontSendNotification);
}

//==============================================================================
int DashboardPage::tileColumnsFor (int width)
{
    // 1101 px is the first width with four columns; 1100 still has two.
    return width >= kWideFromWidth ? kWideTileColumns : kNarrowTileColumns;
}

int DashboardPage::contentHeightFor (int width)
{
    // Four columns give 82 * 2 + 888 = 1052, two give 82 * 4 + 888 = 1216. layoutContent has to
    // return the same number for the same width; 8 divides evenly by both column counts, so no row
    // is left half counted.
    return kTileRowStep * (8 / tileColumnsFor (width)) + 888;
}

int DashboardPage::layoutContent (int w)
{
    // Top row; in a narrow window the calibration button gives the preset combo room, and the combo gives way to
    // the two buttons at the right.
    muteButton.setBounds (w - kMargin - kMuteButtonWidth, kTopRowY, kMuteButtonWidth, kTopRowHeight);
    monitoringButton.setBounds (muteButton.getX() - 12 - kMonitoringButtonWidth, kTopRowY, kMonitoringButtonWidth,
                                kTopRowHeight);
    // The upper bound works out as w - 526: from 756 px the button has its full 230 and leaves the
    // combo at least 150. Below 726 it stays at 200 and the combo shrinks instead, at 700 px to
    // 124.
    const int calibrationWidth = juce::jlimit (kCalibrationButtonMinWidth, kCalibrationButtonWidth,
                                               monitoringButton.getX() - 12 - kPresetComboMinWidth - 12 - kMargin);
    calibrationButton.setBounds (kMargin, kTopRowY, calibrationWidth, kTopRowHeight);
    const int comboX = calibrationButton.getRight() + 12;
    presetCombo.setBounds (comboX, kTopRowY, juce::jlimit (0, kPresetComboWidth, monitoringButton.getX() - 12 - comboX),
                           kTopRowHeight);

    // Meters and spectrum.
    int x = kMargin;
    for (auto* meter : { &inputMeter, &outputMeter, &gateMeter, &deEsserMeter, &compressorMeter, &limiterMeter })
    {
        const int meterWidth = meter->mode == LevelMeter::levelMode ? kLevelMeterWidth : kGainMeterWidth;
        meter->setBounds (x, kMeterRowY, meterWidth, kMeterRowHeight);
        x += meterWidth + kMeterGap;
    }
    // The loop leaves x one meter gap past the last meter; that gap is taken off and the wider
    // spectrum gap put in its place. In a very narrow window the width stops at 0 instead of going
    // negative.
    spectrum.setBounds (x - kMeterGap + kSpectrumGap, kMeterRowY, juce::jmax (0, w - kMargin - (x - kMeterGap + kSpectrumGap)),
                        kMeterRowHeight);

    // Tiles.
    const int columns = tileColumnsFor (w);
    // The 28 is both margins less the one gap too many in kTileGap * columns: 40 - 12. At 1101 px
    // four columns give (1101 - 48 - 28) / 4 = 256 px; the division may leave a few pixels unused
    // at the right.
    const int tileWidth = (w - kTileGap * columns - 28) / columns;
    const auto tiles = tilesInGridOrder();
    // Column by remainder, row by division: tile 5 lands in column 1 of row 1 with four columns,
    // and in column 1 of row 2 with two.
    for (int i = 0; i < (int) tiles.size(); ++i)
        tiles[(size_t) i]->setBounds (kMargin + (i % columns) * (tileWidth + kTileGap), kTilesY + (i / columns) * kTileRowStep,
                                      tileWidth, kTileHeight);

    // Voice activation and noise mode.
    int y = kTilesY + kTileRowStep * ((int) tiles.size() / columns);
    const int fullWidth = w - 2 * kMargin;
    activationHeading.setBounds (kMargin, y + 4, fullWidth, kHeadingHeight);
    activationHint.setBounds (kMargin, y + 30, fullWidth, 36);
    noiseCombo.setBounds (w - kMargin - kNoiseComboWidth, y + 72, kNoiseComboWidth, kSwitchRowHeight);
    // Placed after the noise combo because it takes the width the combo leaves, less a 16 px gap.
    voiceActivationSwitch.setBounds (kMargin, y + 72, juce::jmax (0, noiseCombo.getX() - 16 - kMargin), kSwitchRowHeight);
    // Ends at 106 + 74 = 180, exactly where the macro heading starts, so a taller meter would run
    // into it.
    activationMeter.setBounds (kMargin, y + 106, fullWidth, kActivationMeterHeight);

    // Tone macros.
    macroHeading.setBounds (kMargin, y + 180, fullWidth, kHeadingHeight);
    // Where the row is narrow, the gaps between the knobs give way before their captions do.
    const int knobStep = juce::jmin (kKnobMaxStep, fullWidth / 8);
    // At 760 px the step is 720 / 8 = 90, the gap 4 and the knob 86 wide. At a step of 120 the gap
    // is the full 6; below a step of 88 the gap stays at 2 and the knobs themselves get narrower.
    const int knobGap = juce::jmin (kKnobGap, juce::jmax (kKnobMinGap, knobStep - kKnobMinWidth));
    for (size_t i = 0; i < macroKnobs.size(); ++i)
        macroKnobs[i]->setBounds (kMargin + (int) i * knobStep, y + 210, knobStep - knobGap, kKnobHeight);

    // Diagnostics.
    diagnosticsHeading.setBounds (kMargin, y + 328, fullWidth, kHeadingHeight);
    diagnosticsBox.setBounds (kMargin, y + 360, fullWidth, kDiagnosticsHeight);

    // 360 + 150 + 20 = 530: stops the build if the box's height or the bottom margin changes
    // without the 888 that contentHeightFor uses.
    static_assert (360 + kDiagnosticsHeight + kMargin == kContentBelowTiles);
    return y + kContentBelowTiles;
}

} // namespace vlp::ui
