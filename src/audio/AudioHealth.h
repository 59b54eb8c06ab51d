#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vlp
{

/** What the audio health check judges, filled by the dashboard from the status, the settings and its meters. */
struct HealthInput
{
    bool inputOpen = false;
    bool inputLost = false;
    bool cablePresent = false;
    bool cableActive = false; // cable routing on and the cable open
    bool monitoring = false;
    bool monitorIsSpeaker = false; // the monitor device is a loudspeaker
    bool monitorOnCable = false;   // the monitor device is the cable device
    float speechLevelDb = -120.0f;
    float noiseFloorDb = -120.0f;
    float calibratedNoiseFloorDb = 0.0f; // 0 when there was no calibration
    bool speechSeen = false;
    std::uint32_t clipCount = 0;     // above 0 while a recent clip is held
    std::uint32_t underrunCount = 0; // above 0 while recent underruns are held
    float dspLoad = 0.0f;            // 0..1
    bool formatError = false;        // an input error text exists while the input is not open
    bool digitalSilence = false;
};

/** One finding of the health check; texts are UTF-8. */
struct HealthIssue
{
    int severity = 0; // 0 info, 1 warning, 2 error
    std::string id;
    std::string title;
    std::string text;

    bool operator== (const HealthIssue&) const = default;
};

/** Appends one finding. */
void addHealthIssue (std::vector<HealthIssue>& issues, int severity, const std::string& id, const std::string& title,
                     const std::string& text);

/** The findings for a state of the audio system, in a fixed order; empty when all is well. Any thread. */
std::vector<HealthIssue> diagnoseAudioHealth (const HealthInput& in);

} // namespace vlp
