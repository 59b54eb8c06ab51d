#pragma once

#include "DefaultMicrophone.h"

#include <memory>

namespace vlp
{

/** The default source of PulseAudio or of PipeWire's pulse server, through libpulse.

    One connection is kept on a mainloop thread of its own (made at construction, made anew when the server went
    away; it never starts a server). The server is the one the environment names (PULSE_SERVER, else the user's
    runtime folder). Every call asks the server afresh but waits for answers only within a small budget that the
    calls made in quick succession share (one operation of the program, such as making the cable the default,
    is several calls): a server that does not answer in time costs the message thread at most `budgetMs` per
    operation, and the call falls back to the last answer it had or reports that no server answered. */
class PulseDefaultMicrophone final : public DefaultMicrophone
{
public:
    explicit PulseDefaultMicrophone (int budgetMs = 40);
    ~PulseDefaultMicrophone() override;

    juce::String listSources (std::vector<SoundSource>& sources) override;
    juce::String getDefaultSourceId() override;
    juce::String setDefaultSource (const juce::String& id) override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;

    JUCE_DECLARE_NON_COPYABLE (PulseDefaultMicrophone)
};

} // namespace vlp
