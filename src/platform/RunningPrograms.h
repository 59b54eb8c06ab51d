#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace vlp
{

/** The names of the programs running on this computer, for the per-program presets.

    A snapshot lists every executable name in lower case (ASCII letters only; other bytes stay as they are),
    as UTF-8, sorted in byte order and without duplicates. Programs under Wine or Proton appear with their
    Windows name ("discord.exe"), native ones without an extension ("discord"). Message thread; each call
    takes a fresh snapshot. */
class RunningPrograms
{
public:
    virtual ~RunningPrograms() = default;

    /** Takes one snapshot into `names`. Returns false, with `names` empty, when no snapshot could be taken:
        callers must not read that as "every program has ended". */
    virtual bool listRunningProcesses (std::vector<std::string>& names) = 0;

    /** True when `program` (a rule's name, lower case) is among `running`, with or without a trailing ".exe"
        on either side, so that a rule for "discord.exe" also finds the native "discord" and the other way round. */
    static bool isRunning (const juce::StringArray& running, const juce::String& program);

    /** The names offered to the user: each name followed by its form without ".exe" (when it has one). */
    static juce::StringArray withNativeNames (const juce::StringArray& windowsNames);

    /** The lister the program uses now: the /proc scan unless a test installed another. */
    static RunningPrograms& getCurrent();

    /** Installs another lister (tests); nullptr goes back to the system's. The caller keeps ownership and removes
        its instance before destroying it. Message thread only. */
    static void setCurrent (RunningPrograms* programs);
};

} // namespace vlp
