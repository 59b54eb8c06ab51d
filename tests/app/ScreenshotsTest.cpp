#include "AppFixture.h"
#include "../ui/VisibleText.h"
#include "account/HttpRequest.h"
#include "app/Screenshots.h"
#include "state/PresetFile.h"
#include "support/FakeDefaultMicrophone.h"
#include "ui/MainComponent.h"
#include "ui/pages/DashboardPage.h"
#include "ui/pages/DevicesPage.h"
#include "ui/pages/VirtualMicPage.h"

#include <map>
#include <regex>

namespace vlp
{
namespace
{
    class ScreenshotsTest : public test::AppFixture
    {
    protected:
        void SetUp() override
        {
            AppFixture::SetUp();
            folder = folders.root.getChildFile ("Bilder mit Leerzeichen");
        }

        juce::File folder;
    };
} // namespace

TEST_F (ScreenshotsTest, RendersEveryPageAndTheCalibrationResultInTheFullestModeAndPutsTheModeBack)
{
    // A picture from an earlier run that is larger than the new one.
    ASSERT_TRUE (folder.createDirectory());
    const auto old = folder.getChildFile ("dashboard.png");
    juce::MemoryBlock junk (8 * 1024 * 1024, true);
    ASSERT_TRUE (old.replaceWithData (junk.getData(), junk.getSize()));

    // A real microphone is open: the demo voice must not run through its chain at the same time.
    ASSERT_TRUE (engine->setInputDevice ("Test Mic").isEmpty());
    ASSERT_NE (running ("Test Mic"), nullptr);

    state->setUiMode (0);
    float outputMeterDb = -200.0f; // the dashboard's output meter as its picture is taken
    const auto failures = renderScreenshots (folder, *state, *accountManager, *cloudSync, *updateManager,
                                             [&] (const juce::String& id, juce::Component& picture)
                                             {
                                                 if (id != "dashboard")
                                                     return;
                                                 auto& main = dynamic_cast<ui::MainComponent&> (picture);
                                                 if (auto* page = dynamic_cast<ui::DashboardPage*> (main.getPage (0)))
                                                     outputMeterDb = page->outputMeter.rmsDb;
                                             });
    EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");

    EXPECT_EQ (running ("Test Mic"), nullptr) << "the demo took the chain over from the microphone";
    EXPECT_GT (outputMeterDb, -30.0f) << "the dashboard's picture shows no voice leaving the chain";
    EXPECT_EQ (state->getSettings().getIntValue ("uiMode", -1), 0);

    const auto& ids = getScreenshotIds();
    ASSERT_EQ (ids.size(), 13);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.png").size(), 13);

    juce::Image dashboard, signalChain, calibration, calibrationResult, recording, account;
    for (const auto& id : ids)
    {
        SCOPED_TRACE (id);
        const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile (id + ".png"));
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 2640);
        EXPECT_EQ (image.getHeight(), 1720);
        if (id == "dashboard")
            dashboard = image;
        if (id == "signalweg")
            signalChain = image;
        if (id == "kalibrierung")
            calibration = image;
        if (id == "kalibrierung-ergebnis")
            calibrationResult = image;
        if (id == "aufnahme")
            recording = image;
        if (id == "konto")
            account = image;
    }

    // The calibration's start button, and on its result the card of the before/after rows with its bars.
    EXPECT_TRUE (ui::test::colourIs (calibration.getPixelAt (2 * 300, 2 * 360), ui::Theme::accent));
    EXPECT_TRUE (ui::test::colourIs (calibration.getPixelAt (2 * 1000, 2 * 700), ui::Theme::background));
    EXPECT_TRUE (ui::test::colourIs (calibrationResult.getPixelAt (2 * 300, 2 * 492), ui::Theme::card));
    EXPECT_GT (ui::test::countPixelsNot (calibrationResult, { 2 * 480, 2 * 330, 2 * 160, 2 * 60 }, ui::Theme::card), 400);
    EXPECT_LT (old.getSize(), (juce::int64) junk.getSize()) << "old bytes remain at the end of the picture";

    // The recording page: its start button in the darkened danger colour near the top of the page, its two cards.
    const auto danger = ui::Theme::danger;
    const auto startColour = juce::Colour::fromFloatRGBA (danger.getFloatRed() / 1.2f, danger.getFloatGreen() / 1.2f,
                                                          danger.getFloatBlue() / 1.2f, 1.0f);
    EXPECT_GT (ui::test::countPixels (recording, { 2 * 220, 2 * 100, 2 * 400, 2 * 140 }, startColour, 8), 2 * 2 * 1500);
    EXPECT_GT (ui::test::countPixels (recording, { 2 * 220, 2 * 60, 2 * 1000, 2 * 700 }, ui::Theme::card, 2), 2 * 2 * 100000);
    // The account page signed out: its e-mail field in the account card, the updates card further down.
    EXPECT_TRUE (ui::test::colourIs (account.getPixelAt (2 * 700, 2 * 198), ui::Theme::controlFill));
    EXPECT_TRUE (ui::test::colourIs (account.getPixelAt (2 * 1000, 2 * 800), ui::Theme::card));

    // Drawn at scale 2: the status dot (shown for the demo voice with its cable) in the header, the dashboard's
    // tiles of the demo microphone and the virtual microphone, and the signal chain's entry (hidden in the simple
    // mode) in the sidebar.
    EXPECT_TRUE (ui::test::colourIs (dashboard.getPixelAt (2 * 265, 2 * 28), ui::Theme::good));
    EXPECT_TRUE (ui::test::colourIs (dashboard.getPixelAt (2 * 273, 2 * 433), ui::Theme::good));
    EXPECT_TRUE (ui::test::colourIs (dashboard.getPixelAt (2 * 795, 2 * 433), ui::Theme::good));
    const juce::Rectangle<int> signalEntry (2 * 24, 2 * (72 + 9 * 44), 2 * 150, 2 * 42);
    EXPECT_GT (ui::test::countPixelsNot (signalChain, signalEntry, ui::Theme::chrome), 200);
}

