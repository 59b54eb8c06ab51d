#include "ui/pages/SettingsPage.h"

#include "account/HttpRequest.h"
#include "audio/PipeWireDeviceType.h"
#include "platform/SystemFolders.h"
#include "ui/ButtonRows.h"
#include "ui/Dialogs.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/DesktopActions.h"
#include "ui/UserMessage.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace vlp::ui
{
namespace
{
    juce::String utf8 (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // Rows of the page: top and height of each section, the foot line; every section spans x 20 to w - 20.
    constexpr int kMargin = 20;
    constexpr int kControlY = 20, kControlHeight = 100;
    constexpr int kAppearanceY = 136, kAppearanceHeight = 160;
    constexpr int kSystemY = 312, kSystemHeight = 130;
    constexpr int kAudioY = 458, kAudioHeight = 190;
    constexpr int kDataY = 664, kDataHeight = 130;
    constexpr int kAboutY = 810, kAboutHeight = 24;

    // Sizes inside the sections.
    constexpr int kComboHeight = 30, kRowGap = 5, kColumnGap = 12;
    constexpr int kModeWidth = 520, kLanguageWidth = 170, kThemeWidth = 320;
    constexpr int kCustomColourWidth = 150, kDefaultColourWidth = 100, kSwatchButtonGap = 10;
    constexpr int kAutostartWidth = 420, kCloseToTrayWidth = 480, kToggleGap = 6;
    constexpr int kAudioComboWidth = 360;
    constexpr int kDataButtonGap = 10;
    constexpr int kProgressLineHeight = 22; // the restore's progress line below the data buttons
    constexpr float kHintFontHeight = 13.0f, kAboutFontHeight = 13.0f;

    constexpr int kPickerWidth = 300, kPickerHeight = 280;

    // Settings keys this page writes itself.
    constexpr const char* kLanguageKey = "language";
    constexpr const char* kAccentKey = "accentColour";

    const int kSampleRates[] = { 44100, 48000, 96000 };
    const int kBufferSizes[] = { 128, 256, 480, 512, 960, 1024 };

    /** The language combo's ids. */
    constexpr int kGermanId = 1, kEnglishId = 2;

    /** The theme combo's ids. */
    constexpr int kLightId = 1, kDarkId = 2, kSystemThemeId = 3;

    /** Asks for the rebuild after the handler now running has returned (the rebuild deletes the page). */
    void postRebuild()
    {
        if (requestUiRebuild)
            juce::MessageManager::callAsync ([]
                                             {
                                                 if (requestUiRebuild)
                                                     requestUiRebuild();
                                             });
    }

    juce::String bufferText (int size)
    {
        return juce::String (size) + " Samples (" + formatDecimal ((double) size / 48.0, 1) + " ms bei 48 kHz)";
    }

    /** Fits a control of at most `maxWidth` at the left of the row and removes it and the gap after it. */
    juce::Rectangle<int> takeLeft (juce::Rectangle<int>& row, int maxWidth, int gap)
    {
        auto area = row.removeFromLeft (juce::jmin (maxWidth, row.getWidth()));
        row.removeFromLeft (juce::jmin (gap, row.getWidth()));
        return area;
    }

    /**
        The colour picker of "Eigene Farbe …": a colour selector that reports the colour it shows when its call-out
        box deletes it. The colour is read in the picker's own destructor, while the selector is still whole: a
        listener told of the deletion runs in the component base's destructor, after the selector's members are gone.
    */
    class AccentPicker final : public juce::ColourSelector
    {
    public:
        explicit AccentPicker (std::function<void (juce::Colour)> closed)
            : juce::ColourSelector (juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace),
              onClosed (std::move (closed))
        {
        }

        ~AccentPicker() override
        {
            if (onClosed)
                onClosed (getCurrentColour().withAlpha ((juce::uint8) 0xff));
        }

    private:
        std::function<void (juce::Colour)> onClosed;
    };
} // namespace

//==============================================================================
SettingsPage::Swatch::Swatch (juce::Colour swatchColour, bool isSelected)
    : juce::Button ({}), colour (swatchColour.getARGB()), selected (isSelected)
{
    setTooltip ("Als Akzentfarbe verwenden");
}

void SettingsPage::Swatch::paintButton (juce::Graphics& g, bool isMouseOver, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colour (colour));
    g.fillEllipse (bounds.reduced (kCircleInset));

    // A swatch that hardly stands out from the card (amber on the light one, violet and near-black on the dark one)
    // gets an edge in its own colour, darkened or lightened until it does: a grey one would read as a ring, as if
    // the swatch were selected or under the mouse.
    if (contrastRatio (juce::Colour (colour), Theme::card) < kMinimumSwatchContrast)
    {
        constexpr float kEdgeContrast = 3.5f; // with room for the thin edge's antialiased pixels to read 3:1
        g.setColour (readableText (juce::Colour (colour), Theme::card, kEdgeContrast));
        g.drawEllipse (bounds.reduced (kCircleInset + kOutline * 0.5f), kOutline);
    }

    const auto ring = bounds.reduced (kRingInset);
    if (selected)
    {
        g.setColour (Theme::text);
        g.drawEllipse (ring, kSelectedRing);
    }
    else if (isMouseOver)
    {
        g.setColour (Theme::textMuted);
        g.drawEllipse (ring, kHoverRing);
    }
}

bool SettingsPage::isSelectedSwatch (const juce::String& storedAccent, juce::Colour swatchColour)
{
    if (storedAccent.isEmpty())
        return false;

    const auto digits = storedAccent.substring (1);
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return false;

    return ("ff" + digits).getHexValue64() == (juce::int64) swatchColour.getARGB();
}

juce::String SettingsPage::aboutText()
{
    return juce::String ("Vellora Pro ") + account::kAppVersion + utf8 ("  ·  JUCE ")
         + juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "."
         + juce::String (JUCE_BUILDNUMBER) + utf8 ("  ·  Audio wird nur lokal auf diesem PC verarbeitet");
}

//==============================================================================
SettingsPage::SettingsPage (AppState& state)
    : Page (state),
      controlSection ("Bedienung", {}, false),
      appearanceSection ("Aussehen", utf8 ("Hell, dunkel oder wie das System – dazu eine Akzentfarbe nach Wahl."),
                         false),
      systemSection ("System", {}, false),
      audioSection ("Audio-Engine", utf8 ("Kleinere Puffer = weniger Latenz, aber mehr Risiko für Aussetzer."), false),
      dataSection ("Daten & Diagnose",
                   "Alle Daten bleiben lokal. Diagnoseprotokolle enthalten keine Sprachinhalte.", false),
      customColourButton (utf8 ("Eigene Farbe …")),
      defaultColourButton ("Standard"),
      autostartToggle ("Beim Anmelden starten (im Tray)"),
      closeToTrayToggle (utf8 ("Beim Schließen im Hintergrund weiterlaufen")),
      saveBackupButton ("Sicherung erstellen ..."),
      restoreBackupButton ("Sicherung wiederherstellen ..."),
      logFolderButton (utf8 ("Protokollordner öffnen")),
      dataFolderButton (utf8 ("Datenordner öffnen"))
{
    for (auto* section : { &controlSection, &appearanceSection, &systemSection, &audioSection, &dataSection })
        content.addAndMakeVisible (*section);

    // Operation
    modeCombo.addItem (utf8 ("Einfacher Modus – Ein-Klick-Optimierung, wenige Regler"), 1);
    modeCombo.addItem (utf8 ("Erweiterter Modus – alle Effekte einzeln einstellbar"), 2);
    modeCombo.addItem (utf8 ("Studio-Modus – zusätzlich Signalweg und Expertenansichten"), 3);
    settingsChanged();
    modeCombo.onChange = [this] { appState.setUiMode (modeCombo.getSelectedId() - 1); };

    languageCombo.addItem ("Deutsch", kGermanId);
    languageCombo.addItem ("English", kEnglishId);
    languageCombo.setTooltip ("Sprache / Language");
    languageCombo.setSelectedId (isEnglish() ? kEnglishId : kGermanId, juce::dontSendNotification);
    languageCombo.onChange = [this] { languageChosen(); };

    controlSection.addAndMakeVisible (modeCombo);
    controlSection.addAndMakeVisible (languageCombo);

    // Appearance
    themeCombo.addItem ("Hell", kLightId);
    themeCombo.addItem ("Dunkel", kDarkId);
    themeCombo.addItem ("Wie das System (automatisch)", kSystemThemeId);
    const auto theme = appState.getTheme();
    themeCombo.setSelectedId (theme == "dark" ? kDarkId : theme == "system" ? kSystemThemeId : kLightId,
                              juce::dontSendNotification);
    themeCombo.onChange = [this] { themeChosen(); };
    appearanceSection.addAndMakeVisible (themeCombo);

    const auto storedAccent = appState.getAccentColour();
    for (const auto& colour : accentSwatches())
    {
        auto swatch = std::make_unique<Swatch> (colour, isSelectedSwatch (storedAccent, colour));
        swatch->onClick = [this, colour] { postAccentColour (colour); };
        appearanceSection.addAndMakeVisible (*swatch);
        swatches.push_back (std::move (swatch));
    }

    customColourButton.onClick = [this] { openAccentPicker(); };
    defaultColourButton.onClick = [this] { postAccentColour (Theme::transparent); };
    appearanceSection.addAndMakeVisible (customColourButton);
    appearanceSection.addAndMakeVisible (defaultColourButton);

    accentHintLabel.setText (utf8 ("Wähle eine Farbe für Schalter, Regler und Markierungen."),
                             juce::dontSendNotification);
    accentHintLabel.setFont (uiFont (kHintFontHeight));
    accentHintLabel.setColour (juce::Label::textColourId, Theme::textSecondary);
    appearanceSection.addAndMakeVisible (accentHintLabel);

    // System
    autostartToggle.setToggleState (appState.isAutostartEnabled(), juce::dontSendNotification);
    autostartToggle.onClick = [this] { appState.setAutostart (autostartToggle.getToggleState()); };
    closeToTrayToggle.setToggleState (appState.getSettings().getBoolValue ("closeToTray", true),
                                      juce::dontSendNotification);
    closeToTrayToggle.onClick = [this] { appState.setCloseToTray (closeToTrayToggle.getToggleState()); };
    systemSection.addAndMakeVisible (autostartToggle);
    systemSection.addAndMakeVisible (closeToTrayToggle);

    // Audio engine
    for (const auto rate : kSampleRates)
        rateCombo.addItem (juce::String (rate) + " Hz", rate);
    for (const auto size : kBufferSizes)
        bufferCombo.addItem (bufferText (size), size);
    typeCombo.onChange = [this] { deviceTypeChosen(); };
    rateCombo.onChange = [this] { audioSettingsChosen(); };
    bufferCombo.onChange = [this] { audioSettingsChosen(); };
    audioSection.addAndMakeVisible (typeCombo);
    audioSection.addAndMakeVisible (rateCombo);
    audioSection.addAndMakeVisible (bufferCombo);
    bufferHintLabel.setText (utf8 ("Gilt nicht für PipeWire: dort bestimmt der Soundserver die Puffergröße."),
                             juce::dontSendNotification);
    bufferHintLabel.setFont (uiFont (kHintFontHeight));
    bufferHintLabel.setColour (juce::Label::textColourId, Theme::textSecondary);
    audioSection.addChildComponent (bufferHintLabel);
    fillAudioCombos();

    // Data and diagnosis
    saveBackupButton.onClick = [this] { saveBackup(); };
    restoreBackupButton.onClick = [this] { restoreBackup(); };
    logFolderButton.onClick = [this]
    {
        if (auto* fileLogger = dynamic_cast<juce::FileLogger*> (juce::Logger::getCurrentLogger()))
            openFolderOnDesktop (fileLogger->getLogFile().getParentDirectory(), logFolderButton.getButtonText());
    };
    dataFolderButton.onClick = [this] { openFolderOnDesktop (getAppDataFolder(), dataFolderButton.getButtonText()); };
    for (auto* button : { &saveBackupButton, &restoreBackupButton, &logFolderButton, &dataFolderButton })
        dataSection.addAndMakeVisible (*button);
    restoreProgressLabel.setFont (uiFont (kHintFontHeight));
    restoreProgressLabel.setColour (juce::Label::textColourId, Theme::textSecondary);
    dataSection.addAndMakeVisible (restoreProgressLabel);

    aboutLabel.setText (aboutText(), juce::dontSendNotification);
    aboutLabel.setFont (uiFont (kAboutFontHeight));
    aboutLabel.setColour (juce::Label::textColourId, Theme::textMuted);
    content.addAndMakeVisible (aboutLabel);
}

SettingsPage::~SettingsPage() = default;

//==============================================================================
int SettingsPage::layoutContent (int width)
{
    const auto sectionWidth = juce::jmax (0, width - 2 * kMargin);
    controlSection.setBounds (kMargin, kControlY, sectionWidth, kControlHeight);
    appearanceSection.setBounds (kMargin, kAppearanceY, sectionWidth, kAppearanceHeight);
    systemSection.setBounds (kMargin, kSystemY, sectionWidth, kSystemHeight);
    audioSection.setBounds (kMargin, kAudioY, sectionWidth, kAudioHeight);
    // The data buttons are as wide as their captions (at most 220 px where the caption allows; a caption that
    // needs more is never squeezed). Where the row does not fit, the buttons wrap and the section grows by the
    // rows added.
    std::vector<RowItem> dataButtons;
    for (auto* button : { &saveBackupButton, &restoreBackupButton, &logFolderButton, &dataFolderButton })
        dataButtons.push_back ({ button, buttonTextWidth (button->getButtonText()) });
    // Where the rows do not fit, the buttons wrap; the section grows by what its header (a wrapped subtitle), the
    // rows and the restore's progress line below them need beyond its usual height, so that the line is whole.
    const int dataRowsWidth = juce::jmax (0, sectionWidth - 2 * Section::kPadding);
    const int dataRowsHeight = flowRows ({ dataRowsWidth, 0 }, dataButtons, kComboHeight, kDataButtonGap, kRowGap, false);
    dataSection.setBounds (kMargin, kDataY, sectionWidth, kDataHeight);
    const int dataHeaderHeight = dataSection.getContentBounds().getY();
    const int dataHeight = juce::jmax (kDataHeight, dataHeaderHeight + dataRowsHeight + kRowGap + kProgressLineHeight
                                                        + Section::kBottomReserve);
    const int extraDataHeight = dataHeight - kDataHeight;

    dataSection.setBounds (kMargin, kDataY, sectionWidth, dataHeight);
    aboutLabel.setBounds (kMargin, kAboutY + extraDataHeight, sectionWidth, kAboutHeight);

    {
        auto row = controlSection.getContentBounds().removeFromTop (kComboHeight);
        modeCombo.setBounds (takeLeft (row, kModeWidth, kColumnGap));
        languageCombo.setBounds (takeLeft (row, kLanguageWidth, kColumnGap));
    }
    {
        // The theme combo with the hint beside it; below them the swatches and the two buttons.
        auto area = appearanceSection.getContentBounds();
        auto row = area.removeFromTop (kComboHeight);
        themeCombo.setBounds (takeLeft (row, kThemeWidth, kColumnGap));
        accentHintLabel.setBounds (row);

        area.removeFromTop (juce::jmin (area.getHeight(), 4));
        auto swatchRow = area.removeFromTop (kSwatchSize);
        for (auto& swatch : swatches)
            swatch->setBounds (takeLeft (swatchRow, kSwatchSize, kSwatchGap));
        swatchRow.removeFromLeft (juce::jmin (swatchRow.getWidth(), kSwatchButtonGap - kSwatchGap));
        const auto buttonY = (kSwatchSize - kComboHeight) / 2;
        customColourButton.setBounds (takeLeft (swatchRow, kCustomColourWidth, kSwatchGap + 2)
                                          .withTrimmedTop (buttonY).withHeight (kComboHeight));
        defaultColourButton.setBounds (takeLeft (swatchRow, kDefaultColourWidth, 0)
                                           .withTrimmedTop (buttonY).withHeight (kComboHeight));
    }
    {
        auto area = systemSection.getContentBounds();
        autostartToggle.setBounds (area.removeFromTop (kComboHeight).withWidth (juce::jmin (kAutostartWidth, area.getWidth())));
        area.removeFromTop (juce::jmin (area.getHeight(), kToggleGap));
        closeToTrayToggle.setBounds (area.removeFromTop (kComboHeight).withWidth (juce::jmin (kCloseToTrayWidth, area.getWidth())));
    }
    {
        auto area = audioSection.getContentBounds();
        for (auto* combo : { &typeCombo, &rateCombo, &bufferCombo })
        {
            auto row = area.removeFromTop (kComboHeight);
            combo->setBounds (takeLeft (row, kAudioComboWidth, kColumnGap));
            area.removeFromTop (juce::jmin (area.getHeight(), kRowGap));
            if (combo == &bufferCombo)
                bufferHintLabel.setBounds (row);
        }
    }
    {
        auto area = dataSection.getContentBounds();
        const int rowsHeight = flowRows (area, dataButtons, kComboHeight, kDataButtonGap, kRowGap);
        area.removeFromTop (juce::jmin (area.getHeight(), rowsHeight + kRowGap));
        restoreProgressLabel.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), kProgressLineHeight)));
    }

    return kContentHeight + extraDataHeight;
}

