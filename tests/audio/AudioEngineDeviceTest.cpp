/*
 * Tests which audio devices an engine opens, loses, searches for and reopens, against scripted
 * device types instead of real hardware. A test lists types and devices first, then calls
 * createEngine, then drives the engine by its setters, by ticks of its watchdog and by hand-fed
 * audio blocks. The results are read from the engine's status, the log lines, the counters of
 * opens and scans in a type's script, and the device objects that running returns by name. The
 * script stays linked to the engine after creation: changing present or failingOpens between two
 * ticks plays a device that comes back or refuses. Setters return an empty string on success and
 * the error text otherwise.
 */
#include "EngineFixture.h"

namespace vlp::test
{
namespace
{

const juce::String kMic = "USB Mikrofon";
const juce::String kCable = "CABLE Input (Test)";
// The umlaut takes two bytes in UTF-8, so the literal must go through fromUTF8; the plain char
// pointer constructor of juce::String is meant for ASCII only. The same holds for the log texts
// with umlauts or dashes below.
const juce::String kPhones = juce::String::fromUTF8 ("Kopfhörer");

// Runs each name through both classifiers, so a row also proves that a cable is not taken for a
// loudspeaker. The rows fix the precedence: "Speaker/Headphone (Realtek)" contains a speaker word
// but yields false, because a headphone word outweighs it.
TEST (DeviceNameTest, CableAndLoudspeakerNames)
{
    struct Row
    {
        const char* name;
        bool cable, speaker;
        // Printed when a row fails, to tell which case broke; it takes no part in the check.
        const char* shows;
    } rows[] = {
        {"CABLE Input (VB-Audio Virtual Cable)", true, false, "the standard cable"},
        {"cable input (test)", true, false, "the cable marker in lower case"},
        {"CABLE-B Input (VB-Audio Cable B)", true, false, "a second cable"},
        {"Lautsprecher (Realtek)", false, true, "a German loudspeaker"},
        {"Speaker/Headphone (Realtek)", false, false, "a speaker that is also a headphone"},
        {"Kopfhörer-Lautsprecher", false, false, "a German headphone word wins"},
        {"Monitor of CABLE Output", false, false, "the cable's recording side is no playback cable"},
        {"CABLE\\ Input", true, false, "a description that kept the backslash of its escaped blank"},
        {"CABLE\\ Output", false, false, "... and its recording side"},
    };

    for (const auto& r : rows)
    {
        const auto name = juce::String::fromUTF8 (r.name);
        EXPECT_EQ (isCableDeviceName (name), r.cable) << r.shows;
        EXPECT_EQ (isLoudspeakerName (name), r.speaker) << r.shows;
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own in the GoogleTest
// output and filters.
class AudioEngineDeviceTest : public EngineFixture
{
};

// Checks the choice of the starting type. A listed type counts only if it has devices: in the last
// row JACK and PipeWire are both listed but empty, so PulseAudio is chosen although it stands
// third.
TEST_F (AudioEngineDeviceTest, DeviceTypeOrderPrefersJackWithDevicesThenAlsaThenTheFirst)
{
    struct Row
    {
        std::vector<const char*> typeNames;
        bool jackHasDevices;
        const char* expected;
        const char* shows;
        // Rows that leave out this last initializer keep true; only the final row sets it to
        // false.
        bool pipeWireAnswers = true; // its type lists devices
    } rows[] = {
        {{"ALSA", "JACK"}, true, "JACK", "a JACK server that lists devices wins"},
        {{"ALSA", "JACK"}, false, "ALSA", "JACK without a server falls back to ALSA"},
        {{"JACK", "PulseAudio", "ALSA"}, true, "JACK", "JACK first, even beside the sound server"},
        {{"JACK", "PulseAudio", "ALSA"}, false, "PulseAudio", "no JACK server: the desktop's sound server"},
        {{"Eins", "Zwei"}, false, "Eins", "neither: the first type"},
        {{"JACK", "PipeWire", "PulseAudio", "ALSA"}, false, "PipeWire", "no JACK server, PipeWire answers: its own graph"},
        {{"JACK", "PipeWire", "PulseAudio", "ALSA"}, true, "JACK", "a JACK server still comes first"},
        {{"JACK", "PipeWire", "PulseAudio", "ALSA"}, false, "PulseAudio", "PulseAudio alone: the sound server", false},
    };

    for (const auto& row : rows)
    {
        // A row needs a fresh engine and an empty type list; types left from the row before would
        // show up in the name list compared at the end of the loop.
        engine.reset();
        types.clear();
        for (auto* t : row.typeNames)
        {
            auto& script = addType (t);
            // Every type gets a microphone except a JACK or PipeWire that the row declares dead.
            // For the second row JACK stays empty and ALSA gets one, which makes ALSA the expected
            // type.
            if ((juce::String (t) != "JACK" || row.jackHasDevices) && (juce::String (t) != "PipeWire" || row.pipeWireAnswers))
                addDevice (script, kMic, true);
        }
        createEngine();
        EXPECT_EQ (engine->getDeviceTypeName(), juce::String (row.expected)) << row.shows;
        // The preference changes the selected type only: the names stay in the order they were
        // added, and types without devices stay listed.
        EXPECT_EQ (engine->getDeviceTypeNames().joinIntoString (","),
                   juce::StringArray (row.typeNames.data(), (int)row.typeNames.size()).joinIntoString (","));
    }
}

// The framework opens a type's default devices when a manager changes its type; the engine wants one device only, and
// a default device may be the one that does not answer.
TEST_F (AudioEngineDeviceTest, OpeningOnAManagersFirstTypeOpensOnlyTheWantedDevice)
{
    // The last argument of addDevice is true for an input and false for an output, so the
    // headphones are the first output in the list and the microphone is the sole input.
    auto& jack = addType ("JACK");
    addDevice (jack, kPhones, false); // listed first: the type's default output
    addDevice (jack, kCable, false);
    addDevice (jack, kMic, true);
    createEngine();

    EXPECT_EQ (engine->setInputDevice (kMic), "");
    EXPECT_EQ (jack.opens, 1) << "the microphone alone";
    EXPECT_EQ (engine->setCableDevice (kCable), "");
    // The count runs over the whole type, so 2 means one open for the microphone and one for the
    // cable. An output opened on the way and closed again would raise it to 3, even though running
    // would no longer show it.
    EXPECT_EQ (jack.opens, 2) << "the cable alone, not the default output first";
    EXPECT_NE (running (kMic), nullptr);
    EXPECT_NE (running (kCable), nullptr);
    EXPECT_EQ (running (kPhones), nullptr);
}

TEST_F (AudioEngineDeviceTest, SetDeviceTypeIgnoresTheCurrentAndUnknownNames)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    auto& other = addType ("Andere");
    addDevice (other, kMic, true);
    createEngine();
    ASSERT_EQ (engine->getDeviceTypeName(), "ALSA");
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    // The sum over both types catches a reopen on either of them, whichever one the engine might
    // switch to by mistake.
    const int opens = alsa.opens + other.opens;
    // Choosing the microphone has already notified, so the counter must restart here for the zero
    // below to mean anything.
    devicesChanged = 0;

    engine->setDeviceType ("ALSA");
    engine->setDeviceType ("Gibt es nicht");
    EXPECT_EQ (alsa.opens + other.opens, opens);
    EXPECT_EQ (devicesChanged, 0);
    EXPECT_EQ (engine->getDeviceTypeName(), "ALSA");

    engine->setDeviceType ("Andere");
    EXPECT_EQ (engine->getDeviceTypeName(), "Andere");
    // Three notifications arrive although only a microphone was chosen: a change of type goes
    // through the cable and monitor too, even when they have no device.
    EXPECT_EQ (devicesChanged, 3) << "input, cable and monitor reopened";
    ASSERT_NE (running (kMic), nullptr);
    EXPECT_EQ (running (kMic)->getTypeName(), "Andere");
}

// An empty name is a valid request to have no microphone. It returns no error, closes the device
// that runs, and notifies exactly once so that listeners can update.
TEST_F (AudioEngineDeviceTest, EmptyNameClosesTheMicrophoneAndStillNotifies)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    createEngine();
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    ASSERT_NE (running (kMic), nullptr);

    devicesChanged = 0;
    EXPECT_EQ (engine->setInputDevice (""), "");
    EXPECT_EQ (running (kMic), nullptr);
    EXPECT_EQ (devicesChanged, 1);
}

TEST_F (AudioEngineDeviceTest, RefusedFormatIsRetriedWithTheDeviceDefaults)
{
    auto& alsa = addType ("ALSA");
    auto& mic = addDevice (alsa, kMic, true);
    // Makes the device refuse any format but its own defaults, here 48000 Hz and 480 samples; the
    // request for 44100 Hz and 256 samples below therefore has to fail first.
    mic.onlyDefaults = true;
    mic.defaultRate = 48000.0;
    mic.defaultBufferSize = 480;
    createEngine();

    // The settings come before the device, so that its very first open already asks for the format
    // it refuses.
    engine->setAudioSettings (44100.0, 256);
    EXPECT_EQ (engine->setInputDevice (kMic), "");
    ASSERT_NE (running (kMic), nullptr);
    EXPECT_EQ (running (kMic)->getCurrentSampleRate(), 48000.0);
    // The device runs at 48000 Hz while the wanted rate remains 44100 Hz. Storing the rate that
    // was obtained would force it on a later device that could have met the wish.
    EXPECT_EQ (engine->getWantedSampleRate(), 44100.0) << "the wish stays for the next device";
}

TEST_F (AudioEngineDeviceTest, FailedOpenReturnsTheTextAndKeepsItForTheStatus)
{
    auto& alsa = addType ("ALSA");
    // A failing open uses up one of the two. With 1 the retry with the device defaults would
    // succeed, and setInputDevice would return no error. ALSA is the sole type, so there is no
    // other type to fall back on either.
    addDevice (alsa, kMic, true).failingOpens = 2; // the first try and the retry
    createEngine();

    const auto error = engine->setInputDevice (kMic);
    EXPECT_EQ (error, juce::String::fromUTF8 ("Test: Öffnen fehlgeschlagen"));
    // The same text must be in the returned value and in the status, where it stays until an open
    // succeeds.
    EXPECT_EQ (engine->getStatus().inputError, error);
    EXPECT_FALSE (engine->getStatus().inputOpen);

    // The next open works and clears the text.
    EXPECT_EQ (engine->setInputDevice (kMic), "");
    EXPECT_EQ (engine->getStatus().inputError, "");
}

TEST_F (AudioEngineDeviceTest, JackRefusalFallsBackToTheNextTypeForThatDeviceOnly)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    auto& jack = addType ("JACK");
    // Far more failures than one call can use up, so JACK refuses both the first try and the retry
    // and the engine has to look at another type.
    addDevice (jack, kMic, true).failingOpens = 100;
    createEngine();
    ASSERT_EQ (engine->getDeviceTypeName(), "JACK");