TEST_F (ScreenshotsTest, EveryPageTellsTheDemosStoryAndTheSettingsAreAsBeforeAfterwards)
{
    // The user's own choices, which the demo must neither show nor change.
    state->getSettings().setValue ("inputDevice", "Mein Mikrofon");
    state->getSettings().removeValue ("cableDevice");
    state->setCableRouting (false);

    {
        const ScreenshotDemo demo (*state);
        ui::MainComponent component (*state, *accountManager, *cloudSync, *updateManager);
        component.setSize (kScreenshotWidth, kScreenshotHeight);
        engine->runDemoInput (2.0);

        const auto status = engine->getStatus();
        const auto refreshed = [&] (int index) -> ui::Page&
        {
            component.showPage (index);
            auto* page = component.getPage (index);
            runDemoForPicture (*engine, *page);
            return *page;
        };

        // The dashboard: the voice comes out of the chain, not only into it, in a picture taken anywhere in the
        // demo's phrases (between two syllables, in the pause between two phrases) within the time the pictures
        // take.
        auto& dashboard = dynamic_cast<ui::DashboardPage&> (refreshed (0));
        for (const double later : { 0.0, 0.13, 0.5, 1.0, 1.95, 2.35 })
        {
            SCOPED_TRACE (later);
            engine->runDemoInput (later);
            runDemoForPicture (*engine, dashboard);
            EXPECT_GT (dashboard.inputMeter.rmsDb, -30.0f);
            EXPECT_GT (dashboard.outputMeter.rmsDb, -30.0f);
        }

        // The devices page picks the microphone the status names.
        auto& devices = dynamic_cast<ui::DevicesPage&> (refreshed (1));
        EXPECT_EQ (devices.inputCombo.getText(), status.inputDevice);
        EXPECT_GT (devices.inputCombo.getSelectedId(), 0) << "a microphone that is not in the list";

        // ... and headphones that play, with their latency.
        EXPECT_TRUE (status.monitorOpen);
        EXPECT_EQ (devices.monitorCombo.getText(), engine->getDemoHeadphonesName());
        EXPECT_GT (devices.monitorCombo.getSelectedId(), 0);
        EXPECT_TRUE (devices.monitoringInfo.getText().startsWith (juce::String::fromUTF8 ("Latenz Mithören: ca. ")))
            << devices.monitoringInfo.getText();

        // The virtual microphone: the cable that is there and active is the one listed and chosen.
        auto& virtualMic = dynamic_cast<ui::VirtualMicPage&> (refreshed (8));
        EXPECT_EQ (virtualMic.cableTile.value, "Ja");
        EXPECT_EQ (virtualMic.outputTile.value, "Aktiv");
        EXPECT_EQ (virtualMic.cableList.getText(), status.cableDevice);
        EXPECT_GT (virtualMic.cableList.getSelectedId(), 0) << virtualMic.cableList.getTextWhenNothingSelected();
    }

    EXPECT_EQ (state->getSettings().getValue ("inputDevice"), "Mein Mikrofon");
    EXPECT_FALSE (state->getSettings().containsKey ("cableDevice"));
    EXPECT_FALSE (engine->isCableRouting());
}

