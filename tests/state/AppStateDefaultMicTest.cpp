/*
 * Covers how AppState switches the default microphone to the virtual cable and back, plus its
 * autostart switch. The same calls run against a fake sound server, a socket that never answers
 * and a private PulseAudio server. They share the setting prevDefaultMicId: a successful switch
 * fills it, a successful restore clears it, and failures leave it alone. Where a
 * PulseDefaultMicrophone is used, setCurrent has to come before createState, and the state has to
 * be gone before that microphone is.
 */
#include "AppStateFixture.h"

#include "support/FakeAutostart.h"
#include "support/FakeDefaultMicrophone.h"
#include "support/PrivateSoundServer.h"
#include "support/TemporaryHome.h"

#include "platform/PulseDefaultMicrophone.h"

#include <chrono>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vlp::test
{
namespace
{
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the object, and the variable exists only to make the call happen.
[[maybe_unused]] auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome());

const juce::String kNotFound = "Das virtuelle Mikrofon (CABLE Output) wurde nicht gefunden.";
const juce::String kNothingRemembered = juce::String::fromUTF8 ("Es wurde kein früheres Standardmikrofon gespeichert.");
const juce::String kRefused = juce::String::fromUTF8 ("Standardgerät konnte nicht gesetzt werden.");
const juce::String kNoServer = juce::String::fromUTF8 ("Die Audiogeräte des Sound-Servers konnten nicht gelesen werden.");

class DefaultMicFixture : public AppStateFixture
{
protected:
    // The sources and the default are in place before the state is created, so it never meets an
    // empty server.
    void SetUp() override
    {
        server.add ("alsa_input.usb-mic", "USB Mikrofon");
        server.add ("alsa_output.speakers.monitor", "Monitor of Lautsprecher", true);
        server.add ("vlp_cable_out", "CABLE Output");
        server.defaultId = "alsa_input.usb-mic";
        createState();
    }

    // Reads the stored id directly; an empty text means that there is nothing to restore.
    juce::String remembered() { return state->getSettings().getValue ("prevDefaultMicId"); }

    FakeDefaultMicrophone server;
};
} // namespace

// Follows one full round: switch, switch again, restore, restore again. The second switch is the
// delicate one, since the current default is then the cable itself, and remembering that would
// lose the user's microphone.
TEST_F (DefaultMicFixture, RemembersTheUsersMicrophoneOnceAndPutsItBack)
{
    EXPECT_EQ (state->getDefaultMicName(), "USB Mikrofon");
    EXPECT_EQ (state->makeCableDefaultMic(), "");
    EXPECT_EQ (server.defaultId, "vlp_cable_out");
    EXPECT_EQ (remembered(), "alsa_input.usb-mic");
    EXPECT_EQ (state->getSettings().getValue ("prevDefaultMicName"), "USB Mikrofon");

    // Again while the cable is the default: the microphone from before the first switch stays remembered.
    EXPECT_EQ (state->makeCableDefaultMic(), "");
    EXPECT_EQ (server.setCalls, 2) << "the cable is set again";
    EXPECT_EQ (remembered(), "alsa_input.usb-mic");

    EXPECT_EQ (state->restoreDefaultMic(), "");
    EXPECT_EQ (server.defaultId, "alsa_input.usb-mic");
    // Only the id is cleared, and that alone makes the next restore report that nothing is
    // remembered.
    EXPECT_EQ (remembered(), "");
    EXPECT_EQ (state->getSettings().getValue ("prevDefaultMicName"), "USB Mikrofon") << "the name stays";
    EXPECT_EQ (state->restoreDefaultMic(), kNothingRemembered);
}

