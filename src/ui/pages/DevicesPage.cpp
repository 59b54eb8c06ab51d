/*
 * Lets the user pick the microphone and headphones, hear the processed voice, and record a short
 * test take to compare as A (original) and B (processed). Device and monitoring choices go to the
 * app state, while channel, mute and gain are bound to the chain parameters. A test take starts in
 * startTestTake, is polled by refresh until the capture is complete, is rendered by a job and ends
 * in useRenderedTake, which hands both versions to the engine and plays B. The take depends on
 * repeated refresh calls and on the engine's capture, which has one named holder at a time. Two
 * members, statusFollowsPlayback and shownPlaying, decide whether the test's status line shows
 * playback or a message.
 */
#include "ui/pages/DevicesPage.h"

#include "audio/OutputPorts.h"
#include "dsp/DspChain.h"
#include "dsp/LevelStatistics.h"
#include "ui/CaptureHolders.h"
#include "ui/Theme.h"
#include "ui/Translation.h"

#include <cmath>

namespace vlp::ui
{

namespace
{
    // Literals with umlauts, dashes or dots outside ASCII must pass through here, because
    // juce::String's plain char constructor expects ASCII. Pure ASCII literals are used directly
    // elsewhere on the page.
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // The test section's description also says 5 seconds in its text, so the two have to change
    // together.
    constexpr double kTestSeconds = 5.0;
    // Floor for meter values, which also stands in for the minus infinity that a level of zero
    // would give.
    constexpr float kSilenceDb = -120.0f;
    constexpr double kMaxMatchDb = 24.0; // take A is brought to B's loudness by at most this, either way

    // Layout (px).
    constexpr int kSide = 20, kTop = 20, kSectionGap = 16;
    constexpr int kMicrophoneHeight = 330, kMonitoringHeight = 240, kTestHeight = 170;
    // Fixed, not summed from the parts: 20 + 330 + 16 + 240 + 16 + 170 puts the end of the last
    // section at 792, leaving 18 px below it. A change to a section height or gap must be carried
    // over here by hand.
    constexpr int kContentHeight = 810;
    constexpr int kRowHeight = 30, kRowStep = 40, kControlGap = 10;
    constexpr int kInputComboWidth = 440, kNarrowLeftWidth = 620, kNarrowReserve = 180;
    constexpr int kRescanWidth = 160, kChannelWidth = 280, kMuteWidth = 110;
    constexpr int kKnobWidth = 110, kMeterWidth = 60, kSideGap = 12;
    constexpr int kDeviceInfoHeight = 56, kHintHeight = 60;
    constexpr int kMonitorComboWidth = 440, kMonitoringSwitchWidth = 170, kProcessedSwitchWidth = 240;
    constexpr int kVolumeWidth = 400, kVolumeBoxWidth = 60, kVolumeBoxHeight = 20, kMonitoringInfoHeight = 40;
    constexpr int kTestButtonWidth = 180, kABButtonWidth = 130, kStopButtonWidth = 90;

    // Converts a linear level to dB without ever taking the logarithm of zero or a negative
    // number. 1.0 gives 0 dB, 0.5 about -6 dB, and 0.0000001 would give -140 dB but is held at
    // -120.
    float toDb (float linear)
    {
        return linear > 0.0f ? juce::jmax (kSilenceDb, 20.0f * std::log10 (linear)) : kSilenceDb;
    }

    /** The markers of the cable's playback side: such an output never serves as headphones. */
    bool isCableOutputName (const juce::String& name)
    {
        return isCableDeviceName (name);
    }

    void styleInfo (juce::Label& label)
    {
        label.setFont (uiFont (13.0f));
        label.setJustificationType (juce::Justification::topLeft);
    }

