/*
 * Hands out one process-wide autostart object, an installed replacement taking precedence over the
 * XDG one.
 */
#include "Autostart.h"

#include "XdgAutostart.h"

namespace vlp
{

namespace
{
    Autostart* installedAutostart = nullptr;
} // namespace

Autostart& Autostart::getCurrent()
{
    // Built on the first call, even while a replacement is installed.
    static XdgAutostart systemAutostart (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    return installedAutostart != nullptr ? *installedAutostart : systemAutostart;
}

void Autostart::setCurrent (Autostart* autostart)
{
    installedAutostart = autostart;
}

} // namespace vlp
