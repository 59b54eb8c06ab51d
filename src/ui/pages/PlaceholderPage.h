#pragma once

#include "ui/Page.h"
#include "ui/widgets/Section.h"

namespace vlp::ui
{

/** A page that is not built yet: a card with the page's title. Each is replaced by its working page. */
class PlaceholderPage : public Page
{
public:
    PlaceholderPage (AppState& appState, const juce::String& title);

    int layoutContent (int width) override;

protected:
    static constexpr int kMargin = 20;
    static constexpr int kCardHeight = 120;

    Section titleCard;
};

} // namespace vlp::ui