void SettingsPage::settingsChanged()
{
    modeCombo.setSelectedId (appState.getSettings().getIntValue ("uiMode", 0) + 1, juce::dontSendNotification);
}

//==============================================================================
// Language and theme: stored, then applied by the rebuild, which runs after this handler.

void SettingsPage::languageChosen()
{
    const juce::String code = languageCombo.getSelectedId() == kEnglishId ? "en" : "de";
    appState.getSettings().setValue (kLanguageKey, code);
    setLanguage (code);
    postRebuild();
}

void SettingsPage::themeChosen()
{
    const auto id = themeCombo.getSelectedId();
    appState.setTheme (id == kDarkId ? "dark" : id == kSystemThemeId ? "system" : "light");
    postRebuild();
}

//==============================================================================
// Accent colour

void SettingsPage::storeAccentColour (AppState& state, juce::Colour colour)
{
    state.getSettings().setValue (kAccentKey, colour.getAlpha() != 0
                                                      ? "#" + colour.toDisplayString (false).toUpperCase()
                                                      : juce::String());
    if (requestUiRebuild)
        requestUiRebuild();
}

void SettingsPage::setAccentColour (juce::Colour colour)
{
    storeAccentColour (appState, colour);
}

void SettingsPage::postAccentChoice (juce::Component::SafePointer<SettingsPage> page,
                                     juce::WeakReference<AppState> state, juce::Colour colour)
{
    // The rebuild that the first choice asks for deletes the page, possibly before a later choice runs; that one
    // still reaches the state, which outlives every page.
    juce::MessageManager::callAsync ([page, state, colour]
                                     {
                                         if (page != nullptr)
                                             page->setAccentColour (colour);
                                         else if (auto* liveState = state.get())
                                             storeAccentColour (*liveState, colour);
                                     });
}

