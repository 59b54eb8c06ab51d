/*
 * Fills the page with one title card of fixed height whose width is kept from going below zero on
 * narrow pages.
 */
#include "PlaceholderPage.h"

namespace vlp::ui
{

PlaceholderPage::PlaceholderPage (AppState& state, const juce::String& title)
    : Page (state), titleCard (title, {}, false)
{
    content.addAndMakeVisible (titleCard);
}

int PlaceholderPage::layoutContent (int width)
{
    titleCard.setBounds (kMargin, kMargin, juce::jmax (0, width - 2 * kMargin), kCardHeight);
    return titleCard.getBottom() + kMargin;
}

} // namespace vlp::ui
