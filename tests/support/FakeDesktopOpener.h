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
    bool failing = false;     ///< the desktop's opener cannot be started

protected:
    bool launch (const juce::String& target) override
    {
        if (failing)
            return false;
        opened.add (target);
        return true;
    }
};

} // namespace vlp::test
