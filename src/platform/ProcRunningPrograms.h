#pragma once

#include "RunningPrograms.h"

namespace vlp
{

/** Running programs from the kernel's process folder.

    For each process it takes two names: the base name of the first command-line argument (split at "/" and
    at "\", so that Wine's "C:\...\Discord.exe" gives "discord.exe") and the kernel's short name from `comm`
    (at most 15 characters). A process that ends or cannot be read during the scan is skipped. */
class ProcRunningPrograms final : public RunningPrograms
{
public:
    /** `procFolder` is the mount point of the process file system. */
    explicit ProcRunningPrograms (std::string procFolder = "/proc");

    bool listRunningProcesses (std::vector<std::string>& names) override;

    /** Processes owned by this process's user whose command line is not empty, by the base name of their first
        argument. */
    bool listOwnPrograms (std::vector<std::string>& names) override;

private:
    bool scan (std::vector<std::string>& names, bool ownOnly);

    std::string procFolder;

    JUCE_DECLARE_NON_COPYABLE (ProcRunningPrograms)
};

} // namespace vlp
