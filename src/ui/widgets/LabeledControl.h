#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vlp::ui
{

/** A caption over one control (combo box, toggle, button) that the page owns and keeps alive longer than this. */
class LabeledControl : public juce::Component
{
public:
    LabeledControl (const juce::String& caption, juce::Component& control);

    void resized() override;

    juce::Label label;
    juce::Component* control = nullptr; // owned by the page

    static constexpr int kCaptionHeight = 18;
    static constexpr int kGap = 8;
    static constexpr int kControlHeight = 30;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledControl)
};

/** A hint label for under a control: secondary text colour, top-left, never squeezed. */
std::unique_ptr<juce::Label> makeInfoLabel (const juce::String& text);

} // namespace vlp::ui
