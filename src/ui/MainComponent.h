#pragma once

#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "state/AppState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vlp::ui
{

class Page;

/** Asks the application to rebuild the whole interface (after a change of theme, accent colour or language). The
    rebuild always runs later from the message loop, never inside the caller, since it deletes the page that asked.
    Set by the application at start-up; empty until then (and then calling it does nothing). */
extern std::function<void()> requestUiRebuild;

/** The application icon, 64 x 64 ARGB (or another square size, drawn at that size, not scaled from pixels),
    drawn from the current palette. */
juce::Image makeAppIcon (int sizePx = 64);

/** The header's status line as composed from the engine: a German text and the colour of its dot. */
struct HeaderStatus
{
    juce::String text;
    juce::Colour colour;
};

/** The status line for an engine status: a recording stopped by its disk, microphone muted, the signal path, a
    lost or a missing microphone.
    Only the two cable texts are translated here; the rest is translated when painted. */
HeaderStatus composeHeaderStatus (const AudioEngine::Status& status, bool muted, const juce::String& presetName,
                                  bool cableRouting, bool cableOpen);

/**
    The content of the main window: a header with the application icon, title, status line, update button,
    interface-mode switch and mute button; a navigation sidebar with one entry per page; and the twelve pages, of
    which exactly one shows. The interface mode ("uiMode": 0 simple, 1 extended, 2 studio) decides which pages the
    navigation offers. Message thread only.
*/
class MainComponent : public juce::Component, public juce::Timer, public AppState::Listener, private juce::AsyncUpdater
{
public:
    MainComponent (AppState& appState, account::AccountManager& accountManager, account::CloudSync& cloudSync,
                   account::UpdateManager& updateManager);
    ~MainComponent() override;

    /** Shows one page (the index clamped to the pages); a page the current mode hides switches to the first mode
        that shows it. */
    void showPage (int index);

    /** True when the current interface mode shows the page (the account page always). */
    bool isPageVisible (int index);

    int getCurrentPage() const noexcept { return currentPage; }

    /** What a rebuild of the interface carries from the old main component to the new one: the page shown, every
        page's scroll position and what the pages keep of their own (Page::keepForRebuild). */
    struct ViewState
    {
        int page = 0;
        std::vector<juce::Point<int>> scrollPositions;
        std::vector<std::any> kept;
    };

    /** Collects the view state; the pages hand over what they keep, so call it only right before this component is
        deleted. */
    ViewState takeViewState();

    /** Gives a freshly built main component the view state of the one it replaces: the pages take over what they
        kept, the page is shown again and every page scrolls to where it was. */
    void restoreViewState (ViewState& state);
    int getNumPages() const noexcept { return (int) pages.size(); }
    Page* getPage (int index) const noexcept;

    /** The header's periodic part: the update button, the status line with its dot and the mute button. The timer
        runs it every eighth tick while the window shows; screenshot mode runs it before each picture. */
    void updateHeader();

    const juce::String& getStatusText() const noexcept { return statusText; }
    juce::Colour getStatusColour() const noexcept { return statusColour; }

    /** Ticks of the timer that did their work, over all main components. */
    static int getTickCount() noexcept { return tickCount; }

    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    // juce::Timer
    void timerCallback() override;

    // AppState::Listener
    void paramsChanged() override;
    void devicesChanged() override;
    void settingsChanged() override;

    // The mouse anywhere in the component or its children
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    /** One entry of the navigation: the page's label, selected while its page shows. */
    class NavButton : public juce::Button
    {
    public:
        NavButton (const juce::String& label, int pageIndex);
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        const int pageIndex;
    };

    /** The three interface modes side by side; a click chooses one. */
    class ModeSwitch : public juce::Component
    {
    public:
        explicit ModeSwitch (AppState& appState);
        void mouseUp (const juce::MouseEvent& event) override;
        void paint (juce::Graphics& g) override;

    private:
        AppState& appState;
    };

    NavButton& getNavButton (int index) const { return *navButtons[(size_t) index]; }
    ModeSwitch& getModeSwitch() noexcept { return modeSwitch; }
    juce::TextButton& getMuteButton() noexcept { return muteButton; }
    juce::TextButton& getUpdateButton() noexcept { return updateButton; }

    /** The German navigation labels, in page order. */
    static const juce::StringArray& getPageLabels();

    static constexpr int kHeaderHeight = 56;
    static constexpr int kSidebarWidth = 236;

    /** The smallest size at which every page shows whole: a window on a 1024 x 768 screen keeps room for the
        window manager's frame (borders and title bar) and a panel beside this. Smaller windows scroll the whole
        component. */
    static constexpr int kMinimumWidth = 1000, kMinimumHeight = 680;

    /** Where the header's status line is drawn: in one line where it fits, else in two. */
    juce::Rectangle<int> getStatusArea() const;
    static constexpr int kStatusMaxLines = 2;
    static constexpr int kTimerIntervalMs = 41;
    /** The pace while nothing moves: no level on the meters, no preview, recording or capture, and nothing
        changed or touched for kSettleMs (the meters have fallen to rest by then). */
    static constexpr int kIdleIntervalMs = 1000;
    static constexpr int kSettleMs = 3000;

    /** Refreshes the pages while true; while nobody sees the window nothing wakes the program. */
    void setRefreshing (bool shouldRefresh);

    /** True while the pages are refreshed at the fast pace. */
    bool isRefreshingFast() const { return isTimerRunning() && getTimerInterval() == kTimerIntervalMs; }

    /** Back to the fast pace at once (a change, the user's hand). */
    void wakeRefresh();

    /** Tooltips are watched for (a window that asks the X server for the mouse eight times a second) only while
        the mouse is over the window; the mouse moves in and out of the component and its children tell this. */
    void setPointerInside (bool inside);
    bool hasTooltipWindow() const noexcept { return tooltipWindow.has_value(); }

    /** Called at each refresh tick before the page's refresh (the window looks whether it is still seen); may stop
        the refreshes. */
    std::function<void()> onRefreshTick;

    /** Called at the end of each refresh tick that refreshed the page (the window draws what the refresh changed). */
    std::function<void()> onRefreshed;

    /** True while a refresh tick refreshes the page and the header: the repaints they ask for are drawn at its end. */
    bool isInRefreshTick() const noexcept { return inRefreshTick; }

private:
    void updateNavigation();
    juce::Rectangle<int> getHeaderArea() const;
    bool somethingMoves();
    void handleAsyncUpdate() override; // the mouse left a child: did it leave the window?

    int quietTicks = 0; // fast ticks in a row in which nothing moved
    bool inRefreshTick = false;
    bool pointerInside = false;

    AppState& appState;
    account::AccountManager& accountManager;
    account::CloudSync& cloudSync;
    account::UpdateManager& updateManager;

    juce::TextButton updateButton;
    juce::Image icon;
    std::vector<std::unique_ptr<NavButton>> navButtons;
    std::vector<std::unique_ptr<Page>> pages;
    ModeSwitch modeSwitch;
    juce::TextButton muteButton;
    std::optional<juce::TooltipWindow> tooltipWindow; // only while the pages are refreshed

    int currentPage = 0;
    juce::String statusText;
    juce::Colour statusColour { 0x00000000 };

    static int tickCount;

    JUCE_DECLARE_NON_COPYABLE (MainComponent)
};

} // namespace vlp::ui
