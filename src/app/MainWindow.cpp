#include "MainWindow.h"

#include "platform/DisplayConnection.h"
#include "platform/SystemTray.h"
#include "platform/WindowRedraw.h"
#include "ui/FocusRing.h"
#include "ui/MainComponent.h"
#include "ui/Dialogs.h"
#include "ui/Theme.h"
#include "ui/UserMessage.h"

namespace vlp
{

namespace
{
    // The smallest window that shows every page whole, which a 1024 x 768 screen holds with the frame.
    constexpr int kMinWidth = ui::MainComponent::kMinimumWidth, kMinHeight = ui::MainComponent::kMinimumHeight;
    constexpr int kMaxWidth = 4000, kMaxHeight = 3000;
    constexpr int kStartWidth = 1320, kStartHeight = 860; // the main component's own start size
    constexpr juce::uint32 kSeenCheckMs = 250; // while refreshing or drawing, how often a minimisation is looked for

    // What the window manager adds around the client area (title bar, borders): known only once the window is
    // shown, so the start size keeps this much of the screen free. Window managers place the frame where the
    // window asked to be.
    constexpr int kFrameAllowanceWidth = 16, kFrameAllowanceHeight = 48;

    // Settings keys.
    constexpr const char* kWindowStateKey = "windowState";
    constexpr const char* kCloseToTrayKey = "closeToTray";
    constexpr const char* kTrayHintShownKey = "trayHintShown";

    /** The screen's user area (without panels) of the main display. */
    juce::Rectangle<int> userArea()
    {
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            return display->userArea;
        return { 0, 0, kStartWidth + kFrameAllowanceWidth, kStartHeight + kFrameAllowanceHeight };
    }

    /** The largest client area whose frame fits the user area. */
    juce::Rectangle<int> largestClient (juce::Rectangle<int> area)
    {
        return { 0, 0, juce::jmax (1, area.getWidth() - kFrameAllowanceWidth),
                 juce::jmax (1, area.getHeight() - kFrameAllowanceHeight) };
    }
} // namespace

/** The main component in a view that scrolls where the window is smaller than the component's minimum (small
    screens); on larger windows it fills the window and shows no scroll bar. The ring of the keyboard focus is
    drawn above it. */
class MainWindow::ScrollingContent final : public juce::Viewport
{
public:
    explicit ScrollingContent (ui::MainComponent* main)
    {
        setViewedComponent (main, true);
        setScrollBarsShown (true, true, false, false);
        focusRing = std::make_unique<ui::FocusRing> (*this, main);
    }

