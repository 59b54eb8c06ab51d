/*
 * Feeds made-up scan results to the port memory and checks how outputs are then classified. Each
 * table row first stores one remembered port, then asks about an output, so the answer depends on
 * both the output's own name and the stored port. That memory outlasts a single call, which makes
 * the order of storing and asking matter.
 */
#include "audio/OutputPorts.h"

#include <gtest/gtest.h>

namespace vlp
{
namespace
{
    const juce::String kBuiltIn = "Built-in Audio Analog Stereo";
} // namespace

TEST (OutputPorts, AnOutputIsALoudspeakerByItsNameOrByTheSpeakerPortItPlaysThrough)
{
    struct Case
    {
        const char* what;
        juce::String output;
        // Counts only if its first member equals the output asked about: "USB Headset" stays false
        // although a speaker port is stored for the built-in output.
        OutputPort remembered; // what the newest scan said
        bool loudspeaker;
    };
    // The combo row expects false although its port name contains "speaker", and an empty output
    // must not match a port stored under an empty name.
    const Case cases[] = {
        { "a laptop on its speaker port", kBuiltIn, { kBuiltIn, "analog-output-speaker", "Speakers" }, true },
        { "the same with German descriptions", kBuiltIn, { kBuiltIn, "analog-output-speaker", "Lautsprecher" }, true },
        { "a port named by its description only", kBuiltIn, { kBuiltIn, "[Out] Speaker", "" }, true },
        { "a laptop on its headphone port", kBuiltIn, { kBuiltIn, "analog-output-headphones", "Headphones" }, false },
        { "a speaker-headphone combo port", kBuiltIn, { kBuiltIn, "analog-output-speaker-headphones", "Speaker + Headphones" }, false },
        { "an output without ports (a null sink)", "CABLE Input", { "CABLE Input", "", "" }, false },
        { "an output the scan did not list", "USB Headset", { kBuiltIn, "analog-output-speaker", "Speakers" }, false },
        { "a speaker by its own name", juce::String::fromUTF8 ("Lautsprecher (Realtek(R) Audio)"), {}, true },
        { "headphones by their own name", juce::String::fromUTF8 ("Kopfhörer (Realtek(R) Audio)"), {}, false },
        { "no monitor chosen", "", { "", "analog-output-speaker", "Speakers" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        rememberActivePorts ({ c.remembered });
        EXPECT_EQ (isLoudspeakerOutput (c.output), c.loudspeaker);
    }

    // A newer scan replaces the older one: the headphones were plugged in.
    rememberActivePorts ({ { kBuiltIn, "analog-output-speaker", "Speakers" } });
    EXPECT_TRUE (isLoudspeakerOutput (kBuiltIn));
    rememberActivePorts ({ { kBuiltIn, "analog-output-headphones", "Headphones" } });
    EXPECT_FALSE (isLoudspeakerOutput (kBuiltIn));
    EXPECT_EQ (findActivePort (kBuiltIn).portDescription, "Headphones");
    // Empties the memory so that later tests in this process don't inherit the headphone port.
    rememberActivePorts ({});
}

} // namespace vlp