void SettingsPage::postAccentColour (juce::Colour colour)
{
    postAccentChoice (this, &appState, colour);
}

void SettingsPage::openAccentPicker()
{
    // The box owns the picker and deletes it when it closes, which may be after this page is gone.
    auto picker = std::make_unique<AccentPicker> (
        [page = juce::Component::SafePointer<SettingsPage> (this), state = juce::WeakReference<AppState> (&appState)] (
            juce::Colour chosen) { postAccentChoice (page, state, chosen); });
    picker->setCurrentColour (Theme::accent, juce::dontSendNotification);
    picker->setSize (kPickerWidth, kPickerHeight);
    juce::CallOutBox::launchAsynchronously (std::move (picker), customColourButton.getScreenBounds(), nullptr);
}

//==============================================================================
// Audio engine

void SettingsPage::fillAudioCombos()
{
    auto& engine = appState.getEngine();
    typeCombo.clear (juce::dontSendNotification);
    const auto names = engine.getDeviceTypeNames();
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            typeCombo.addItem (names[i], i + 1);

    const auto current = engine.getDeviceTypeName();
    for (int i = 0; i < typeCombo.getNumItems(); ++i)
        if (current.isNotEmpty() && typeCombo.getItemText (i) == current)
            typeCombo.setSelectedItemIndex (i, juce::dontSendNotification);

    // An id that is no item leaves the combo without a selection.
    rateCombo.setSelectedId ((int) engine.getWantedSampleRate(), juce::dontSendNotification);
    bufferCombo.setSelectedId (engine.getWantedBufferSize(), juce::dontSendNotification);

    const bool applies = bufferSizeApplies();
    bufferCombo.setEnabled (applies);
    bufferHintLabel.setVisible (! applies);
}

