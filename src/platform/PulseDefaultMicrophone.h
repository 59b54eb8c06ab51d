#pragma once

#include "DefaultMicrophone.h"

namespace vlp
{

/** The default source of PulseAudio or of PipeWire's pulse server, through libpulse.

    Each call connects anew (without starting a server), waits at most `timeoutMs` for the server's answers
    and disconnects. The server is the one the environment names (PULSE_SERVER, else the user's runtime folder). */
class PulseDefaultMicrophone final : public DefaultMicrophone
{
public:
    explicit PulseDefaultMicrophone (int timeoutMs = 3000);

    juce::String listSources (std::vector<SoundSource>& sources) override;
    juce::String getDefaultSourceId() override;
    juce::String setDefaultSource (const juce::String& id) override;

private:
    int timeoutMs;

    JUCE_DECLARE_NON_COPYABLE (PulseDefaultMicrophone)
};

} // namespace vlp
