#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/** The operating system's reason for a failed call (an errno value) in German words, to stand inside a German
    message ("ist ein Ordner", "keine Berechtigung" …); one it has no words for as "Systemfehler " and its
    number. The system's own text is English whatever the user's language. Any thread. */
juce::String systemErrorText (int errorNumber);

/** What kind of thing that is not a regular file lies at a path, from its stat mode, in German words with the
    article ("eine Pipe (FIFO)", "ein Ordner" …), to follow "ist keine gewöhnliche Datei, sondern ". */
juce::String fileTypeText (unsigned int mode);

} // namespace vlp
