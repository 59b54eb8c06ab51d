#include "AppFixture.h"
#include "PageHarness.h"
#include "app/MainWindow.h"
#include "platform/WindowRedraw.h"
#include "support/FakeSystemTray.h"
#include "ui/MainComponent.h"
#include "ui/pages/DashboardPage.h"

#include <X11/Xlib.h>

#include <functional>

namespace vlp
{
namespace
{
    // The atom a window manager keeps a window's state in, made before the framework looks it up, as on a desktop
    // where a window manager runs: on a bare X server it does not exist, and no minimisation could be seen. The
    // connection stays open for the run: an X server that loses its last client resets and forgets its atoms.
    const struct WmStateAtom
    {
        WmStateAtom() : display (XOpenDisplay (nullptr))
        {
            if (display != nullptr)
                XInternAtom (display, "WM_STATE", False);
        }
        ~WmStateAtom()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }
        ::Display* display;
    } wmStateAtom;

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

        /** The voice as the meters see it, for a while or until the condition holds: a level that changes at every
            look. Returns the condition. */
        bool speakUntil (const std::function<bool()>& condition, int milliseconds)
        {
            auto& meters = state->getEngine().getMeters();
            return vlp::test::runMessagesUntil (
                [&]
                {
                    voiceLevel = voiceLevel > 0.2f ? 0.01f : voiceLevel * 1.3f;
                    meters.inputRms.store (voiceLevel);
                    meters.inputPeak.store (2.0f * voiceLevel);
                    meters.outputRms.store (voiceLevel);
                    return condition();
                },
                milliseconds);
        }
        void speakFor (int milliseconds) { speakUntil ([] { return false; }, milliseconds); }

        /** True once the pages were refreshed more than the given number of times while the voice speaks. The ticks
            come at the machine's pace: a busy one may spend the first few hundred milliseconds drawing a new window
            whole, so a count within a fixed time would say nothing about the refreshes. */
        bool refreshedMoreThan (int count)
        {
            const int from = ui::MainComponent::getTickCount();
            return speakUntil ([&] { return ui::MainComponent::getTickCount() > from + count; }, 10000);
        }

        int hiddenCalls = 0;
        int quitRequests = 0;
        float voiceLevel = 0.01f;
    };
} // namespace

TEST_F (MainWindowTest, AFirstWindowIsCentredAtTheMainComponentsSizeWithinItsLimits)
{
    auto window = open();
    auto* content = &window->getMainComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 1320);
    EXPECT_EQ (content->getHeight(), 860);

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window->getScreenBounds().getCentreX(), screen.getCentreX(), 40);
    EXPECT_NEAR (window->getScreenBounds().getCentreY(), screen.getCentreY(), 40);

    auto* limits = window->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), ui::MainComponent::kMinimumWidth);
    EXPECT_EQ (limits->getMinimumHeight(), ui::MainComponent::kMinimumHeight);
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
    test::DialogRecorder dialogs;
    auto window = open();
    window->closeButtonPressed();

    EXPECT_EQ (window->getLastCloseAction(), MainWindow::CloseAction::minimised);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (hiddenCalls, 0);
    EXPECT_EQ (quitRequests, 0);

    // With no icon to quit from, each close asks: keep running (minimised) or quit. The text names no switch.
    ASSERT_EQ (dialogs.requests.size(), 1u);
    auto& question = dialogs.requests[0];
    EXPECT_EQ (question.kind, ui::DialogRequest::Kind::question);
    EXPECT_TRUE (question.message.contains ("minimiert")) << question.message;
    EXPECT_FALSE (question.message.contains ("Einstellungen")) << question.message;
    EXPECT_EQ (question.buttons, juce::StringArray ({ "Beenden", "Weiterlaufen" }));
    test::DialogRecorder::answer (question, 0);
    EXPECT_EQ (quitRequests, 0) << "keep running";

    // The question reads in English too.
    ui::setLanguage ("en");
    EXPECT_TRUE (ui::tr (question.message).contains ("minimized"));
    EXPECT_EQ (ui::tr ("Weiterlaufen"), "Keep running");
    ui::setLanguage ("de");

    window->closeButtonPressed();
    ASSERT_EQ (dialogs.requests.size(), 2u) << "asked again at the next close";
    test::DialogRecorder::answer (dialogs.requests[1], 1);
    EXPECT_EQ (quitRequests, 1) << "quit from the window";

    // The tray comes back (a panel was restarted): the next close hides again, with the tray's hint once.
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

