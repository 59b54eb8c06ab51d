#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/** The operating system's reason for a failed call (an errno value) in German words, to stand inside a German
    message ("ist ein Ordner", "keine Berechtigung" …); one it has no words for as "Systemfehler " and its
    number. The system's own text is English whatever the user's language. Any thread. */
juce::String systemErrorText (int errorNumber);

} // namespace vlp