bool SettingsPage::bufferSizeApplies() const
{
    return appState.getEngine().getDeviceTypeName() != PipeWireDeviceType::kTypeName;
}

void SettingsPage::deviceTypeChosen()
{
    appState.setDeviceType (typeCombo.getText());
    fillAudioCombos();
}

void SettingsPage::audioSettingsChosen()
{
    // Where the size does not apply, a rate choice keeps the stored size, also one the list does not offer.
    const int bufferSize = bufferSizeApplies() ? bufferCombo.getSelectedId() : appState.getEngine().getWantedBufferSize();
    if (rateCombo.getSelectedId() < 1 || bufferSize < 1)
        return;
    appState.setAudioSetup ((double) rateCombo.getSelectedId(), bufferSize);
}

//==============================================================================
// Backup

void SettingsPage::showBackupOutcome (const juce::String& title, const juce::String& error, const juce::String& success)
{
    // A failure shows with the warning icon, a confirmation with the information icon.
    if (error.isNotEmpty())
        showMessage (MessageKind::warning, title, error);
    else
        showMessage (MessageKind::information, title, success);
}

void SettingsPage::saveBackup()
{
    const auto documents = SystemFolders::getCurrent().getDocumentsFolder();
    const auto start = documents != juce::File() ? documents.getChildFile (tr ("VelloraPro-Sicherung.json")) : juce::File();

    juce::Component::SafePointer<SettingsPage> page (this);
    chooseFile (fileChooser, DialogRequest::Kind::saveFile, "Sicherung speichern", start, "*.json",
                [page] (const DialogAnswer& answer)
                {
                    if (page == nullptr || answer.choice != 1 || answer.file == juce::File())
                        return;
                    page->appState.rememberExportFile (answer.file); // the next start looks there for what a kill left
                    page->showBackupOutcome ("Sicherung", page->appState.writeBackup (answer.file),
                                             "Sicherung gespeichert.");
                });
}

