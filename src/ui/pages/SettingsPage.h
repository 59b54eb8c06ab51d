#pragma once

#include "ui/Page.h"
#include "ui/widgets/Section.h"

#include <memory>

namespace vlp::ui
{

/**
    The settings page: interface mode and language, theme and accent colour, start and close behaviour, the audio
    device type, rate and buffer size, the settings backup and the log and data folders, and a line naming the
    program and its version at the foot.

    Language, theme and accent are stored and then applied by rebuilding the whole interface (requestUiRebuild),
    which deletes this page: every change that leads to a rebuild is posted, so that it runs after the handler that
    asked for it, and every posted call reaches the page through a weak reference. An accent chosen while the page
    is going away (a second swatch in the same batch of events, the colour picker closed after the window) is
    still stored, since the state outlives the pages; it is dropped only when the state is gone too.

    The page reads its states once at construction; afterwards only the mode combo follows outside changes.
    Message thread only.
*/
class SettingsPage : public Page
{
public:
    explicit SettingsPage (AppState& appState);
    ~SettingsPage() override;

    int layoutContent (int width) override;

    /** Reselects the mode combo from "uiMode", without notification. */
    void settingsChanged() override;

    /** Device changes made elsewhere are not followed here. */
    void devicesChanged() override {}

    /** Shows how far a running restore has got. */
    void refresh() override;

    /** Stores the custom accent ("#RRGGBB"; nothing for a colour with alpha 0) and requests the rebuild. */
    void setAccentColour (juce::Colour colour);

    /** The same for a page that may be gone: stores the accent in the state and requests the rebuild. */
    static void storeAccentColour (AppState& state, juce::Colour colour);

    /** Posts setAccentColour to the message thread. When it runs after the page was deleted, the choice goes to
        the state, when that still exists. */
    void postAccentColour (juce::Colour colour);

    /** Refills the device-type combo and reselects the three audio combos, without notification. On PipeWire the
        buffer combo is disabled and the line beside it says why; the stored size stays as it is. */
    void fillAudioCombos();

    /** True when the buffer size applies to the device type in use: on PipeWire the graph's quantum is the
        server's, since the program's node asks for none. */
    bool bufferSizeApplies() const;

    /** Open the backup choosers; the outcome is shown in a message box. */
    void saveBackup();
    void restoreBackup();
    void startRestore (const juce::File& backup);

    /** Opens the colour picker beside "Eigene Farbe …"; closing it stores the colour it shows. */
    void openAccentPicker();

    /** One accent swatch: a filled circle, ringed while selected or under the mouse. */
    class Swatch : public juce::Button
    {
    public:
        Swatch (juce::Colour swatchColour, bool isSelected);
        void paintButton (juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

        juce::uint32 colour; // ARGB
        bool selected = false;

        static constexpr float kRingInset = 1.5f;     // px
        static constexpr float kSelectedRing = 2.5f;  // px
        static constexpr float kHoverRing = 1.5f;     // px
        static constexpr float kCircleInset = 3.0f;   // px
        static constexpr float kOutline = 1.5f;       // px, around a swatch of little contrast to the card
        static constexpr float kMinimumSwatchContrast = 3.0f;
    };

    /** True when the stored accent text names the swatch colour ("#" and six hexadecimal digits). */
    static bool isSelectedSwatch (const juce::String& storedAccent, juce::Colour swatchColour);

    /** The foot line: product and version, the framework and its version, where the audio is processed. */
    static juce::String aboutText();

    static constexpr int kContentHeight = 856;
    static constexpr int kSwatchSize = 34, kSwatchGap = 6; // px

    Section controlSection, appearanceSection, systemSection, audioSection, dataSection;
    juce::ComboBox modeCombo, languageCombo, themeCombo, typeCombo, rateCombo, bufferCombo;
    std::vector<std::unique_ptr<Swatch>> swatches;
    juce::TextButton customColourButton, defaultColourButton;
    juce::Label accentHintLabel;
    juce::Label bufferHintLabel; // beside the buffer combo while the size does not apply; hidden otherwise
    juce::ToggleButton autostartToggle, closeToTrayToggle;
    juce::TextButton saveBackupButton, restoreBackupButton, logFolderButton, dataFolderButton;
    juce::Label restoreProgressLabel; // the running restore's progress; empty while none runs
    juce::Label aboutLabel;
    std::unique_ptr<juce::FileChooser> fileChooser;

private:
    static void postAccentChoice (juce::Component::SafePointer<SettingsPage> page, juce::WeakReference<AppState> state,
                                  juce::Colour colour);
    void languageChosen();
    void themeChosen();
    void deviceTypeChosen();
    void audioSettingsChosen();
    void showBackupOutcome (const juce::String& title, const juce::String& error, const juce::String& success);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPage)
};

} // namespace vlp::ui
