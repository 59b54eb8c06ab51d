/*
 * Shows whether the processed voice reaches the virtual cable and lets the user create, connect
 * and select that cable. Two paths feed the controls: refresh() polls the engine status for the
 * tiles and, less often, the system's default microphone, while devicesChanged() refills the cable
 * list and the routing switch. The buttons act through AppState or VirtualCable, which report
 * failure as a text, and an empty text means success; showError() relies on that. layoutContent()
 * depends on the texts, so a changed microphone name has to trigger a new layout.
 */
#include "ui/pages/VirtualMicPage.h"

#include "platform/VirtualCable.h"
#include "ui/ButtonRows.h"
#include "ui/DesktopActions.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/UserMessage.h"
#include "ui/widgets/LabeledControl.h"

#include <array>

namespace vlp::ui
{

namespace
{
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    constexpr int kDefaultMicEvery = 15; // refreshes between two lookups of the system's default microphone
    constexpr double kSlowPaceMs = 500.0; // refreshes at least this far apart each ask
    constexpr float kGoodLatencyMs = 30.0f;

    // Layout (px).
    constexpr int kSide = 20;
    // The vertical positions are chained by hand: 20 + 290 + 16 = 326, 326 + 290 + 16 = 632, and
    // 632 + 300 + 18 = 950 for the whole page. A changed height has to be carried through every
    // constant after it, or sections overlap or the end of the page is cut off.
    constexpr int kStatusY = 20, kStatusHeight = 290;
    constexpr int kSetUpY = 326, kSetUpHeight = 290;
    constexpr int kProgramsY = 632, kProgramsHeight = 300;
    constexpr int kContentHeight = 950;
    constexpr int kTileHeight = 72, kTileGap = 12;
    constexpr int kRowHeight = 32, kRowGap = 14, kButtonGap = 10;
    constexpr int kRoutingWidth = 440, kCableListWidth = 400;
    constexpr int kDefaultButtonWidth = 300, kSetUpButtonWidth = 250;

} // namespace

//==============================================================================
VirtualMicPage::VirtualMicPage (AppState& state)
    : Page (state),
      statusSection ("Status", {}, false),
      setUpSection ("Einrichtung", "So gelangt deine bearbeitete Stimme in andere Programme.", false),
      programsSection (de ("In Discord, OBS & Co. auswählen"), {}, false),
      cableTile ("Virtuelles Kabel angelegt"),
      outputTile ("Ausgabe an virtuelles Mikrofon"),
      formatTile ("Format"),
      latencyTile (de ("Latenz Mikrofon → Programme")),
      routingSwitch ("Bearbeitete Stimme an das virtuelle Mikrofon senden"),
      makeDefaultButton ("Als Standardmikrofon des Systems setzen"),
      restoreButton ("Vorheriges Mikrofon wiederherstellen"),
      connectButton ("Automatisch verbinden"),
      createButton ("Kabel anlegen"),
      soundSettingsButton (de ("Toneinstellungen öffnen"))
{
    for (auto* section : { &statusSection, &setUpSection, &programsSection })
        content.addAndMakeVisible (section);

    // The alpha is 178 of 255, about 70 %. The cast selects the overload taking 0 to 255; a plain
    // int would be ambiguous with the one taking a float.
    makeDefaultButton.setColour (juce::TextButton::buttonColourId, Theme::accentSecondary.withAlpha ((juce::uint8) 0xB2));
    connectButton.setColour (juce::TextButton::buttonColourId, Theme::accent);
    defaultMicLabel.setFont (uiFont (13.0f));
    defaultMicLabel.setColour (juce::Label::textColourId, Theme::textSecondary);

    setUpLabel = makeInfoLabel (setUpText());
    programsLabel = makeInfoLabel (
        de ("Discord:  Einstellungen > Sprache & Video > Eingabegerät \"CABLE Output\" (bzw. \"Vellora Pro Microphone\"). "
            "Discords eigene Rauschunterdrückung (Krisp), Echounterdrückung und automatische Verstärkungsregelung "
            "ausschalten – sonst wird die Stimme doppelt bearbeitet und klingt dumpf oder pumpt.\n"
            "OBS Studio:  Quelle \"Audioeingabeaufnahme\" > Gerät \"CABLE Output\". Keine zusätzlichen Rauschfilter nötig.\n"
            "TeamSpeak, Zoom, Teams, Steam:  Mikrofon in den Audioeinstellungen auf \"CABLE Output\" stellen; bei Teams "
            "die Rauschunterdrückung auf \"Niedrig\" oder \"Aus\".\n"
            "Spiele ohne Geräteauswahl (z. B. manche FiveM-/Minecraft-Setups):  \"CABLE Output\" als Standardmikrofon "
            "des Systems festlegen (Button oben). Rückgängig machen: \"Vorheriges Mikrofon wiederherstellen\" – "
            "Vellora Pro ändert deine Standardgeräte nie automatisch.\n"
            "Browser:  In den Website-Berechtigungen \"CABLE Output\" als Mikrofon wählen."));

    // The element type is spelled out because the controls are of different classes and a plain
    // braced list could not deduce one. They become children of their section, not of the page
    // content, so layoutContent() places them in section coordinates.
    for (auto* child : std::initializer_list<juce::Component*> { &cableTile, &outputTile, &formatTile, &latencyTile,
                                                                 &routingSwitch, &cableList, &makeDefaultButton,
                                                                 &restoreButton, &defaultMicLabel })
        statusSection.addAndMakeVisible (child);
    for (auto* child : std::initializer_list<juce::Component*> { setUpLabel.get(), &connectButton, &createButton,
                                                                 &soundSettingsButton })
        setUpSection.addAndMakeVisible (child);
    programsSection.addAndMakeVisible (*programsLabel);

    // The two help texts hold some two thousand glyphs that never change: drawn once into an image each, they leave
    // the page's paint within its time.
    setUpLabel->setBufferedToImage (true);
    programsLabel->setBufferedToImage (true);

    routingSwitch.onClick = [this] { appState.setCableRouting (routingSwitch.getToggleState()); };
    // Runs for a choice by the user only, since devicesChanged() fills and selects without
    // notification; otherwise each refill would store the device again. An empty text means that
    // nothing is selected and must not overwrite the stored cable.
    cableList.onChange = [this]
    {
        if (const auto name = cableList.getText(); name.isNotEmpty())
            appState.setCableDevice (name);
    };
    makeDefaultButton.onClick = [this]
    {
        showError ("Standardmikrofon", appState.makeCableDefaultMic());
        refresh();
    };
    restoreButton.onClick = [this]
    {
        showError ("Standardmikrofon", appState.restoreDefaultMic());
        refresh();
    };
    connectButton.onClick = [this] { autoConnect(); };
    createButton.onClick = [this] { createCable(); };
    // The desktop's own sound settings; without any of their programs the user learns which one to install.
    soundSettingsButton.onClick = [] { openSoundSettingsOnDesktop(); };

    // Fills the list and sets the switch for the first time. Called from a constructor, this runs
    // the version of this class even if a derived class overrides it.
    devicesChanged();
}

VirtualMicPage::~VirtualMicPage() = default;

// The commands come from VirtualCable rather than being written out in the text, so the
// instructions follow that list when it changes. The result is built once, for the label created
// in the constructor.
juce::String VirtualMicPage::setUpText()
{
    return de ("1.  Kabel anlegen: Button \"Kabel anlegen\". Vellora Pro legt beim Soundserver (PulseAudio oder PipeWire) "
               "das Ausgabegerät \"CABLE Input\" und das Mikrofon \"CABLE Output\" an, genau wie diese zwei Befehle:\n")
           + VirtualCable::commands().joinIntoString ("\n")
           + de ("\nDas Kabel bleibt bestehen, bis der Soundserver neu startet (z. B. beim Abmelden); danach einfach neu "
                 "anlegen. Administratorrechte sind nicht nötig.\n"
                 "2.  Hier auf \"Automatisch verbinden\" klicken. Vellora Pro sendet die bearbeitete Stimme dann an "
                 "\"CABLE Input\".\n"
                 "3.  Optional umbenennen: das Kabel von Hand mit \"Vellora Pro Microphone\" statt \"CABLE Output\" im "
                 "zweiten Befehl anlegen. Danach heißt das Mikrofon in allen Programmen so.\n"
                 "4.  Vellora Pro kann im Tray weiterlaufen – das Hauptfenster muss dafür nicht geöffnet sein.");
}

//==============================================================================
// Refresh

void VirtualMicPage::refresh()
{
    auto& engine = appState.getEngine();
    const auto status = engine.getStatus();
    // Routing and an open device are separate conditions, which gives three states below: both
    // make "Aktiv", an open cable without routing is "Pausiert", and a cable that is not open is
    // "Nicht verbunden".
    const bool active = engine.isCableRouting() && engine.isCableOpen();

    cableTile.setValue (status.cablePresent ? juce::String ("Ja") : de ("Nein – bitte anlegen"),
                        status.cablePresent ? Theme::good : Theme::danger);

    if (active)
        outputTile.setValue ("Aktiv", Theme::good);
    else
        outputTile.setValue (status.cableOpen ? "Pausiert" : "Nicht verbunden", Theme::warning);

    // Depends on the open device and not on routing, so a paused cable still shows its format
    // while the latency tile shows a dash. Any channel count other than 1 gets the stereo text.
    if (status.cableOpen)
        formatTile.setValue (juce::String (juce::roundToInt (status.cableSampleRate))
                                 + (status.cableChannels == 1 ? de (" Hz · Mono")
                                                              : de (" Hz · Stereo (Mono-Stimme, −3 dB je Kanal)")),
                             Theme::good);
    else
        formatTile.setValue (de ("–"), Theme::textMuted);

    // The system's default microphone is a round trip to the sound server: asked on the first refresh and every
    // fifteenth after it, and on every refresh at the idle window's slow pace (a second apart).
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Has to be worked out before lastRefreshMs is overwritten, or the distance would always be
    // zero. Refreshes 40 ms apart are not slow, ones 1000 ms apart are.
    const bool slowPace = now - lastRefreshMs >= kSlowPaceMs;
    lastRefreshMs = now;
    // The count is raised first, so the lookup falls on refreshes 1, 16, 31 and so on; at 40 ms
    // apart that is every 600 ms. The interval has to stay above 1, because a remainder by 1 is
    // never 1 and only the slow pace would then ask.
    if (++refreshCount % kDefaultMicEvery == 1 || slowPace)
    {
        const auto name = appState.getDefaultMicName();
        const auto text = name.isNotEmpty() ? "Systemstandard: " + name : juce::String();
        // Setting the text only when it differs avoids a complete layout on every lookup. The new
        // text has to be in the label before resized(), since the layout measures it.
        if (text != defaultMicLabel.getText())
        {
            defaultMicLabel.setText (text, juce::dontSendNotification);
            resized(); // a longer name may need the row below the buttons
        }
        // Restoring is offered only while the settings hold the id of an earlier microphone. The
        // button is brought up to date together with the lookup, not on every refresh.
        restoreButton.setEnabled (appState.getSettings().getValue ("prevDefaultMicId").isNotEmpty());
    }

    // The limit itself counts as slow: exactly 30 ms is shown in the warning colour.
    if (active)
        latencyTile.setValue (formatDecimal (status.totalLatencyMs, 1) + " ms",
                              status.totalLatencyMs < kGoodLatencyMs ? Theme::good : Theme::warning);
    else
        latencyTile.setValue (de ("–"), Theme::textMuted);
}

//==============================================================================
// Devices and actions

void VirtualMicPage::devicesChanged()
{
    cableList.clear (juce::dontSendNotification);
    const auto outputs = appState.getEngine().getOutputDeviceNames();
    // Item ids start at 1 because a combo box reserves 0 for "nothing selected". They only number
    // the entries of this filling; the choice is stored by name, so ids may shift when devices
    // come and go.
    int id = 0;
    for (const auto& name : outputs)
        if (isCableDeviceName (name))
        {
            ++id;
            if (name.isNotEmpty())
                cableList.addItem (name, id);
        }

    cableList.setTextWhenNothingSelected (tr ("Kein virtuelles Kabel gefunden"));
    // Has to follow the filling: a name that matches an entry selects it, and one that matches
    // none is still shown as plain text. A stored cable that is missing at the moment therefore
    // stays visible, and the placeholder appears only when no name is stored.
    cableList.setText (appState.getCableDeviceName(), juce::dontSendNotification);
    routingSwitch.setToggleState (appState.getSettings().getBoolValue ("cableRouting", true), juce::dontSendNotification);
}

void VirtualMicPage::autoConnect()
{
    // Looks for a cable first, so that a missing one leads to advice on what to click instead of a
    // connection attempt. Unlike createCable(), this never creates one.
    const auto error = appState.getEngine().findCableDevice().isEmpty()
                           ? de ("Kein virtuelles Kabel gefunden. Bitte zuerst \"Kabel anlegen\" klicken.")
                           : appState.connectVirtualCable();
    showError ("Virtuelles Mikrofon", error);
    // Runs after failure as well as success, so the list and the switch show what the state holds
    // now.
    devicesChanged();
}

void VirtualMicPage::createCable()
{
    // Has to be read before anything is created, since afterwards a new cable could not be told
    // from one that was already there. The message at the end depends on that difference.
    const auto existing = appState.getEngine().findCableDevice();
    // With a cable present, creation is skipped and the empty error leads straight on to
    // connecting. If creation fails, its error is kept and no connection is tried, so the user
    // sees the first cause.
    auto error = existing.isEmpty() ? VirtualCable::create() : juce::String();
    if (error.isEmpty())
        error = appState.connectVirtualCable();
    showError ("Virtuelles Mikrofon", error);

    // A second click makes no second cable: the user learns that the one there is in use.
    if (error.isEmpty() && existing.isNotEmpty())
        showMessage (MessageKind::information, "Virtuelles Mikrofon",
                     juce::String::fromUTF8 ("Das virtuelle Kabel ist schon angelegt und verbunden:\n") + existing);
    devicesChanged();
}

void VirtualMicPage::showError (const juce::String& title, const juce::String& error)
{
    if (error.isNotEmpty())
        showMessage (MessageKind::warning, title, error);
}

//==============================================================================
// Layout

int VirtualMicPage::layoutContent (int width)
{
    const int sectionWidth = width - 2 * kSide;
    const int innerWidth = juce::jmax (0, sectionWidth - 2 * Section::kPadding);

    // The four tiles share one row while each title fits; otherwise they stand two by two and the status section
    // grows by a row, moving the sections below it down.
    const std::array<StatusTile*, 4> tiles { &cableTile, &outputTile, &formatTile, &latencyTile };
    int tilesPerRow = 4;
    // One title that is too wide is enough to change all four tiles. With an inner width of 836
    // each gets (836 - 36) / 4 = 200 px; a title needing 210 makes it two per row. The extra 84 px
    // then raise the status section to 374, move the others to 410 and 716, and make the page 1034
    // high.
    for (auto* tile : tiles)
        if (tile->getWidthForTitle() > (innerWidth - 3 * kTileGap) / 4)
            tilesPerRow = 2;
    const int extraHeight = tilesPerRow == 4 ? 0 : kTileHeight + kTileGap;

    statusSection.setBounds (kSide, kStatusY, sectionWidth, kStatusHeight + extraHeight);
    setUpSection.setBounds (kSide, kSetUpY + extraHeight, sectionWidth, kSetUpHeight);
    programsSection.setBounds (kSide, kProgramsY + extraHeight, sectionWidth, kProgramsHeight);

    // Status: the tiles; routing and cable; the default-microphone row.
    {
        auto area = statusSection.getContentBounds();
        const int tileWidth = (area.getWidth() - (tilesPerRow - 1) * kTileGap) / tilesPerRow;
        // The step is the row length, which has to divide the four tiles evenly; with 3 the inner
        // loop would read past the array. Two per row run with i = 0 and 2, four with i = 0 alone.
        for (size_t i = 0; i < tiles.size(); i += (size_t) tilesPerRow)
        {
            auto row = area.removeFromTop (kTileHeight);
            for (size_t k = i; k < i + (size_t) tilesPerRow; ++k)
            {
                tiles[k]->setBounds (row.removeFromLeft (tileWidth));
                row.removeFromLeft (kTileGap);
            }
            // The small gap separates two rows of tiles, the larger one follows the last row and
            // sets the tiles apart from the routing controls.
            area.removeFromTop (i + (size_t) tilesPerRow < tiles.size() ? kTileGap : kRowGap);
        }

        auto row = area.removeFromTop (kRowHeight);
        routingSwitch.setBounds (row.removeFromLeft (juce::jmin (kRoutingWidth, row.getWidth())));
        row.removeFromLeft (kButtonGap);
        cableList.setBounds (row.removeFromLeft (juce::jmin (kCableListWidth, row.getWidth())));
        area.removeFromTop (kRowGap);

        // The buttons are at most their width and shrink to their captions; the system's default microphone
        // follows them, or takes the row below when its name would not fit beside them.
        row = area.removeFromTop (kRowHeight);
        for (auto* button : { &makeDefaultButton, &restoreButton })
        {
            // The smallest of three widths wins: a caption needing 240 px gets 240, one needing
            // 340 is held at 300, and with only 120 px left in the row the button gets 120.
            button->setBounds (row.removeFromLeft (juce::jmin (kDefaultButtonWidth, buttonTextWidth (button->getButtonText()),
                                                               row.getWidth())));
            row.removeFromLeft (kButtonGap);
        }
        // Measured on the translated text, whose length can differ from the stored one.
        const auto labelWidth = defaultMicLabel.getFont().getStringWidthFloat (tr (defaultMicLabel.getText()));
        if ((float) row.getWidth() < labelWidth)
        {
            // The section does not grow for this extra row, so its fixed height has to have room
            // for it. With four tiles in a row the contents then take 72 + 14 + 32 + 14 + 32 + 7 +
            // 32 = 203 px.
            area.removeFromTop (kRowGap / 2);
            row = area.removeFromTop (kRowHeight);
        }
        defaultMicLabel.setBounds (row);
    }

    // Set-up: the steps above a row of the buttons.
    {
        auto area = setUpSection.getContentBounds();
        // The buttons are taken from the bottom first and the text receives what is left. A longer
        // text therefore cannot push them out of the section, but it has to fit the remaining
        // height.
        auto row = area.removeFromBottom (kRowHeight);
        area.removeFromBottom (kButtonGap);
        setUpLabel->setBounds (area);
        for (auto* button : { &connectButton, &createButton, &soundSettingsButton })
        {
            button->setBounds (row.removeFromLeft (juce::jmin (kSetUpButtonWidth, buttonTextWidth (button->getButtonText()),
                                                               row.getWidth())));
            row.removeFromLeft (kButtonGap);
        }
    }

    programsLabel->setBounds (programsSection.getContentBounds());
    // The height returned has to include the same extra row by which the sections were moved, or
    // the end of the last one would lie outside the page.
    return kContentHeight + extraHeight;
}

} // namespace vlp::ui
