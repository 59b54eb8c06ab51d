#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/** What the desktop says about light and dark: a preference, or none (no answer, or "no preference"). */
enum class ColourSchemePreference
{
    dark,
    light,
    none
};

/** How long the desktop's settings are asked at most: the question runs on the message thread at start and at
    every rebuild of the interface. */
constexpr int kColourSchemeTimeoutMs = 300;

/**
    The desktop's light or dark preference as GNOME keeps it (the key "color-scheme" of
    "org.gnome.desktop.interface", which other desktops and the desktop portal follow too): asks
    `program get org.gnome.desktop.interface color-scheme` with an argument list, no shell, and waits at most
    timeoutMs; a program that has not answered by then is killed. None when the program is missing, fails, does not
    answer in time, or says "default". Message thread.
*/
ColourSchemePreference readDesktopColourScheme (int timeoutMs = kColourSchemeTimeoutMs,
                                                const juce::String& program = "gsettings");

/** The preference in gsettings' answer: "'prefer-dark'" dark, "'prefer-light'" light, anything else none. */
ColourSchemePreference parseColourScheme (const juce::String& answer);

} // namespace vlp
