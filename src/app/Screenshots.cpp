#include "Screenshots.h"

#include "app/VelloraApplication.h"
#include "dsp/FactoryPresets.h"
#include "platform/DefaultMicrophone.h"
#include "platform/SystemFolders.h"
#include "state/PresetFile.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"
#include "ui/VelloraLookAndFeel.h"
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

    /** The demo's folders: below a temporary folder of its own, which holds the demo's takes and presets. */
    class DemoSystemFolders final : public SystemFolders
    {
    public:
        explicit DemoSystemFolders (const juce::File& rootFolder) : root (rootFolder) {}

        juce::File getRoamingAppDataFolder() const override { return root.getChildFile ("config"); }
        juce::File getLocalAppDataFolder() const override { return root.getChildFile ("share"); }
        juce::File getDocumentsFolder() const override { return root.getChildFile ("Dokumente"); }

    private:
        const juce::File root;
    };

    /** Applies the palette with that custom accent (alpha 0: none) to the palette and the look and feel. */
    void applyPalette (bool dark, juce::Colour accent)
    {
        ui::setTheme (dark, accent);
        if (auto* lookAndFeel = dynamic_cast<ui::VelloraLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            lookAndFeel->applyColourScheme();
    }

    // The demo's takes: length in seconds and when each was made (local time), newest first in the list.
    struct DemoTake
    {
        const char* stamp;
        double seconds;
        int year, month, day, hours, minutes;
    };
    constexpr DemoTake kDemoTakes[] = {
        { "2026-12-01_10-00-00", 7.86, 2026, 12, 1, 10, 0 },
        { "2026-11-28_19-42-10", 31.4, 2026, 11, 28, 19, 42 },
        { "2026-11-24_08-15-37", 12.2, 2026, 11, 24, 8, 15 },
    };
    constexpr double kDemoTakeRateHz = 48000.0;

    /** A take of the demo voice's kind (a soft vowel-like tone in syllables), mono 24 bit as the recorder writes, with its date. */
    void writeDemoTake (const juce::File& file, double seconds, const juce::Time& made)
    {
        const int samples = (int) (seconds * kDemoTakeRateHz);
        juce::AudioBuffer<float> buffer (1, samples);
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / kDemoTakeRateHz;
            const double syllable = std::pow (std::max (std::sin (juce::MathConstants<double>::twoPi * 3.7 * t), 0.0), 1.5);
            buffer.setSample (0, i, (float) (0.2 * syllable * (std::sin (juce::MathConstants<double>::twoPi * 140.0 * t)
                                                               + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 560.0 * t))));
        }

        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        if (stream == nullptr)
            return;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kDemoTakeRateHz, 1, 24, {}, 0));
        if (writer == nullptr)
            return;
        stream.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer (buffer, 0, samples);
        writer.reset();
        file.setLastModificationTime (made);
    }
} // namespace

ScreenshotDemo::ScreenshotDemo (AppState& state) : appState (state)
{
    // The demo's setting is the first factory preset as it comes, whatever the user runs now.
    savedSetting = appState.getSetting();
    const auto& factory = factoryPresets().front();
    appState.putSetting ({ factory.params, factory.name, false });

    auto& engine = appState.getEngine();
    // A device's name is its own, never translated: the demo's microphone is named in the pictures' language.
    engine.setDemoMicrophoneName (ui::isEnglish() ? "USB microphone" : "USB-Mikrofon");

    engine.setDemoHeadphonesName (ui::isEnglish() ? "Headphones" : juce::String::fromUTF8 ("Kopfhörer"));
    engine.runDemoInput (0.0); // the demo's devices from now on

    // An empty value: the key is absent while the demo runs. The user's own choices (accent, folders, the
    // per-program rules, the monitor device) stay out of the pictures.
    const std::pair<const char*, juce::String> demo[] = {
        { "inputDevice", engine.getDemoMicrophoneName() },
        { "cableDevice", AudioEngine::demoCableName() },
        { "monitorDevice", engine.getDemoHeadphonesName() },
        { "cableRouting", "1" },
        { "prevDefaultMicId", {} },
        { "prevDefaultMicName", {} },
        { "accentColour", {} },
        { "recordingsFolder", {} },
        { "appRules", {} },
        { "appAutoSwitch", {} },
        { "closeToTray", {} },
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

    // The palette with the default accent; the theme is the pictures' own (set before).
    savedDark = ui::Theme::dark;
    savedAccent = parseAccentColour (savedSettings["accentColour"]);
    applyPalette (savedDark, {});

    // The demo's own folders, with its takes and its one user preset; the page names the recordings folder as on
    // a demo user's desktop.
    demoRoot = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vellora-demo", {}, false);
    demoFolders = std::make_unique<DemoSystemFolders> (demoRoot);
    savedFolders = &SystemFolders::getCurrent();
    SystemFolders::setCurrent (demoFolders.get());

    const auto takes = appState.getRecordingsFolder();
    takes.createDirectory();
    for (const auto& take : kDemoTakes)
    {
        const juce::Time made (take.year, take.month - 1, take.day, take.hours, take.minutes);
        const auto name = juce::String ("Aufnahme_") + take.stamp;
        writeDemoTake (takes.getChildFile (name + "_bearbeitet.wav"), take.seconds, made);
        writeDemoTake (takes.getChildFile (name + "_original.wav"), take.seconds, made);
    }
    appState.showRecordingsFolderAs (ui::isEnglish() ? "/home/demo/Documents/Vellora Pro Aufnahmen"
                                                     : "/home/demo/Dokumente/Vellora Pro Aufnahmen");

    const auto presets = PresetFile::getFolder();
    presets.createDirectory();
    const auto demoPreset = ui::isEnglish() ? juce::String ("My podcast voice") : juce::String ("Meine Podcast-Stimme");
    appState.exportPreset ({ demoPreset, {}, false, {}, appState.getParams() },
                           PresetFile::fileFor (presets, demoPreset));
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

    appState.putSetting (savedSetting);
    appState.showRecordingsFolderAs ({});
    SystemFolders::setCurrent (savedFolders);
    demoRoot.deleteRecursively();
    applyPalette (savedDark, savedAccent);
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
