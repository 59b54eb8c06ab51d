/*
 * Runs the default-microphone calls against a private PulseAudio server and checks them from two
 * sides: the returned text, where empty means success, and the default source the server helper
 * reports. The fixture builds a virtual cable, a decoy output and a USB microphone, so its tests
 * start with usb_mic as the default. The last test does without the fixture and points
 * PULSE_SERVER at a socket that does not exist.
 */
#include "platform/PulseDefaultMicrophone.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

namespace vlp
{

namespace
{
    const juce::StringArray cableFragments { "CABLE Output", "VB-Audio Virtual Cable", "Vellora Pro Microphone" };

    class PulseDefaultMicrophoneTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Skipping here also skips the test body, so a machine without PulseAudio reports
            // skipped tests instead of failures.
            if (server.getStartError().isNotEmpty())
                GTEST_SKIP() << "no private PulseAudio server: " << server.getStartError();

            // The virtual cable: an output ("CABLE Input") and the source that records it ("CABLE Output"),
            // after a decoy output whose monitor's description holds a cable fragment; then the user's microphone.
            ASSERT_TRUE (server.addSink ("decoy", "VB-Audio Virtual Cable Speaker"));
            ASSERT_TRUE (server.addSink ("vlp_cable_in", "CABLE Input"));
            // Records the monitor of vlp_cable_in, so that output has to exist first.
            ASSERT_TRUE (server.addRemappedMonitor ("vlp_cable_out", "vlp_cable_in", "CABLE Output"));
            // The umlaut and the sharp s show whether descriptions come through as UTF-8.
            ASSERT_TRUE (server.addSource ("usb_mic", juce::String::fromUTF8 ("USB Mikrofon Größe")));
            bool set = false;
            server.pactl ({ "set-default-source", "usb_mic" }, &set);
            ASSERT_TRUE (set);
        }

        // Declared before microphone, so the client is destroyed first and the server object after
        // it.
        PrivateSoundServer server;
        // What the calls do on a real server is judged here, on a machine that may be busy with other tests: a
        // generous budget. The budget itself is judged against a server that never answers.
        PulseDefaultMicrophone microphone { 5000 };
    };
} // namespace

TEST_F (PulseDefaultMicrophoneTest, ListsSourcesByDescriptionAndMarksMonitors)
{
    std::vector<SoundSource> sources;
    ASSERT_EQ (microphone.listSources (sources), "");

    // Returns a pointer into sources, or null when the id is missing; the tests assert on null
    // before they read through it.
    auto find = [&] (const juce::String& id) -> const SoundSource*
    {
        for (const auto& s : sources)
            if (s.id == id)
                return &s;
        return nullptr;
    };
    ASSERT_NE (find ("vlp_cable_out"), nullptr);
    EXPECT_EQ (find ("vlp_cable_out")->description, "CABLE Output");
    EXPECT_FALSE (find ("vlp_cable_out")->isMonitor);
    ASSERT_NE (find ("usb_mic"), nullptr);
    EXPECT_EQ (find ("usb_mic")->description, juce::String::fromUTF8 ("USB Mikrofon Größe"));
    // PulseAudio gives each output a monitor source named after it, so the output decoy yields
    // decoy.monitor.
    ASSERT_NE (find ("decoy.monitor"), nullptr);
    EXPECT_TRUE (find ("decoy.monitor")->isMonitor);

    EXPECT_EQ (microphone.getDefaultSourceId(), "usb_mic");
    EXPECT_EQ (microphone.getDefaultSourceName(), juce::String::fromUTF8 ("USB Mikrofon Größe"));
}

TEST_F (PulseDefaultMicrophoneTest, SetsTheCableAndBackAsTheServerItselfReports)
{
    // The decoy was created before the cable and its monitor's description contains a fragment
    // too, so matching by description alone could pick the wrong source.
    EXPECT_EQ (microphone.makeDefaultByName (cableFragments), "");
    EXPECT_EQ (server.defaultSource(), "vlp_cable_out") << "the decoy monitor is skipped";

    EXPECT_EQ (microphone.setDefaultSource ("usb_mic"), "");
    EXPECT_EQ (server.defaultSource(), "usb_mic");

    // An unknown id must give an error and leave the previous default in place.
    EXPECT_EQ (microphone.setDefaultSource ("gone_mic"), juce::String::fromUTF8 ("Standardgerät konnte nicht gesetzt werden."));
    EXPECT_EQ (server.defaultSource(), "usb_mic");
}

TEST_F (PulseDefaultMicrophoneTest, NoMatchingSourceLeavesTheDefault)
{
    // The message names CABLE Output whatever fragments were passed in.
    EXPECT_EQ (microphone.makeDefaultByName ({ "Nirgendwo" }),
               "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.");
    EXPECT_EQ (server.defaultSource(), "usb_mic");
}

TEST (PulseDefaultMicrophone, WithoutAServerEveryCallSaysSo)
{
    // Only a free path is chosen here and nothing is created, so there is no socket to connect to.
    // The variable is set before the microphone object is made.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vlp-none", {});
    ::setenv ("PULSE_SERVER", ("unix:" + folder.getChildFile ("native").getFullPathName()).toRawUTF8(), 1);

    PulseDefaultMicrophone microphone;
    std::vector<SoundSource> sources;
    EXPECT_EQ (microphone.listSources (sources), juce::String::fromUTF8 ("Die Audiogeräte des Sound-Servers konnten nicht gelesen werden."));
    EXPECT_EQ (microphone.getDefaultSourceId(), "");
    EXPECT_EQ (microphone.setDefaultSource ("usb_mic"),
               juce::String::fromUTF8 ("Die Audioeinstellungen des Sound-Servers konnten nicht geändert werden."));
    // The search by name reads the source list first, so the reading error comes back, not the one
    // for a failed change.
    EXPECT_EQ (microphone.makeDefaultByName (cableFragments),
               juce::String::fromUTF8 ("Die Audiogeräte des Sound-Servers konnten nicht gelesen werden."));
    ::unsetenv ("PULSE_SERVER");
}

} // namespace vlp