    EXPECT_EQ (engine->setInputDevice (kMic), "");
    ASSERT_NE (running (kMic), nullptr);
    EXPECT_EQ (running (kMic)->getTypeName(), "ALSA");
    // The fallback is decided for one device. If it changed the engine's type, the cable and the
    // monitor would lose JACK because of a microphone that refused it.
    EXPECT_EQ (engine->getDeviceTypeName(), "JACK") << "only this device runs on the fallback type";
    // The line carries the device, the type that refused with its error text, and the type used
    // instead.
    EXPECT_TRUE (log.contains (juce::String::fromUTF8 (
        "Low-Latency-Modus nicht möglich für USB Mikrofon (JACK: Test: Öffnen fehlgeschlagen) – verwende ALSA.")))
        << log.lines.joinIntoString ("\n");
}

// A device may stay open and yet deliver nothing. The watchdog compares ticks with arriving
// blocks: the tick after the pumped block sets the count to 0, two silent ticks bring it to 2, and
// the third reopens the device.
TEST_F (AudioEngineDeviceTest, SilentMicrophoneIsReopenedOnTheThirdTickWithoutBlocks)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    createEngine();
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    const std::vector<std::vector<float>> block{std::vector<float> (480, 0.1f)};

    ticks (1);
    ASSERT_TRUE (pumpInput (kMic, block));
    ticks (1); // blocks arrived: the count restarts
    // Taken after the tick that saw the block, so the opens counted below belong to the silence
    // that starts here.
    const int opens = alsa.opens;

