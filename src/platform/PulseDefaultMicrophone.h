#pragma once

#include "DefaultMicrophone.h"

#include <memory>

namespace vlp
{

/** The default source of PulseAudio or of PipeWire's pulse server, through libpulse.

    One connection is kept on a mainloop thread of its own (made at construction, made anew when the server went
    away; it never starts a server). The server is the one the environment names (PULSE_SERVER, else the user's
    runtime folder). Every call asks the server afresh but waits for answers only within a small budget; waiting
    in vain uses the budget up for the calls that follow close behind (one operation of the program, such as making
    the cable the default, is several calls), so a server that takes connections but never answers costs the
    message thread at most `budgetMs` per operation. A call without an answer falls back to the last answer it had
    or reports that no server answered. */
class PulseDefaultMicrophone final : public DefaultMicrophone
{
public:
    explicit PulseDefaultMicrophone (int budgetMs = 30);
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