TEST_F (MainWindowTest, EveryMessageQuestionTextInputAndChooserOpensCentredOnTheWindow)
{
    // The window off the screen's centre, and another window of the program opened after it (it may hold the focus).
    auto window = open();
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    window->setBounds (screen.getX() + 10, screen.getY() + 10, 1020, 680);
    juce::DocumentWindow other ("Andere", juce::Colours::grey, 0, true);
    other.setBounds (screen.getRight() - 220, screen.getBottom() - 170, 200, 150);
    other.setVisible (true);
    other.toFront (true);
    test::runMessagesFor (200);

    const auto previousHandler = ui::setMessageHandler ({});
    std::unique_ptr<juce::FileChooser> chooser;
    struct Case
    {
        const char* what;
        std::function<void()> open;
    };
    const Case cases[] = {
        { "message box", [] { ui::showMessage (ui::MessageKind::warning, "Export", "Export fehlgeschlagen."); } },
        { "question", [] { ui::askQuestion ("Preset", "Ersetzen?", "Ersetzen", "Abbrechen", {}); } },
        { "text input", [] { ui::askForText ("Preset", "Name:", "Mein Preset", "Speichern", "Abbrechen", {}); } },
        { "file chooser", [&] { ui::chooseFile (chooser, ui::DialogRequest::Kind::openFile, "Preset importieren", {},
                                                "*.vlpreset", {}); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (juce::String (c.what) == "file chooser" && juce::FileChooser::isPlatformDialogAvailable())
            continue; // the desktop's own chooser is placed by the desktop

        c.open();
        auto* dialog = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (dialog, nullptr);
        const auto centre = dialog->getScreenBounds().getCentre();
        const auto windowCentre = window->getScreenBounds().getCentre();
        EXPECT_NEAR (centre.x, windowCentre.x, 2) << dialog->getScreenBounds().toString();
        EXPECT_NEAR (centre.y, windowCentre.y, 2) << dialog->getScreenBounds().toString();

        dialog->exitModalState (0);
        chooser.reset();
        test::runMessagesFor (50);
    }

    ui::setMessageHandler (previousHandler);
}

} // namespace vlp

//==============================================================================
// The window on the screen: created once, scrolling on small screens, its refresh asleep when nobody sees it,
// and the keyboard focus shown.

#include "ui/FocusRing.h"
#include "ui/Theme.h"


#include <algorithm>

namespace vlp
{

TEST_F (MainWindowTest, IsCreatedOnTheScreenOnceNotDestroyedAndMadeAgain)
{
    // A connection of the test's own watches the top-level windows that appear and go while the window is built.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
    XSync (display, False);

    auto window = open();
    test::runMessagesFor (300);
    XSync (display, False);

    int created = 0, destroyed = 0, mapped = 0;
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
        created += event.type == CreateNotify ? 1 : 0;
        destroyed += event.type == DestroyNotify ? 1 : 0;
        mapped += event.type == MapNotify ? 1 : 0;
    }
    XCloseDisplay (display);

    EXPECT_EQ (created, 1);
    EXPECT_EQ (destroyed, 0);
    EXPECT_EQ (mapped, 1);
}

TEST_F (MainWindowTest, OnAScreenSmallerThanTheWindowEveryControlIsReachedByScrolling)
{
    auto window = open();
    window->setResizeLimits (200, 200, 4000, 3000); // as on an 800 x 600 screen, whose user area sets the limits
    window->setSize (760, 520);

    auto& main = window->getMainComponent();
    EXPECT_GE (main.getWidth(), ui::MainComponent::kMinimumWidth);
    EXPECT_GE (main.getHeight(), ui::MainComponent::kMinimumHeight);
    auto* view = dynamic_cast<juce::Viewport*> (window->getContentComponent());
    ASSERT_NE (view, nullptr);
    EXPECT_TRUE (view->canScrollHorizontally());
    EXPECT_TRUE (view->canScrollVertically());

    // At its own size nothing scrolls and the main component fills the window.
    window->setSize (1320, 860);
    EXPECT_EQ (main.getWidth(), 1320);
    EXPECT_EQ (main.getHeight(), 860);
    EXPECT_FALSE (view->canScrollHorizontally());
    EXPECT_FALSE (view->canScrollVertically());
}

TEST_F (MainWindowTest, ThePagesAreRefreshedOnlyWhileTheWindowIsSeen)
{
    auto window = open();
    auto& main = window->getMainComponent();
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_TRUE (main.isTimerRunning());
    EXPECT_TRUE (isWindowRedrawRunning (*peer)); // the first picture waits to be drawn

    // Tooltips are watched for while the mouse is over the window, and neither they nor the text editors' watch of
    // the mouse wake the program once it has left.
    main.setPointerInside (true);
    EXPECT_TRUE (main.hasTooltipWindow());
    main.setPointerInside (false);
    EXPECT_FALSE (main.hasTooltipWindow());
    EXPECT_FALSE (isMouseWatchRunning());
    main.setPointerInside (true);

    // Neither the pages' timer, the tooltips' watch, the mouse watch nor the framework's redraw timer wakes the
    // program while nobody sees the window.
    window->setVisible (false);
    test::runMessagesFor (100);
    EXPECT_FALSE (main.isTimerRunning());
    EXPECT_FALSE (main.hasTooltipWindow());
    EXPECT_FALSE (isWindowRedrawRunning (*peer));
    EXPECT_FALSE (isMouseWatchRunning());
    window->setVisible (true);
    EXPECT_TRUE (main.isTimerRunning());
    EXPECT_TRUE (main.hasTooltipWindow());
    EXPECT_TRUE (isWindowRedrawRunning (*peer));
}

TEST_F (MainWindowTest, AMinimisedWindowDrawsNothingWhileTheVoiceMovesTheMeters)
{
    auto window = open();
    auto& main = window->getMainComponent();
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);

    const auto setWmState = [&] (long wmState)
    {
        // What a window manager does when it minimises the window or maps it again, and nothing more.
        auto* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        const auto atom = XInternAtom (display, "WM_STATE", False);
        long data[] = { wmState, None };
        XChangeProperty (display, (::Window) peer->getNativeHandle(), atom, atom, 32, PropModeReplace,
                         reinterpret_cast<unsigned char*> (data), 2);
        XSync (display, False);
        XCloseDisplay (display);
    };

    // Shown, the pages are refreshed and the window is drawn.
    EXPECT_TRUE (refreshedMoreThan (3));

    // Minimised: within a few ticks the refreshes stop, and then nothing is refreshed or drawn however the voice
    // moves the meters.
    setWmState (3); // IconicState
    EXPECT_TRUE (vlp::test::runMessagesUntil ([&] { return ! main.isTimerRunning(); }, 2000));
    const int ticks = ui::MainComponent::getTickCount();
    speakFor (500);
    EXPECT_EQ (ui::MainComponent::getTickCount(), ticks);
    EXPECT_FALSE (main.isTimerRunning());
    EXPECT_FALSE (isWindowRedrawRunning (*peer));

    // Mapped again: the refreshes come back.
    setWmState (1); // NormalState
    window->broughtToFront();
    EXPECT_TRUE (refreshedMoreThan (2));
}

