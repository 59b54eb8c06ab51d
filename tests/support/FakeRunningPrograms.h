#pragma once

#include "platform/RunningPrograms.h"

#include <algorithm>

namespace vlp::test
{

/** Running programs as a test scripts them: a list of names, or a failed snapshot. Counts the snapshots taken.
    Installed as the program's own for its lifetime. */
class FakeRunningPrograms final : public RunningPrograms
{
public:
    FakeRunningPrograms() { RunningPrograms::setCurrent (this); }
    ~FakeRunningPrograms() override { RunningPrograms::setCurrent (nullptr); }

    bool listRunningProcesses (std::vector<std::string>& names) override
    {
        ++snapshots;
        return take (running, names);
    }

    bool listOwnPrograms (std::vector<std::string>& names) override
    {
        ++snapshots;
        return take (own, names);
    }

    juce::StringArray running; ///< the programs of the next snapshots
    juce::StringArray own;     ///< those of them the user started (names as the command line gives them)
    bool failing = false;      ///< the next snapshots fail
    int snapshots = 0;

private:
    bool take (const juce::StringArray& from, std::vector<std::string>& names) const
    {
        names.clear();
        if (failing)
            return false;
        for (const auto& name : from)
            names.push_back (name.toLowerCase().toStdString());
        std::sort (names.begin(), names.end());
        names.erase (std::unique (names.begin(), names.end()), names.end());
        return true;
    }
};

} // namespace vlp::test