    /** The area of a section below its header rows. */
    juce::Rectangle<int> inner (const Section& section)
    {
        return section.getContentBounds();
    }
} // namespace

//==============================================================================
DevicesPage::DevicesPage (AppState& state)
    : Page (state),
      microphoneSection ("Mikrofon",
                         de ("Wähle dein Aufnahmegerät. Vellora Pro verarbeitet intern immer mit 32-Bit-Fließkomma (Mono)."),
                         false),
      monitoringSection (de ("Mithören (Monitoring)"),
                         de ("Höre deine bearbeitete Stimme in Echtzeit über Kopfhörer. Über Lautsprecher droht "
                             "Rückkopplung."),
                         false),
      testSection ("Live-Testaufnahme",
                   "Nimmt 5 Sekunden auf und spielt sie direkt im A/B-Vergleich ab (Original / bearbeitet).", false),
      gainKnob ("Digitaler Gain", -24.0, 36.0, 0.1, " dB", 0.0, 1)
{
    for (auto* section : { &microphoneSection, &monitoringSection, &testSection })
        content.addAndMakeVisible (section);

    // The controls are children of their section, not of the page content, so layoutContent places
    // them in section coordinates.
    for (auto* child : std::initializer_list<juce::Component*> { &inputCombo, &rescanButton, &channelCombo, &muteSwitch,
                                                                 &gainKnob, &inputMeter, &deviceInfo, &hardwareHint })
        microphoneSection.addAndMakeVisible (child);
    for (auto* child : std::initializer_list<juce::Component*> { &monitorCombo, &monitoringSwitch, &processedSwitch,
                                                                 &volumeSlider, &monitoringInfo })
        monitoringSection.addAndMakeVisible (child);
    for (auto* child : std::initializer_list<juce::Component*> { &testButton, &aButton, &bButton, &stopButton, &testStatus })
        testSection.addAndMakeVisible (child);

    styleInfo (deviceInfo);
    deviceInfo.setColour (juce::Label::textColourId, Theme::textSecondary);
    styleInfo (hardwareHint);
    hardwareHint.setColour (juce::Label::textColourId, Theme::warning.withAlpha ((juce::uint8) 230));
    hardwareHint.setText (de ("Hinweis: Mikrofonvorverstärkung (Hardware-Gain) und Phantomspeisung (48 V) stellst du "
                              "direkt am Mikrofon bzw. Audio-Interface ein – Linux bietet dafür meist keine "
                              "Software-Steuerung. Der Regler hier ist ein digitaler Gain."),
                          juce::dontSendNotification);
    styleInfo (monitoringInfo);
    styleInfo (testStatus);
    testStatus.setColour (juce::Label::textColourId, Theme::textSecondary);

    channelCombo.addItem (de ("Beide Kanäle mischen"), 1);
    channelCombo.addItem ("Nur linker Kanal (Eingang 1)", 2);
    channelCombo.addItem ("Nur rechter Kanal (Eingang 2)", 3);

    monitoringSwitch.setButtonText (de ("Mithören aktiv"));
    processedSwitch.setButtonText (de ("Bearbeitete Stimme hören"));
    rescanButton.setButtonText (de ("Geräte neu suchen"));
    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setRange (0.0, 100.0, 1.0);
    volumeSlider.setTextValueSuffix (" %");
    volumeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, kVolumeBoxWidth, kVolumeBoxHeight);

    testButton.setColour (juce::TextButton::buttonColourId, Theme::accent);
    // A and B stay disabled until useRenderedTake has delivered a take. followPlayback reads
    // aButton's enabled state as the sign that a finished take exists, so it is more than a visual
    // state.
    aButton.setEnabled (false);
    bButton.setEnabled (false);

    auto& engine = appState.getEngine();

    inputCombo.onChange = [this]
    {
        // An empty text means that no microphone is chosen, and it must not replace the current
        // device.
        if (const auto name = inputCombo.getText(); name.isNotEmpty())
            appState.setInputDevice (name);
    };
    rescanButton.onClick = [this] { fillDeviceLists(); };
    monitorCombo.onChange = [this] { appState.setMonitorDevice (monitorCombo.getText()); };
    // The click only asks for monitoring. Each refresh sets the switch back to what the engine
    // reports, so it shows the real state even if the request had no effect.
    monitoringSwitch.onClick = [this] { appState.setMonitoring (monitoringSwitch.getToggleState()); };
    processedSwitch.onClick = [this] { appState.setMonitorProcessed (processedSwitch.getToggleState()); };
    // The slider works in percent and the state in a 0 to 1 factor: 80 % is passed on as 0.8. The
    // constructor converts the stored value the other way.
    volumeSlider.onValueChange = [this] { appState.setMonitorVolume ((float) (volumeSlider.getValue() / 100.0)); };