void SettingsPage::restoreBackup()
{
    juce::Component::SafePointer<SettingsPage> page (this);
    chooseFile (fileChooser, DialogRequest::Kind::openFile, "Sicherung wiederherstellen", {}, "*.json",
                [page] (const DialogAnswer& answer)
                {
                    if (page == nullptr || answer.choice != 1 || answer.file == juce::File())
                        return;
                    page->startRestore (answer.file);
                });
}

void SettingsPage::startRestore (const juce::File& backup)
{
    // The file work runs beside the window; the outcome arrives on the message thread. The page may have been
    // rebuilt meanwhile: the new interface then shows the restored settings, and the message goes out regardless.
    const bool started = appState.startRestore (backup, [page = juce::Component::SafePointer<SettingsPage> (this),
                                                         state = juce::WeakReference<AppState> (&appState)] (
                                                            const juce::String& error, bool applied)
    {
        if (page != nullptr)
            page->refresh();

        auto* liveState = state.get();
        if (applied && liveState != nullptr)
        {
            auto language = liveState->getSettings().getValue (kLanguageKey);
            setLanguage (language.isNotEmpty() ? language : systemLanguage());
        }

        if (error.isNotEmpty())
            showMessage (MessageKind::warning, "Wiederherstellen", error);
        else
            showMessage (MessageKind::information, "Wiederherstellen", "Sicherung wiederhergestellt.");

        // Theme, accent and language as restored: the interface is rebuilt as after a change on this page.
        if (applied && requestUiRebuild)
            requestUiRebuild();
    });

    if (! started)
        showMessage (MessageKind::information, "Wiederherstellen", utf8 ("Eine Wiederherstellung läuft bereits."));
    refresh();
}

void SettingsPage::refresh()
{
    const bool restoring = appState.isRestoring();
    restoreBackupButton.setEnabled (! restoring);

    const auto line = restoring ? utf8 ("Sicherung wird wiederhergestellt … ")
                                      + juce::String (juce::roundToInt (100.0f * appState.getRestoreProgress())) + " %"
                                : juce::String();
    if (restoreProgressLabel.getText() != tr (line))
        restoreProgressLabel.setText (tr (line), juce::dontSendNotification);
}

} // namespace vlp::ui