// Every picture in both languages: a number with decimals takes the language's decimal mark (German a comma, as
// the file sizes of the takes and the calibration chart's axis too), and the demo's microphone has one name in the
// language of the pictures wherever it shows; the machine's own default microphone shows nowhere.
TEST_F (ScreenshotsTest, EveryPictureWritesNumbersAndTheMicrophoneAsItsLanguageDoes)
{
    test::FakeDefaultMicrophone machine; // what the sound server of the machine would answer
    machine.add ("alsa_input.test", "Test-Mikrofon");
    machine.defaultId = "alsa_input.test";
    state->getSettings().setValue ("prevDefaultMicId", "alsa_input.earlier");
    state->getSettings().setValue ("prevDefaultMicName", "Altes Mikrofon");

    const struct
    {
        const char* language;
        juce::String microphone, otherName, decimalPattern, fileSize, axis, defaultLine;
    } cases[] = {
        { "de", "USB-Mikrofon", "USB microphone", "[0-9],[0-9]", "[0-9],[0-9] (KB|MB)", "1,00 kHz", "Systemstandard: USB-Mikrofon" },
        { "en", "USB microphone", "USB-Mikrofon", "[0-9]\\.[0-9]", "[0-9]\\.[0-9] (KB|MB)", "1.00 kHz", "System default: USB microphone" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.language);
        ui::setLanguage (c.language);
        std::map<juce::String, juce::StringArray> textsByPicture;
        const auto failed = renderScreenshots (folders.root.getChildFile (c.language), *state, *accountManager, *cloudSync,
                                               *updateManager, [&] (const juce::String& id, juce::Component& picture)
                                               { textsByPicture[id] = ui::test::collectVisibleTexts (picture); });
        ASSERT_TRUE (failed.isEmpty()) << failed.joinIntoString ("\n");

        // The other language's decimal mark between two digits; versions ("1.1.1", "JUCE 7.0.5") are no numbers.
        const std::regex otherMark (c.language == juce::String ("de") ? "[0-9]\\.[0-9]" : "[0-9],[0-9]");
        const auto isVersion = [] (const juce::String& text)
        { return text.contains (account::kAppVersion) || text.contains ("JUCE "); };

        juce::StringArray wrongNumbers, wrongNames;
        int microphoneShown = 0;
        for (const auto& [id, texts] : textsByPicture)
            for (const auto& text : texts)
            {
                // Dates ("14.12.2026") are no numbers with decimals either.
                const auto withoutDates = std::regex_replace (text.toStdString(), std::regex ("[0-9]{1,2}\\.[0-9]{1,2}\\.[0-9]{4}"), "");
                if (std::regex_search (withoutDates, otherMark) && ! isVersion (text))
                    wrongNumbers.add (id + ": " + text);
                if (text.contains (c.otherName) || text.containsIgnoreCase ("(demo)") || text.contains ("Test-Mikrofon"))
                    wrongNames.add (id + ": " + text);
                microphoneShown += text.contains (c.microphone) ? 1 : 0;
            }
        EXPECT_TRUE (wrongNumbers.isEmpty()) << wrongNumbers.joinIntoString ("\n");
        EXPECT_TRUE (wrongNames.isEmpty()) << wrongNames.joinIntoString ("\n");
        EXPECT_GE (microphoneShown, 4) << "header, dashboard, devices, calibration";

        const auto shows = [&] (const juce::String& id, const juce::String& part)
        {
            for (const auto& text : textsByPicture[id])
                if (text.contains (part))
                    return true;
            return false;
        };
        // The demo's takes with their sizes.
        EXPECT_TRUE (std::regex_search (textsByPicture["aufnahme"].joinIntoString (" | ").toStdString(),
                                        std::regex (c.fileSize.toStdString())))
            << textsByPicture["aufnahme"].joinIntoString (" | ");
        EXPECT_TRUE (shows ("kalibrierung-ergebnis", c.axis)) << textsByPicture["kalibrierung-ergebnis"].joinIntoString (" | ");
        EXPECT_TRUE (shows ("virtuelles-mikrofon", c.defaultLine)) << textsByPicture["virtuelles-mikrofon"].joinIntoString (" | ");
        EXPECT_TRUE (std::regex_search (textsByPicture["geraete"].joinIntoString (" | ").toStdString(),
                                        std::regex (c.decimalPattern.toStdString())))
            << "the devices page's gain knob shows its decimal";
    }
    ui::setLanguage ("de");

    // Afterwards the machine's default microphone and the remembered one are the program's again.
    EXPECT_EQ (&DefaultMicrophone::getCurrent(), &machine);
    EXPECT_EQ (state->getSettings().getValue ("prevDefaultMicId"), "alsa_input.earlier");
    EXPECT_EQ (state->getSettings().getValue ("prevDefaultMicName"), "Altes Mikrofon");
}

