#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui
{

/** A dashboard tile: a title, a coloured status dot and a value text. Message thread only. */
class StatusTile : public juce::Component
{
public:
    explicit StatusTile (const juce::String& title);

    /** Stores the value and the dot colour and repaints: the value's box alone when only the text changed, nothing
        when both are unchanged. */
    void setValue (const juce::String& text, juce::Colour colour);

    void paint (juce::Graphics&) override;

    /** The narrowest width that shows the translated title whole. */
    int getWidthForTitle() const;

    juce::String title, value;
    juce::Colour valueColour;

private:
    void drawValue (juce::Graphics&, juce::Rectangle<int> box) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusTile)
};

} // namespace vlp::ui
