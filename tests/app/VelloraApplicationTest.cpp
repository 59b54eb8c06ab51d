#include "app/VelloraApplication.h"
#include "dsp/ParamFields.h"
#include "support/FakeAutostart.h"
#include "support/FakeSingleInstance.h"
#include "support/FakeSystemTray.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"
#include "ui/MainComponent.h"
#include "ui/Translation.h"
#include "ui/pages/AccountPage.h"
#include "ui/pages/CalibrationPage.h"
#include "../ui/UiTestSupport.h"
#include "ui/pages/SettingsPage.h"
#include "ui/Theme.h"
#include "ui/UserMessage.h"

#include <gtest/gtest.h>

#include <csignal>

namespace vlp
{
namespace
{
    /** The application object started in this process as the framework would start it (without a command line),
        on the system's audio devices, with the message boxes recorded. */
    class VelloraApplicationTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            previousHandler = ui::setMessageHandler ([this] (ui::MessageKind, const juce::String& title,
                                                             const juce::String&) { titles.add (title); });
            auto fake = std::make_unique<test::FakeSingleInstance>();
            instance = fake.get();
            app = std::make_unique<VelloraApplication> (std::move (fake));
            app->initialise ({});
            ASSERT_NE (app->getAppState(), nullptr);
        }

        void TearDown() override
        {
            if (app != nullptr)
                app->shutdown();
            test::dispatchPendingMessages(); // what was posted meanwhile finds the application shut down
            app.reset();
            test::dispatchPendingMessages(); // ... or gone
            ui::setMessageHandler (previousHandler);
            ui::initTheme();
        }

        ui::MainComponent* content() const
        {
            auto* window = app->getMainWindow();
            return window != nullptr ? &window->getMainComponent() : nullptr;
        }

        juce::PropertiesFile& settings() const { return app->getAppState()->getSettings(); }

        test::FakeAutostart autostart;
        test::FakeSystemTray tray { true };
        ui::MessageHandler previousHandler;
        juce::StringArray titles;
        test::FakeSingleInstance* instance = nullptr; // owned by the application
        std::unique_ptr<VelloraApplication> app;
    };
} // namespace

TEST_F (VelloraApplicationTest, AFirstStartShowsTheWindowAndSwitchesAutostartOnOnce)
{
    EXPECT_EQ (VelloraApplication::getRunning(), app.get());
    ASSERT_NE (app->getMainWindow(), nullptr);
    EXPECT_TRUE (app->getMainWindow()->isVisible());
    EXPECT_TRUE (autostart.enabled);
    EXPECT_EQ (autostart.writes, 1);
    EXPECT_TRUE (settings().getBoolValue ("autostartDefaultApplied", false));

    // The user switches autostart off; the next start leaves it off.
    autostart.enabled = false;
    app->shutdown();
    app.reset();
    app = std::make_unique<VelloraApplication>();
    app->initialise ({});
    EXPECT_FALSE (autostart.enabled);
    EXPECT_EQ (autostart.writes, 1);
}

TEST_F (VelloraApplicationTest, ARebuildRunsLaterAndShowsTheSamePageInANewWindow)
{
    ASSERT_NE (content(), nullptr);
    content()->showPage (3);
    const auto* before = app->getMainWindow();

    ui::requestUiRebuild();
    EXPECT_EQ (app->getMainWindow(), before) << "the rebuild runs later, never inside the caller";
    test::dispatchPendingMessages();

    ASSERT_NE (content(), nullptr);
    EXPECT_NE (app->getMainWindow(), before);
    EXPECT_TRUE (app->getMainWindow()->isVisible());
    EXPECT_EQ (content()->getCurrentPage(), 3);
}