    void resized() override
    {
        // The scroll bar for one direction takes room from the other.
        const int bar = getScrollBarThickness();
        int w = getWidth(), h = getHeight();
        const bool narrow = w < kMinWidth;
        const bool low = h - (narrow ? bar : 0) < kMinHeight;
        if (low)
            w -= bar;
        if (narrow)
            h -= bar;
        if (auto* main = getViewedComponent())
            main->setSize (juce::jmax (w, kMinWidth), juce::jmax (h, kMinHeight));
        juce::Viewport::resized();
    }

private:
    std::unique_ptr<ui::FocusRing> focusRing;
};

/** Every repaint asked of the window's components passes the top-level component's cached image on its way to
    the peer: this one keeps no image, it only wakes the redraw timer. The window itself is painted by its peer,
    never through this. */
struct MainWindow::RepaintWatch final : public juce::CachedComponentImage
{
    explicit RepaintWatch (MainWindow& w) : window (w) {}
    void paint (juce::Graphics& g) override { window.paintEntireComponent (g, false); }
    bool invalidateAll() override { window.redrawWanted(); return true; }
    bool invalidate (const juce::Rectangle<int>&) override { window.redrawWanted(); return true; }
    void releaseResources() override {}
    MainWindow& window;
};

/** Told by the peer of each area the X server reports exposed (uncovered or mapped), before it is repainted. */
struct MainWindow::ExposureWatch final : public juce::Component
{
    explicit ExposureWatch (MainWindow& w) : window (w) {}
    void handleCommandMessage (int) override
    {
        window.updateRefreshing(); // a mapped window is seen again
        window.redrawWanted();
    }
    MainWindow& window;
};

MainWindow::MainWindow (AppState& state, account::AccountManager& accountManager, account::CloudSync& cloudSync,
                        account::UpdateManager& updateManager, std::function<void()> hidden)
    // Put on the desktop once, at the end, when title bar, size and place are settled: every change of the kind
    // of title bar made later would destroy the window and map a new one.
    : juce::DocumentWindow ("Vellora Pro", ui::Theme::background, juce::DocumentWindow::allButtons, false),
      appState (state),
      onHidden (std::move (hidden))
{
    setUsingNativeTitleBar (true);

    mainComponent = new ui::MainComponent (appState, accountManager, cloudSync, updateManager);
    const auto area = userArea();
    const auto largest = largestClient (area);
    const int width = juce::jmin (kStartWidth, largest.getWidth());
    const int height = juce::jmin (kStartHeight, largest.getHeight());
    auto* content = new ScrollingContent (mainComponent);
    content->setSize (width, height);
    setContentOwned (content, true);

    setResizable (true, true);
    setResizeLimits (juce::jmin (kMinWidth, largest.getWidth()), juce::jmin (kMinHeight, largest.getHeight()),
                     kMaxWidth, kMaxHeight);
    setIcon (ui::makeAppIcon());

    const bool restored = restoreWindowStateFromString (appState.getSettings().getValue (kWindowStateKey))
                          && area.contains (getBounds().getTopLeft());
    if (! restored || getWidth() > largest.getWidth() || getHeight() > largest.getHeight())
    {
        // Centred in the user area with the frame inside it: the title bar never above the screen.
        const int w = juce::jmin (restored ? getWidth() : width, largest.getWidth());
        const int h = juce::jmin (restored ? getHeight() : height, largest.getHeight());
        const int x = area.getX() + (area.getWidth() - (w + kFrameAllowanceWidth)) / 2;
        const int y = area.getY() + (area.getHeight() - (h + kFrameAllowanceHeight)) / 2;
        setBounds (x, y, w, h);
    }

    mainComponent->onRefreshTick = [this] { refreshTick(); };
    mainComponent->onRefreshed = [this] { drawRefresh(); };
    exposureWatch = std::make_unique<ExposureWatch> (*this);
    setCachedComponentImage (new RepaintWatch (*this));
    addToDesktop();
    updateRefreshing(); // not shown yet
    ui::setDialogParent (this); // message boxes, questions and choosers open over this window
}

ui::MainComponent& MainWindow::getMainComponent() const noexcept { return *mainComponent; }

void MainWindow::minimisationStateChanged (bool) { updateRefreshing(); }

void MainWindow::visibilityChanged()
{
    if (! startingMinimised)
        juce::DocumentWindow::visibilityChanged(); // brings the window to the front
    updateRefreshing();
}

void MainWindow::broughtToFront()
{
    juce::DocumentWindow::broughtToFront();
    updateRefreshing(); // mapped again
}

void MainWindow::updateRefreshing()
{
    // While nobody sees the window its pages are not refreshed: the main component's timer sleeps, rather than
    // waking 24 times a second to find that it has nothing to do, and so does the framework's redraw timer.
    auto* peer = getPeer();
    if (peer != watchedPeer)
    {
        if (watchedPeer != nullptr && juce::ComponentPeer::isValidPeer (watchedPeer))
            setExposureWatch (*watchedPeer, exposureWatch.get(), false);
        DisplayConnection::watchDestroyed (watchedWindow, nullptr);
        watchedPeer = peer;
        watchedWindow = peer != nullptr ? peer->getNativeHandle() : nullptr;
        windowGone = false;
        if (peer != nullptr)
        {
            drawOpaqueAreasUncleared (*peer); // the window's content is opaque and paints every pixel
            setExposureWatch (*peer, exposureWatch.get(), true);
            DisplayConnection::watchDestroyed (watchedWindow, [window = juce::Component::SafePointer<MainWindow> (this)]
                                                              {
                                                                  if (window != nullptr)
                                                                      window->noticeDestroyedWindow();
                                                              });
        }
    }

    const bool wasSeen = seen;
    seen = ! windowGone && isVisible() && ! isMinimised();
    lastSeenCheckMs = juce::Time::getApproximateMillisecondCounter();

    if (peer != nullptr)
    {
        if (! seen && isWindowRedrawRunning (*peer))
            setWindowRedrawRunning (*peer, false);
        else if (seen && ! wasSeen)
            setWindowRedrawRunning (*peer, true); // whatever was asked for meanwhile, and the whole window
    }

    if (seen && ! mainComponent->isTimerRunning())
        mainComponent->setRefreshing (true);
    else if (! seen && mainComponent->isTimerRunning())
        mainComponent->setRefreshing (false);

    // The question above was a round trip to the X server: the events it carried into Xlib's queue (the close
    // button's message, say) are handed on now; the framework, waiting for the connection to become readable,
    // would not see them.
    if (peer != nullptr && ! windowGone)
        DisplayConnection::deliverQueuedEvents (peer->getNativeHandle());
}

void MainWindow::noticeDestroyedWindow()
{
    // Another program destroyed the window at the X server (the framework's own replacement of its window is told
    // apart by asking): from now on nothing is refreshed or drawn, as while hidden, until the application makes a
    // new window in its place.
    if (watchedPeer == nullptr || watchedPeer != getPeer() || DisplayConnection::windowExists (watchedWindow))
        return;
    juce::Logger::writeToLog (juce::String::fromUTF8 ("Hauptfenster von außen geschlossen: Seiten ruhen"));
    windowGone = true;
    updateRefreshing();
}

void MainWindow::redrawWanted()
{
    // A refresh tick draws what it changed at its end (drawRefresh): waking the redraw timer for it would only add
    // two ticks, one to draw and one to find nothing left.
    if (mainComponent->isInRefreshTick())
        return;
    if (auto* peer = getPeer(); peer != nullptr && seen)
        wakeWindowRedraw (*peer);
}

void MainWindow::drawRefresh()
{
    auto* peer = getPeer();
    if (peer == nullptr || ! seen || ! hasRedrawPending (*peer))
        return;

    drawPendingRepaints (*peer);

    // The X server had not finished copying the last picture even when asked: the redraw timer draws this one once
    // it has.
    if (hasRedrawPending (*peer))
        wakeWindowRedraw (*peer);
}

void MainWindow::redrawTick()
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return;

