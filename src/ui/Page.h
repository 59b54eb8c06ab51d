#pragma once

#include "state/AppState.h"
#include "ui/ParamBindings.h"
#include "ui/SpectrumAnalyzer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <any>
#include <functional>

namespace vlp::ui
{

/**
    Base of every page the main component shows: a vertically scrolling content area whose height follows the
    page's own layout, the page's control bindings and its spectrum analyser. The page listens to the application
    state from construction to destruction, also while hidden, so that its bound controls always show the current
    parameters.

    A derived page builds its controls inside `content`, binds them through `bindings`, runs the refreshers once
    (bindings.refreshAll()) and provides layoutContent. Message thread only.
*/
class Page : public juce::Component, public AppState::Listener
{
public:
    static constexpr int kScrollBarThickness = 10; // px
    static constexpr int kMinimumContentWidth = 600; // px

    explicit Page (AppState& state);

    /** Leaves the state's listeners first, so that no callback reaches a half-destroyed page. */
    ~Page() override;

    /** Called by the main component's timer for the visible page only. */
    virtual void refresh() {}

    /** True while what the page shows still changes from refresh to refresh without new input (holds running out,
        a level falling): the main component keeps its fast pace meanwhile. */
    virtual bool isSettling() const { return false; }

    /** Called after the bound controls have been refreshed for a parameter change. */
    virtual void onParamsChanged() {}

    /** What the page hands to its successor when the interface is rebuilt (a change of language, theme or accent):
        work in progress or a result the user would lose otherwise. Empty for most pages. */
    virtual std::any keepForRebuild() { return {}; }

    /** Takes over what the page it replaces kept (called once, right after construction, with what that page's
        keepForRebuild returned). */
    virtual void restoreAfterRebuild (std::any& /*kept*/) {}

    /** Places the page's children inside `content` for this width; returns the height they need. */
    virtual int layoutContent (int contentWidth) = 0;

    /** The viewport fills the page; the content is laid out for the viewport's width less the scroll bar (at least
        600 px) and keeps its scroll position. */
    void resized() override;

    /** Refreshes every bound control in binding order, then onParamsChanged. */
    void paramsChanged() override;

    /** The live spectrum is analysed and drawn at every second refresh, about 12 times a second: the analyser's 4096
        samples span 85 ms at 48 kHz, so each new spectrum still shows sound the one before did not, none is left out,
        and a falling level falls as fast as it would at every refresh (the analyser is told of the refreshes in
        between). The meters keep the full pace. */
    static constexpr int kRefreshesPerSpectrum = 2;

    /** Called at each refresh by a page that shows a live spectrum: on every kRefreshesPerSpectrum-th call (the
        first included) updates the analyser and returns whether the spectrum moved; else does nothing and returns
        false. */
    bool updateSpectrum();

    std::function<void (int)> navigateRequest; // asks the main component for another page; may be empty
    AppState& appState;                        // not owned
    ParamBindings bindings;
    juce::Viewport viewport;
    juce::Component content; // the viewport's viewed component, owned here
    SpectrumAnalyzer analyser; // fed only by pages that show a spectrum

private:
    int refreshesToSpectrum = 0; // refreshes until the next spectrum is shown

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Page)
};

} // namespace vlp::ui
