#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vlp::updater
{

/** The four options the update manager starts the updater with. */
struct Arguments
{
    std::string installer; // the verified release file: the new program
    std::string manifest;  // the signed manifest beside it
    int pid = 0;           // the program that must end first
    std::string app;       // the program to replace and start again
};

/** Reads "--installer X --manifest Y --pid N --app Z" in any order; false when one is missing or malformed. */
bool parseArguments (const std::vector<std::string>& arguments, Arguments& out);

/** How long the updater waits for the old program's process and for the per-user instance lock. */
inline constexpr int kWaitForExitMs = 30000;

/**
    Replaces the program with the verified release file and starts it: waits for the process to end and the
    instance lock to be free, verifies the signed manifest with the built-in key and the release file against
    it, keeps the old program in "updates/backup", puts the new one in place by a rename in the program's
    folder and starts it with "--updated". The release file is opened once, and what is checked is what is
    copied; beforeCopy (tests only) runs after the manifest's checks, before the release is read. On any failure the old program stays and starts with
    "--update-failed". Every step is written to "updates/updater.log". Returns the process exit code.
*/
int run (const Arguments& arguments, const std::string& publicKeyBase64, const std::function<void()>& beforeCopy = {});

} // namespace vlp::updater
