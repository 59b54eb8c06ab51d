#pragma once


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

    /** The autostart the program uses now: an XDG autostart entry for the running program unless a test
        installed another. */
    static Autostart& getCurrent();

    /** Installs another (tests); nullptr goes back to the system's. The caller keeps ownership and removes its
        instance before destroying it. Message thread only. */
    static void setCurrent (Autostart* autostart);
};

} // namespace vlp
