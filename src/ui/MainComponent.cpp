/*
 * Holds the content of the main window: the header, the navigation column and the pages, one of
 * which is shown at a time. Navigation clicks, page requests and the update button all lead to
 * showPage, which raises the mode if it hides the page, then switches and lays out. Changes of the
 * app state arrive through listener callbacks, whereas levels and status are polled by a timer
 * that slows down when nothing moves. Labels, pages and navigation buttons share one index, so
 * their order must agree.
 */
#include "MainComponent.h"

#include "platform/WindowRedraw.h"
#include "state/PresetFile.h"
#include "ui/Page.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/UserMessage.h"
#include "ui/pages/AccountPage.h"
#include "ui/pages/CalibrationPage.h"
#include "ui/pages/DashboardPage.h"
#include "ui/pages/DevicesPage.h"
#include "ui/pages/DynamicsPage.h"
#include "ui/pages/EnhancePage.h"
#include "ui/pages/EqPage.h"
#include "ui/pages/PresetsPage.h"
#include "ui/pages/RecordingPage.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/SignalChainPage.h"
#include "ui/pages/VirtualMicPage.h"

#include <cmath>

namespace vlp::ui
{

// Starts empty, and calling an empty std::function throws, so test it before a call.
std::function<void()> requestUiRebuild;

// Shared by all instances and not reset by the constructor, so a newly built component carries the
// count on.
int MainComponent::tickCount = 0;

namespace
{
    // Header geometry, from the right edge.
    constexpr int kModeSwitchRight = 400, kModeSwitchWidth = 270;
    // Offsets are to a control's left edge. The update button spans 580 to 410 from the right, the
    // mode switch 400 to 130 and the mute button 116 to 16, so changing one width means checking
    // its neighbours.
    constexpr int kUpdateButtonRight = 580, kUpdateButtonWidth = 170;
    constexpr int kMuteButtonRight = 116, kMuteButtonWidth = 100;
    constexpr int kHeaderControlY = 12, kHeaderControlHeight = 32;

    // Navigation.
    constexpr int kNavFirstY = 72, kNavStep = 44, kNavHeight = 42;

    // Status line.
    constexpr int kStatusX = 278, kStatusY = 8, kStatusHeight = 40; // two lines of the status font fit
    constexpr float kStatusFontHeight = 13.5f;
    constexpr int kStatusReserveWithUpdate = 600, kStatusReserve = 420;

    constexpr int kHeaderEveryTicks = 8;
    constexpr int kTooltipDelayMs = 600;

    constexpr const char* kProgramName = "Vellora Pro"; // the title of the program's message boxes

    // Must stay the index of the last label and of the default case in makePage.
    constexpr int kAccountPage = 11;

    /** What the main component hands its pages: every page gets the state, the account page the services too. */
    struct PageServices
    {
        AppState& appState;
        account::AccountManager& accountManager;
        account::CloudSync& cloudSync;
        account::UpdateManager& updateManager;
    };

    /** The page of one index, in navigation order (getPageLabels). */
    std::unique_ptr<Page> makePage (int index, const PageServices& s)
    {
        switch (index)
        {
            case 0:  return std::make_unique<DashboardPage> (s.appState);
            case 1:  return std::make_unique<DevicesPage> (s.appState);
            case 2:  return std::make_unique<CalibrationPage> (s.appState);
            case 3:  return std::make_unique<EqPage> (s.appState);
            case 4:  return std::make_unique<DynamicsPage> (s.appState);
            case 5:  return std::make_unique<EnhancePage> (s.appState);
            case 6:  return std::make_unique<RecordingPage> (s.appState);
            case 7:  return std::make_unique<PresetsPage> (s.appState);
            case 8:  return std::make_unique<VirtualMicPage> (s.appState);
            case 9:  return std::make_unique<SignalChainPage> (s.appState);
            case 10: return std::make_unique<SettingsPage> (s.appState);
            // The default takes index 11 and everything above it, so a label added without its own
            // case would get a second account page.
            default: return std::make_unique<AccountPage> (s.appState, s.accountManager, s.cloudSync, s.updateManager);
        }
    }

    int currentMode (AppState& appState)
    {
        return appState.getSettings().getIntValue ("uiMode", 0);
    }

