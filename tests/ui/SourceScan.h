#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vlp::ui::test
{

/** A string literal of the interface code that reaches the screen as German text. */
struct InterfaceText
{
    juce::String text;
    int line = 0;
    juce::String where; // the call or "return" that takes it
};

/** Finds the German literals a C++ source passes to tr, to the widgets' captions and titles, to labels, buttons,
    tooltips, combo and menu items and message boxes, to the update manager's states, assigns to a status or error
    text, or returns (as an error text). A literal that is only part of
    a text built with "+" is not a whole text and is skipped. */
std::vector<InterfaceText> findInterfaceTexts (const juce::String& source);

} // namespace vlp::ui::test