    ticks (2);
    EXPECT_EQ (alsa.opens, opens) << "two ticks without blocks are tolerated";
    ticks (1);
    EXPECT_EQ (alsa.opens, opens + 1) << "the third reopens";
    EXPECT_TRUE (log.contains (juce::String::fromUTF8 ("Eingang reagiert nicht – Gerät wird neu geöffnet.")));
    EXPECT_NE (running (kMic), nullptr);
}

TEST_F (AudioEngineDeviceTest, DeviceErrorReopensAtTheNextTickAndIsLogged)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    createEngine();
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    ticks (1);

    const int opens = alsa.opens;
    // Calls the callback directly, the way a driver reports a fault. The log line is there before
    // any tick, but the reopening waits for the watchdog's next tick; it does not wait for three
    // silent ticks.
    running (kMic)->getCallback()->audioDeviceError ("Pufferfehler");
    EXPECT_TRUE (log.contains ("Eingangsfehler: Pufferfehler"));
    ticks (1);
    EXPECT_EQ (alsa.opens, opens + 1);
}

// A microphone lost while open is usually back within seconds (a replugged headset, a restarted sound
// server module): it is looked for at once and on every tick for ten ticks, then on every second tick.
TEST_F (AudioEngineDeviceTest, UnpluggedMicrophoneIsLostSearchedAndReconnected)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    createEngine();
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    ticks (1);
    ASSERT_TRUE (engine->getStatus().inputOpen);

    // Stops the open device and also takes its name off the list, which is why present has to be
    // set again before it can be found.
    running (kMic)->unplug();
    const int opens = alsa.opens;
    ticks (1);
    auto s = engine->getStatus();
    // Lost and not open go together here; the flag is what separates a device that vanished from
    // one that was never chosen, where both values are false.
    EXPECT_TRUE (s.inputLost);
    EXPECT_FALSE (s.inputOpen);
    EXPECT_EQ (alsa.opens, opens) << "not listed: nothing to open";

    // The name is listed again, but the old device object stays dead. The engine has to open a new
    // one, so one more open is expected.
    alsa.find (kMic)->present = true; // back, but the device it had is gone
    ticks (1);
    EXPECT_EQ (alsa.opens, opens + 1) << "the next tick finds and reopens it";
    EXPECT_TRUE (log.contains (juce::String::fromUTF8 ("Mikrofon wieder verfügbar – verbinde neu: ") + kMic));
    EXPECT_FALSE (engine->getStatus().inputLost) << "opening clears the flag";
    ticks (1);
    EXPECT_TRUE (engine->getStatus().inputOpen);
    EXPECT_TRUE (pumpInput (kMic, {std::vector<float> (480, 0.1f)}));

    // Gone for longer: looked for on every tick for ten ticks, then on every second absent tick only
    // (a tick without a microphone rescan scans nothing, or only for the cable's presence every third).
    running (kMic)->unplug();
    // The scan counter only grows, so each tick's share is the difference of the values before and
    // after it.
    std::vector<int> scansPerTick;
    for (int t = 0; t < 16; ++t)
    {
        const int scans = alsa.scans;
        ticks (1);
        scansPerTick.push_back (alsa.scans - scans);
    }
    for (int t = 0; t < 10; ++t)
        EXPECT_GE (scansPerTick[(size_t)t], 1) << "lost tick " << t + 1;
    // Of the last six ticks, three come without a microphone search. The cable's look on every
    // third tick can fall on just one of those three, as they lie two ticks apart, so at least two
    // ticks must show no scan at all.
    EXPECT_GE (std::count (scansPerTick.begin() + 10, scansPerTick.end(), 0), 2) << "then every second tick";
    // The lost device object is still held after all these ticks, stopped but not closed; running
    // would otherwise return null here.
    EXPECT_EQ (running (kMic)->isPlaying(), false);
}