    /** Whether a mode shows a page: mode 0 hides the equaliser, dynamics, noise-and-tone and signal-chain pages,
        mode 1 only the signal chain; every other mode hides nothing. The account page always shows. */
    bool modeShowsPage (int mode, int index)
    {
        if (index == kAccountPage)
            return true;
        // These numbers are the indices of makePage, so reordering the pages means changing them
        // too.
        if (mode == 0)
            return index != 3 && index != 4 && index != 5 && index != 9;
        if (mode == 1)
            return index != 9;
        return true;
    }
} // namespace

// The list is built at the first call and shared afterwards. Its length decides how many pages the
// constructor makes. The entries are the German source texts, which NavButton translates when it
// paints.
const juce::StringArray& MainComponent::getPageLabels()
{
    static const juce::StringArray labels { "Dashboard",
                                            juce::String::fromUTF8 ("Mikrofon & Geräte"),
                                            "Auto-Kalibrierung",
                                            "Equalizer",
                                            "Kompressor & Dynamik",
                                            "Rauschen & Klang",
                                            "Aufnahme & Vergleich",
                                            "Presets",
                                            "Virtuelles Mikrofon",
                                            "Signalweg",
                                            "Einstellungen",
                                            "Konto" };
    return labels;
}

//==============================================================================
juce::Image makeAppIcon (int sizePx)
{
    constexpr int kSize = 64; // the drawing's own units
    // Cleared to transparent, so the corners outside the rounded square stay see-through.
    juce::Image image (juce::Image::ARGB, sizePx, sizePx, true);
    juce::Graphics g (image);
    // All coordinates below are in 64ths of the icon's side: at 32 pixels the scale is 0.5.
    g.addTransform (juce::AffineTransform::scale ((float) sizePx / (float) kSize));

    g.setGradientFill (juce::ColourGradient (Theme::accent, 0.0f, 0.0f, Theme::accentSecondary, (float) kSize,
                                             (float) kSize, false));
    g.fillRoundedRectangle (2.56f, 2.56f, 58.88f, 58.88f, 14.08f);

    g.setColour (Theme::background);
    // Lies 4.48 units inside the first square, which leaves the gradient visible as a ring.
    g.fillRoundedRectangle (7.04f, 7.04f, 49.92f, 49.92f, 10.88f);

    constexpr float kBarHeights[] = { 0.18f, 0.32f, 0.52f, 0.74f, 0.92f, 0.74f, 0.52f, 0.32f, 0.18f };
    constexpr float kHalfHeight = 17.28f; // 64 * 0.27
    for (int i = 0; i < 9; ++i)
    {
        const float height = 2.0f * kHalfHeight * kBarHeights[i];
        g.setColour (Theme::accent.interpolatedWith (Theme::accentSecondary, (float) i * 0.125f));
        // Bars are centred on y = 32. The middle one (i = 4) starts at 11.04 + 19.456 = 30.496 and
        // is 3.008 wide, so its centre is x = 32; it is about 31.8 high and takes the colour
        // halfway between the two accents.
        g.fillRoundedRectangle (11.04f + 4.864f * (float) i, 32.0f - height * 0.5f, 3.008f, height, 1.504f);
    }
    return image;
}

// The first matching case wins, from most to least urgent. Fixed texts are returned in German and
// translated in paint, but the joined ones translate their own parts here, since a text containing
// device and preset names would match no translation.
HeaderStatus composeHeaderStatus (const AudioEngine::Status& status, bool muted, const juce::String& presetName,
                                  bool cableRouting, bool cableOpen)
{
    // A recording the disk stopped is told wherever the user is, until its message was seen.
    if (status.recordingStopped)
        return { juce::String::fromUTF8 (status.recordingFolderLost ? "Aufnahme angehalten: Ordner nicht erreichbar"
                                                                    : "Aufnahme angehalten: Datenträger voll"),
                 Theme::danger };

    // Muting counts only while the input is open; without a microphone the cases at the end report
    // that instead.
    if (status.inputOpen && muted)
        return { "Mikrofon stumm geschaltet", Theme::warning };

    if (status.inputOpen)
    {
        // Drops the driver part in brackets: "Mikrofon (USB Audio)" becomes "Mikrofon". A name
        // without a bracket is kept whole.
        const auto name = status.inputDevice.upToFirstOccurrenceOf ("(", false, false).trim();
        const juce::String arrow = juce::String::fromUTF8 ("  →  ");
        auto text = name + arrow + presetName;

        if (cableRouting && cableOpen)
            return { text + arrow + tr ("virtuelles Mikrofon") + " ("
                         + juce::String (juce::roundToInt (status.totalLatencyMs)) + " ms)",
                     Theme::good };

        return { text + juce::String::fromUTF8 ("  ·  ") + tr ("virtuelles Mikrofon nicht verbunden"), Theme::warning };
    }

    if (status.inputLost)
        return { juce::String::fromUTF8 ("Mikrofon getrennt – warte auf Wiederverbindung"), Theme::danger };

    return { "Kein Mikrofon aktiv", Theme::danger };
}

//==============================================================================
MainComponent::NavButton::NavButton (const juce::String& label, int index) : juce::Button (label), pageIndex (index)
{
    // showPage sets the toggle state. If the click toggled it as well, clicking the selected entry
    // would unmark it.
    setClickingTogglesState (false);
}

void MainComponent::NavButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const int w = getWidth(), h = getHeight();
    const auto area = juce::Rectangle<int> (8, 2, juce::jmax (0, w - 16), juce::jmax (0, h - 4)).toFloat();
    const bool selected = getToggleState();

