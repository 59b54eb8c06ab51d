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

    /** The programs the current user started: the names of processes of this user that have a command line (no
        kernel threads), in the same form and order. Returns false, with `names` empty, when no snapshot could be
        taken. */
    virtual bool listOwnPrograms (std::vector<std::string>& names) = 0;

    /** True for a helper of the desktop session or the system that nobody means when choosing a program: the
        Windows service hosts ("svchost", "runtimebroker", any case and ending) and a short list of Linux session
        helpers and shells. */
    static bool isSessionHelper (const juce::String& name);

    /** The programs offered to choose from: every Windows name (".exe", from Wine or Proton) of `running` and
        every name of `own`, less the session helpers; sorted, without duplicates. */
    static juce::StringArray programsToOffer (const juce::StringArray& running, const juce::StringArray& own);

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