    // The window manager does not always tell the framework of a minimisation: asked again now and then while
    // there is something to draw.
    if (seen && juce::Time::getApproximateMillisecondCounter() - lastSeenCheckMs >= kSeenCheckMs)
        updateRefreshing();

    if (! seen || ! hasRedrawPending (*peer))
        setWindowRedrawRunning (*peer, false);
}

void MainWindow::refreshTick()
{
    // Whether the window is still seen is a round trip to the X server: asked a few times a second, not at each of
    // the 24 ticks (a minimisation the window manager tells of stops the ticks at once anyway).
    if (juce::Time::getApproximateMillisecondCounter() - lastSeenCheckMs >= kSeenCheckMs)
        updateRefreshing();
}

void MainWindow::startMinimised()
{
    // The window manager is asked to map it minimised; bringing it to the front as a window does when it is
    // shown would ask it for the opposite.
    if (auto* peer = getPeer())
        DisplayConnection::startIconic (peer->getNativeHandle());
    const juce::ScopedValueSetter<bool> quiet (startingMinimised, true);
    setVisible (true);
}

MainWindow::~MainWindow()
{
    // The content goes after this object's own part: nothing of it may call back here.
    mainComponent->onRefreshTick = nullptr;
    mainComponent->onRefreshed = nullptr;
    setCachedComponentImage (nullptr);
    if (watchedPeer != nullptr && juce::ComponentPeer::isValidPeer (watchedPeer))
        setExposureWatch (*watchedPeer, exposureWatch.get(), false);
    DisplayConnection::watchDestroyed (watchedWindow, nullptr);
    watchedPeer = nullptr;
    appState.getSettings().setValue (kWindowStateKey, getWindowStateAsString());
    onHidden = nullptr;
}

void MainWindow::closeButtonPressed()
{
    auto& settings = appState.getSettings();
    settings.setValue (kWindowStateKey, getWindowStateAsString());

    if (! settings.getBoolValue (kCloseToTrayKey, true))
    {
        lastCloseAction = CloseAction::quit;
        if (onQuitRequested)
            onQuitRequested();
        else if (auto* app = juce::JUCEApplication::getInstance())
            app->systemRequestedQuit();
        return;
    }

    // Without a notification area a hidden window could not be reached again: it goes to the task bar instead.
    const bool intoTray = SystemTray::getCurrent().isAvailable();

    if (intoTray)
    {
        lastCloseAction = CloseAction::hidden;
        setVisible (false);
        if (onHidden)
            onHidden(); // may post the deletion of this window; nothing below touches the window's content
    }
    else
    {
        lastCloseAction = CloseAction::minimised;
        setMinimised (true);
    }

    if (! intoTray)
    {
        // No icon to quit from: each close offers the way out, the voice goes on unless the user takes it.
        askToQuitWithoutTray();
        return;
    }

    if (! settings.getBoolValue (kTrayHintShownKey, false))
    {
        settings.setValue (kTrayHintShownKey, true);
        showCloseHint();
    }
}

void MainWindow::askToQuitWithoutTray()
{
    juce::Component::SafePointer<MainWindow> window (this);
    ui::askQuestion (juce::String::fromUTF8 ("Vellora Pro läuft weiter"),
                     juce::String::fromUTF8 ("Deine Stimme wird im Hintergrund weiter verarbeitet. Diese Arbeitsumgebung "
                                             "hat keinen Infobereich für Programmsymbole, darum wurde das Fenster nur "
                                             "minimiert. Über die Taskleiste öffnest du es wieder – oder du beendest "
                                             "das Programm jetzt."),
                     "Beenden", "Weiterlaufen",
                     [window] (const ui::DialogAnswer& answer)
                     {
                         if (answer.choice != 1)
                             return;
                         if (window != nullptr && window->onQuitRequested)
                             window->onQuitRequested();
                         else if (auto* app = juce::JUCEApplication::getInstance())
                             app->systemRequestedQuit();
                     });
}

void MainWindow::showCloseHint()
{
    const auto title = juce::String::fromUTF8 ("Vellora Pro läuft weiter");
    ui::showMessage (ui::MessageKind::information, title,
                         juce::String::fromUTF8 ("Deine Stimme wird im Hintergrund weiter verarbeitet. Über das Symbol "
                                                 "im Infobereich der Taskleiste öffnest du das Fenster wieder oder "
                                                 "beendest das Programm."));
}

} // namespace vlp