    if (selected)
    {
        g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x2e));
        g.fillRoundedRectangle (area, 8.0f);
        g.setColour (Theme::accent);
        g.fillRoundedRectangle (8.0f, 10.0f, 3.0f, area.getHeight() - 16.0f, 1.5f);
    }
    else if (highlighted)
    {
        g.setColour (Theme::controlFill.withAlpha ((juce::uint8) 0x99));
        g.fillRoundedRectangle (area, 8.0f);
    }

    g.setColour (selected ? Theme::text : Theme::textSecondary);
    g.setFont (uiFont (14.5f, selected));
    // Translated at each paint, so the button text itself stays the German key.
    g.drawText (tr (getButtonText()), juce::Rectangle<int> (24, 2, juce::jmax (0, w - 32), (int) area.getHeight()),
                juce::Justification::centredLeft, true);
}

MainComponent::ModeSwitch::ModeSwitch (AppState& state) : appState (state) {}

void MainComponent::ModeSwitch::mouseUp (const juce::MouseEvent& event)
{
    // A switch without width has no segments to click: nothing to divide by, nothing chosen.
    const float segmentWidth = (float) getWidth() / 3.0f;
    if (segmentWidth <= 0.0f)
        return;

    const float position = event.position.x / segmentWidth;
    // With a width of 270 a segment is 90 wide, so x = 200 gives 2.2 and mode 2. The clamp is
    // needed because the mouse can be released outside: x = -5 gives -1 and becomes 0, x = 300
    // gives 3 and becomes 2.
    const int mode = std::isfinite (position) ? juce::jlimit (0, 2, (int) std::floor (position)) : 0;
    appState.setUiMode (mode);
    repaint();
}

void MainComponent::ModeSwitch::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // Read at each paint instead of being kept here. A stored value outside 0 to 2 highlights no
    // segment.
    const int mode = currentMode (appState);

    g.setColour (Theme::controlFill);
    g.fillRoundedRectangle (juce::Rectangle<int> (0, 0, w, h).toFloat(), 8.0f);

    static const char* const labels[] = { "Einfach", "Erweitert", "Studio" };
    for (int i = 0; i < 3; ++i)
    {
        // Multiplying before dividing spreads the remainder of a width that 3 does not divide. At
        // 270 the segments start at 3, 93 and 183.
        const int x = i * w / 3 + 3;
        const juce::Rectangle<int> segment (x, 3, juce::jmax (0, w / 3 - 6), juce::jmax (0, h - 6));

        if (i == mode)
        {
            g.setColour (Theme::accent);
            g.fillRoundedRectangle (segment.toFloat(), 6.0f);
            g.setColour (readableOn (Theme::accent, { juce::Colour (0xffffffff) })); // black on a mid-bright accent
            g.setFont (uiFont (13.0f, true));
        }
        else
        {
            g.setColour (Theme::textSecondary);
            g.setFont (uiFont (13.0f, false));
        }
        g.drawText (tr (labels[i]), segment, juce::Justification::centred, true);
    }
}