// A home with the user's own preset, take, recordings folder, accent and per-program rule, on a machine whose
// default microphone has a name of its own: the pictures show the demo's devices, takes, presets and palette and
// nothing of these; the user's files and settings are as before afterwards.
TEST_F (ScreenshotsTest, NoPictureShowsTheUsersHomeOrMachineAndTheirFilesStayAsTheyWere)
{
    test::FakeDefaultMicrophone machine;
    machine.add ("alsa_input.own", "Zauberkasten-Mikro");
    machine.defaultId = "alsa_input.own";

    auto& settings = state->getSettings();
    const auto ownFolder = folders.root.getChildFile ("Eigene Takes");
    ASSERT_TRUE (ownFolder.createDirectory());
    state->setRecordingsFolder (ownFolder);
    const auto ownTake = ownFolder.getChildFile ("Aufnahme_2025-03-03_03-03-03_bearbeitet.wav");
    ASSERT_TRUE (ownTake.replaceWithText ("RIFF"));
    const auto ownPreset = PresetFile::fileFor (PresetFile::getFolder(), "Geheimrezept");
    ASSERT_TRUE (PresetFile::getFolder().createDirectory());
    ASSERT_TRUE (state->exportPreset ({ "Geheimrezept", "nur meins", false, {}, state->getParams() }, ownPreset).isEmpty());
    // The user runs their own preset, edited since.
    for (const auto& entry : state->listPresets())
        if (entry.name == "Geheimrezept")
            state->loadPreset (entry);
    state->updateParams ([] (ChainParams& p) { p.input.gainDb = 7.0f; });
    ASSERT_EQ (state->getPresetName(), "Geheimrezept");
    settings.setValue ("appRules", R"([{"process":"geheimprogramm.exe","preset":"Geheimrezept","enabled":true}])");
    settings.setValue ("appAutoSwitch", true);
    settings.setValue ("accentColour", "#12AB34");
    ui::setTheme (false, juce::Colour (0xff12ab34));
    const auto ownAccent = ui::Theme::accent;
    ui::setTheme (false, ui::Theme::transparent);
    const auto defaultAccent = ui::Theme::accent;
    ui::setTheme (false, juce::Colour (0xff12ab34));

    state->setUiMode (0);
    const auto settingsText = [&]
    {
        juce::StringArray lines;
        const auto& all = settings.getAllProperties();
        for (const auto& key : all.getAllKeys())
            lines.add (key + "=" + all[key]);
        lines.sort (false);
        return lines.joinIntoString ("\n");
    };
    const auto settingsBefore = settingsText();
    const auto presetBytes = ownPreset.loadFileAsString();
    const auto filesBefore = folders.root.findChildFiles (juce::File::findFilesAndDirectories, true).size();

    // What only this home and machine have; the host and user names where they are long enough to tell.
    juce::StringArray own { "Zauberkasten", "Geheimrezept", "geheimprogramm", "2025-03-03", "Eigene Takes",
                            folders.root.getFullPathName(), "ALSA", "(Demo)", "(demo)" };
    for (const auto& name : { juce::SystemStats::getLogonName(), juce::SystemStats::getComputerName() })
        if (name.length() >= 4)
            own.add (name);

    for (const char* language : { "de", "en" })
    {
        SCOPED_TRACE (language);
        ui::setLanguage (language);
        std::map<juce::String, juce::StringArray> textsByPicture;
        juce::StringArray wrongAccent;
        const auto failed = renderScreenshots (folders.root.getChildFile (juce::String ("Bilder-") + language), *state,
                                               *accountManager, *cloudSync, *updateManager,
                                               [&] (const juce::String& id, juce::Component& picture)
                                               {
                                                   textsByPicture[id] = ui::test::collectVisibleTexts (picture);
                                                   if (ui::Theme::accent != defaultAccent)
                                                       wrongAccent.add (id);
                                               });
        ASSERT_TRUE (failed.isEmpty()) << failed.joinIntoString ("\n");
        EXPECT_TRUE (wrongAccent.isEmpty()) << wrongAccent.joinIntoString (", ");

        juce::StringArray shown;
        for (const auto& [id, texts] : textsByPicture)
            for (const auto& text : texts)
                for (const auto& part : own)
                    if (text.contains (part))
                        shown.add (id + ": " + text);
        EXPECT_TRUE (shown.isEmpty()) << shown.joinIntoString ("\n");

        const auto joined = [&] (const char* id) { return textsByPicture[id].joinIntoString (" | "); };
        const bool english = juce::String (language) == "en";
        EXPECT_TRUE (joined ("einstellungen").contains ("PipeWire")) << joined ("einstellungen");
        EXPECT_TRUE (joined ("aufnahme").contains ("Aufnahme_2026-12-01_10-00-00")) << joined ("aufnahme");
        EXPECT_TRUE (joined ("aufnahme").contains (english ? "/home/demo/Documents/Vellora Pro Aufnahmen"
                                                           : "/home/demo/Dokumente/Vellora Pro Aufnahmen"))
            << joined ("aufnahme");
        EXPECT_TRUE (joined ("presets").contains (english ? "My podcast voice" : "Meine Podcast-Stimme")) << joined ("presets");
    }
    ui::setLanguage ("de");

    EXPECT_EQ (ui::Theme::accent, ownAccent) << "the user's palette is back";
    EXPECT_EQ (state->getPresetName(), "Geheimrezept");
    EXPECT_TRUE (state->isModified());
    EXPECT_EQ (state->getParams().input.gainDb, 7.0f);
    EXPECT_EQ (settingsText(), settingsBefore);
    EXPECT_EQ (ownPreset.loadFileAsString(), presetBytes);
    EXPECT_EQ (ownTake.loadFileAsString(), "RIFF");
    // Only the two picture folders with their pictures are new in the home.
    EXPECT_EQ (folders.root.findChildFiles (juce::File::findFilesAndDirectories, true).size(),
               filesBefore + 2 + 2 * getScreenshotIds().size());
    EXPECT_EQ (&SystemFolders::getCurrent(), &folders);
}

