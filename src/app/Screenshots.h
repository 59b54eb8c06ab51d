#pragma once

#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "state/AppState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vlp
{
class DefaultMicrophone;
class SystemFolders;

namespace ui
{
    class Page;
}

/** The picture names of screenshot mode, in page order; the calibration result comes last. */
const juce::StringArray& getScreenshotIds();

/** Each picture is the main component at this size, drawn at kScreenshotScale. */
constexpr int kScreenshotWidth = 1320, kScreenshotHeight = 860;
constexpr float kScreenshotScale = 2.0f;

/**
    Renders every page of a main component that is in no window, fed with the engine's synthetic voice, into PNG
    files id + ".png" in the folder (created when missing), then the calibration page with a demo result into
    "kalibrierung-ergebnis.png". "uiMode" is 2 while it runs and as before afterwards. The header's status line and
    dot are composed for each picture, as the window's timer would. Runs synchronously on the message thread.
    onPicture, when given, sees the main component just before each picture is taken (checks of what it shows).

    Returns one German line per failure (the folder could not be made, a picture could not be written), empty
    when every picture was written; a failed picture does not stop the others.
*/
juce::StringArray renderScreenshots (const juce::File& folder, AppState& appState,
                                     account::AccountManager& accountManager, account::CloudSync& cloudSync,
                                     account::UpdateManager& updateManager,
                                     const std::function<void (const juce::String& id, juce::Component& picture)>& onPicture = {});

/**
    The demo that screenshot mode shows, for the lifetime of this object: the engine plays its synthetic voice and
    lists its own microphone (named once, in the interface's language: "USB-Mikrofon", "USB microphone"),
    headphones and cable, the settings name the demo's microphone and cable with the voice routed into the cable,
    and the system's default microphone is the demo's microphone with no earlier one remembered: every page tells
    the same story, and nothing in the pictures comes from the machine they are made on. The settings, the routing
    and the default microphone are as before afterwards. Message thread.
*/
class ScreenshotDemo
{
public:
    explicit ScreenshotDemo (AppState& appState);
    ~ScreenshotDemo();

private:
    AppState& appState;
    juce::StringPairArray savedSettings; // the keys the demo changes, with their values before it
    juce::StringArray absentSettings;    // the keys that were not set before it
    bool savedRouting = false;
    std::unique_ptr<DefaultMicrophone> demoDefaultMicrophone;
    DefaultMicrophone* savedDefaultMicrophone = nullptr;
    AppState::Setting savedSetting;            // the user's current setting
    bool savedDark = false;
    juce::Colour savedAccent;                  // the user's custom accent; alpha 0: none
    juce::File demoRoot;                       // the demo's temporary folder with its takes and presets
    std::unique_ptr<SystemFolders> demoFolders;
    const SystemFolders* savedFolders = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScreenshotDemo)
};

/** Feeds the demo voice while the page refreshes as the window's timer would over half a second, then on to the
    middle of a syllable with one more refresh: the meters of every picture show the voice, wherever the demo's
    phrases stand when the page is shown. */
void runDemoForPicture (AudioEngine& engine, ui::Page& page);

/** Writes the image as PNG into the file, replacing what was there. Returns a German error text, empty on success. */
juce::String writePng (const juce::Image& image, const juce::File& file);

} // namespace vlp