//==============================================================================
MainComponent::MainComponent (AppState& state, account::AccountManager& account, account::CloudSync& sync,
                              account::UpdateManager& updates)
    : appState (state),
      accountManager (account),
      cloudSync (sync),
      updateManager (updates),
      updateButton (juce::String::fromUTF8 ("Update verfügbar")),
      icon (makeAppIcon()),
      modeSwitch (state),
      muteButton ("Stumm")
{
    updateButton.setColour (juce::TextButton::buttonColourId, Theme::accentSecondary);
    // The button flips itself on a click, so onClick below reads the new state and passes it on.
    muteButton.setClickingTogglesState (true);
    muteButton.setColour (juce::TextButton::buttonOnColourId, Theme::danger);
    muteButton.setTooltip ("Mikrofon stummschalten (Strg+M)");

    const auto& labels = getPageLabels();
    const PageServices services { appState, accountManager, cloudSync, updateManager };
    for (int i = 0; i < labels.size(); ++i)
        pages.push_back (makePage (i, services));

    for (int i = 0; i < (int) pages.size(); ++i)
    {
        auto button = std::make_unique<NavButton> (labels[i], i);
        // The index is captured by value, as the loop variable is gone by the time of the click.
        button->onClick = [this, i] { showPage (i); };
        addAndMakeVisible (*button);
        navButtons.push_back (std::move (button));

        // Pages are added hidden; showPage makes the chosen one visible.
        addChildComponent (*pages[(size_t) i]);
        pages[(size_t) i]->navigateRequest = [this] (int index) { showPage (index); };
    }

    addAndMakeVisible (modeSwitch);
    addChildComponent (updateButton);
    updateButton.onClick = [this] { showPage (kAccountPage); };
    addAndMakeVisible (muteButton);
    // The state goes one way here; updateHeader brings back mutes that came from elsewhere.
    muteButton.onClick = [this] { appState.setMicMuted (muteButton.getToggleState()); };

    appState.addListener (this);
    setWantsKeyboardFocus (true);
    setOpaque (true); // the window's own background under it is never drawn
    addMouseListener (this, true); // the mouse over any child: tooltips and the refreshes' pace

    showPage (0);
    // Must come before the layout, because resized gives places only to visible buttons.
    updateNavigation();
    if (! isPageVisible (currentPage))
        showPage (0);

    modeSwitch.repaint();
    resized();
    setSize (1320, 860);
    // Last, so that ticks start only once the pages and the header exist.
    setRefreshing (true);
}

void MainComponent::setRefreshing (bool shouldRefresh)
{
    if (shouldRefresh)
    {
        quietTicks = 0;
        startTimer (kTimerIntervalMs);
        // After startTimer, since setPointerInside creates the tooltip window only while the timer
        // runs. It restores the tooltips if the pointer was inside when refreshing stopped.
        setPointerInside (pointerInside);
    }
    else
    {
        stopTimer();
        tooltipWindow.reset(); // its watch for the mouse wakes the program eight times a second
        setMouseWatchRunning (false);
    }
}

// Puts the timer back on its fast interval after input or a change. A timer already running fast
// is not restarted, because that would push its next tick away with each mouse move. A stopped
// timer stays stopped.
void MainComponent::wakeRefresh()
{
    quietTicks = 0;
    if (isTimerRunning() && getTimerInterval() != kTimerIntervalMs)
        startTimer (kTimerIntervalMs);
}

void MainComponent::setPointerInside (bool inside)
{
    // Remembered even while the timer is stopped, so that setRefreshing can act on it later.
    pointerInside = inside;
    if (inside && isTimerRunning())
    {
        // An existing window is kept, so a tooltip being shown is not torn down.
        if (! tooltipWindow)
            tooltipWindow.emplace (this, kTooltipDelayMs);
    }
    else
    {
        tooltipWindow.reset();
        setMouseWatchRunning (false); // the text editors' watch; it comes back with the next mouse event
    }
}

void MainComponent::mouseEnter (const juce::MouseEvent&)
{
    // The listener covers all children, so this arrives at every crossing between them; only the
    // first one has to change anything.
    if (! pointerInside)
        setPointerInside (true);
    wakeRefresh();
}

void MainComponent::mouseExit (const juce::MouseEvent&)
{
    triggerAsyncUpdate(); // from one child to the next, or out of the window: known once the move is done
}