    testButton.onClick = [this] { startTestTake(); };
    aButton.onClick = [this] { playTestTake (PreviewSource::takeA); };
    bButton.onClick = [this] { playTestTake (PreviewSource::takeB); };
    // Capturing the reference by reference binds to the engine itself and not to the constructor's
    // local name, so the handler works after the constructor has returned, as long as the engine
    // outlives the page.
    stopButton.onClick = [this, &engine]
    {
        engine.stopPreview();
        // Has to come before showPlayingVersion: it turns the status line back to playback, so
        // that the stop is written there even if a message was showing.
        followPlayback();
        showPlayingVersion();
    };

    // These three controls edit the chain parameters and therefore use bindings, unlike the device
    // and monitoring controls above, whose handlers call the app state directly.
    bindCombo (
        bindings, channelCombo, [] (const ChainParams& p) { return p.input.channel; },
        [] (ChainParams& p, int value) { p.input.channel = value; });
    bindToggle (bindings, muteSwitch, [] (ChainParams& p) -> bool& { return p.input.mute; });
    bindSlider (bindings, gainKnob.slider, [] (ChainParams& p) -> float& { return p.input.gainDb; });

    auto& settings = appState.getSettings();
    const double volumePercent = 100.0 * settings.getDoubleValue ("monitorVolume", 0.8);
    const bool processed = settings.getBoolValue ("monitorProcessed", true);
    // The handlers are already attached at this point. Without dontSendNotification, loading the
    // stored values would send them straight back to the app state as if the user had changed
    // them.
    volumeSlider.setValue (volumePercent, juce::dontSendNotification);
    processedSwitch.setToggleState (processed, juce::dontSendNotification);

    fillDeviceLists();
    bindings.refreshAll();
}

DevicesPage::~DevicesPage()
{
    // Both conditions matter: if the capture has passed to another holder since the take began,
    // taking it here would end that holder's recording.
    if (testRunning && holdsCapture())
        appState.getEngine().takeCapture(); // a take nobody will finish must not keep the capture
}

bool DevicesPage::holdsCapture() const
{
    // testRunning only says that this page started a take. This check tells whether the capture
    // still belongs to it, so code that takes the capture on the page's behalf has to ask first.
    return appState.getEngine().getCaptureHolder() == testTakeCaptureHolder();
}

//==============================================================================
// Device lists

void DevicesPage::fillDeviceLists()
{
    auto& engine = appState.getEngine();

    // Every microphone keeps its place in the scan as its id, an empty name too (it only shows no item); the
    // cable's recording side is a microphone like any other.
    inputCombo.clear (juce::dontSendNotification);
    const auto inputs = engine.getInputDeviceNames();
    // JUCE combo boxes reserve id 0 for "nothing selected", hence i + 1. A scan of "X", an empty
    // name and "Y" gives the ids 1 and 3.
    for (int i = 0; i < inputs.size(); ++i)
        if (inputs[i].isNotEmpty())
            inputCombo.addItem (inputs[i], i + 1);
    const auto microphone = appState.getInputDeviceName();
    // The name is set as text and not by id, so a chosen microphone that is absent from the scan
    // is still shown by name.
    inputCombo.setText (microphone, juce::dontSendNotification);

    // The cable's playback side carries the voice to other programs: never the headphones.
    monitorCombo.clear (juce::dontSendNotification);
    // Unlike the microphones, these ids count only the names that are added, so they run without
    // gaps and do not match positions in the engine's output list.
    int id = 0;
    for (const auto& name : engine.getOutputDeviceNames())
        if (name.isNotEmpty() && ! isCableOutputName (name))
            monitorCombo.addItem (name, ++id);

    showMonitorChoice();
}

void DevicesPage::showMonitorChoice()
{
    // The headphones in use: the stored choice, which the state changes too (playback that needed headphones
    // chose some). A stored cable is refused as the monitor and is no choice to show.
    const auto status = appState.getEngine().getStatus();
    const auto shown = monitorInUse (status);

    // The placeholder appears only while the box's text is empty, so it is set for the case where
    // monitorInUse returns nothing and cleared otherwise.
    monitorCombo.setTextWhenNothingSelected (shown.isEmpty() ? tr (de ("Kopfhörer wählen ...")) : juce::String());
    if (monitorCombo.getText() != shown)
        monitorCombo.setText (shown, juce::dontSendNotification);
}