// One continuous sequence in which each step builds on what the previous one left behind, so the
// order of the blocks matters. The id may only be stored after a switch that worked, and only be
// cleared after a restore that worked.
TEST_F (DefaultMicFixture, FailuresKeepWhatIsRemembered)
{
    EXPECT_EQ (state->restoreDefaultMic(), kNothingRemembered);

    // No cable: nothing changed, so there is nothing to put back.
    server.remove ("vlp_cable_out");
    // The search fails before anything is switched, so nothing may be stored.
    EXPECT_EQ (state->makeCableDefaultMic(), kNotFound);
    EXPECT_EQ (remembered(), "");
    EXPECT_EQ (server.defaultId, "alsa_input.usb-mic");
    EXPECT_EQ (state->restoreDefaultMic(), kNothingRemembered);

    // The server refuses to switch: nothing is remembered either.
    server.add ("vlp_cable_out", "CABLE Output");
    server.refusing = true;
    EXPECT_EQ (state->makeCableDefaultMic(), kRefused);
    EXPECT_EQ (remembered(), "");
    EXPECT_EQ (server.defaultId, "alsa_input.usb-mic");

    // A switch that worked remembers the microphone.
    server.refusing = false;
    EXPECT_EQ (state->makeCableDefaultMic(), "");
    EXPECT_EQ (remembered(), "alsa_input.usb-mic");

    // The user picks a headset by hand, then a switch fails: what was remembered before it stays.
    server.add ("alsa_input.headset", "Headset");
    // Changes the default behind the state's back, as another settings program would.
    server.defaultId = "alsa_input.headset";
    server.refusing = true;
    EXPECT_EQ (state->makeCableDefaultMic(), kRefused);
    // The headset was the default when the switch failed, so storing the current microphone before
    // the outcome is known would show up here.
    EXPECT_EQ (remembered(), "alsa_input.usb-mic");

    // The server refuses the restore: the microphone stays remembered for the next try.
    EXPECT_EQ (state->restoreDefaultMic(), kRefused);
    EXPECT_EQ (remembered(), "alsa_input.usb-mic");

    // No server at all: nothing to read, and the remembered microphone is not overwritten with nothing.
    server.refusing = false;
    // From here the source list cannot be read, so the name comes back empty and the switch
    // reports the reading error.
    server.serverRunning = false;
    EXPECT_EQ (state->getDefaultMicName(), "");
    EXPECT_EQ (state->makeCableDefaultMic(), kNoServer);
    EXPECT_EQ (remembered(), "alsa_input.usb-mic");

    server.serverRunning = true;
    // The failed attempts in between have cost nothing: the restore goes to the USB microphone,
    // although the headset was the last default.
    EXPECT_EQ (state->restoreDefaultMic(), "");
    EXPECT_EQ (server.defaultId, "alsa_input.usb-mic");
}

// The remembered id may be gone by the time of the restore. The same id wins, then a source with
// the remembered name, then another microphone; monitors and cables are never taken.
TEST_F (DefaultMicFixture, AVanishedRememberedMicrophoneDoesNotBlockTheRestore)
{
    // This real switch stores the name USB Mikrofon along with the id. A restore keeps the name,
    // so the loop only has to put the id back.
    ASSERT_EQ (state->makeCableDefaultMic(), "");

    struct Case
    {
        const char* what;
        std::vector<SoundSource> sourcesNow; // besides the cable
        juce::String restoredTo;             // empty: the restore fails and the microphone stays remembered
    };
    // In the first case the headset is listed first, yet the source with the remembered name is
    // chosen. In the third, VB-Audio Point is no monitor but still counts as a cable, so nothing
    // is left to choose and the restore fails.
    const Case cases[] = {
        { "the same microphone under a new id",
          { { "alsa_input.headset", "Headset", false }, { "alsa_input.usb-mic.mono", "USB Mikrofon", false } },
          "alsa_input.usb-mic.mono" },
        { "another microphone", { { "alsa_input.headset", "Headset", false } }, "alsa_input.headset" },
        { "only monitors and cables", { { "x.monitor", "Monitor of X", true }, { "vb", "VB-Audio Point", false } }, {} },
        { "the microphone is back", { { "alsa_input.usb-mic", "USB Mikrofon", false } }, "alsa_input.usb-mic" },
    };

    for (const auto& c : cases)
    {
        // Replaces the whole list, then adds the cable and makes it the default, so each case
        // starts as if the switch had just happened.
        server.sources = c.sourcesNow;
        server.add ("vlp_cable_out", "CABLE Output");
        server.defaultId = "vlp_cable_out";
        state->getSettings().setValue ("prevDefaultMicId", "alsa_input.usb-mic");

        const auto error = state->restoreDefaultMic();
        if (c.restoredTo.isEmpty())
        {
            // A failed restore changes neither the default nor the stored id, so it can be tried
            // again.
            EXPECT_EQ (error, kRefused) << c.what;
            EXPECT_EQ (server.defaultId, "vlp_cable_out") << c.what;
            EXPECT_EQ (remembered(), "alsa_input.usb-mic") << c.what;
        }
        else
        {
            EXPECT_EQ (error, "") << c.what;
            EXPECT_EQ (server.defaultId, c.restoredTo) << c.what;
            EXPECT_EQ (remembered(), "") << c.what;
        }
    }
}

TEST_F (AppStateFixture, AutostartOnOnOffOff)
{
    // Exists before the state is created and counts the writes.
    FakeAutostart autostart;
    createState();

    const bool steps[] = { true, true, false, false };
    for (const bool on : steps)
    {
        state->setAutostart (on);
        EXPECT_EQ (state->isAutostartEnabled(), on);
    }
    // Four calls, four writes: setting the same value again is still written, not skipped.
    EXPECT_EQ (autostart.writes, 4);
}

//==============================================================================
// A sound server that never answers

