#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vlp
{

/** One output of the sound server with the port it plays through now (a laptop's "Built-in Audio Analog Stereo"
    plays through its speaker or its headphone port). */
struct OutputPort
{
    juce::String output;          // the output's name as listed (its description)
    juce::String portName;        // the server's name of the active port, e.g. "analog-output-speaker"; may be empty
    juce::String portDescription; // the name shown, e.g. "Speakers" or "Lautsprecher"; may be empty
};

/** Remembers the active ports of the outputs as the newest scan of the sound server found them (replacing what an
    earlier scan said). Message thread. */
void rememberActivePorts (std::vector<OutputPort> outputs);

/** The active port of an output as the newest scan found it; empty fields when the output has none or is unknown. */
OutputPort findActivePort (const juce::String& output);

/** True when a port is a loudspeaker port: its name or its description reads as a loudspeaker
    (isLoudspeakerName), e.g. "analog-output-speaker" or "Speakers", and not "analog-output-headphones". */
bool isLoudspeakerPort (const OutputPort& port);

/** True when sound played on this output comes out of a loudspeaker: its name says so (isLoudspeakerName), or it is
    a sound-server output whose active port is a loudspeaker port. */
bool isLoudspeakerOutput (const juce::String& output);

} // namespace vlp
