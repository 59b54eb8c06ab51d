#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vlp
{

/** One recording device of the sound server. */
struct SoundSource
{
    juce::String id;          ///< the server's name of the source, stable while it exists
    juce::String description; ///< the name people see, e.g. "CABLE Output"
    bool isMonitor = false;   ///< records what an output plays, not a microphone
};

/** The system's default microphone: what programs record when they simply take "the microphone".

    The sound server keeps one default source for every kind of recording (there are no separate roles).
    Operations that can fail return a German error text, empty on success:
    - no sound server answers: "Die Audiogeräte des Sound-Servers konnten nicht gelesen werden." (reading) or
      "Die Audioeinstellungen des Sound-Servers konnten nicht geändert werden." (setting);
    - no source matches: "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.";
    - the server refuses, or the source is gone: "Standardgerät konnte nicht gesetzt werden."
    Message thread; every call opens and closes its own connection and is bounded in time. */
class DefaultMicrophone
{
public:
    virtual ~DefaultMicrophone() = default;

    /** Every source of the server in its own order, monitors included (and marked). */
    virtual juce::String listSources (std::vector<SoundSource>& sources) = 0;

    /** The id of the current default source; empty when there is none or no server answers. */
    virtual juce::String getDefaultSourceId() = 0;

    /** Makes the source with this id the default. */
    virtual juce::String setDefaultSource (const juce::String& id) = 0;

    /** The description of the current default source; empty when there is none or no server answers. */
    juce::String getDefaultSourceName();

    /** Makes the first source (in the server's order, monitors skipped) whose description contains one of the
        fragments, ignoring case, the default; the first matching source wins, whichever fragment it matched. */
    juce::String makeDefaultByName (const juce::StringArray& fragments);

    /** True when the text contains one of the fragments, ignoring the case of ASCII letters. */
    static bool containsAnyOf (const juce::String& text, const juce::StringArray& fragments);

    /** The default microphone the program uses now: the sound server's through libpulse (PulseAudio, and
        PipeWire's pulse server) unless a test installed another. */
    static DefaultMicrophone& getCurrent();

    /** Installs another (tests); nullptr goes back to the system's. The caller keeps ownership and removes its
        instance before destroying it. Message thread only. */
    static void setCurrent (DefaultMicrophone* microphone);

    static juce::String noServerText();
    static juce::String cannotOpenSettingsText();
    static juce::String notFoundText();
    static juce::String refusedText();
};

} // namespace vlp