// ALSA's device type scans only once: a microphone that was missing when the type object first
// looked must still be found and opened once it appears.
TEST_F (AudioEngineDeviceTest, MicrophoneThatAppearsLaterIsFoundThroughAFreshScan)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true).present = false;
    // A second microphone stays available throughout. The engine must report an error for the
    // missing one and must not quietly take this one in its place.
    addDevice (alsa, "Eingebautes Mikrofon", true);
    createEngine();

    // The call fails, yet the name is kept as the wanted microphone; without that the ticks below
    // would have nothing to look for.
    EXPECT_NE (engine->setInputDevice (kMic), "");
    EXPECT_FALSE (engine->getInputDeviceNames().contains (kMic));

    alsa.find (kMic)->present = true;
    // Asking for the names is enough to see the new device: it is listed before any tick has run.
    EXPECT_TRUE (engine->getInputDeviceNames().contains (kMic));
    ticks (2);
    EXPECT_NE (running (kMic), nullptr);
    ticks (1);
    EXPECT_TRUE (engine->getStatus().inputOpen);
}

// A cable absent from the start is searched for at a slower pace than a microphone that was lost
// while open. It appears after absent tick 1, is not noticed on tick 2, and is opened on tick 3.
TEST_F (AudioEngineDeviceTest, MissingCableIsLookedForOnEveryThirdAbsentTick)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    addDevice (alsa, kCable, false).present = false;
    createEngine();

    const auto error = engine->setCableDevice (kCable);
    EXPECT_NE (error, "");
    EXPECT_EQ (engine->getStatus().cableError, error);
    ticks (1); // absent tick 1
    alsa.find (kCable)->present = true;
    ticks (1); // absent tick 2
    EXPECT_EQ (running (kCable), nullptr);
    ticks (1); // absent tick 3: found and opened
    EXPECT_NE (running (kCable), nullptr);
    ticks (1);
    EXPECT_TRUE (engine->getStatus().cableOpen);
    EXPECT_EQ (engine->getStatus().cableError, "");
}

// The cable is usually made at log-in, after the program started: while the voice is routed to the cable the
// watchdog looks for it at its normal pace, by the stored name when that is listed, else the first cable name.
TEST_F (AudioEngineDeviceTest, CableMadeAfterTheStartIsFoundAndOpenedByTheWatchdog)
{
    struct Row
    {
        const char* stored;
        std::vector<const char*> appearing;
        bool routing, closedByUser;
        // Empty when the watchdog must open nothing.
        const char* opened;
        const char* shows;
    } rows[] = {
        {"", {"Lautsprecher", "CABLE Input (Test)"}, true, false, "CABLE Input (Test)", "no stored cable: the first cable name"},
        {"CABLE-A Input", {"CABLE Input (Test)", "CABLE-A Input"}, true, false, "CABLE-A Input", "the stored one"},
        {"CABLE-A Input", {"CABLE Input (Test)"}, true, false, "CABLE Input (Test)", "stored one missing: as at start-up"},
        {"", {"CABLE Input (Test)"}, false, false, "", "the voice is not routed to a cable"},
        {"", {"CABLE Input (Test)"}, true, true, "", "the user closed the cable"},
    };

    for (const auto& row : rows)
    {
        engine.reset();
        types.clear();
        log.lines.clear();
        auto& server = addType ("PulseAudio");
        addDevice (server, kMic, true);
        // All three outputs exist from the start but are absent; a row's list of appearing names
        // then decides which of them turn up.
        for (auto* name : {"Lautsprecher", "CABLE Input (Test)", "CABLE-A Input"})
            addDevice (server, name, false).present = false;
        createEngine();
        engine->setCableRouting (row.routing);
        // Hands over the stored name without opening anything. The close that follows in the last
        // row must cancel this wait, so the order of the calls matters.
        engine->awaitCableDevice (row.stored);
        if (row.closedByUser)
            engine->closeCableDevice();

        // Three ticks cover a full round of the search while no output is listed, so nothing may
        // be open before the names appear.
        ticks (3);
        EXPECT_FALSE (engine->getStatus().cableOpen) << row.shows;
        for (auto* name : row.appearing)
            server.find (name)->present = true;
        ticks (1); // at the next tick
        ticks (1);

        const auto status = engine->getStatus();
        EXPECT_EQ (status.cableOpen, juce::String (row.opened).isNotEmpty()) << row.shows;
        // The status shows the cable actually opened: in the third row "CABLE Input (Test)"
        // replaces the stored "CABLE-A Input". Where nothing is opened, the stored name is left as
        // it was.
        EXPECT_EQ (status.cableDevice, juce::String (row.opened).isNotEmpty() ? row.opened : row.stored) << row.shows;
        if (juce::String (row.opened).isNotEmpty())
        {
            EXPECT_NE (running (row.opened), nullptr) << row.shows;
            EXPECT_TRUE (log.contains (juce::String::fromUTF8 ("Virtuelles Kabel geöffnet: ") + row.opened + " (PulseAudio)"))
                << row.shows << ": " << log.lines.joinIntoString (" | ");
        }
        else
        {
            // No microphone is chosen in this test, so a single open on the server would mean that
            // an output was opened against the row's conditions.
            EXPECT_EQ (server.opens, 0) << row.shows;
        }
    }
}

