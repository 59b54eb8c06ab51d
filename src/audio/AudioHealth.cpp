/*
 * Turns one snapshot of the audio state into a list of findings with German texts for the user.
 * The checks run once from top to bottom and append to one local vector, so the order of the
 * blocks is the order of the list, whatever the severities. Within an else-if chain the first
 * match hides the rest, while separate ifs can add up. Nothing is kept between calls, so how long
 * a finding stays depends on the values passed in.
 */
#include "AudioHealth.h"

namespace vlp
{

namespace
{
constexpr float kTooQuietDb = -36.0f;
constexpr float kNoisyFloorDb = -45.0f;
// With a floor calibrated at -60 dB the advice starts above -52 dB: a floor of -50 dB gives it,
// yet stays below kNoisyFloorDb and so adds no noise warning.
constexpr float kRecalibrateMarginDb = 8.0f;
constexpr float kHighLoad = 0.7f;
} // namespace

void addHealthIssue (std::vector<HealthIssue>& issues, int severity, const std::string& id, const std::string& title,
                     const std::string& text)
{
    // The braces fill HealthIssue by position. Three fields are strings, so reordering them there
    // would still compile and swap the texts.
    issues.push_back ({severity, id, title, text});
}

std::vector<HealthIssue> diagnoseAudioHealth (const HealthInput& in)
{
    std::vector<HealthIssue> issues;

    // A lost input hides the "no microphone" finding, so the user reads one cause and not two.
    if (in.inputLost)
        addHealthIssue (issues, 2, "input-lost", "Mikrofonverbindung verloren",
                        "Das ausgewählte Mikrofon ist nicht mehr verfügbar. Sobald es wieder angeschlossen ist, "
                        "verbindet sich Vellora Pro automatisch neu.");
    else if (! in.inputOpen)
        addHealthIssue (issues, 2, "input-closed", "Kein Mikrofon aktiv",
                        "Wähle unter \"Mikrofon & Geräte\" ein Aufnahmegerät aus.");

    // Stands apart from the chain above: an input that did not open because of its format can give
    // both findings.
    if (in.formatError)
        addHealthIssue (issues, 2, "format", "Inkompatibles Audioformat",
                        "Das Gerät lässt sich mit der gewählten Abtastrate nicht öffnen. Stelle unter "
                        "\"Einstellungen\" 48000 Hz ein oder wähle eine andere Abtastrate.");

    if (! in.cablePresent)
        addHealthIssue (issues, 1, "cable-missing", "Virtuelles Mikrofon nicht installiert",
                        "Ohne virtuelles Audiogerät können Discord, OBS & Co. die bearbeitete Stimme nicht "
                        "empfangen. Lege das virtuelle Kabel an (Seite \"Virtuelles Mikrofon\").");
    else if (! in.cableActive)
        addHealthIssue (issues, 1, "cable-idle", "Virtuelles Mikrofon nicht verbunden",
                        "Das virtuelle Kabel ist angelegt, aber die Ausgabe ist nicht aktiv. Klicke auf "
                        "\"Automatisch verbinden\".");

    // The shared device is reported whether or not monitoring is on; the loudspeaker warning needs
    // it on.
    if (in.monitorOnCable)
        addHealthIssue (issues, 2, "loop", "Rückkopplungsgefahr",
                        "Monitoring und virtuelles Mikrofon nutzen dasselbe Ausgabegerät. Wähle für das "
                        "Monitoring deine Kopfhörer.");
    else if (in.monitoring && in.monitorIsSpeaker)
        addHealthIssue (issues, 1, "feedback", "Monitoring über Lautsprecher",
                        "Das Mithören über Lautsprecher kann vom Mikrofon wieder aufgenommen werden "
                        "(Rückkopplung/Echo). Benutze Kopfhörer.");

    if (in.clipCount > 0)
        addHealthIssue (issues, 2, "clip", "Eingang übersteuert",
                        "Das Signal erreicht bereits am Gerät 0 dBFS. Senke die Verstärkung am Mikrofon oder "
                        "Audio-Interface – verzerrte Aufnahmen lassen sich nachträglich nicht reparieren.");

    // Silence goes first, as its cause is a mute and not a low gain. The level counts only once
    // speech was seen: its default of -120 dB would otherwise pass for a quiet voice.
    if (in.inputOpen && in.digitalSilence)
        addHealthIssue (issues, 1, "digital-silence", "Kein Signal vom Mikrofon",
                        "Das Gerät liefert nur Stille. Prüfe Stummschalter am Mikrofon/Headset und ob der "
                        "Eingang in den Audio-Einstellungen des Desktops stummgeschaltet ist.");
    else if (in.inputOpen && in.speechSeen && in.speechLevelDb < kTooQuietDb)
        addHealthIssue (issues, 1, "too-quiet", "Mikrofon zu leise",
                        "Deine Stimme kommt sehr leise an. Erhöhe die Hardware-Verstärkung oder sprich näher am "
                        "Mikrofon. Alternativ die Auto-Kalibrierung durchführen.");

    if (in.inputOpen && in.noiseFloorDb > kNoisyFloorDb)
        addHealthIssue (issues, 1, "noisy", "Hintergrundgeräusche zu laut",
                        "Der Rauschboden ist hoch. Aktiviere eine stärkere Rauschunterdrückung oder reduziere "
                        "Störquellen (Lüfter, Fenster).");

    // A calibrated floor that is not a number counts as "not 0"; no comparison with it holds.
    if (in.calibratedNoiseFloorDb != 0.0f && in.inputOpen &&
        in.noiseFloorDb > in.calibratedNoiseFloorDb + kRecalibrateMarginDb)
        addHealthIssue (issues, 0, "recalibrate", "Neue Kalibrierung empfohlen",
                        "Die Umgebung ist deutlich lauter als bei der letzten Kalibrierung. Eine erneute "
                        "Kalibrierung passt die Einstellungen an.");

    // Only zero or not matters here; a higher count changes neither severity nor text.
    if (in.underrunCount > 0)
        addHealthIssue (issues, 1, "underrun", "Audioaussetzer",
                        "Es gab Pufferunterläufe. Erhöhe in den Einstellungen die Puffergröße oder schließe "
                        "CPU-intensive Programme.");

    // Strictly above: a load of exactly kHighLoad gives no finding.
    if (in.dspLoad > kHighLoad)
        addHealthIssue (issues, 1, "cpu", "Hohe Audio-Auslastung",
                        "Die Audioverarbeitung nutzt einen Großteil ihres Zeitbudgets. Größere Puffer oder eine "
                        "niedrigere Rauschunterdrückungsstufe entlasten das System.");

    return issues;
}

} // namespace vlp