void MainComponent::handleAsyncUpdate()
{
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    const bool inside = under != nullptr && (under == this || isParentOf (under));
    // Outside is applied even when it was already known, which switches the mouse watch off again
    // if it was restarted in between.
    if (inside != pointerInside || ! inside)
        setPointerInside (inside);
}

void MainComponent::mouseMove (const juce::MouseEvent&) { wakeRefresh(); }
void MainComponent::mouseDown (const juce::MouseEvent&) { wakeRefresh(); }
void MainComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) { wakeRefresh(); }

MainComponent::~MainComponent()
{
    // The listener and the timer go first, so neither can call into pages that are being
    // destroyed.
    appState.removeListener (this);
    stopTimer();

    // The pages go last to first, before the navigation that points at them.
    while (! pages.empty())
        pages.pop_back();
}

// Both lists get one entry per page in index order, which is how restoreViewState matches them up
// again.
MainComponent::ViewState MainComponent::takeViewState()
{
    ViewState view;
    view.page = currentPage;
    for (auto& page : pages)
    {
        view.scrollPositions.push_back (page->viewport.getViewPosition());
        view.kept.push_back (page->keepForRebuild());
    }
    return view;
}

// Pages take back what they kept first, then the page is shown and laid out, then scrolled. When
// the view holds fewer entries than there are pages, the rest stay as they were built.
void MainComponent::restoreViewState (ViewState& view)
{
    for (size_t i = 0; i < pages.size() && i < view.kept.size(); ++i)
        pages[i]->restoreAfterRebuild (view.kept[i]);

    showPage (view.page);

    // The pages are laid out for this size now (showPage lays out), so every position is reachable again.
    for (size_t i = 0; i < pages.size() && i < view.scrollPositions.size(); ++i)
        pages[i]->viewport.setViewPosition (view.scrollPositions[i]);
}

Page* MainComponent::getPage (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) pages.size()) ? pages[(size_t) index].get() : nullptr;
}

bool MainComponent::isPageVisible (int index)
{
    return modeShowsPage (currentMode (appState), index);
}

// An index out of range is clamped, so -1 shows page 0. In mode 0, asking for page 3 raises the
// mode to 1, while page 9, which mode 1 hides too, raises it to 2. Every call ends in a fresh
// layout.
void MainComponent::showPage (int index)
{
    if (pages.empty())
        return;

    const int page = juce::jlimit (0, (int) pages.size() - 1, index);

    // A page the current mode hides needs a fuller mode: the extended one when that shows it, else the studio.
    if (! isPageVisible (page))
        appState.setUiMode (modeShowsPage (1, page) ? 1 : 2);

    currentPage = page;
    for (int i = 0; i < (int) pages.size(); ++i)
    {
        pages[(size_t) i]->setVisible (i == page);
        // Without a notification, as a simulated click would call showPage again.
        navButtons[(size_t) i]->setToggleState (i == page, juce::dontSendNotification);
    }

    // Brings the page's controls up to the current parameters as it appears.
    pages[(size_t) page]->paramsChanged();
    resized();
}

// Changes visibility only; resized has to follow to close the gaps in the column.
void MainComponent::updateNavigation()
{
    for (auto& button : navButtons)
        button->setVisible (isPageVisible (button->pageIndex));
}

// Cut off at the window's height, so a very low window gets no area below its edge.
juce::Rectangle<int> MainComponent::getHeaderArea() const
{
    return { 0, 0, getWidth(), juce::jmin (getHeight(), kHeaderHeight) };
}

void MainComponent::paramsChanged()
{
    // Only the header is redrawn from here; the rest of the component is left alone.
    repaint (getHeaderArea());
    wakeRefresh();
}

void MainComponent::devicesChanged()
{
    wakeRefresh();
}