// Each device opened is logged with its type; each loss and each return is logged too.
TEST_F (AudioEngineDeviceTest, LogNamesEachDeviceWithItsTypeAndEachLossAndReturn)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    addDevice (alsa, kCable, false);
    addDevice (alsa, kPhones, false);
    createEngine();
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    ASSERT_EQ (engine->setCableDevice (kCable), "");
    ASSERT_EQ (engine->setMonitorDevice (kPhones), "");
    ticks (1);

    const auto opened = juce::String::fromUTF8 (" geöffnet: ");
    for (const auto& line : {"Mikrofon" + opened + kMic + " (ALSA)", "Virtuelles Kabel" + opened + kCable + " (ALSA)",
                             "Monitor" + opened + kPhones + " (ALSA)"})
        EXPECT_TRUE (log.contains (line)) << line << " in " << log.lines.joinIntoString (" | ");

    // Removes the lines of the first opening. Otherwise the check for the reopened devices would
    // find those old lines and pass without any reopening.
    log.lines.clear();
    for (const auto& name : {kMic, kCable, kPhones})
        running (name)->unplug();
    ticks (1);
    for (const auto& line : {"Mikrofon verloren: " + kMic, "Virtuelles Kabel verloren: " + kCable, "Monitor verloren: " + kPhones})
        EXPECT_TRUE (log.contains (line)) << line << " in " << log.lines.joinIntoString (" | ");

    // The headphones are left out on purpose: they stay away, so that the count at the end can
    // show a loss being logged once.
    for (const auto& name : {kMic, kCable})
        alsa.find (name)->present = true;
    ticks (1);
    for (const auto& line : {juce::String::fromUTF8 ("Mikrofon wieder verfügbar – verbinde neu: ") + kMic,
                             juce::String::fromUTF8 ("Virtuelles Kabel wieder verfügbar – verbinde neu: ") + kCable,
                             "Mikrofon" + opened + kMic + " (ALSA)", "Virtuelles Kabel" + opened + kCable + " (ALSA)"})
        EXPECT_TRUE (log.contains (line)) << line << " in " << log.lines.joinIntoString (" | ");

    ticks (3);
    // The monitor is missing for five ticks by now: the one that noticed the loss, the one that
    // brought the others back, and three more. Only the first may have written a line.
    int monitorLines = 0;
    for (auto& line : log.lines)
        monitorLines += line.startsWith ("Monitor verloren") ? 1 : 0;
    EXPECT_EQ (monitorLines, 1) << "a monitor that stays away is not logged again";
}

// An engine whose microphone and cable run scans nothing, tick after tick (a scan of some types loads and unloads
// sound libraries); when the cable goes, the watchdog looks for it again.
TEST_F (AudioEngineDeviceTest, RunningDevicesAreWatchedWithoutScans)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    addDevice (alsa, kCable, false);
    createEngine();
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    ASSERT_EQ (engine->setCableDevice (kCable), "");
    ticks (1);

    const int scans = alsa.scans;
    // Nine ticks span three full rounds of the search on every third tick, so a scan made at that
    // pace would show up in the count.
    for (int t = 0; t < 9; ++t)
    {
        // The blocks keep the microphone from counting as silent; without them it would be
        // reopened on the third tick.
        ASSERT_TRUE (pumpInput (kMic, {std::vector<float> (480, 0.1f)}));
        ticks (1);
    }
    EXPECT_EQ (alsa.scans, scans) << "nothing missing, nothing scanned";
    // The presence of the cable is known without a scan, since the running device itself proves
    // it.
    EXPECT_TRUE (engine->getStatus().cablePresent);
    EXPECT_TRUE (engine->getStatus().cableOpen);

    running (kCable)->unplug();
    // Listed again before the next tick, while the device that was open is still dead: the
    // watchdog has to go by the state of the device, not just by the name in the list.
    alsa.find (kCable)->present = true;
    ticks (1);
    EXPECT_GT (alsa.scans, scans);
    EXPECT_NE (running (kCable), nullptr) << "found and reopened at once";
}

