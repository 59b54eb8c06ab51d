#pragma once

#include "DesktopOpener.h"

namespace vlp
{

/** The desktop's opener on Linux: "xdg-open" (found on PATH) started with posix_spawn and an argument list, the
    target as its only argument. The started process is reaped on a thread of its own, so the caller never waits for
    it. */
class XdgOpener : public DesktopOpener
{
public:
    /** The program to start; tests name a script of their own. */
    explicit XdgOpener (juce::String program = "xdg-open");

protected:
    bool launch (const juce::String& target) override;
    bool startProgram (const juce::StringArray& arguments) override;

private:
    juce::String program;
};

} // namespace vlp
