#pragma once

#include "Autostart.h"

#include <juce_core/juce_core.h>

namespace vlp
{

/** Autostart as an XDG autostart entry: "vellora-pro.desktop" in the "autostart" folder of the user's
    configuration folder ($XDG_CONFIG_HOME when it is an absolute path, else ~/.config). Desktop sessions
    (GNOME, KDE, Xfce, ...) start every entry of that folder at log-in. */
class XdgAutostart final : public Autostart
{
public:
    /** The entry starts `program`. */
    explicit XdgAutostart (juce::File program);

    /** True when the entry exists and the desktop has not switched it off ("Hidden=true"). */
    bool isEnabled() override;
    void setEnabled (bool on) override;

    /** The entry file this system's desktop reads. */
    static juce::File entryFile();

    /** True when an entry's text says "Hidden=true" in its "[Desktop Entry]" group. */
    static bool isHidden (const juce::String& entryText);

    /** The text of the entry that starts `program` minimised. */
    static juce::String makeEntry (const juce::File& program);

    /** The value of the "Exec" key: the program path as one quoted argument by the Desktop Entry rules
        (backslash before " ` $ \, a percent sign doubled), then " --minimized", escaped as a string value. */
    static juce::String makeExecValue (const juce::File& program);

private:
    juce::File program;

    JUCE_DECLARE_NON_COPYABLE (XdgAutostart)
};

} // namespace vlp