TEST_F (VelloraApplicationTest, ARebuildKeepsThePageItsScrollPositionsAndACalibrationResult)
{
    ASSERT_NE (content(), nullptr);
    content()->showPage (2);
    auto* calibration = dynamic_cast<ui::CalibrationPage*> (content()->getPage (2));
    ASSERT_NE (calibration, nullptr);
    calibration->runDemoCalibration();
    ASSERT_EQ (calibration->getStep(), 5);
    calibration->toneButtons[1]->triggerClick(); // "Wärmer machen"
    test::dispatchPendingMessages();
    calibration->applyResult();

    const auto tuned = calibration->tunedParams;
    const auto resultText = calibration->resultText.getText();
    const auto rows = calibration->improvement.rows.size();
    ASSERT_TRUE (resultText.contains (juce::String::fromUTF8 ("Übernommen")));
    calibration->viewport.setViewPosition (0, 300);
    content()->getPage (0)->viewport.setViewPosition (0, 150);
    const int calibrationY = calibration->viewport.getViewPositionY(); // as far as the page scrolls at this size
    const int dashboardY = content()->getPage (0)->viewport.getViewPositionY();
    ASSERT_GT (calibrationY, 0);
    ASSERT_GT (dashboardY, 0);

    struct Change
    {
        const char* key;
        juce::String value;
    };
    const Change changes[] = { { "language", "en" }, { "theme", "dark" }, { "accentColour", "#ff0000" }, { "language", "de" } };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.key);
        const auto* before = app->getMainWindow();
        settings().setValue (change.key, change.value);
        ui::requestUiRebuild();
        test::dispatchPendingMessages();
        ASSERT_NE (content(), nullptr);
        ASSERT_NE (app->getMainWindow(), before);

        EXPECT_EQ (content()->getCurrentPage(), 2);
        auto* kept = dynamic_cast<ui::CalibrationPage*> (content()->getPage (2));
        ASSERT_NE (kept, nullptr);
        EXPECT_TRUE (kept->isVisible());
        EXPECT_EQ (kept->getStep(), 5);
        EXPECT_EQ (kept->resultText.getText(), resultText);
        EXPECT_TRUE (kept->applyButton.isVisible());
        EXPECT_EQ (kept->improvement.rows.size(), rows);
        EXPECT_EQ (juce::JSON::toString (paramsToJson (kept->tunedParams)), juce::JSON::toString (paramsToJson (tuned)))
            << "the tone choices stay";
        EXPECT_EQ (kept->viewport.getViewPositionY(), calibrationY);
        EXPECT_EQ (content()->getPage (0)->viewport.getViewPositionY(), dashboardY);
    }

    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("VLP_TEST_PICTURES", {}); folder.isNotEmpty())
    {
        const auto image = content()->createComponentSnapshot (content()->getLocalBounds());
        juce::FileOutputStream out (juce::File (folder).getChildFile ("rebuild-kept-calibration.png"));
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

TEST_F (VelloraApplicationTest, ABadAccentDigitMeansNoAccentAndAGoodOneIsTakenByTheRebuild)
{
    settings().setValue ("theme", "light"); // an earlier test in this process may have left the dark palette
    ui::setTheme (false, ui::Theme::transparent);
    const auto defaultAccent = ui::Theme::accent;

    const struct
    {
        const char* value;
        juce::Colour accent;
    } cases[] = { { "#12345g", defaultAccent }, { "#ff0000", juce::Colour (0xffff0000) }, { "", defaultAccent } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        settings().setValue ("accentColour", c.value);
        ui::requestUiRebuild();
        test::dispatchPendingMessages();
        EXPECT_EQ (ui::Theme::accent, c.accent);
        EXPECT_EQ (ui::Theme::accent.getAlpha(), 0xff);
    }
}

namespace
{
    juce::AlertWindow* openMessageBox()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                return box;
        return nullptr;
    }

    /** How many rows of the area hold a pixel that is clearly not the background: the height a text takes. */
    int inkedRows (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
    {
        int rows = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            rows += ui::test::inkedColumns (image, { area.getX(), y, area.getWidth(), 1 }, background) > 0 ? 1 : 0;
        return rows;
    }
} // namespace

// A restore that brings the other palette: its progress line is whole while it runs, and its message box, opened
// just before the interface is rebuilt in the restored palette, shows its text in that palette.
TEST_F (VelloraApplicationTest, ARestoreThatSwitchesThePaletteShowsItsLineWholeAndItsMessageInTheNewPalette)
{
    const auto folder = test::makeTempFolder ("vlp-restore-palette");
    const auto recording = ui::setMessageHandler ({}); // the real message boxes

    const struct
    {
        const char* name;
        juce::String before, restored;
    } cases[] = { { "light to dark", "light", "dark" }, { "dark to light", "dark", "light" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto backup = folder.getChildFile (c.restored + ".json");
        settings().setValue ("theme", c.restored);
        ASSERT_TRUE (app->getAppState()->writeBackup (backup).isEmpty());
        settings().setValue ("theme", c.before);
        ui::requestUiRebuild();
        test::dispatchPendingMessages();
        ASSERT_EQ (ui::Theme::dark, c.before == "dark");

        ASSERT_NE (content(), nullptr);
        content()->showPage (10);
        auto* page = dynamic_cast<ui::SettingsPage*> (content()->getPage (10));
        ASSERT_NE (page, nullptr);
        const auto* before = app->getMainWindow();
        page->startRestore (backup);
        ASSERT_TRUE (app->getAppState()->isRestoring()); // until its outcome is handed over on this thread

        // The progress line lies whole inside its card: as high as its text, its text's glyphs all there.
        auto& line = page->restoreProgressLabel;
        EXPECT_TRUE (line.getText().isNotEmpty());
        const auto lineInCard = page->dataSection.getLocalArea (&line, line.getLocalBounds());
        EXPECT_TRUE (page->dataSection.getContentBounds().contains (lineInCard)) << lineInCard.toString();
        EXPECT_GE (line.getHeight(), juce::roundToInt (line.getFont().getHeight()) + 4);
        const auto card = ui::test::render (page->dataSection, ui::Theme::background);
        EXPECT_GE (inkedRows (card, lineInCard, ui::Theme::card), 9) << "the line's text is cut";
        ui::test::savePngForInspection (card, juce::String ("restore-line-") + c.before);

        ASSERT_TRUE (test::runMessagesUntil ([&] { return openMessageBox() != nullptr && app->getMainWindow() != before; },
                                             60000));
        ASSERT_EQ (ui::Theme::dark, c.restored == "dark");

        // Its title and message (beside the icon, above the button) read on the box's background.
        auto* box = openMessageBox();
        ASSERT_NE (box, nullptr);
        const auto image = box->createComponentSnapshot (box->getLocalBounds());
        const juce::Rectangle<int> text (90, 12, box->getWidth() - 100, box->getHeight() / 2 - 12);
        const auto contrast = ui::test::bestContrast (image, text, ui::Theme::card);
        ui::test::savePngForInspection (image, juce::String ("restore-message-") + c.restored);
        EXPECT_GE (contrast, 4.5f) << "the message keeps the old palette's text colour";
        EXPECT_TRUE (ui::test::colourIs (box->findColour (juce::AlertWindow::textColourId), ui::Theme::text));

        box->exitModalState (0);
        test::dispatchPendingMessages();
    }

    ui::setMessageHandler (recording);
    settings().setValue ("theme", "light");
    ui::requestUiRebuild();
    test::dispatchPendingMessages();
    folder.deleteRecursively();
}

// A change of language or theme rebuilds every page: what the user typed on the account page stays.
TEST_F (VelloraApplicationTest, WhatWasTypedOnTheAccountPageStaysThroughARebuild)
{
    ASSERT_NE (content(), nullptr);
    content()->showPage (11);
    auto* account = dynamic_cast<ui::AccountPage*> (content()->getPage (11));
    ASSERT_NE (account, nullptr);
    account->emailEditor.setText ("jana@example.org");
    account->passwordEditor.setText ("geheim");
    account->messageEditor.setText ("Bitte mehr Presets.");
    account->kindBox.setSelectedId (3);

    const auto language = settings().getValue ("language");
    const bool wasEnglish = ui::isEnglish();
    for (const auto& change : { std::pair<const char*, juce::String> { "language", ui::isEnglish() ? "de" : "en" },
                                std::pair<const char*, juce::String> { "theme", "dark" } })
    {
        SCOPED_TRACE (change.first);
        settings().setValue (change.first, change.second);
        if (juce::String (change.first) == "language")
            ui::setLanguage (change.second);
        ui::requestUiRebuild();
        test::dispatchPendingMessages();

        ASSERT_NE (content(), nullptr);
        auto* rebuilt = dynamic_cast<ui::AccountPage*> (content()->getPage (11));
        ASSERT_NE (rebuilt, nullptr);
        ASSERT_NE (rebuilt, account);
        EXPECT_EQ (rebuilt->emailEditor.getText(), "jana@example.org");
        EXPECT_EQ (rebuilt->passwordEditor.getText(), "geheim");
        EXPECT_EQ (rebuilt->messageEditor.getText(), "Bitte mehr Presets.");
        EXPECT_EQ (rebuilt->kindBox.getSelectedId(), 3);
        account = rebuilt;
    }

    if (language.isEmpty())
        settings().removeValue ("language");
    else
        settings().setValue ("language", language);
    ui::setLanguage (wasEnglish ? "en" : "de");
    settings().setValue ("theme", "light");
    ui::requestUiRebuild();
    test::dispatchPendingMessages();
}

// Before the tests that ask the application to quit: after that, the framework posts no more calls in this
// process.
TEST_F (VelloraApplicationTest, ChoicesOnTheSettingsPageAreAppliedByOneRebuildAfterTheirHandler)
{
    ASSERT_NE (content(), nullptr);
    content()->showPage (10);
    const juce::Component::SafePointer<ui::Page> page (content()->getPage (10));
    auto* settingsPage = dynamic_cast<ui::SettingsPage*> (page.getComponent());
    ASSERT_NE (settingsPage, nullptr);

    // The other language (the start took the system's): stored, then the window is rebuilt once, in that
    // language, on the same page; the old page is deleted only after the handler returned.
    const bool toEnglish = ! ui::isEnglish();
    const auto* before = app->getMainWindow();
    settingsPage->languageCombo.setSelectedId (toEnglish ? 2 : 1, juce::sendNotificationSync);
    EXPECT_EQ (settings().getValue ("language"), toEnglish ? "en" : "de");
    EXPECT_NE (page, nullptr);
    EXPECT_EQ (app->getMainWindow(), before);
    test::dispatchPendingMessages();
    EXPECT_EQ (page, nullptr);
    ASSERT_NE (content(), nullptr);
    EXPECT_NE (app->getMainWindow(), before);
    EXPECT_EQ (content()->getCurrentPage(), 10);
    EXPECT_EQ (ui::isEnglish(), toEnglish);
    // The tray icon's name follows as well.
    EXPECT_EQ (tray.tooltip, juce::String::fromUTF8 (toEnglish ? "Vellora Pro – processing active"
                                                               : "Vellora Pro – Verarbeitung aktiv"));

    // The first swatch: "#6D4AFF" and one rebuild that takes it as the accent.
    const juce::Component::SafePointer<ui::Page> second (content()->getPage (10));
    auto* secondPage = dynamic_cast<ui::SettingsPage*> (second.getComponent());
    ASSERT_NE (secondPage, nullptr);
    const auto* window = app->getMainWindow();
    secondPage->swatches.front()->triggerClick();
    test::dispatchPendingMessages();
    EXPECT_EQ (settings().getValue ("accentColour"), "#6D4AFF");
    EXPECT_EQ (second, nullptr);
    EXPECT_NE (app->getMainWindow(), window);
    EXPECT_EQ (ui::Theme::accent, juce::Colour (0xff6d4aff));
    auto* third = dynamic_cast<ui::SettingsPage*> (content()->getPage (10));
    ASSERT_NE (third, nullptr);
    EXPECT_TRUE (third->swatches.front()->selected);

    // The next tests start with this process's settings file as they found it.
    settings().removeValue ("language");
    settings().removeValue ("accentColour");
    ui::setLanguage ("de");
}

TEST_F (VelloraApplicationTest, TheSystemThemeFollowsTheDesktopsPreferenceWithinItsTime)
{
    const auto folder = test::makeTempFolder ("vlp-gsettings");
    const auto fake = [&folder] (const char* name, const char* body)
    {
        const auto script = folder.getChildFile (name);
        script.replaceWithText (juce::String ("#!/bin/sh\n") + body + "\n", false, false, "\n");
        script.setExecutePermission (true);
        return script.getFullPathName();
    };

    EXPECT_TRUE (desktopPrefersDark (300, fake ("dark", "echo \"'prefer-dark'\"")));
    EXPECT_FALSE (desktopPrefersDark (300, fake ("light", "echo \"'prefer-light'\"")));

    // Without a preference (or an answer in time) the framework's test of the theme's name decides.
    const bool frameworkSays = juce::Desktop::getInstance().isDarkModeActive();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (desktopPrefersDark (300, fake ("hangs", "exec sleep 20")), frameworkSays);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
    EXPECT_EQ (desktopPrefersDark (300, fake ("default", "echo \"'default'\"")), frameworkSays);
    folder.deleteRecursively();
}

TEST_F (VelloraApplicationTest, AHiddenWindowIsReleasedUnlessItWasShownAgainMeanwhile)
{
    auto* window = app->getMainWindow();
    ASSERT_NE (window, nullptr);

    // Closed into the tray and opened again before the posted release runs: the same window stays.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    app->showMainWindow();
    test::dispatchPendingMessages();
    EXPECT_EQ (app->getMainWindow(), window);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (titles.size(), 1) << "the hint, once";

    // Closed for good: the window goes with its pages; a rebuild meanwhile creates none.
    window->closeButtonPressed();
    ui::requestUiRebuild();
    test::dispatchPendingMessages();
    EXPECT_EQ (app->getMainWindow(), nullptr);
    EXPECT_EQ (titles.size(), 1);

    // A second start brings a new one, whatever its options.
    ASSERT_TRUE (instance->start ({ "--minimized" }));
    ASSERT_NE (app->getMainWindow(), nullptr);
    EXPECT_TRUE (app->getMainWindow()->isVisible());

    // After shutdown nobody listens any more.
    app->shutdown();
    EXPECT_FALSE (instance->start ({}));
    app.reset();
}

TEST_F (VelloraApplicationTest, CallsPostedBeforeShutdownFindNothingToTouch)
{
    app->getMainWindow()->closeButtonPressed(); // posts the release of the hidden window
    ui::requestUiRebuild();                     // posts a rebuild
    app->shutdown();
    test::dispatchPendingMessages();
    EXPECT_EQ (app->getMainWindow(), nullptr);
    EXPECT_EQ (app->getAppState(), nullptr);
    app.reset();
}

TEST_F (VelloraApplicationTest, SigtermAsksForTheOrderlyWayOutOnTheMessageThread)
{
    ASSERT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    ::raise (SIGTERM); // the process goes on: the request reaches the application as a quit
    EXPECT_TRUE (test::runMessagesUntil ([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }));
    EXPECT_NE (app->getAppState(), nullptr) << "nothing is torn down before the message loop ends";
}

} // namespace vlp
