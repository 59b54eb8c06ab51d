#pragma once

#include <juce_core/juce_core.h>

namespace vlp::ui
{

/** "1.50 kHz" from 1000 Hz on (one decimal from 10 kHz), whole hertz below ("999 Hz"). */
juce::String formatFrequency (double hz);

/** Reads a typed frequency: the first number of the text, with a decimal comma or point ("2,5k", "1.5 kHz") or a
    thousands separator ("1,500 Hz", "12.000 Hz"), times 1000 only when a "k" directly follows that number.
    Text without a number reads as 0. */
double parseFrequencyText (const juce::String& text);

} // namespace vlp::ui