TEST_F (ScreenshotsTest, AFolderThatCannotBeMadeIsReportedAndChangesNothing)
{
    const auto file = folders.root.getChildFile ("eine Datei");
    ASSERT_TRUE (file.replaceWithText ("x"));

    state->setUiMode (1);
    const auto failures = renderScreenshots (file.getChildFile ("Bilder"), *state, *accountManager, *cloudSync,
                                             *updateManager);
    ASSERT_EQ (failures.size(), 1);
    EXPECT_TRUE (failures[0].startsWith ("Screenshot-Ordner konnte nicht angelegt werden: ")) << failures[0];
    EXPECT_EQ (state->getSettings().getIntValue ("uiMode", -1), 1);
}

TEST_F (ScreenshotsTest, APictureThatCannotBeWrittenIsReported)
{
    const juce::Image image (juce::Image::ARGB, 4, 4, true);
    ASSERT_TRUE (folder.createDirectory());

    EXPECT_TRUE (writePng (image, folder.getChildFile ("gut.png")).isEmpty());
    EXPECT_TRUE (folder.getChildFile ("gut.png").existsAsFile());

    const auto error = writePng (image, folder.getChildFile ("fehlt").getChildFile ("bild.png"));
    EXPECT_TRUE (error.startsWith ("Screenshot konnte nicht geschrieben werden: ")) << error;
}

} // namespace vlp