TEST_F (AudioEngineDeviceTest, CableAbsenceCountCarriesOverToTheNextAbsence)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kCable, false).present = false;
    createEngine();

    engine->setCableDevice (kCable);
    ticks (2); // absent count 2
    alsa.find (kCable)->present = true;
    // A direct request does not wait for the watchdog's turn: the cable is listed again and opens
    // at once.
    ASSERT_EQ (engine->setCableDevice (kCable), ""); // the user connects it
    ticks (1);                                       // open: the count stays at 2
    ASSERT_TRUE (engine->getStatus().cableOpen);

    running (kCable)->unplug();
    alsa.find (kCable)->present = true; // it is back at once
    ticks (1);                          // absent count 3: rescanned and reopened
    EXPECT_NE (running (kCable), nullptr) << "a count that restarted would wait two more ticks";
}

// The first output is no cable and is skipped. Of the two that match, the one listed earlier wins,
// although it is written in lower case; the comparison ignores case and does not rank the names.
TEST_F (AudioEngineDeviceTest, FindCableDeviceReturnsTheFirstCableNameInListOrder)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, "Lautsprecher", false);
    addDevice (alsa, "cable input (zweites)", false);
    addDevice (alsa, kCable, false);
    createEngine();
    EXPECT_EQ (engine->findCableDevice(), "cable input (zweites)");
    // Present means listed as an output, not opened: no cable has been chosen here.
    EXPECT_TRUE (engine->getStatus().cablePresent);
}

TEST_F (AudioEngineDeviceTest, StatusBeforeAnyDeviceAndItsHealthVerdict)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    addDevice (alsa, "Lautsprecher", false);
    createEngine();

    // Read before any device is chosen and before any tick, so the fields must hold their resting
    // values. The loudspeaker in the list must not count as a cable.
    const auto s = engine->getStatus();
    EXPECT_FALSE (s.inputOpen);
    EXPECT_FALSE (s.inputLost);
    EXPECT_EQ (s.inputSampleRate, 0.0);
    EXPECT_EQ (s.cableSampleRate, 0.0);
    EXPECT_EQ (s.inputError, "");
    EXPECT_FALSE (s.cablePresent);
    EXPECT_FALSE (s.digitalSilence);
    EXPECT_EQ (s.underruns, 0);
}

TEST_F (AudioEngineDeviceTest, StatusDoesNotScanDevicesOnEveryCall)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kCable, false).present = false;
    createEngine();

    // This first call may still scan; the count is taken after it, so that the 48 calls below must
    // do without a single scan.
    engine->getStatus();
    const int scans = alsa.scans;
    for (int i = 0; i < 48; ++i)
        EXPECT_FALSE (engine->getStatus().cablePresent);
    EXPECT_EQ (alsa.scans, scans);

    // The watchdog notices a cable that was installed in the meantime.
    alsa.find (kCable)->present = true;
    // No cable was ever chosen, yet its presence is followed. Three ticks are needed because an
    // absent cable is looked for on every third one.
    ticks (3);
    EXPECT_TRUE (engine->getStatus().cablePresent);
}

TEST_F (AudioEngineDeviceTest, StatusLatenciesAddUpFromDevicesChainAndBuffers)
{
    auto& alsa = addType ("ALSA");
    auto& mic = addDevice (alsa, kMic, true);
    // At 48000 Hz one millisecond is 48 samples, so the latencies are easy to follow: the
    // microphone adds 96 / 48 = 2 ms, the cable 240 / 48 = 5 ms and the headphones 48 / 48 = 1 ms.
    mic.inputLatency = 96;
    mic.xruns = 3;
    auto& cable = addDevice (alsa, kCable, false);
    cable.outputLatency = 240;
    auto& phones = addDevice (alsa, kPhones, false);
    phones.outputLatency = 48;
    createEngine();

    engine->setAudioSettings (48000.0, 480);
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    ASSERT_EQ (engine->setCableDevice (kCable), "");
    ASSERT_EQ (engine->setMonitorDevice (kPhones), "");
    ticks (1);

    const auto s = engine->getStatus();
    EXPECT_TRUE (s.inputOpen);
    EXPECT_TRUE (s.cableOpen);
    EXPECT_TRUE (s.monitorOpen);
    EXPECT_EQ (s.inputDevice, kMic);
    EXPECT_EQ (s.inputSampleRate, 48000.0);
    EXPECT_EQ (s.bufferSize, 480);
    EXPECT_EQ (s.inputChannels, 1);
    EXPECT_EQ (s.bitDepth, 24);
    EXPECT_EQ (s.cableSampleRate, 48000.0);
    // The dropouts reported by the microphone device, scripted as 3 above, appear unchanged in the
    // status.
    EXPECT_EQ (s.deviceOverruns, 3);

    // The FIFO's fill already spans the input and the output block: the devices add their latencies only.
    const float inputMs = 96 / 48.0f;
    const float chainMs = (float)engine->getLiveChain().getLatencySamples() / 48.0f;
    EXPECT_NEAR (s.chainLatencyMs, chainMs, 1e-4);
    EXPECT_NEAR (s.totalLatencyMs, inputMs + chainMs + s.cableBufferMs + 240 / 48.0f, 1e-3);
    // The monitor's path has no term for the cable's buffer: it comes to 2 ms, the chain and 1 ms,
    // while the total to the cable is 2 ms, the chain, the buffer and 5 ms.
    EXPECT_NEAR (s.monitorLatencyMs, inputMs + chainMs + 48 / 48.0f, 1e-3);
}

