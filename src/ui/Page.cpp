#include "ui/Page.h"

namespace vlp::ui
{

Page::Page (AppState& state) : appState (state), bindings (state)
{
    addAndMakeVisible (viewport);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (kScrollBarThickness);
    appState.addListener (this);
}

Page::~Page()
{
    appState.removeListener (this);
    // The members go in reverse order: analyser, content, viewport, bindings, navigateRequest. The viewport only
    // watches the content through a weak reference, so the content may go first.
}

void Page::resized()
{
    viewport.setBounds (getLocalBounds());

    const int width = juce::jmax (viewport.getWidth() - kScrollBarThickness, kMinimumContentWidth);
    const int height = layoutContent (width);

    // setSize keeps the content's position, so the scroll position survives a relayout.
    content.setSize (width, juce::jmax (height, viewport.getHeight()));
}

bool Page::updateSpectrum()
{
    if (refreshesToSpectrum > 0)
    {
        --refreshesToSpectrum;
        return false;
    }
    refreshesToSpectrum = kRefreshesPerSpectrum - 1;
    return analyser.update (appState.getEngine(), kRefreshesPerSpectrum);
}

void Page::paramsChanged()
{
    bindings.refreshAll();
    onParamsChanged();
}

} // namespace vlp::ui