juce::String DevicesPage::monitorInUse (const AudioEngine::Status& status) const
{
    // The stored choice; a stored cable is refused as the monitor and is no choice to show. Where nothing is stored
    // but playback elsewhere opened some headphones, those are the ones in use.
    const auto stored = appState.getSettings().getValue ("monitorDevice");
    // The refusal counts only if it concerns the stored device. If the engine refused some other
    // output, the stored name is still returned.
    if (stored.isNotEmpty())
        return status.monitorRefusal.isNotEmpty() && status.monitorDevice == stored ? juce::String() : stored;
    return status.monitorOpen ? status.monitorDevice : juce::String();
}

void DevicesPage::devicesChanged()
{
    // Only the switch and the shown choices are updated here. The lists themselves are filled by
    // fillDeviceLists, which runs at construction and on the rescan button.
    monitoringSwitch.setToggleState (appState.getEngine().isMonitoring(), juce::dontSendNotification);
    const auto microphone = appState.getInputDeviceName();
    inputCombo.setText (microphone, juce::dontSendNotification);
    showMonitorChoice();
}

//==============================================================================
// Refresh

void DevicesPage::refresh()
{
    auto& engine = appState.getEngine();
    auto& meters = engine.getMeters();
    // Reading the peak also resets it, so each refresh shows the highest value since the previous
    // read and short peaks between two refreshes are kept. Any other reader that exchanges this
    // value takes those peaks away from this meter. The RMS is only loaded and stays in place.
    const float peak = meters.inputPeak.exchange (0.0f);
    inputMeter.setLevels (toDb (meters.inputRms.load()), toDb (peak));

    // One snapshot serves both info texts and the take's checks below, so they cannot contradict
    // each other within a refresh.
    const auto status = engine.getStatus();
    updateDeviceInfo (status);
    updateMonitoringInfo (status);
    monitoringSwitch.setToggleState (engine.isMonitoring(), juce::dontSendNotification);
    showPlayingVersion();

    if (! testRunning)
        return;

    // This check comes before the others because both later paths call takeCapture, which must not
    // touch a capture held by someone else.
    if (! holdsCapture())
    {
        // The capture went elsewhere: what it gathers is not this take.
        testRunning = false;
        testButton.setEnabled (true);
        showTestMessage (captureBusyMessage (engine.getCaptureHolder()));
        return;
    }

    if (! status.inputOpen)
    {
        // The microphone went away during the take: the engine would keep the capture armed for good.
        engine.takeCapture();
        testRunning = false;
        testButton.setEnabled (true);
        showTestMessage (de ("Kein Mikrofon aktiv."));
        return;
    }

    // The page still holds the capture here, so a capture that is no longer armed has gathered all
    // its samples and can be finished. The cast cuts the percentage off: a progress of 0.429 shows
    // as 42 %.
    if (engine.isCaptureArmed())
        showTestMessage (de ("Aufnahme läuft ... ") + juce::String ((int) (100.0f * engine.getCaptureProgress())) + " %");
    else
        finishTestTake();
}

// The cases are tried in order of precedence: an open device wins over a lost connection, and a
// lost connection over an error text, so an old error does not hide the notice about reconnecting.
void DevicesPage::updateDeviceInfo (const AudioEngine::Status& status)
{
    juce::String text;
    if (status.inputOpen)
        text = de ("Gerät: ") + status.inputDevice + "\nFormat: " + juce::String (juce::roundToInt (status.inputSampleRate))
               + de (" Hz · ") + juce::String (status.inputChannels)
               + (status.inputChannels == 1 ? " Kanal (Mono)" : de (" Kanäle")) + de (" · Treiber ")
               + juce::String (status.bitDepth) + de (" Bit · intern 32-Bit-Float · Puffer ")
               + juce::String (status.bufferSize) + " Samples";
    else if (status.inputLost)
        text = de ("Verbindung verloren. Sobald das Gerät wieder angeschlossen ist, wird automatisch neu verbunden.");
    else if (status.inputError.isNotEmpty())
        text = "Fehler: " + status.inputError;
    else
        text = de ("Kein Gerät geöffnet.");

    deviceInfo.setText (text, juce::dontSendNotification);
}