TEST_F (MainWindowTest, AWindowDestroyedFromOutsideIsNeitherRefreshedNorDrawnAnyMore)
{
    auto window = open();
    auto& main = window->getMainComponent();
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (refreshedMoreThan (2));

    // Another program destroys the window at the X server (as `xdotool windowclose` does); the framework keeps its
    // peer and the component stays "visible".
    {
        auto* display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        XDestroyWindow (display, (::Window) peer->getNativeHandle());
        XSync (display, False);
        XCloseDisplay (display);
    }

    // The refreshes stop once the X server's report is in, and nothing is refreshed
    // or drawn after that however the voice moves the meters.
    EXPECT_TRUE (vlp::test::runMessagesUntil ([&] { return ! main.isTimerRunning(); }, 5000));
    EXPECT_TRUE (window->isVisible());
    const int ticks = ui::MainComponent::getTickCount();
    speakFor (500);
    EXPECT_EQ (ui::MainComponent::getTickCount(), ticks);
    EXPECT_FALSE (main.isTimerRunning());
    EXPECT_FALSE (isWindowRedrawRunning (*peer));

    // A window of the program's own making that replaces its window (a new peer) is refreshed as usual.
    window.reset();
    window = open();
    EXPECT_TRUE (refreshedMoreThan (2));
}

