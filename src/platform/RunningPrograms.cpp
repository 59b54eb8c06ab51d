#include "RunningPrograms.h"

#include "ProcRunningPrograms.h"

namespace vlp
{

namespace
{
    RunningPrograms* installedPrograms = nullptr;

    constexpr const char* kWindowsExtension = ".exe";

    juce::String withoutExtension (const juce::String& name)
    {
        return name.endsWith (kWindowsExtension) ? name.dropLastCharacters (4) : name;
    }
} // namespace

bool RunningPrograms::isRunning (const juce::StringArray& running, const juce::String& program)
{
    if (program.isEmpty())
        return false;

    const auto bare = withoutExtension (program);
    if (bare.isEmpty())
        return running.contains (program, false);

    // Both spellings of one program: "name" and "name.exe".
    return running.contains (bare, false) || running.contains (bare + kWindowsExtension, false);
}

RunningPrograms& RunningPrograms::getCurrent()
{
    static ProcRunningPrograms systemPrograms;
    return installedPrograms != nullptr ? *installedPrograms : systemPrograms;
}

void RunningPrograms::setCurrent (RunningPrograms* programs)
{
    installedPrograms = programs;
}

juce::StringArray RunningPrograms::withNativeNames (const juce::StringArray& windowsNames)
{
    juce::StringArray result;
    for (const auto& name : windowsNames)
    {
        result.add (name);
        const auto bare = withoutExtension (name);
        if (bare.isNotEmpty() && bare != name)
            result.add (bare);
    }
    return result;
}

} // namespace vlp