void DevicesPage::updateMonitoringInfo (const AudioEngine::Status& status)
{
    const auto monitor = monitorInUse (status);
    juce::String text;
    // The refusal has to be tested first. monitorInUse returns an empty name for a refused stored
    // device, so the next case would otherwise ask for a choice and hide the reason.
    if (status.monitorRefusal.isNotEmpty())
        text = status.monitorRefusal;
    else if (monitor.isEmpty())
        text = de ("Wähle zuerst ein Ausgabegerät (Kopfhörer).");
    else if (status.monitorOpen)
        text = de ("Latenz Mithören: ca. ") + formatDecimal (status.monitorLatencyMs, 1)
               + de (" ms (berechnet aus Treiberangaben + gemessener Pufferfüllung)");
    else
        text = de ("Ausgabegerät ist nicht geöffnet.");

    // A laptop's built-in output has no loudspeaker in its name: the port it plays through says so.
    if (isLoudspeakerOutput (monitor) && appState.getEngine().isMonitoring())
        text << de ("\nAchtung: Monitoring über Lautsprecher kann Rückkopplungen erzeugen. Kopfhörer verwenden!");

    monitoringInfo.setText (text, juce::dontSendNotification);
    // The colour depends on the German word in the text appended above. Rewording that line
    // without "Achtung" would silently lose the warning colour, unless a refusal is set as well.
    const bool warning = text.contains ("Achtung") || status.monitorRefusal.isNotEmpty();
    monitoringInfo.setColour (juce::Label::textColourId, warning ? Theme::warning : Theme::textSecondary);
}

//==============================================================================
// The test take

void DevicesPage::startTestTake()
{
    auto& engine = appState.getEngine();
    // Without an open input the capture would never fill, and the button would stay disabled until
    // a refresh noticed it.
    if (! engine.getStatus().inputOpen)
    {
        showTestMessage (de ("Kein Mikrofon aktiv."));
        return;
    }

    // Whoever holds the capture holds it alone: a running calibration is never handed this take.
    if (const auto& holder = engine.getCaptureHolder(); holder.isNotEmpty() && holder != testTakeCaptureHolder())
    {
        showTestMessage (captureBusyMessage (holder));
        return;
    }

    // A render of an earlier take still on its way would start playing over the new capture.
    renderJob.cancel();
    statusFollowsPlayback = false; // the earlier take's line gives way to the new take's progress
    engine.stopPreview();
    // Nothing here waits for the recording. testRunning makes each later refresh follow the
    // progress until the take is finished, lost to another holder or cut off by a missing
    // microphone. Wherever testRunning changes, the button is enabled or disabled with it.
    engine.startCaptureFor (testTakeCaptureHolder(), kTestSeconds);
    testRunning = true;
    testButton.setEnabled (false);
}

// Works only on its arguments and touches no member of the page, which lets the render job call it
// without capturing the page.
DevicesPage::TestRender DevicesPage::renderTestTake (const ChainParams& effective, const std::vector<float>& takeA,
                                                     double sampleRate, const std::vector<float>& noiseProfile)
{
    TestRender result;
    result.takeB = DspChain::renderOffline (effective, takeA, sampleRate, noiseProfile);
    // The gain brings A to B's loudness, while B is left as rendered. With A at -30 dB and B at
    // -18 dB the difference is 12 dB and the gain about 3.98. A difference of 30 dB is limited to
    // 24, a gain of about 15.8, so a nearly silent take is not raised without bound.
    const double difference = (double) measureRmsDb (result.takeB) - (double) measureRmsDb (takeA);
    result.gainA = (float) std::pow (10.0, juce::jlimit (-kMaxMatchDb, kMaxMatchDb, difference) / 20.0);
    return result;
}

void DevicesPage::finishTestTake()
{
    auto& engine = appState.getEngine();
    testRunning = false;
    testButton.setEnabled (true);

    // The take is shared by the render and the completion callback, so the audio is not copied for
    // each. The render only reads it, and the callback, which needs the render's result, may then
    // move it out.
    auto takeA = std::make_shared<std::vector<float>> (engine.takeCapture());
    const double rate = engine.getInputSampleRate();
    // Parameters and noise profile are captured by value, so changes made on the page during the
    // render do not affect B.
    const auto effective = appState.getEffectiveParams();
    const auto noiseProfile = appState.getNoiseProfile();
    showTestMessage (de ("Aufnahme läuft ... 100 %"));

    renderJob.start<TestRender> (
        *this, [takeA, rate, effective, noiseProfile] { return renderTestTake (effective, *takeA, rate, noiseProfile); },
        [this, takeA, rate] (TestRender& rendered) { useRenderedTake (*takeA, rendered, rate); });
}

