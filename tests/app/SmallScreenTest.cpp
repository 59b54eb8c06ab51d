// The real main window on the smallest screen the program supports, 1024 x 768, with a window manager (openbox) and a
// notification area (trayer): the framework speaks to one X server per process, so the check runs in a process of its
// own on a desktop that the test starts.

#include "../e2e/PrivateDesktop.h"
#include "AppFixture.h"
#include "app/MainWindow.h"
#include "support/TempFolder.h"
#include "ui/MainComponent.h"
#include "ui/Page.h"

#include <cstdlib>

namespace vlp
{
namespace
{
    constexpr int kScreenWidth = 1024, kScreenHeight = 768;

    // Set in the process that runs on the small desktop.
    constexpr const char* kOnSmallDesktop = "VLP_ON_SMALL_DESKTOP";

    bool desktopToolsAreThere()
    {
        for (const auto* tool : { "Xvfb", "openbox", "trayer" })
            if (! juce::File ("/usr/bin").getChildFile (tool).existsAsFile())
                return false;
        return true;
    }

    /** The application as the window tests have it, its microphone open and no cable: the longest status line. */
    class SmallScreenWindow : public test::AppFixture
    {
    protected:
        void SetUp() override
        {
            AppFixture::SetUp();
            state->setInputDevice ("Test Mic");
            state->getEngine().timerCallback();
            state->setUiMode (2); // every page
        }

        void TearDown() override
        {
            ui::setLanguage ("de");
            AppFixture::TearDown();
        }
    };

} // namespace

TEST (SmallScreen, TheWindowFits1024x768WithEveryPageWholeAndNothingScrollingSideways)
{
    if (std::getenv (kOnSmallDesktop) != nullptr)
        GTEST_SKIP() << "this is the run on the small desktop";
    if (! desktopToolsAreThere())
        GTEST_SKIP() << "Xvfb, openbox und trayer fehlen: scripts/setup.sh installiert sie.";

    const auto logs = test::makeTempFolder ("vlp-small-screen");
    {
        test::PrivateDesktop desktop (kScreenWidth, kScreenHeight, true, logs);
        ASSERT_TRUE (desktop.isRunning()) << logs.getChildFile ("xvfb.txt").loadFileAsString();
        ASSERT_TRUE (desktop.isWindowManagerReady()) << logs.getChildFile ("openbox.txt").loadFileAsString();
        ASSERT_TRUE (desktop.startTrayHost (test::PrivateDesktop::TrayHost::trayer));

        const auto output = logs.getChildFile ("window.txt");
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        test::SpawnedProcess run ({ self.toStdString(), "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=SmallScreenWindow.DISABLED_*" },
                                  { { "DISPLAY", desktop.getDisplay().toStdString() }, { kOnSmallDesktop, "1" } }, output);
        ASSERT_TRUE (run.started());
        const int exitCode = run.waitForExit (240000);
        const auto report = output.loadFileAsString();
        EXPECT_EQ (exitCode, 0) << report;
        EXPECT_TRUE (report.contains ("[  PASSED  ] 1 test")) << report;
    }
    logs.deleteRecursively();
}

// Runs only on the small desktop that the test above starts.
TEST_F (SmallScreenWindow, DISABLED_OnTheSmallDesktop)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    ASSERT_EQ (display->totalArea, juce::Rectangle<int> (0, 0, kScreenWidth, kScreenHeight));

    for (const auto* language : { "de", "en" })
        for (const bool dark : { false, true })
        {
            const auto where = juce::String (language) + (dark ? "-dark" : "-light");
            SCOPED_TRACE (where);
            ui::setLanguage (language);
            ui::setTheme (dark, ui::Theme::transparent);
            lookAndFeel.applyColourScheme();

            // Each window as at a first start, centred in the screen's work area.
            state->getSettings().removeValue ("windowState");
            auto window = std::make_unique<MainWindow> (*state, *accountManager, *cloudSync, *updateManager, [] {});
            window->setVisible (true);
            ASSERT_TRUE (test::runMessagesUntil ([&] { return window->isShowing(); }, 10000));
            test::runMessagesUntil ([&] { return window->getScreenY() >= 15; }, 5000); // framed and placed
            test::runMessagesFor (300);

            // The client area on the screen with its title bar above it.
            const auto client = window->getScreenBounds();
            EXPECT_TRUE (display->totalArea.contains (client)) << client.toString();
            EXPECT_GE (client.getY(), 15) << "the title bar is on the screen";

            // Nothing scrolls sideways: the main component is as wide as the window.
            auto* view = dynamic_cast<juce::Viewport*> (window->getContentComponent());
            ASSERT_NE (view, nullptr);
            auto& main = window->getMainComponent();
            EXPECT_FALSE (view->canScrollHorizontally()) << main.getWidth() << " px in " << view->getWidth();
            EXPECT_FALSE (view->getHorizontalScrollBar().isVisible());
            EXPECT_EQ (main.getWidth(), view->getMaximumVisibleWidth());

            // The status line whole, in the lines its place holds, left of the mode switch.
            main.updateHeader();
            const auto status = ui::tr (main.getStatusText());
            ASSERT_TRUE (status.contains (ui::tr ("virtuelles Mikrofon nicht verbunden"))) << status;
            const auto statusArea = main.getStatusArea();
            const int lines = ui::test::linesNeeded (ui::uiFont (13.5f), status, (float) statusArea.getWidth());
            EXPECT_GE (lines, 1) << status << " in " << statusArea.getWidth() << " px";
            EXPECT_LE (lines, ui::MainComponent::kStatusMaxLines) << status << " in " << statusArea.getWidth() << " px";
            EXPECT_LE (statusArea.getRight(), main.getModeSwitch().getX());

            for (int i = 0; i < main.getNumPages(); ++i)
            {
                SCOPED_TRACE (i);
                main.showPage (i);
                auto* page = main.getPage (i);
                ASSERT_NE (page, nullptr);
                page->refresh();
                test::runMessagesFor (50);

                // The page's content as wide as its view, its scroll bar inside the window and drawn there.
                EXPECT_FALSE (page->viewport.canScrollHorizontally());
                EXPECT_EQ (page->content.getWidth() + ui::Page::kScrollBarThickness, page->viewport.getWidth());
                const auto picture = view->createComponentSnapshot (view->getLocalBounds());
                ui::test::savePngForInspection (picture, "small-screen-" + where + "-page" + juce::String (i));

                auto& bar = page->viewport.getVerticalScrollBar();
                if (page->content.getHeight() > page->viewport.getHeight())
                {
                    ASSERT_TRUE (bar.isVisible());
                    const auto barArea = view->getLocalArea (&bar, bar.getLocalBounds());
                    EXPECT_TRUE (view->getLocalBounds().contains (barArea)) << barArea.toString();
                    EXPECT_GT (ui::test::countPixels (picture, barArea, ui::Theme::border), barArea.getWidth() * 20)
                        << "the thumb is drawn";
                }
            }

            window.reset();
            test::dispatchPendingMessages();
        }
}

} // namespace vlp