void MainComponent::settingsChanged()
{
    wakeRefresh();
    // The buttons shown depend on the mode, so they are settled before resized stacks them. If the
    // new mode hides the current page, the dashboard takes its place.
    updateNavigation();
    if (! isPageVisible (currentPage))
        showPage (0);
    modeSwitch.repaint();
    resized();
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    // Without the mouse buttons, the shortcut works during a drag too. The comparison is exact, so
    // Ctrl+Shift+M is not taken.
    const auto modifiers = key.getModifiers().withoutMouseButtons();
    const bool onlyCtrl = modifiers.getRawFlags() == juce::ModifierKeys::ctrlModifier;

    if (onlyCtrl && (key.getKeyCode() == 'm' || key.getKeyCode() == 'M'))
    {
        // Toggles the stored state rather than the button, which follows at the next updateHeader.
        appState.setMicMuted (! appState.getParams().input.mute);
        return true;
    }
    // Leaves the key to other handlers.
    return false;
}

// Decides the timer's pace. Only the current page is asked whether it is still settling, since
// hidden pages are not refreshed.
bool MainComponent::somethingMoves()
{
    constexpr float kRestLevel = 3.2e-5f; // -90 dBFS, the meters' floor
    auto& engine = appState.getEngine();
    auto& meters = engine.getMeters();
    auto* page = getPage (currentPage);
    return meters.inputRms.load() > kRestLevel || meters.outputRms.load() > kRestLevel || engine.isPreviewPlaying()
           || engine.isRecording() || engine.isCaptureArmed() || (page != nullptr && page->isSettling());
}

void MainComponent::timerCallback()
{
    // Called before the visibility test, so it also runs while the window is hidden.
    if (onRefreshTick)
        onRefreshTick();

    // Asked without a round trip to the X server: whether the window is minimised is the window's business.
    for (auto* c = static_cast<juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible() || (c->getParentComponent() == nullptr && c->getPeer() == nullptr))
            return;
    // The callback above may have stopped the refreshing, and the startTimer calls below would
    // bring the timer back.
    if (! isTimerRunning())
        return;

    {
        // Set for the length of this block only and restored before onRefreshed is called.
        const juce::ScopedValueSetter<bool> refreshing (inRefreshTick, true);

        const bool fast = getTimerInterval() == kTimerIntervalMs;
        if (auto* page = getPage (currentPage); page != nullptr && page->isVisible())
            page->refresh();

        // The count comes first in the condition, so it advances on slow ticks as well. Those
        // update the header each time, because eight of them would be too long a wait.
        if (++tickCount % kHeaderEveryTicks == 0 || ! fast)
            updateHeader();

        // Nothing moving for a while: the meters have come to rest, and the pages are refreshed once a second (for
        // the devices' status) until something moves or changes.
        quietTicks = somethingMoves() ? 0 : quietTicks + 1;
        // Ticks are counted as fast intervals. In slow mode the count is past the limit already
        // and keeps growing, so the pace stays slow until somethingMoves or wakeRefresh sets it to
        // zero.
        const bool settle = quietTicks * kTimerIntervalMs > kSettleMs;
        if (fast && settle)
            startTimer (kIdleIntervalMs);
        else if (! fast && ! settle)
            startTimer (kTimerIntervalMs);
    }

    if (onRefreshed)
        onRefreshed();
}