// Returns true only if playback was started. On false, the status line already holds the reason
// and must not be overwritten by the caller.
bool DevicesPage::playTestTake (PreviewSource source)
{
    auto& engine = appState.getEngine();

    // Nothing claims to play where nothing can be heard: the headphones open first (with none chosen, some are
    // chosen and shown above), else the line says why and what to choose.
    if (const auto why = appState.openHeadphones (true); why.isNotEmpty())
    {
        engine.stopPreview();
        showTestMessage (de ("Nichts kann abgespielt werden.") + "\n" + why + "\n"
                         + de ("Wähle oben unter \"Mithören (Monitoring)\" deine Kopfhörer."));
        // The message has switched off the following of playback, so this call only releases the A
        // and B buttons and leaves the refusal in place.
        showPlayingVersion();
        return false;
    }

    // A take played to its end stays at its end: each play starts from the beginning.
    engine.setPreviewSource (source);
    engine.seekPreview (0.0);
    engine.startPreview (false);
    followPlayback();
    showPlayingVersion();
    return true;
}

void DevicesPage::followPlayback()
{
    // Once a take is finished, A, B and "Stopp" bring the status line back to what plays, after any message.
    if (aButton.isEnabled() && ! testRunning)
    {
        // Setting the version to unknown makes the next showPlayingVersion write the line in any
        // case. If B is pressed again while B plays and a message is showing, the version is still
        // B, and without this reset the message would stay.
        statusFollowsPlayback = true;
        shownPlaying = TakePlaying::unknown;
    }
}

void DevicesPage::showPlayingVersion()
{
    auto& engine = appState.getEngine();
    // The buttons are lit from the engine's state, not from the click, so they go out by
    // themselves at the refresh after a take has ended.
    const bool playing = engine.isPreviewPlaying();
    const auto source = engine.getPreviewSource();
    const bool aPlays = playing && source == PreviewSource::takeA;
    const bool bPlays = playing && source == PreviewSource::takeB;
    aButton.setToggleState (aPlays, juce::dontSendNotification);
    bButton.setToggleState (bPlays, juce::dontSendNotification);

    // The status line of a finished take says what plays now; any other message (a new take, a refusal) stays.
    if (! statusFollowsPlayback)
        return;

    const auto version = aPlays ? TakePlaying::a : bPlays ? TakePlaying::b : TakePlaying::none;
    // Writes only when the version changes. This also protects the "Fertig" line of
    // useRenderedTake, which stays through later refreshes until B ends or A is chosen.
    if (version == shownPlaying)
        return;

    shownPlaying = version;
    testStatus.setText (version == TakePlaying::a   ? de ("A (Original) wird abgespielt. Beide Versionen sind lautheitsangeglichen.")
                        : version == TakePlaying::b ? de ("B (bearbeitet) wird abgespielt. Beide Versionen sind lautheitsangeglichen.")
                                                    : de ("Testaufnahme bereit: A (Original) und B (bearbeitet) sind lautheitsangeglichen."),
                        juce::dontSendNotification);
}

void DevicesPage::showTestMessage (const juce::String& text)
{
    // Every message shown this way holds the line against showPlayingVersion until followPlayback
    // hands it back.
    statusFollowsPlayback = false;
    testStatus.setText (text, juce::dontSendNotification);
}

// Moves the audio out of both arguments, so the caller's take is empty afterwards and must not be
// used again.
void DevicesPage::useRenderedTake (std::vector<float>& takeA, TestRender& rendered, double rate)
{
    auto& engine = appState.getEngine();
    previewGainA = rendered.gainA;
    // The gains are set before the new take is handed over and played, so A's gain from an earlier
    // take is not applied to this one.
    engine.setPreviewGains (rendered.gainA, 1.0f);
    engine.setPreviewTake (std::move (takeA), std::move (rendered.takeB), rate);
    // The buttons must be enabled before playTestTake, because followPlayback ignores the call
    // while aButton is disabled. They also stay enabled if no headphones could be opened, so the
    // take can be played later.
    aButton.setEnabled (true);
    bButton.setEnabled (true);
    // The second condition makes sure the engine really reported B as playing. The text is set
    // directly, since showTestMessage would stop the line from following playback.
    if (playTestTake (PreviewSource::takeB) && shownPlaying == TakePlaying::b)
        testStatus.setText (de ("Fertig – B (bearbeitet) wird abgespielt. Beide Versionen sind lautheitsangeglichen."),
                            juce::dontSendNotification);
}

