#pragma once

#include <juce_core/juce_core.h>

namespace vlp::ui
{

/** Opens a folder in the desktop's file manager, creating it first when it is missing. When that cannot be done
    the user is told why, under the given title, with the folder's path (reportMissingProgram). Returns true when the file
    manager was started. Message thread. */
bool openFolderOnDesktop (const juce::File& folder, const juce::String& title);

/** Opens the desktop's sound settings; when none of the programs that show them is installed, the user is told
    which one to install (reportMissingProgram). Returns true when one was started. Message thread. */
bool openSoundSettingsOnDesktop();

/** The one way the interface says that a program it needs is missing: a warning under the title with the German
    explanation and, when given, the path that the user can open by hand on a line of its own. */
void reportMissingProgram (const juce::String& title, const juce::String& explanation, const juce::String& path = {});

} // namespace vlp::ui
