#pragma once

#include <memory>

namespace vlp
{

/** Starting the program, minimised, with the user's desktop session. Failures of the system are not reported:
    `isEnabled` tells what is in force. Message thread. */
class Autostart
{
public:
    virtual ~Autostart() = default;

    /** True when the program is registered to start with the session. */
    virtual bool isEnabled() = 0;

    /** Registers the running program with " --minimized" (replacing an earlier entry), or removes the entry. */
    virtual void setEnabled (bool on) = 0;

    /** The autostart of this system (an XDG autostart entry on Linux) for the running program. */
    static std::unique_ptr<Autostart> createForThisSystem();
};

} // namespace vlp
