#pragma once

#include <juce_core/juce_core.h>

namespace vlp::ui
{

/** The names under which the pages hold the engine's one capture (AudioEngine::startCaptureFor). */
inline const juce::String& calibrationCaptureHolder()
{
    static const juce::String name ("Auto-Kalibrierung");
    return name;
}

inline const juce::String& testTakeCaptureHolder()
{
    static const juce::String name ("Live-Testaufnahme");
    return name;
}

/** The German message for a starter the capture was refused to: it names the holder and what frees the capture. */
inline juce::String captureBusyMessage (const juce::String& holder)
{
    if (holder == calibrationCaptureHolder())
        return juce::String::fromUTF8 ("Die Auto-Kalibrierung nimmt gerade auf. Schließe sie auf der Seite "
                                       "„Auto-Kalibrierung“ ab oder brich sie dort ab und starte dann erneut.");
    if (holder == testTakeCaptureHolder())
        return juce::String::fromUTF8 ("Die Live-Testaufnahme unter „Mikrofon & Geräte“ nimmt gerade auf. Bitte warte, "
                                       "bis sie fertig ist, und starte dann erneut.");
    return juce::String::fromUTF8 ("Die Aufnahme ist gerade belegt. Bitte warte, bis sie fertig ist, und starte dann "
                                   "erneut.");
}

} // namespace vlp::ui
