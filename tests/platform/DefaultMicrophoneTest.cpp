/*
 * Checks how a recording source is picked as the default by its name, against a fake sound server
 * that each test fills with sources first. makeDefaultByName answers with an empty string on
 * success and with a German message on failure, so the tests compare exact texts and then look at
 * the server's state. The order of the add calls matters, because the first match in server order
 * wins.
 */
#include "platform/DefaultMicrophone.h"
#include "support/FakeDefaultMicrophone.h"

#include <gtest/gtest.h>

namespace vlp
{

namespace
{
    const juce::StringArray cableFragments { "CABLE Output", "VB-Audio Virtual Cable", "Vellora Pro Microphone" };
} // namespace

TEST (DefaultMicrophone, TheFirstMatchingSourceWinsWhicheverFragmentItMatchesAndMonitorsAreSkipped)
{
    test::FakeDefaultMicrophone server;
    server.add ("usb", "USB Mikrofon");
    // Its name contains the second fragment and it stands before both real matches, so it would
    // win if monitors were not skipped.
    server.add ("speaker.monitor", "Monitor of VB-Audio Virtual Cable Speaker", true);
    server.add ("vellora", "vellora pro microphone (virtual)");
    server.add ("cable", "CABLE Output (VB-Audio Virtual Cable)");
    server.defaultId = "usb";

    EXPECT_EQ (server.makeDefaultByName (cableFragments), "");
    EXPECT_EQ (server.defaultId, "vellora") << "server order decides, not the order of the fragments";
    EXPECT_EQ (server.getDefaultSourceName(), "vellora pro microphone (virtual)");
}

TEST (DefaultMicrophone, FailuresGiveTheirOwnTexts)
{
    test::FakeDefaultMicrophone server;
    server.add ("usb", "USB Mikrofon");
    server.add ("cable.monitor", "CABLE Output Monitor", true);
    EXPECT_EQ (server.makeDefaultByName (cableFragments), "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.");

    // Now there is a match, so only the refused change can fail.
    server.add ("cable", "CABLE Output");
    server.refusing = true;
    EXPECT_EQ (server.makeDefaultByName (cableFragments), juce::String::fromUTF8 ("Standardgerät konnte nicht gesetzt werden."));

    // refusing is still set: an unreadable device list is reported ahead of it.
    server.serverRunning = false;
    EXPECT_EQ (server.makeDefaultByName (cableFragments),
               juce::String::fromUTF8 ("Die Audiogeräte des Sound-Servers konnten nicht gelesen werden."));
    EXPECT_EQ (server.getDefaultSourceName(), "");
}

TEST (DefaultMicrophone, FragmentsIgnoreTheCaseOfAsciiLetters)
{
    struct Case
    {
        const char* text;
        bool marked;
    };
    const juce::StringArray markers { "CABLE Output", "VB-Audio", "Vellora" };
    // "Cable Ausgang" shares just one word with "CABLE Output"; the whole fragment has to occur.
    const Case cases[] = {
        { "cable output", true },    { "Line 1 (VB-AUDIO Cable)", true }, { "VELLORA Mikro", true },
        { "Cable Ausgang", false },  { "USB Mikrofon", false },            { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DefaultMicrophone::containsAnyOf (c.text, markers), c.marked) << c.text;
}

} // namespace vlp