// The FIFO's fill counts the microphone's block. A device of its own clock hands the block over after its last
// sample, so the fill is what the voice waits; on JACK the block and the output's read share one cycle and one frame
// time, so the voice waits one input block less than the fill (measured on a JACK server: 1 block and 0.1 ms to
// 0.3 ms above, without this).
TEST_F (AudioEngineDeviceTest, StatusLatencyCountsAJackCycleOnce)
{
    struct Row
    {
        const char* type;
        // For JACK 480 samples, one block at the settings below, which is 480 / 48 = 10 ms to take
        // off the total.
        int sharedBlock; // samples the fill holds beyond what the voice waits
    } rows[] = {{"ALSA", 0}, {"PulseAudio", 0}, {"JACK", 480}, {"PipeWire", 0}}; // PipeWire: the devices keep their own clocks

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.type);
        auto& type = addType (row.type);
        addDevice (type, kMic, true);
        addDevice (type, kCable, false).outputLatency = 240;
        createEngine();
        engine->setAudioSettings (48000.0, 480);
        ASSERT_EQ (engine->setInputDevice (kMic), "");
        ASSERT_EQ (engine->setCableDevice (kCable), "");

        const std::vector<std::vector<float>> block (1, std::vector<float> (480, 0.1f));
        // Sixty cycles of 480 samples make 600 ms of audio. The microphone goes first in each
        // cycle, so its block is in the buffer before the cable reads.
        for (int cycle = 0; cycle < 60; ++cycle) // one microphone block and one cable block a cycle
        {
            ASSERT_TRUE (pumpInput (kMic, block));
            ASSERT_EQ (pumpOutput (kCable, 480).size(), 480u);
        }

        const auto s = engine->getStatus();
        // One block is 10 ms, so a fill above 15 ms must hold more than one. This makes sure there
        // is a whole shared block that can be subtracted in the JACK row.
        ASSERT_GT (s.cableBufferMs, 15.0f) << "the fill spans a microphone and a cable block";
        const float chainMs = (float)engine->getLiveChain().getLatencySamples() / 48.0f;
        // The microphone has no latency scripted here, so no term stands for it. With the same
        // fill, the JACK row comes out 10 ms below the others.
        EXPECT_NEAR (s.totalLatencyMs, chainMs + s.cableBufferMs - row.sharedBlock / 48.0f + 240 / 48.0f, 1e-3);
        engine.reset();
        types.clear();
    }
}

TEST_F (AudioEngineDeviceTest, DestructionClosesEveryDevice)
{
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    addDevice (alsa, kCable, false);
    createEngine();
    engine->setInputDevice (kMic);
    engine->setCableDevice (kCable);
    // Proves that two devices were really open; without it the check for an empty list would also
    // pass if neither had opened.
    ASSERT_EQ (live.size(), 2u);
    engine.reset();
    EXPECT_TRUE (live.empty());
}

// JACK and PulseAudio are listed but have no devices, as when their servers do not run, so the
// choice moves on to ALSA.
TEST_F (AudioEngineDeviceTest, SoundServerWithoutAServerIsPassedOverForAlsa)
{
    addType ("JACK");
    addType ("PulseAudio");
    addDevice (addType ("ALSA"), kMic, true);
    createEngine();
    EXPECT_EQ (engine->getDeviceTypeName(), "ALSA");
}

// JACK refuses, the sound server refuses, ALSA opens: one log line for each step names both types.
TEST_F (AudioEngineDeviceTest, RefusedDeviceFallsThroughEveryLaterTypeWithALineForEachStep)
{
    // The count of 100 outlasts the retry on both types, so the request has to pass through two
    // fallbacks before ALSA accepts it.
    addDevice (addType ("JACK"), kMic, true).failingOpens = 100;
    addDevice (addType ("PulseAudio"), kMic, true).failingOpens = 100;
    auto& alsa = addType ("ALSA");
    addDevice (alsa, kMic, true);
    createEngine();
    ASSERT_EQ (engine->getDeviceTypeName(), "JACK");

    EXPECT_EQ (engine->setInputDevice (kMic), "");
    ASSERT_NE (running (kMic), nullptr);
    EXPECT_EQ (running (kMic)->getTypeName(), "ALSA");
    EXPECT_TRUE (log.contains (juce::String::fromUTF8 (
        "Low-Latency-Modus nicht möglich für USB Mikrofon (JACK: Test: Öffnen fehlgeschlagen) – verwende PulseAudio.")))
        << log.lines.joinIntoString ("\n");
    EXPECT_TRUE (log.contains (juce::String::fromUTF8 ("Low-Latency-Modus nicht möglich für USB Mikrofon (PulseAudio: "
                                                       "Test: Öffnen fehlgeschlagen) – verwende ALSA.")))
        << log.lines.joinIntoString ("\n");

    // On the sound server type the last resort is ALSA; on ALSA there is none.
    engine->setDeviceType ("ALSA");
    // Set after the change of type, so that the change itself still works on ALSA and only the
    // next request is refused.
    alsa.find (kMic)->failingOpens = 100;
    log.lines.clear();
    EXPECT_NE (engine->setInputDevice (kMic), "");
    // With no type left to try, the error goes to the caller alone. The log was cleared after the
    // change of type, so a line here could only come from this failed request.
    EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
}