void MainComponent::updateHeader()
{
    const int state = updateManager.getState();
    const bool show = state == account::UpdateManager::available || state == account::UpdateManager::readyToInstall;
    if (show != updateButton.isVisible())
    {
        updateButton.setButtonText (state == account::UpdateManager::readyToInstall
                                        ? juce::String ("Update installieren")
                                        : juce::String::fromUTF8 ("Update verfügbar"));
        updateButton.setVisible (show);
    }

    auto& engine = appState.getEngine();
    const auto status = engine.getStatus();
    const bool muted = appState.getParams().input.mute;
    // Composed afresh on each call; the checks below may replace the result or open a message, and
    // only the outcome is compared with what is on screen.
    auto composed = composeHeaderStatus (status, muted, PresetFile::shownName (appState.getPresetName()), engine.isCableRouting(),
                                         engine.isCableOpen());

    // Settings that cannot be written are lost at the end of the run: said in the header until a write succeeds.
    if (appState.getSettingsWriteError().isNotEmpty())
        composed = { "Einstellungen werden nicht gespeichert", Theme::danger };

    // A damaged settings file found at start is told once, in the window.
    if (const auto notice = appState.takeSettingsNotice(); notice.isNotEmpty())
        showMessage (MessageKind::warning, kProgramName, notice);

    // Repainting only on a difference keeps an unchanged header from costing a paint at each
    // update.
    if (composed.text != statusText || composed.colour != statusColour)
    {
        statusText = composed.text;
        statusColour = composed.colour;
        if (! getHeaderArea().isEmpty())
            repaint (getHeaderArea());
    }

    // Follows mutes made by the keyboard or elsewhere. Without a notification, the button does not
    // send the state back to setMicMuted.
    muteButton.setToggleState (muted, juce::dontSendNotification);
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    // The component is declared opaque, so every pixel has to be covered here.
    g.fillAll (Theme::background);

    g.setColour (Theme::chrome);
    g.fillRect (0, 0, kSidebarWidth, h);
    g.fillRect (0, 0, w, kHeaderHeight);

    g.setColour (Theme::border.withAlpha ((juce::uint8) 0x99));
    if (w > 0)
        g.fillRect (0, kHeaderHeight, w, 1);
    if (h > kHeaderHeight)
        g.fillRect (kSidebarWidth, kHeaderHeight, 1, h - kHeaderHeight);

    // The header's texts and marks are made (translated, coloured for contrast) only when a paint reaches the
    // header: a refresh's areas lie on the page.
    if (! g.clipRegionIntersects (getHeaderArea()))
        return;

    // A scaled image is clipped through an edge table even where the areas to redraw miss it.
    if (const juce::Rectangle<int> iconArea (16, 12, 32, 32); g.clipRegionIntersects (iconArea))
        g.drawImage (icon, iconArea.toFloat());

    g.setColour (Theme::text);
    g.setFont (uiFont (18.0f, true));
    g.drawText ("Vellora Pro", juce::Rectangle<int> (58, 10, 200, 22), juce::Justification::centredLeft, true);

    g.setColour (readableSmallText (Theme::textMuted, Theme::chrome));
    g.setFont (uiFont (11.5f));
    g.drawText (tr ("Virtuelles Tonstudio"), juce::Rectangle<int> (58, 30, 200, 16), juce::Justification::centredLeft,
                true);

    g.setColour (statusColour);
    g.fillEllipse (260.0f, 23.0f, 10.0f, 10.0f);

    g.setColour (Theme::textSecondary);
    g.setFont (uiFont (kStatusFontHeight));
    // A minimum scale of 1 keeps the letters from being squeezed; a long status wraps instead, up
    // to kStatusMaxLines.
    g.drawFittedText (tr (statusText), getStatusArea(), juce::Justification::centredLeft, kStatusMaxLines, 1.0f);
}

juce::Rectangle<int> MainComponent::getStatusArea() const
{
    const int reserve = updateButton.isVisible() ? kStatusReserveWithUpdate : kStatusReserve;
    // At a width of 1320 this leaves 622 pixels, ending at x = 900, 20 before the mode switch.
    // With the update button it is 442, ending 20 before that button. Narrow windows give zero,
    // not a negative width.
    return { kStatusX, kStatusY, juce::jmax (0, getWidth() - kStatusX - reserve), kStatusHeight };
}

void MainComponent::resized()
{
    const int w = getWidth(), h = getHeight();

    modeSwitch.setBounds (w - kModeSwitchRight, kHeaderControlY, kModeSwitchWidth, kHeaderControlHeight);
    updateButton.setBounds (w - kUpdateButtonRight, kHeaderControlY, kUpdateButtonWidth, kHeaderControlHeight);
    muteButton.setBounds (w - kMuteButtonRight, kHeaderControlY, kMuteButtonWidth, kHeaderControlHeight);

    int y = kNavFirstY;
    for (auto& button : navButtons)
    {
        // Hidden entries use up no slot: in mode 0, page 6 follows page 2 directly, at y = 72 + 3
        // * 44 = 204.
        if (! button->isVisible())
            continue;
        button->setBounds (0, y, kSidebarWidth, kNavHeight);
        y += kNavStep;
    }

    // The extra pixel on each side leaves room for the separator lines drawn in paint.
    const juce::Rectangle<int> pageArea (kSidebarWidth + 1, kHeaderHeight + 1, juce::jmax (0, w - kSidebarWidth - 1),
                                         juce::jmax (0, h - kHeaderHeight - 1));
    // Hidden pages get their bounds too, so each is laid out for the current size before it is
    // shown.
    for (auto& page : pages)
        page->setBounds (pageArea);
}

} // namespace vlp::ui