//==============================================================================
// Layout

int DevicesPage::layoutContent (int width)
{
    const int sectionWidth = width - 2 * kSide;
    int y = kTop;
    for (auto [section, height] : { std::pair { &microphoneSection, kMicrophoneHeight },
                                    std::pair { &monitoringSection, kMonitoringHeight },
                                    std::pair { &testSection, kTestHeight } })
    {
        section->setBounds (kSide, y, sectionWidth, height);
        y += height + kSectionGap;
    }

    // Microphone: knob and meter at the right edge over the whole inner height, the rows left of them.
    {
        auto area = inner (microphoneSection);
        // Each removeFrom call shrinks the area, so the order sets the places: meter at the far
        // right, then the knob. Together with the gaps they take 60 + 12 + 110 + 12 = 194 px, and
        // the rows share what is left.
        inputMeter.setBounds (area.removeFromRight (kMeterWidth));
        area.removeFromRight (kSideGap);
        gainKnob.setBounds (area.removeFromRight (kKnobWidth));
        area.removeFromRight (kSideGap);

        const int left = area.getWidth();
        // The 180 px reserve holds the 10 px gap and the 160 px rescan button, with 10 px to
        // spare. At 500 px the combo gets 320. From 620 px on it keeps 440, which with gap and
        // button needs 610. Below 180 px it shrinks to zero instead of going negative.
        const int comboWidth = left < kNarrowLeftWidth ? juce::jmax (0, left - kNarrowReserve) : kInputComboWidth;
        auto row = area.removeFromTop (kRowHeight);
        inputCombo.setBounds (row.removeFromLeft (comboWidth));
        row.removeFromLeft (kControlGap);
        rescanButton.setBounds (row.removeFromLeft (juce::jmin (kRescanWidth, row.getWidth())));
        area.removeFromTop (kRowStep - kRowHeight);

        row = area.removeFromTop (kRowHeight);
        channelCombo.setBounds (row.removeFromLeft (juce::jmin (kChannelWidth, row.getWidth())));
        row.removeFromLeft (kControlGap);
        muteSwitch.setBounds (row.removeFromLeft (juce::jmin (kMuteWidth, row.getWidth())));
        area.removeFromTop (kRowStep - kRowHeight);

        deviceInfo.setBounds (area.removeFromTop (kDeviceInfoHeight));
        hardwareHint.setBounds (area.removeFromTop (kHintHeight));
    }

    // Monitoring: headphones, the two switches, the volume, the latency line.
    {
        auto area = inner (monitoringSection);
        // The whole row is taken off the area first and only the control is narrowed, so the rows
        // below keep their height and full width.
        monitorCombo.setBounds (area.removeFromTop (kRowHeight).withWidth (juce::jmin (kMonitorComboWidth, area.getWidth())));
        area.removeFromTop (kControlGap);
        auto row = area.removeFromTop (kRowHeight);
        monitoringSwitch.setBounds (row.removeFromLeft (kMonitoringSwitchWidth));
        processedSwitch.setBounds (row.removeFromLeft (kProcessedSwitchWidth));
        area.removeFromTop (kControlGap / 2);
        volumeSlider.setBounds (area.removeFromTop (kRowHeight).withWidth (juce::jmin (kVolumeWidth, area.getWidth())));
        monitoringInfo.setBounds (area.removeFromTop (kMonitoringInfoHeight));
    }

    // Test: the four buttons in one row, the status below.
    {
        auto area = inner (testSection);
        auto row = area.removeFromTop (kRowHeight + 2);
        // The buttons and the gaps between them need 180 + 130 + 130 + 90 + 30 = 560 px. In a
        // narrower section the last ones are cut, because removeFromLeft gives no more than what
        // remains.
        for (auto [button, buttonWidth] : { std::pair { &testButton, kTestButtonWidth }, std::pair { &aButton, kABButtonWidth },
                                            std::pair { &bButton, kABButtonWidth }, std::pair { &stopButton, kStopButtonWidth } })
        {
            button->setBounds (row.removeFromLeft (buttonWidth));
            row.removeFromLeft (kControlGap);
        }
        area.removeFromTop (kControlGap / 2);
        testStatus.setBounds (area); // a refusal takes two lines
    }

    // The height does not depend on the width, because narrow pages shrink the controls within
    // their rows and never wrap them.
    return kContentHeight;
}

} // namespace vlp::ui