TEST_F (AudioEngineDeviceTest, CableWrittenWithAnEscapedBlankIsFoundAndOpened)
{
    auto& server = addType ("PulseAudio");
    addDevice (server, "Eingebaute Lautsprecher", false);
    addDevice (server, "CABLE\\ Input", false);
    createEngine();

    const auto cable = engine->findCableDevice();
    // The backslash is ignored for recognising the cable but kept in the returned name, because a
    // device is opened by its exact listed name.
    EXPECT_EQ (cable, "CABLE\\ Input") << "the name as listed, so that it opens";
    EXPECT_EQ (engine->setCableDevice (cable), "");
    ticks (1);
    EXPECT_TRUE (engine->getStatus().cableOpen);
    EXPECT_TRUE (engine->getStatus().cablePresent);
}

TEST_F (AudioEngineDeviceTest, NoCableFoundIsAnErrorInTheStatusAndTheLog)
{
    addDevice (addType ("PulseAudio"), "Eingebaute Lautsprecher", false);
    createEngine();

    EXPECT_EQ (engine->findCableDevice(), "");
    const auto text = juce::String::fromUTF8 ("Kein virtuelles Kabel gefunden: kein Ausgabegerät heißt \"CABLE Input\".");
    // A search without result fills the status error by itself; no attempt to open a cable is
    // needed.
    EXPECT_EQ (engine->getStatus().cableError, text);
    EXPECT_FALSE (engine->getStatus().cablePresent);
    EXPECT_TRUE (log.contains (text));

    engine->findCableDevice();
    // The total is 1 after two searches, so the second one added nothing, and neither did creating
    // the engine.
    EXPECT_EQ (log.lines.size(), 1) << "said once, not at every look";
}

// A JACK device stays open when the client it was connected to goes away; its ports are then unconnected.
// The watchdog counts that as lost and reconnects once the client is listed again.
TEST_F (AudioEngineDeviceTest, JackDeviceThatLostItsConnectionsIsReconnected)
{
    auto& jack = addType ("JACK");
    addDevice (jack, kMic, true);
    addDevice (jack, kCable, false);
    createEngine();
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    ASSERT_EQ (engine->setCableDevice (kCable), "");
    // The microphone delivers a block before every tick, so that only the lost connection counts.
    const auto tick = [this]
    {
        // The result is not checked, unlike in other tests, because this also runs while the
        // microphone's ports are disconnected.
        pumpInput (kMic, {std::vector<float> (480, 0.1f)});
        ticks (1);
    };
    tick();
    ASSERT_TRUE (engine->getStatus().inputOpen);
    ASSERT_TRUE (engine->getStatus().cableOpen);

    for (const auto& name : {kCable, kMic})
    {
        SCOPED_TRACE (name.toStdString());
        const int opens = jack.opens;
        // Two separate steps play the client going away: its name leaves the list, and the ports
        // of the still open device lose their connection. An unplugged device would stop instead,
        // which is the easier case to notice.
        jack.find (name)->present = false;
        running (name)->disconnectPorts();
        tick();
        EXPECT_FALSE (name == kCable ? engine->getStatus().cableOpen : engine->getStatus().inputOpen);

        jack.find (name)->present = true;
        tick();
        // Exactly one more open for the whole type: the device that kept its connection must not
        // be reopened along with the other.
        EXPECT_EQ (jack.opens, opens + 1) << "reopened on the tick after it is back";
        tick();
        EXPECT_TRUE (engine->getStatus().cableOpen);
        EXPECT_TRUE (engine->getStatus().inputOpen);
    }
}

TEST_F (AudioEngineDeviceTest, JackAsksPipeWireForTheWantedBlockSize)
{
    addDevice (addType ("JACK"), kMic, true);
    createEngine();
    // PipeWire's client library reads PIPEWIRE_LATENCY as frames over rate, so 128 samples at
    // 44100 Hz, about 2.9 ms, become "128/44100". The settings come before the device, as the
    // value is expected once the device is open.
    engine->setAudioSettings (44100.0, 128);
    ASSERT_EQ (engine->setInputDevice (kMic), "");
    // A different value already in the environment is accepted and ends the check. An unset
    // variable does enter the branch, and there the comparison with null fails, so the engine must
    // have set it.
    if (const char* chosen = std::getenv ("PIPEWIRE_LATENCY"); chosen == nullptr || juce::String (chosen) == "128/44100")
        EXPECT_STREQ (std::getenv ("PIPEWIRE_LATENCY"), "128/44100");
}

} // namespace
} // namespace vlp::test