TEST_F (MainWindowTest, TheRedrawTimerRunsOnlyWhileSomethingWaitsToBeDrawn)
{
    auto window = open();
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto asleep = [peer] { return ! isWindowRedrawRunning (*peer); };

    // The first picture is drawn (the window's first exposure taken in, whenever the X server reports it) and the
    // spectrum falls to rest (about a second without signal); then the timer sleeps, and stays asleep while nothing
    // changes. Once seen, that is kept: each look runs the messages for a while, and another look at the end could
    // see a wake that came later.
    ASSERT_TRUE (ui::test::waitUntilTheServerCaughtUp (*peer));
    bool stayedAsleep = false;
    const auto staysAsleep = [&asleep, &stayedAsleep]
    {
        for (int i = 0; i < 30 && ! stayedAsleep; ++i)
        {
            test::runMessagesFor (10);
            if (! asleep())
                return false;
        }
        stayedAsleep = true;
        return true;
    };
    EXPECT_TRUE (test::runMessagesUntil (staysAsleep, 6000));
    EXPECT_FALSE (hasRedrawPending (*peer));

    // A component asks for a repaint: the timer wakes, draws it and sleeps again.
    window->getMainComponent().getMuteButton().repaint();
    EXPECT_TRUE (isWindowRedrawRunning (*peer));
    EXPECT_TRUE (hasRedrawPending (*peer));
    EXPECT_TRUE (test::runMessagesUntil (asleep));
    EXPECT_FALSE (hasRedrawPending (*peer));

    // An area the X server reports exposed (another window moved away from it) wakes it too.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XEvent expose {};
    expose.xexpose.type = Expose;
    expose.xexpose.window = (::Window) peer->getNativeHandle();
    expose.xexpose.x = 10;
    expose.xexpose.y = 10;
    expose.xexpose.width = 200;
    expose.xexpose.height = 100;
    XSendEvent (display, expose.xexpose.window, False, ExposureMask, &expose);
    XSync (display, False);
    XCloseDisplay (display);
    EXPECT_TRUE (test::runMessagesUntil ([peer] { return isWindowRedrawRunning (*peer); }));
    EXPECT_TRUE (test::runMessagesUntil (asleep));
}

TEST_F (MainWindowTest, ARefreshDrawsWhatItChangedAtItsOwnEndWithoutWakingTheRedrawTimer)
{
    auto window = open();
    auto& main = window->getMainComponent();
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto asleep = [peer] { return ! isWindowRedrawRunning (*peer); };
    auto& meters = state->getEngine().getMeters();

    // The window's first exposure, reported whenever the X server gets round to it, wakes the timer outside any
    // refresh: it is taken in first.
    ASSERT_TRUE (ui::test::waitUntilTheServerCaughtUp (*peer));

    // The voice moves the dashboard's meters at every refresh. Each refresh's repaints are drawn before it returns,
    // in one picture, and the redraw timer sleeps on; only while the X server has not yet reported the last picture
    // copied does the timer draw it later. A repaint outside a refresh still wakes the timer.
    int drawnInTheTick = 0;
    for (int tick = 0; tick < 6; ++tick)
    {
        main.startTimer (60 * 1000); // the ticks are driven here (a tick puts the pace back)
        ASSERT_TRUE (test::runMessagesUntil (asleep, 6000));
        test::runMessagesFor (30); // the X server reports the last copy done
        const float level = tick % 2 == 0 ? 0.3f : 0.01f;
        meters.inputRms.store (level);
        meters.inputPeak.store (level);
        meters.outputRms.store (level);
        main.timerCallback();
        if (! hasRedrawPending (*peer))
        {
            ++drawnInTheTick;
            EXPECT_FALSE (isWindowRedrawRunning (*peer));
        }
        else
        {
            EXPECT_TRUE (isWindowRedrawRunning (*peer)); // it draws the rest
        }
    }
    EXPECT_GT (drawnInTheTick, 0);

    ASSERT_TRUE (test::runMessagesUntil (asleep, 6000));
    main.getMuteButton().repaint();
    EXPECT_TRUE (isWindowRedrawRunning (*peer));
    EXPECT_TRUE (test::runMessagesUntil (asleep));
    meters.inputRms.store (0.0f);
    meters.inputPeak.store (0.0f);
    meters.outputRms.store (0.0f);
}

