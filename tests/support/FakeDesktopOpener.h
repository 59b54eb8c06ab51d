#pragma once

#include "platform/DesktopOpener.h"

namespace vlp::test
{

/** An opener that starts nothing and remembers every target that passed the checks, in order. Installed as the
    program's own for its lifetime. */
class FakeDesktopOpener final : public DesktopOpener
{
public:
    FakeDesktopOpener() { DesktopOpener::setCurrent (this); }
    ~FakeDesktopOpener() override { DesktopOpener::setCurrent (nullptr); }

    juce::StringArray opened; ///< every target handed to the desktop
    juce::StringArray started; ///< every program started, its arguments joined by blanks
    juce::StringArray missing;  ///< programs that are not installed
    bool failing = false;     ///< the desktop's opener cannot be started

protected:
    bool launch (const juce::String& target) override
    {
        if (failing)
            return false;
        opened.add (target);
        return true;
    }

    bool startProgram (const juce::StringArray& arguments) override
    {
        if (failing || missing.contains (arguments[0]))
            return false;
        started.add (arguments.joinIntoString (" "));
        return true;
    }
};

} // namespace vlp::test
