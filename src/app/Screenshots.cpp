#include "Screenshots.h"

#include "platform/DefaultMicrophone.h"
#include "ui/MainComponent.h"
#include "ui/Translation.h"
#include "ui/Page.h"
#include "ui/pages/CalibrationPage.h"

namespace vlp
{

namespace
{
    constexpr double kWarmUpSeconds = 4.0;      // demo voice before the first picture
    constexpr double kRefreshStepSeconds = 0.05; // demo voice between two page refreshes
    constexpr int kRefreshesPerPage = 12;        // as the window's timer would over half a second
    constexpr int kPngBufferBytes = 16384;
    constexpr int kCalibrationPage = 2;

    using PictureCheck = std::function<void (const juce::String& id, juce::Component& picture)>;

    juce::String snapshot (ui::MainComponent& component, const juce::File& file, const PictureCheck& onPicture)
    {
        component.updateHeader();
        if (onPicture)
            onPicture (file.getFileNameWithoutExtension(), component);
        const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, kScreenshotScale);
        return writePng (image, file);
    }

    /** The demo's system default microphone: the demo microphone, beside the cable's recording side. Nothing
        can be changed here; the pictures never ask. */
    class DemoDefaultMicrophone final : public DefaultMicrophone
    {
    public:
        explicit DemoDefaultMicrophone (const juce::String& microphoneName)
            : sources { { "demo_microphone", microphoneName, false }, { "demo_cable_output", "CABLE Output", false } }
        {
        }

        juce::String listSources (std::vector<SoundSource>& list) override
        {
            list = sources;
            return {};
        }

        juce::String getDefaultSourceId() override { return sources.front().id; }
        juce::String setDefaultSource (const juce::String&) override { return refusedText(); }

    private:
        const std::vector<SoundSource> sources;
    };
} // namespace

ScreenshotDemo::ScreenshotDemo (AppState& state) : appState (state)
{
    auto& engine = appState.getEngine();
    // A device's name is its own, never translated: the demo's microphone is named in the pictures' language.
    engine.setDemoMicrophoneName (ui::isEnglish() ? "USB microphone" : "USB-Mikrofon");
    engine.runDemoInput (0.0); // the demo's devices from now on

    // An empty value: the key is absent while the demo runs.
    const std::pair<const char*, juce::String> demo[] = {
        { "inputDevice", engine.getDemoMicrophoneName() },
        { "cableDevice", AudioEngine::demoCableName() },
        { "cableRouting", "1" },
        { "prevDefaultMicId", {} },
        { "prevDefaultMicName", {} },
    };
    auto& settings = appState.getSettings();
    for (const auto& [key, value] : demo)
    {
        if (settings.containsKey (key))
            savedSettings.set (key, settings.getValue (key));
        else
            absentSettings.add (key);

        if (value.isNotEmpty())
            settings.setValue (key, value);
        else
            settings.removeValue (key);
    }

    demoDefaultMicrophone = std::make_unique<DemoDefaultMicrophone> (engine.getDemoMicrophoneName());
    savedDefaultMicrophone = &DefaultMicrophone::getCurrent();
    DefaultMicrophone::setCurrent (demoDefaultMicrophone.get());

    savedRouting = engine.isCableRouting();
    engine.setCableRouting (true);
}

ScreenshotDemo::~ScreenshotDemo()
{
    auto& settings = appState.getSettings();
    for (const auto& key : savedSettings.getAllKeys())
        settings.setValue (key, savedSettings[key]);
    for (const auto& key : absentSettings)
        settings.removeValue (key);
    appState.getEngine().setCableRouting (savedRouting);
    DefaultMicrophone::setCurrent (savedDefaultMicrophone);
}

void runDemoForPicture (AudioEngine& engine, ui::Page& page)
{
    for (int step = 0; step < kRefreshesPerPage; ++step)
    {
        engine.runDemoInput (kRefreshStepSeconds);
        page.refresh();
    }
    engine.runDemoInputToVoice();
    page.refresh();
}

const juce::StringArray& getScreenshotIds()
{
    static const juce::StringArray ids { "dashboard", "geraete",  "kalibrierung",        "equalizer",
                                         "dynamik",   "klang",    "aufnahme",            "presets",
                                         "virtuelles-mikrofon",   "signalweg",           "einstellungen",
                                         "konto",     "kalibrierung-ergebnis" };
    return ids;
}

juce::String writePng (const juce::Image& image, const juce::File& file)
{
    juce::FileOutputStream stream (file, kPngBufferBytes);
    if (! stream.openedOk())
        return "Screenshot konnte nicht geschrieben werden: " + file.getFullPathName();

    // The stream appends to an existing file: start it anew so that no old bytes stay at its end.
    stream.setPosition (0);
    stream.truncate();

    if (! juce::PNGImageFormat().writeImageToStream (image, stream))
        return "Screenshot konnte nicht geschrieben werden: " + file.getFullPathName();

    stream.flush();
    if (stream.getStatus().failed())
        return "Screenshot konnte nicht geschrieben werden: " + file.getFullPathName() + " ("
             + stream.getStatus().getErrorMessage() + ")";
    return {};
}

juce::StringArray renderScreenshots (const juce::File& folder, AppState& appState,
                                     account::AccountManager& accountManager, account::CloudSync& cloudSync,
                                     account::UpdateManager& updateManager, const PictureCheck& onPicture)
{
    juce::StringArray failures;
    if (! folder.createDirectory())
    {
        failures.add ("Screenshot-Ordner konnte nicht angelegt werden: " + folder.getFullPathName());
        return failures;
    }

    const int savedMode = appState.getSettings().getIntValue ("uiMode", 0);
    appState.setUiMode (2);

    {
        auto& engine = appState.getEngine();
        const ScreenshotDemo demo (appState);
        ui::MainComponent component (appState, accountManager, cloudSync, updateManager);
        component.setSize (kScreenshotWidth, kScreenshotHeight);

        engine.runDemoInput (kWarmUpSeconds);

        const auto& ids = getScreenshotIds();
        const int pageCount = component.getNumPages();

        for (int i = 0; i < pageCount && i < ids.size() - 1; ++i)
        {
            component.showPage (i);
            component.resized();

            if (auto* page = component.getPage (component.getCurrentPage()))
                runDemoForPicture (engine, *page);
            else
                engine.runDemoInput (kRefreshesPerPage * kRefreshStepSeconds);

            if (const auto error = snapshot (component, folder.getChildFile (ids[i] + ".png"), onPicture); error.isNotEmpty())
                failures.add (error);
        }

        if (auto* calibration = dynamic_cast<ui::CalibrationPage*> (component.getPage (kCalibrationPage)))
        {
            component.showPage (kCalibrationPage);
            calibration->runDemoCalibration();
            component.resized();

            if (const auto error = snapshot (component, folder.getChildFile ("kalibrierung-ergebnis.png"), onPicture);
                error.isNotEmpty())
                failures.add (error);
        }
    }

    appState.setUiMode (savedMode);
    return failures;
}

} // namespace vlp
