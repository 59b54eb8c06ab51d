#pragma once

#include "ui/Page.h"
#include "ui/widgets/Section.h"
#include "ui/widgets/StatusTile.h"

#include <memory>

namespace vlp::ui
{

/**
    Connects the processed voice to other programs: the voice plays into the virtual cable's "CABLE Input", and
    voice chat, streaming and recording programs record its "CABLE Output" like a microphone. Shows whether the cable
    exists and the output is active, with its format and latency; switches the routing, chooses the cable, makes the
    cable on the sound server and connects it, makes it the system's default microphone and restores the previous
    one, opens the desktop's sound settings, and explains the set-up.

    Everything changes through AppState; the states shown come from the engine. Message thread only.
*/
class VirtualMicPage : public Page
{
public:
    explicit VirtualMicPage (AppState& appState);
    ~VirtualMicPage() override;

    void refresh() override;
    int layoutContent (int width) override;

    /** Fills the cable list afresh and shows the stored cable and routing. */
    void devicesChanged() override;

    /** "Automatisch verbinden": the first cable found becomes the output, with routing on. */
    void autoConnect();

    /** "Kabel anlegen": makes the cable on the sound server unless one is there, then connects it. */
    void createCable();

    /** The set-up steps text, with the two commands that make the cable by hand. */
    static juce::String setUpText();

    int refreshCount = 0; // refreshes since construction
    double lastRefreshMs = 0.0; // when the page was last refreshed (high-resolution ms counter)

    // Children, in construction order.
    Section statusSection, setUpSection, programsSection;
    StatusTile cableTile, outputTile, formatTile, latencyTile;
    juce::ToggleButton routingSwitch;
    juce::ComboBox cableList;
    juce::TextButton makeDefaultButton, restoreButton;
    juce::Label defaultMicLabel;
    juce::TextButton connectButton, createButton, soundSettingsButton;
    std::unique_ptr<juce::Label> setUpLabel, programsLabel;

private:
    void showError (const juce::String& title, const juce::String& error);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualMicPage)
};

} // namespace vlp::ui
