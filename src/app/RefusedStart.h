#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/** Writes a refused start into the log: the log's banner, then the reason as its one line. */
void logRefusedStart (const juce::String& reason);

/**
    A start that must not run (the instance lock or its folder cannot be used, or the running program does not
    answer): the reason (a German text) goes to stderr and into the log, and where a display is there into a
    message box that the user closes; a start from the desktop's menu has no terminal to read. Runs in place of
    the program, from main; returns the exit code (1).
*/
int refuseStart (const juce::String& reason, int argc, char* argv[]);

} // namespace vlp
