#include "AppFixture.h"
#include "app/MainWindow.h"
#include "support/FakeSystemTray.h"
#include "ui/MainComponent.h"

namespace vlp
{
namespace
{
    class MainWindowTest : public test::AppFixture
    {
    protected:
        std::unique_ptr<MainWindow> open()
        {
            auto window = std::make_unique<MainWindow> (*state, *accountManager, *cloudSync, *updateManager,
                                                        [this] { ++hiddenCalls; });
            window->onQuitRequested = [this] { ++quitRequests; };
            window->setVisible (true);
            return window;
        }

        int hiddenCalls = 0;
        int quitRequests = 0;
    };
} // namespace

TEST_F (MainWindowTest, AFirstWindowIsCentredAtTheMainComponentsSizeWithinItsLimits)
{
    auto window = open();
    auto* content = dynamic_cast<ui::MainComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 1320);
    EXPECT_EQ (content->getHeight(), 860);

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window->getScreenBounds().getCentreX(), screen.getCentreX(), 40);
    EXPECT_NEAR (window->getScreenBounds().getCentreY(), screen.getCentreY(), 40);

    auto* limits = window->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 1020);
    EXPECT_EQ (limits->getMinimumHeight(), 680);
    EXPECT_EQ (limits->getMaximumWidth(), 4000);
    EXPECT_EQ (limits->getMaximumHeight(), 3000);
    EXPECT_TRUE (window->isResizable());
}

TEST_F (MainWindowTest, ClosingHidesIntoTheTrayAndShowsTheHintOnce)
{
    test::FakeSystemTray tray (true);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        auto window = open();
        window->closeButtonPressed();

        EXPECT_EQ (window->getLastCloseAction(), MainWindow::CloseAction::hidden);
        EXPECT_FALSE (window->isVisible());
        EXPECT_EQ (hiddenCalls, round + 1);
        EXPECT_EQ (quitRequests, 0);
        EXPECT_TRUE (state->getSettings().getValue ("windowState").isNotEmpty());
    }

    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, juce::String::fromUTF8 ("Vellora Pro läuft weiter"));
    EXPECT_TRUE (messages[0].text.contains ("Infobereich der Taskleiste"));
    EXPECT_TRUE (state->getSettings().getBoolValue ("trayHintShown", false));
}

TEST_F (MainWindowTest, WithoutATrayClosingMinimisesAndNeverHidesTheWindowIntoNothing)
{
    test::FakeSystemTray tray (false);
    auto window = open();
    window->closeButtonPressed();

    EXPECT_EQ (window->getLastCloseAction(), MainWindow::CloseAction::minimised);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (hiddenCalls, 0);
    EXPECT_EQ (quitRequests, 0);

    ASSERT_EQ (messages.size(), 1u);
    EXPECT_TRUE (messages[0].text.contains ("minimiert")) << messages[0].text;

    // The hint reads in English too.
    ui::setLanguage ("en");
    EXPECT_TRUE (ui::tr (messages[0].text).contains ("minimized"));
    ui::setLanguage ("de");

    // The tray comes back (a panel was restarted): the next close hides again, without a second hint.
    tray.available = true;
    window->closeButtonPressed();
    EXPECT_EQ (window->getLastCloseAction(), MainWindow::CloseAction::hidden);
    EXPECT_EQ (messages.size(), 1u);
}

TEST_F (MainWindowTest, WithCloseToTrayOffClosingEndsTheProgramAfterStoringThePlace)
{
    test::FakeSystemTray tray (true);
    state->setCloseToTray (false);
    auto window = open();
    window->setBounds (100, 120, 1200, 800);
    window->closeButtonPressed();

    EXPECT_EQ (window->getLastCloseAction(), MainWindow::CloseAction::quit);
    EXPECT_EQ (quitRequests, 1);
    EXPECT_EQ (hiddenCalls, 0);
    EXPECT_TRUE (messages.empty());

    // The stored place brings the next window back there.
    const auto stored = state->getSettings().getValue ("windowState");
    EXPECT_TRUE (stored.isNotEmpty());
    window.reset();
    auto next = open();
    EXPECT_EQ (next->getWindowStateAsString(), stored);
}

TEST_F (MainWindowTest, TheDestructorStoresThePlaceAndAnUnusableOneCentresTheWindow)
{
    {
        auto window = open();
        window->setBounds (50, 60, 1100, 700);
        state->getSettings().removeValue ("windowState");
    }
    EXPECT_TRUE (state->getSettings().getValue ("windowState").isNotEmpty());

    state->getSettings().setValue ("windowState", "kein Fensterzustand");
    auto window = open();
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window->getScreenBounds().getCentreX(), screen.getCentreX(), 40);
}

} // namespace vlp