TEST_F (MainWindowTest, WithoutSignalThePagesAreRefreshedOnceASecondUntilSomethingMovesOrChanges)
{
    auto window = open();
    auto& main = window->getMainComponent();
    EXPECT_TRUE (main.isRefreshingFast());

    // Ticks driven here, at no real pace.
    const auto ticks = [&main] (int count)
    {
        for (int tick = 0; tick < count; ++tick)
            main.timerCallback();
    };
    constexpr int settleTicks = ui::MainComponent::kSettleMs / ui::MainComponent::kTimerIntervalMs + 2;
    const auto settle = [&main] // the meters and the dashboard's holds come to rest; at most 20 s of ticks
    {
        for (int tick = 0; tick < 500 && main.isRefreshingFast(); ++tick)
            main.timerCallback();
    };
    auto& meters = state->getEngine().getMeters();

    struct Case
    {
        const char* what;
        std::function<void()> wake;
        std::function<void()> undo;
    };
    const Case cases[] = {
        { "a level on the meters", [&] { meters.inputRms.store (0.01f); main.timerCallback(); },
          [&] { meters.inputRms.store (0.0f); } },
        { "an edit", [&] { state->updateParams ([] (ChainParams& p) { p.output.gainDb += 1.0f; }); }, [] {} },
        { "a change of devices", [&] { state->getEngine().onDevicesChanged(); }, [] {} },
        { "a change of settings", [&] { state->setUiMode (1); }, [] {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settle();
        ASSERT_TRUE (main.isTimerRunning());
        EXPECT_EQ (main.getTimerInterval(), ui::MainComponent::kIdleIntervalMs);

        c.wake();
        EXPECT_TRUE (main.isRefreshingFast());
        c.undo();
    }

    // A level that stays keeps the fast pace.
    meters.outputRms.store (0.01f);
    ticks (2 * settleTicks);
    EXPECT_TRUE (main.isRefreshingFast());
    meters.outputRms.store (0.0f);

    // So does a hold the dashboard counts in refreshes (a clip is shown as recent for 90 of them), until it ran out.
    settle();
    meters.clipCount.store (meters.clipCount.load() + 1);
    ticks (1);
    ticks (settleTicks);
    EXPECT_TRUE (main.isRefreshingFast());
    ticks (ui::DashboardPage::kClipHoldRefreshes);
    ticks (settleTicks);
    EXPECT_EQ (main.getTimerInterval(), ui::MainComponent::kIdleIntervalMs);
}

TEST_F (MainWindowTest, AControlReachedByTheKeyboardWearsARingInTheAccentColour)
{
    auto window = open();
    window->toFront (true);
    test::runMessagesFor (200);

    // The first control the keyboard reaches from the main component.
    auto& main = window->getMainComponent();
    juce::Component* control = nullptr;
    for (auto* child : main.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->isShowing())
            control = button;
    ASSERT_NE (control, nullptr);
    // The window must hold the X server's input focus first, which comes a moment after the request; the ring
    // follows the focus through the framework's asynchronous focus callback.
    auto* content = window->getContentComponent();
    const auto area = content->getLocalArea (control, control->getLocalBounds());
    ui::FocusRing* ring = nullptr;
    for (auto* child : content->getChildren())
        if (auto* r = dynamic_cast<ui::FocusRing*> (child))
            ring = r;
    ASSERT_NE (ring, nullptr);
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         {
                                             if (! (window->getPeer()->isFocused() && control->hasKeyboardFocus (false)))
                                             {
                                                 window->getPeer()->grabFocus();
                                                 control->grabKeyboardFocus();
                                                 return false;
                                             }
                                             return ring->isVisible() && ring->getBounds().contains (area);
                                         }));

    const auto picture = content->createComponentSnapshot (content->getLocalBounds());

    // Just outside the control, in the middle of its upper and left edges: the ring.
    const int ringOffset = ui::FocusRing::kGapPx + 1;
    const juce::Point<int> onRing[] = { { area.getCentreX(), area.getY() - ringOffset },
                                        { area.getX() - ringOffset, area.getCentreY() } };
    for (const auto p : onRing)
    {
        const auto colour = picture.getPixelAt (p.x, p.y);
        EXPECT_LT (std::abs ((int) colour.getRed() - (int) ui::Theme::accent.getRed())
                       + std::abs ((int) colour.getGreen() - (int) ui::Theme::accent.getGreen())
                       + std::abs ((int) colour.getBlue() - (int) ui::Theme::accent.getBlue()),
                   60)
            << p.toString() << " " << colour.toDisplayString (false);
    }

    // Back on the main component itself (which only passes keys on): no ring.
    main.grabKeyboardFocus();
    test::runMessagesFor (100);
    const auto after = content->createComponentSnapshot (content->getLocalBounds());
    EXPECT_NE (after.getPixelAt (onRing[0].x, onRing[0].y), picture.getPixelAt (onRing[0].x, onRing[0].y));
}

} // namespace vlp
