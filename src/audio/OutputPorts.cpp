/*
 * Holds the last scan's active ports in one process-wide list and judges loudspeakers by output
 * name first, then by active port.
 */
#include "OutputPorts.h"

#include "audio/AudioEngine.h"

namespace vlp
{

namespace
{
    // No lock guards this list, so replacing and searching it must stay on one thread.
    std::vector<OutputPort>& knownPorts()
    {
        static std::vector<OutputPort> ports;
        return ports;
    }
} // namespace

void rememberActivePorts (std::vector<OutputPort> outputs)
{
    knownPorts() = std::move (outputs);
}

OutputPort findActivePort (const juce::String& output)
{
    for (const auto& known : knownPorts())
        if (known.output == output)
            return known;
    return { output, {}, {} };
}

bool isLoudspeakerPort (const OutputPort& port)
{
    return isLoudspeakerName (port.portName) || isLoudspeakerName (port.portDescription);
}

bool isLoudspeakerOutput (const juce::String& output)
{
    // An empty name skips the search, where it could match a nameless entry.
    return isLoudspeakerName (output) || (output.isNotEmpty() && isLoudspeakerPort (findActivePort (output)));
}

} // namespace vlp