namespace
{
/** A socket where a sound server would be, that takes every connection and never says a word. */
class SilentServerSocket
{
public:
    // Opens the socket first, then starts the accepting thread, and only then points PULSE_SERVER
    // at it. If the socket could not be set up, accept fails at once, the thread ends, and the
    // test sees it through listening.
    SilentServerSocket()
    {
        folder.createDirectory();
        const auto path = folder.getChildFile ("native").getFullPathName();
        fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The path field has a fixed size; snprintf keeps within it and always ends the text with
        // a zero.
        std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.toRawUTF8());
        listening = fd >= 0 && ::bind (fd, (sockaddr*) &address, sizeof (address)) == 0 && ::listen (fd, 16) == 0;
        accepter = std::thread ([this]
                                {
                                    for (;;)
                                    {
                                        const int client = ::accept (fd, nullptr, nullptr);
                                        // A failing accept is how the destructor tells this thread
                                        // to stop.
                                        if (client < 0)
                                            return;
                                        // Closing the connection would tell the client that the
                                        // server is gone, and it would give up early instead of
                                        // using up its budget. Only this thread touches the list
                                        // until it has been joined.
                                        clients.push_back (client); // kept open, never read, never answered
                                    }
                                });

        // Copied into a string, because the pointer may become invalid once the variable is set
        // again.
        const char* before = std::getenv ("PULSE_SERVER");
        previous = before != nullptr ? before : "";
        ::setenv ("PULSE_SERVER", ("unix:" + path).toRawUTF8(), 1);
    }

    // The order matters: shutting the socket down wakes the thread blocked in accept, joining it
    // ends its use of the client list, and only then are the connections closed and the folder
    // removed.
    ~SilentServerSocket()
    {
        ::setenv ("PULSE_SERVER", previous.c_str(), 1);
        ::shutdown (fd, SHUT_RDWR);
        ::close (fd);
        accepter.join();
        for (const int client : clients)
            ::close (client);
        folder.deleteRecursively();
    }

    bool listening = false;

private:
    juce::File folder = makeTempFolder ("vlp-silent-server");
    int fd = -1;
    std::vector<int> clients;
    std::thread accepter;
    std::string previous;
};

