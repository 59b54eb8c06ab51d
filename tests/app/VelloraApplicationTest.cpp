#include "app/VelloraApplication.h"
#include "support/FakeAutostart.h"
#include "support/FakeSingleInstance.h"
#include "support/FakeSystemTray.h"
#include "support/MessagePump.h"
#include "ui/MainComponent.h"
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

TEST_F (VelloraApplicationTest, ABadAccentDigitMeansNoAccentAndAGoodOneIsTakenByTheRebuild)
{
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