// Uses the steady clock, which a change of the system time cannot move, and keeps fractions of a
// millisecond.
double millisecondsOf (const std::function<void()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

// Uses the default budget, unlike the fixture further down, because the budget itself is what is
// measured here.
TEST_F (AppStateFixture, ASoundServerThatNeverAnswersCostsNoCallMoreThan50Ms)
{
    SilentServerSocket silent;
    ASSERT_TRUE (silent.listening);
    PulseDefaultMicrophone microphone;
    DefaultMicrophone::setCurrent (&microphone);
    createState();
    // Stored by hand, since no switch can succeed here. Without it the restore would report that
    // nothing is remembered and would not show how it copes with the silent server.
    state->getSettings().setValue ("prevDefaultMicId", "usb_mic");

    struct Call
    {
        const char* what;
        juce::String (AppState::*action)();
        juce::String result;
    };
    // The name getter has no way to report an error, so its failure shows as an empty text; the
    // other two return their message.
    const Call calls[] = {
        { "getDefaultMicName", &AppState::getDefaultMicName, "" },
        { "makeCableDefaultMic", &AppState::makeCableDefaultMic, kNoServer },
        { "restoreDefaultMic", &AppState::restoreDefaultMic,
          juce::String::fromUTF8 ("Die Audioeinstellungen des Sound-Servers konnten nicht geändert werden.") },
    };

    // Right after each other, as a page calls them, and each on its own after a pause.
    for (const int pauseMs : { 0, 400 })
        for (const auto& call : calls)
        {
            SCOPED_TRACE (juce::String (call.what) + ", pause " + juce::String (pauseMs) + " ms");
            // A pause of 0 makes the calls follow each other directly, so one may meet a
            // connection attempt the previous one left open; 400 ms gives that attempt time to
            // end.
            juce::Thread::sleep (pauseMs);
            juce::String result;
            // The lambda carries the result out, so the time and the returned text come from the
            // same call.
            EXPECT_LT (millisecondsOf ([&] { result = (state.get()->*call.action)(); }), 50.0);
            EXPECT_EQ (result, call.result);
        }

    EXPECT_EQ (state->getSettings().getValue ("prevDefaultMicId"), "usb_mic") << "nothing forgotten";
    // The state belongs to the fixture and would outlive the local microphone, so it is destroyed
    // here, before the pointer is cleared and the microphone goes out of scope.
    state.reset();
    DefaultMicrophone::setCurrent (nullptr);
}

//==============================================================================
// On a real sound server

constexpr int kGenerousBudgetMs = 5000;

// Runs the same calls with a real client and server. The tests are skipped when the private server
// could not start.
class DefaultMicOnServer : public AppStateFixture
{
protected:
    void SetUp() override
    {
        if (server.getStartError().isNotEmpty())
            GTEST_SKIP() << "no private PulseAudio server: " << server.getStartError();

        // The virtual cable's two sides and the user's microphone, which is the default.
        ASSERT_TRUE (server.addSink ("vlp_cable_in", "CABLE Input"));
        ASSERT_TRUE (server.addRemappedMonitor ("vlp_cable_out", "vlp_cable_in", "CABLE Output"));
        ASSERT_TRUE (server.addSource ("usb_mic", "USB Mikrofon"));
        bool set = false;
        server.pactl ({ "set-default-source", "usb_mic" }, &set);
        ASSERT_TRUE (set);
        // These tests judge what the calls do on a real server, on a machine that may be busy with other tests:
        // a generous budget. The budget itself is judged against a server that never answers (above).
        DefaultMicrophone::setCurrent (&microphone);
        createState();

        // The connection is kept: once it answered, every call gets its answer well within its budget.
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        // Waits up to 20 seconds for a first answer. Running out of time is not reported here; the
        // checks in the tests would then fail.
        while (DefaultMicrophone::getCurrent().getDefaultSourceId().isEmpty() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (20);
    }

    // Members of this class are destroyed before those of the base, so without the reset the state
    // would outlive the microphone it uses. After a skipped SetUp the state is still null and the
    // reset does nothing.
    ~DefaultMicOnServer() override
    {
        state.reset();
        DefaultMicrophone::setCurrent (nullptr);
    }

    PrivateSoundServer server;
    PulseDefaultMicrophone microphone { kGenerousBudgetMs };
};

// Compares three views after each step: the returned text, the default the server reports, and the
// stored id. The steps depend on each other; the second finds the cable already set and must still
// keep usb_mic stored.
TEST_F (DefaultMicOnServer, RememberSetAndRestoreAsTheServerReportsThem)
{
    struct Step
    {
        const char* what;
        juce::String (AppState::*action)();
        juce::String result;
        juce::String serverDefault; // as pactl reports it afterwards
        juce::String remembered;
    };
    const Step steps[] = {
        { "the cable becomes the default", &AppState::makeCableDefaultMic, "", "vlp_cable_out", "usb_mic" },
        { "again: the first microphone stays remembered", &AppState::makeCableDefaultMic, "", "vlp_cable_out", "usb_mic" },
        { "the microphone comes back", &AppState::restoreDefaultMic, "", "usb_mic", "" },
        { "nothing more to restore", &AppState::restoreDefaultMic, kNothingRemembered, "usb_mic", "" },
    };

    EXPECT_EQ (state->getDefaultMicName(), "USB Mikrofon");
    for (const auto& step : steps)
    {
        // The action is a pointer to a member function, which needs the plain pointer from the
        // state and the extra parentheses to be called.
        EXPECT_EQ ((state.get()->*step.action)(), step.result) << step.what;
        EXPECT_EQ (server.defaultSource(), step.serverDefault) << step.what;
        EXPECT_EQ (state->getSettings().getValue ("prevDefaultMicId"), step.remembered) << step.what;
    }
}

TEST_F (DefaultMicOnServer, AMicrophoneUnpluggedMeanwhileGivesWayToTheOtherOne)
{
    // Gives the restore something to fall back on once the USB microphone is gone.
    ASSERT_TRUE (server.addSource ("headset_mic", "Headset"));
    ASSERT_EQ (state->makeCableDefaultMic(), "");
    ASSERT_EQ (server.defaultSource(), "vlp_cable_out");

    // Unplugging the USB microphone: its source goes away with its module.
    const auto modules = juce::StringArray::fromLines (server.pactl ({ "list", "short", "modules" }));
    // pactl prints one module per line with tabs between the fields and the index first, so the
    // text before the first tab is what unload-module needs.
    for (const auto& line : modules)
        if (line.contains ("source_name=usb_mic"))
            server.pactl ({ "unload-module", line.upToFirstOccurrenceOf ("\t", false, false) });
    // Makes sure that the source is really gone; otherwise the restore would simply find it, and
    // the fallback would not be tested.
    ASSERT_FALSE (server.pactl ({ "list", "short", "sources" }).contains ("usb_mic"));

    EXPECT_EQ (state->restoreDefaultMic(), "");
    EXPECT_EQ (server.defaultSource(), "headset_mic");
    // The stored id is cleared although a different microphone took its place, because the restore
    // itself succeeded.
    EXPECT_EQ (state->getSettings().getValue ("prevDefaultMicId"), "");
}

} // namespace vlp::test
