/*
 * Checks how the application state chooses, opens and stores the microphone, cable and monitor
 * devices, and how it keeps one settings profile per microphone. Most device tests run a table of
 * cases: each case clears the old state, engine, device types and settings, scripts a new set of
 * devices, creates the engine and then the state, and compares the running devices with the stored
 * settings. Engine ticks are driven by hand, so a test decides how many watchdog rounds pass. The
 * profile tests switch microphones or store profile text directly, then look at the parameters,
 * the noise data in the engine and the listener counts. The helpers at the top compute expected
 * keys, noise data and calibration reports independently of the fixture.
 */
#include "AppStateFixture.h"

#include "dsp/FactoryPresets.h"
#include "state/JsonText.h"

#include <cstring>
#include <string>

namespace vlp::test
{
namespace
{
// The names matter: tests expect kCable to be recognised as the virtual cable and kPhones to be
// preferred as headphones over kSpeakers. Changing a name can change which device is chosen.
const juce::String kUsbMic = "USB Mikrofon";
const juce::String kHeadsetMic = "Headset Mikrofon";
const juce::String kCable = "CABLE Input (Test)";
const juce::String kSpeakers = "Lautsprecher (Test)";
// The name holds a non-ASCII letter, so it must be decoded explicitly as UTF-8; juce::String's
// plain char constructor is meant for ASCII text.
const juce::String kPhones = juce::String::fromUTF8 ("Kopfhörer (USB)");

/** The profile key as the test computes it: hash = hash * 101 + code point over the name's code points,
    modulo 2^64, in lower-case hexadecimal without leading zeros. */
juce::String expectedProfileKey (const char32_t* codePoints)
{
    // Unsigned arithmetic wraps modulo 2^64 by definition, so long names need no special handling.
    // For "abc": 97, then 97 * 101 + 98 = 9895, then 9895 * 101 + 99 = 999494, which is f4046 in
    // hexadecimal.
    std::uint64_t hash = 0;
    for (auto* c = codePoints; *c != 0; ++c)
        hash = hash * 101u + (std::uint64_t)*c;

    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The body runs once even for a hash of 0, so an empty name gives "0" and not an empty suffix.
    // Digits come out lowest first and are therefore inserted at the front.
    do
    {
        hex.insert (hex.begin(), digits[hash & 15u]);
        hash >>= 4;
    } while (hash != 0);

    return "profile_" + juce::String (hex);
}

// Builds the name one code point at a time, so no source or UTF-8 conversion comes between the
// table's text and the string, and a character beyond 16 bits stays a single code point.
juce::String fromCodePoints (const char32_t* codePoints)
{
    juce::String s;
    for (auto* c = codePoints; *c != 0; ++c)
        s += juce::String::charToString ((juce::juce_wchar)*c);
    return s;
}

// Stricter than comparing floats with ==: 0.0 and -0.0 differ, and a lost last bit shows. The
// empty check keeps memcmp from being handed the possibly null data pointers of empty vectors.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

/** Noise powers of a quiet room: most far below 1e-6, which six fixed decimals turned into 0. */
std::vector<float> quietRoomProfile (int bins)
{
    // The powers rise with the bin: with 100 bins they run from 4.0e-9 to about 5.0e-7, so
    // rounding to six decimals would flatten them.
    std::vector<float> values ((size_t)bins);
    for (int k = 0; k < bins; ++k)
        values[(size_t)k] = 4.0e-7f * (float)(k + 1) / (float)bins + 1.0e-9f * (float)k;
    // A large marker that a test later looks for in the engine's bin 3. It needs at least four
    // bins, as the index is not checked.
    values[3] = 1.25f;
    return values;
}

/** A calibration result with its own parameters and noise data. */
CalibrationReport makeReport (const std::vector<float>& noise)
{
    CalibrationReport report;
    report.valid = true;
    // Starts from a complete factory preset, so the fields not set below hold usable values.
    report.params = factoryPresets()[2].params;
    report.params.input.gainDb = 9.0f;
    report.params.noise.engine = 0; // the spectral suppressor keeps the estimate the tests look at
    // Differs on purpose from the warmth of 50 that the calibration test expects afterwards, which
    // shows that the report's macros are not taken over.
    report.params.macros.warmth = 5.0f;
    // With the 9 dB gain, the state is expected to report -71.5 + 9.0 = -62.5 dB: the floor as it
    // stands after the input gain.
    report.noiseFloorDb = -71.5f;
    report.inputGainDb = 9.0f;
    report.noiseProfile = noise;
    return report;
}

// One channel of n samples between -0.002 and 0.002. The seed makes each run repeatable, and
// different seeds give consecutive blocks different noise.
std::vector<std::vector<float>> quietNoiseBlock (int n, std::uint32_t seed)
{
    juce::Random random ((juce::int64)seed);
    std::vector<float> block ((size_t)n);
    for (auto& x : block)
        x = 0.002f * (random.nextFloat() * 2.0f - 1.0f);
    return {block};
}
} // namespace

//==============================================================================
// Profile keys and the noise text

TEST (MicProfileKey, MatchesThe64BitRecurrenceOverCodePoints)
{
    // The fixed answers also pin down the helper above; without them, a mistake shared by the
    // helper and the program would go unnoticed. The empty name never enters the loop and gives 0,
    // and the single code point U+00C4 is its own hash, c4.
    const struct
    {
        const char32_t* name;
        const char* fixedAnswer; // nullptr where only the recurrence gives the answer
    } cases[] = {
        {U"", "profile_0"},
        {U"abc", "profile_f4046"},
        {U"\u00c4", "profile_c4"},
        {U"USB Mikrofon", nullptr},
        {U"Mikrofon (Realtek(R) Audio) \u00fc\u00df", nullptr},
        {U"Stimme \U0001F3A4", nullptr}, // one code point beyond 16 bits, not two UTF-16 units
        {U"A very long device name that runs the hash around 2^64 more than once, twice and thrice", nullptr},
    };

    for (const auto& c : cases)
    {
        const auto name = fromCodePoints (c.name);
        EXPECT_EQ (makeDeviceProfileKey (name), expectedProfileKey (c.name)) << name;
        if (c.fixedAnswer != nullptr)
        {
            EXPECT_EQ (makeDeviceProfileKey (name), c.fixedAnswer);
        }
    }
}

// Goes through formatting and parsing once with difficult values, then parses texts the formatter
// does not have to produce but the reader must accept.
TEST (MicProfileNoiseText, KeepsEveryFloatAndReadsTheOldSixDecimalForm)
{
    // The values span what fixed decimals cannot hold: a subnormal, a number close to the largest
    // float, 0.1, which has no exact binary form, and 123456.79, which needs many significant
    // digits.
    const std::vector<float> values{4.0e-7f, 1.25f, 0.0f, 1.0e-30f, 1.0e-40f /* subnormal */, 3.4e38f, 0.1f, 123456.79f};
    const auto text = AppState::formatNoiseProfile (values);
    EXPECT_TRUE (sameBits (AppState::parseNoiseProfile (text), values)) << text;
    EXPECT_FALSE (text.containsChar (' '));

    // An empty piece is dropped and moves later values forward, while an unreadable piece keeps
    // its place as 0: "1.5,,2" gives two values, and "abc,3" gives 0 and 3. 1e999 overflows to
    // infinity and so also becomes 0.
    const struct
    {
        const char* text;
        std::vector<float> expected;
        const char* shows;
    } cases[] = {
        {"0.000000,1.250000", {0.0f, 1.25f}, "the old fixed form"},
        {"", {}, "no values"},
        {"1.5,,2", {1.5f, 2.0f}, "empty pieces are skipped"},
        {"abc,3", {0.0f, 3.0f}, "a piece that is no number reads as 0"},
        {" 0.5 ,+2", {0.5f, 2.0f}, "blanks and a plus sign"},
        {"nan,inf,1e999", {0.0f, 0.0f, 0.0f}, "no power that is not finite"},
    };

    for (const auto& c : cases)
    {
        const auto parsed = AppState::parseNoiseProfile (c.text);
        EXPECT_EQ (parsed, c.expected) << c.shows;
    }
    EXPECT_EQ (AppState::formatNoiseProfile ({}), "");
}

//==============================================================================
// Start-up choices

TEST_F (AppStateFixture, TheFirstStartNeverTakesTheCablesRecordingSide)
{
    // The first listed input that is not a cable's recording side wins, whatever form the cable's
    // name takes. If nothing else is left, no microphone is chosen at all.
    const struct
    {
        const char* what;
        std::vector<juce::String> inputs;
        juce::String expected; // empty: no microphone chosen
    } cases[] = {
        {"Windows cable first", {"CABLE Output (VB-Audio Virtual Cable)", kUsbMic}, kUsbMic},
        {"the Linux cable sources first",
         {"CABLE Output", "vellora_cable_output", "Monitor of CABLE Input", "VB-Audio Point", kHeadsetMic}, kHeadsetMic},
        {"only the cable", {"CABLE Output"}, ""},
        {"the cable with an escaped blank", {"CABLE\\ Output", kUsbMic}, kUsbMic},
        {"a plain first microphone", {kUsbMic, kHeadsetMic}, kUsbMic},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Torn down in the reverse order of creation, because the state works on the engine and
        // the engine on the device types. The file goes after the state, so anything the old state
        // writes on its way out is removed as well.
        state.reset();
        engine.reset();
        types.clear();
        settingsFile().deleteFile();

        auto& script = addType ("Test");
        for (auto& name : c.inputs)
            addDevice (script, name, true);
        // The cable's playback side is there in each case, so an empty result can only come from
        // the input list.
        addDevice (script, kCable, false);
        createEngine();
        createState();
        state->restoreAudioSetup();

        EXPECT_EQ (state->getInputDeviceName(), c.expected);
        if (c.expected.isNotEmpty())
        {
            EXPECT_NE (running (c.expected), nullptr);
        }

        // The parameters reach the engine whether or not a microphone was chosen.
        const auto published = engine->getLiveParams().read();
        // The comparison is with the effective parameters, the form handed to the engine, and not
        // with what getParams() returns.
        EXPECT_TRUE (published.changed);
        EXPECT_TRUE (sameParams (published.value, state->getEffectiveParams()));
    }
}

TEST_F (AppStateFixture, SavedDevicesComeBackByNameOrAreReplacedAsFarAsThatIsSafe)
{
    // A lost device is treated by its role. A missing microphone or monitor stays in the settings,
    // while a missing cable's setting is overwritten, but only when another cable is found; with
    // none listed the old name remains.
    const struct
    {
        const char* what;
        std::map<juce::String, juce::String> settings;
        std::vector<juce::String> outputs;
        juce::String inputAfter, cableAfter, monitorAfter;
        juce::String cableOpen, monitorOpen; // empty: none open
    } cases[] = {
        {"everything present",
         {{"inputDevice", kHeadsetMic}, {"cableDevice", kCable}, {"monitorDevice", kPhones}},
         {kSpeakers, kPhones, kCable}, kHeadsetMic, kCable, kPhones, kCable, kPhones},
        {"an unplugged microphone stays chosen",
         {{"inputDevice", "Alt Mikrofon"}}, {kSpeakers, kCable}, "Alt Mikrofon", kCable, "", kCable, ""},
        {"a lost cable is replaced by the one found",
         {{"inputDevice", kUsbMic}, {"cableDevice", "CABLE Input (Alt)"}}, {kSpeakers, kCable}, kUsbMic, kCable, "",
         kCable, ""},
        {"no cable at all keeps the old setting",
         {{"inputDevice", kUsbMic}, {"cableDevice", "CABLE Input (Alt)"}}, {kSpeakers}, kUsbMic, "CABLE Input (Alt)", "",
         "", ""},
        {"a lost monitor is not opened and stays",
         {{"inputDevice", kUsbMic}, {"monitorDevice", kPhones}}, {kSpeakers, kCable}, kUsbMic, kCable, kPhones, kCable,
         ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        state.reset();
        engine.reset();
        types.clear();
        settingsFile().deleteFile();
        // The file has to be in place before createState() below, since the saved devices are
        // meant to be found by the new state.
        writeSettings (c.settings);

        auto& script = addType ("Test");
        addDevice (script, kUsbMic, true);
        addDevice (script, kHeadsetMic, true);
        for (auto& name : c.outputs)
            addDevice (script, name, false);
        createEngine();
        createState();
        state->restoreAudioSetup();

        auto& settings = state->getSettings();
        EXPECT_EQ (settings.getValue ("inputDevice"), c.inputAfter);
        EXPECT_EQ (settings.getValue ("cableDevice"), c.cableAfter);
        EXPECT_EQ (settings.getValue ("monitorDevice"), c.monitorAfter);
        // "Alt Mikrofon" is stored but never listed, so it must not be running; the two listed
        // names must be. One comparison covers both directions.
        EXPECT_EQ (running (c.inputAfter) != nullptr, c.inputAfter == kUsbMic || c.inputAfter == kHeadsetMic);
        if (c.cableOpen.isNotEmpty())
        {
            EXPECT_NE (running (c.cableOpen), nullptr);
        }
        EXPECT_EQ (running (kPhones) != nullptr, c.monitorOpen == kPhones);
        // An open monitor device is not the same as monitoring: even the first case, which opens
        // the headphones, must not start playing the voice back.
        EXPECT_FALSE (engine->isMonitoring());
    }
}

// A stored microphone that does not open now (unplugged, or a device of another device type that is listed but
// never opens) gives way to the type's default microphone for this run: the setting keeps the stored one, which is
// taken back as soon as it is listed again; no line claims it is back while it is not, and it is not retried on
// every tick.
TEST_F (AppStateFixture, AMissingStoredMicrophoneGivesWayToTheDefaultForThisRunAndIsTakenBackLater)
{
    const struct
    {
        const char* what;
        bool listedButBroken; // listed all along, but every open fails
    } cases[] = {
        {"unplugged at the start, plugged in later", false},
        {"listed but never opening", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        state.reset();
        engine.reset();
        types.clear();
        // The log outlives the single case. The first case ends with a "wieder verfügbar" line,
        // which would make the check for its absence fail in the second.
        log.lines.clear();
        settingsFile().deleteFile();
        writeSettings ({{"inputDevice", "Alt Mikrofon"}});

        auto& script = addType ("Test");
        addDevice (script, kUsbMic, true);
        auto& stored = addDevice (script, "Alt Mikrofon", true);
        // Either the device is not listed but would open, or it is listed and its opens fail. The
        // count of 1000 is far more than this test can use up, so the device stays broken
        // throughout.
        stored.present = c.listedButBroken;
        stored.failingOpens = c.listedButBroken ? 1000 : 0;
        addDevice (script, kSpeakers, false);
        createEngine();
        createState();
        state->restoreAudioSetup();

        EXPECT_NE (running (kUsbMic), nullptr) << "the type's default microphone runs for now";
        EXPECT_EQ (state->getSettings().getValue ("inputDevice"), "Alt Mikrofon") << "the stored one stays stored";
        // The status follows the devices at a tick, so one tick passes before it is read.
        engine->timerCallback();
        EXPECT_TRUE (engine->getStatus().inputOpen) << log.lines.joinIntoString (" | ");

        // A failed open lowers this counter, so an unchanged value after 20 ticks proves that no
        // further attempt was made. It is read after the first tick, which leaves the attempts
        // made during start-up out of the count.
        const int failingBefore = script.find ("Alt Mikrofon")->failingOpens;
        for (int tick = 0; tick < 20; ++tick)
            engine->timerCallback();
        EXPECT_NE (running (kUsbMic), nullptr);
        EXPECT_FALSE (log.lines.joinIntoString ("\n").contains (juce::String::fromUTF8 ("wieder verfügbar")))
            << log.lines.joinIntoString (" | ");
        EXPECT_EQ (script.find ("Alt Mikrofon")->failingOpens, failingBefore) << "one that never opens is not tried again";

        // Only the unplugged microphone can come back; the broken one is listed all along and has
        // no return to detect.
        if (! c.listedButBroken)
        {
            script.find ("Alt Mikrofon")->present = true;
            for (int tick = 0; tick < 2; ++tick)
                engine->timerCallback();
            EXPECT_NE (running ("Alt Mikrofon"), nullptr) << "taken back within two ticks of its return";
            EXPECT_EQ (running (kUsbMic), nullptr);
            EXPECT_TRUE (log.contains (juce::String::fromUTF8 ("Mikrofon wieder verfügbar – verbinde neu: Alt Mikrofon")));
        }
    }
}

// The cable is made at log-in, often after the program started (also minimised): restoring without a cable leaves
// the engine looking for it, and the voice goes to it within three watchdog ticks of its appearing.
TEST_F (AppStateFixture, ACableMadeAfterTheStartIsOpenedWithoutARestart)
{
    // Both ways of having no cable at the start: none was ever stored, or the stored one has not
    // appeared yet. The engine must keep looking in either case.
    const struct
    {
        const char* what;
        std::map<juce::String, juce::String> settings;
    } cases[] = {
        {"a first start", {}},
        {"the cable stored from an earlier session", {{"cableDevice", kCable}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        state.reset();
        engine.reset();
        types.clear();
        settingsFile().deleteFile();
        writeSettings (c.settings);

        auto& script = addType ("Test");
        addDevice (script, kUsbMic, true);
        addDevice (script, kSpeakers, false);
        // The cable is scripted before the engine exists but marked as not present, so it can be
        // made to appear later without rebuilding the engine.
        addDevice (script, kCable, false).present = false;
        createEngine();
        createState();
        state->restoreAudioSetup();
        EXPECT_EQ (running (kCable), nullptr);

        script.find (kCable)->present = true;
        // Three ticks are the upper limit; opening at an earlier tick passes too.
        for (int tick = 0; tick < 3; ++tick)
            engine->timerCallback();
        EXPECT_NE (running (kCable), nullptr);
    }
}

TEST_F (AppStateFixture, TheMonitorIsTheSavedOneOrHeadphonesOrAnythingButTheCable)
{
    // The rank is saved device, then headphones, then another output, and never the cable. "HyperX
    // Cloud" is listed after the speakers and still wins, so it has to be recognised as headphones
    // by its name; a cable with "Headset" in its name must not be.
    const struct
    {
        const char* what;
        juce::String saved;
        std::vector<juce::String> outputs;
        juce::String expected; // empty: false and nothing chosen
    } cases[] = {
        {"headphones before speakers", "", {kSpeakers, kPhones, kCable}, kPhones},
        {"a headset that is the cable is skipped", "", {"CABLE Input Headset", kSpeakers, "HyperX Cloud"}, "HyperX Cloud"},
        {"speakers when there are no headphones", "", {kCable, kSpeakers}, kSpeakers},
        {"the saved one first", kSpeakers, {kPhones, kSpeakers}, kSpeakers},
        {"only the cable", "", {kCable}, ""},
        {"only the cable with an escaped blank", "", {"CABLE\\ Input"}, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        state.reset();
        engine.reset();
        types.clear();
        settingsFile().deleteFile();
        if (c.saved.isNotEmpty())
            writeSettings ({{"monitorDevice", c.saved}});

        auto& script = addType ("Test");
        addDevice (script, kUsbMic, true);
        for (auto& name : c.outputs)
            addDevice (script, name, false);
        createEngine();
        createState();

        // restoreAudioSetup() is not called here, so this call has to find, open and store the
        // monitor by itself.
        EXPECT_EQ (state->ensureMonitorDevice(), c.expected.isNotEmpty());
        // When nothing suitable exists, the setting must stay as it was and not be filled with the
        // cable.
        EXPECT_EQ (state->getSettings().getValue ("monitorDevice"), c.expected.isNotEmpty() ? c.expected : c.saved);
        if (c.expected.isNotEmpty())
        {
            EXPECT_NE (running (c.expected), nullptr);
            EXPECT_TRUE (state->ensureMonitorDevice()); // open now
        }
    }
}

TEST_F (AppStateFixture, OpeningTheHeadphonesSaysWhyNothingCanBeHeard)
{
    const auto fromUtf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };
    // An empty answer means the headphones are open; otherwise the text is the reason. The choose
    // flag permits a choice only where none is stored: a stored device that is gone, or that is
    // the cable, is reported and not replaced, even with other outputs listed.
    const struct
    {
        const char* what;
        std::vector<juce::String> outputs;
        juce::String stored;   // "monitorDevice"
        juce::String openedBy; // opened by playback elsewhere, not stored
        bool choose;
        juce::String said, storedAfter;
    } cases[] = {
        { "none chosen", { kPhones }, "", "", false, fromUtf8 ("Es sind keine Kopfhörer gewählt."), "" },
        { "none chosen, some are chosen", { kSpeakers, kPhones }, "", "", true, "", kPhones },
        { "none chosen, the ones playback opened play on", { kSpeakers, kPhones }, "", kSpeakers, true, "", "" },
        { "nothing but the cable", { kCable }, "", "", true,
          fromUtf8 ("Außer dem virtuellen Kabel gibt es kein Ausgabegerät."), "" },
        { "the cable", { kCable, kPhones }, kCable, "", true,
          fromUtf8 ("Als Kopfhörer ist das virtuelle Kabel gewählt, und das wird nie zum Mithören geöffnet."), kCable },
        { "gone", { kSpeakers }, kPhones, "", true, fromUtf8 ("Die gewählten Kopfhörer lassen sich nicht öffnen."), kPhones },
        { "there", { kSpeakers, kPhones }, kPhones, "", false, "", kPhones },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // With nothing stored the key is left out, not written with an empty value. Both branches
        // name the map type because a conditional expression cannot deduce it from braces.
        startOverWith (c.stored.isEmpty() ? std::map<juce::String, juce::String> {}
                                          : std::map<juce::String, juce::String> { { "monitorDevice", c.stored } });
        auto& script = addType ("Test");
        addDevice (script, kUsbMic, true);
        for (auto& name : c.outputs)
            addDevice (script, name, false);
        createEngine();
        createState();
        // Goes past the state directly to the engine, so the device is open while the setting
        // stays empty. The speakers must then play on, although headphones are listed and a choice
        // is allowed.
        if (c.openedBy.isNotEmpty())
            engine->setMonitorDevice (c.openedBy);

        EXPECT_EQ (state->openHeadphones (c.choose), c.said);
        EXPECT_EQ (state->getSettings().getValue ("monitorDevice"), c.storedAfter);
        // No tick passes between opening and this check, so the status must already be right when
        // the call returns.
        EXPECT_EQ (engine->getStatus().monitorOpen, c.said.isEmpty()) << "what is said is what is heard";
    }
}

TEST_F (AppStateFixture, ChoosingTheCableAsMonitorSwitchesMonitoringOffFirst)
{
    createEngineWith ({kUsbMic}, {kSpeakers, kCable});
    createState();
    state->restoreAudioSetup();
    state->setMonitoring (true);
    // Without this the check below would also pass if monitoring had never started.
    ASSERT_TRUE (engine->isMonitoring());

    state->setMonitorDevice (kCable);
    EXPECT_FALSE (engine->isMonitoring());
    // The choice itself is kept in the settings; what the change prevents is the voice being
    // played into the cable.
    EXPECT_EQ (state->getSettings().getValue ("monitorDevice"), kCable);
}

TEST_F (AppStateFixture, TheCableIsNeverOpenedAsTheMonitorWhateverTheSettingsSay)
{
    const juce::String handMade = "Mein Kabel";
    // Three ways to know the cable: its usual name, that name without a suffix, and a name that is
    // only known to be the cable because it is also stored as "cableDevice".
    const struct
    {
        const char* what;
        std::map<juce::String, juce::String> settings; // as a backup or another computer left them
        juce::String cable;                            // the output that is the cable
    } cases[] = {
        {"a stored cable", {{"monitorDevice", kCable}}, kCable},
        {"the cable's name without the suffix", {{"monitorDevice", "CABLE Input"}}, "CABLE Input"},
        {"a cable named by hand", {{"cableDevice", handMade}, {"monitorDevice", handMade}}, handMade},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startOverWith (c.settings);
        createEngineWith ({kUsbMic}, {kSpeakers, c.cable});
        createState();
        state->restoreAudioSetup();

        // Opened once at most: as the cable, never a second time as the monitor.
        const auto openedAs = [this] (const juce::String& name)
        {
            // Counts the started devices of that name. A single lookup by name would not do, since
            // the cable opened twice, once as cable and once as monitor, would look the same as
            // once. The whole && condition belongs to the ?: and yields 1 or 0.
            int count = 0;
            for (auto* d : live)
                count += d->getName() == name && d->getCallback() != nullptr ? 1 : 0;
            return count;
        };
        ticks (1);
        EXPECT_FALSE (engine->getStatus().monitorOpen);
        EXPECT_LE (openedAs (c.cable), 1);
        // The refusal is reported as text for the user, so a silent failure to open would not be
        // enough.
        const auto refusal = engine->getStatus().monitorRefusal;
        EXPECT_TRUE (refusal.contains ("virtuelle Kabel")) << refusal;

        // Neither a recording's playback nor monitoring reaches it.
        engine->startPreview (false);
        state->setMonitoring (true);
        ticks (1);
        EXPECT_FALSE (engine->getStatus().monitorOpen);
        EXPECT_LE (openedAs (c.cable), 1);
        // Preview and monitoring are both ended first, so that the monitor found open below is
        // owed to ensureMonitorDevice() and not to them.
        engine->stopPreview();
        state->setMonitoring (false);

        // Asked for a monitor, the program takes another output than the stored cable.
        EXPECT_TRUE (state->ensureMonitorDevice());
        ticks (1);
        // Unlike openHeadphones(), which only reports a stored cable, this replaces it in the
        // settings, and the earlier refusal is cleared once another device is open.
        EXPECT_EQ (state->getSettings().getValue ("monitorDevice"), kSpeakers);
        EXPECT_NE (running (kSpeakers), nullptr);
        EXPECT_TRUE (engine->getStatus().monitorOpen);
        EXPECT_TRUE (engine->getStatus().monitorRefusal.isEmpty());
    }
}

// Covers failure and success of the same call: the returned text is the message for the user and
// is empty on success. A failed attempt must leave the settings alone and not notify listeners.
TEST_F (AppStateFixture, ConnectingTheCableNeedsOne)
{
    createEngineWith ({kUsbMic}, {kSpeakers});
    createState();
    RecordingListener listener;
    state->addListener (&listener);

    EXPECT_EQ (state->connectVirtualCable(), "Kein virtuelles Kabel gefunden. Bitte zuerst anlegen (Seite \"Virtuelles Mikrofon\").");
    EXPECT_EQ (state->getCableDeviceName(), "");
    EXPECT_EQ (listener.devices, 0);
    // The listener has to be removed while this state still exists, as it is destroyed just below.
    state->removeListener (&listener);

    state.reset();
    engine.reset();
    types.clear();
    createEngineWith ({kUsbMic}, {kSpeakers, kCable});
    createState();
    // Routing starts switched off, so the call must switch it on in the engine and store that, not
    // merely open the device.
    state->setCableRouting (false);
    EXPECT_EQ (state->connectVirtualCable(), "");
    EXPECT_EQ (state->getCableDeviceName(), kCable);
    EXPECT_TRUE (engine->isCableRouting());
    EXPECT_TRUE (state->getSettings().getBoolValue ("cableRouting"));
    EXPECT_NE (running (kCable), nullptr);
}

//==============================================================================
// Microphone changes and profiles

TEST_F (AppStateFixture, ChoosingTheOpenMicrophoneAgainDoesNothing)
{
    createEngineWith ({kUsbMic, kHeadsetMic}, {kCable});
    createState();
    state->restoreAudioSetup();
    ticks (1); // the engine's watchdog sees the microphone playing
    ASSERT_TRUE (engine->getStatus().inputOpen);

    // Added after the restore, so the counts hold only what the repeated choice causes.
    RecordingListener listener;
    state->addListener (&listener);
    state->setInputDevice (kUsbMic);

    EXPECT_EQ (listener.params + listener.devices, 0);
    // Not even a profile may be written: a missing key reads as an empty string.
    EXPECT_EQ (state->getSettings().getValue (makeDeviceProfileKey (kUsbMic)), "");
    state->removeListener (&listener);
}

TEST_F (AppStateFixture, AMicrophoneWithoutProfileStartsAtZeroGainWithoutTheOldNoiseData)
{
    createEngineWith ({kUsbMic, kHeadsetMic}, {kCable});
    createState();
    state->restoreAudioSetup();
    pumpInput (kUsbMic, quietNoiseBlock (480, 1));
    // The calibration's noise data needs one value per bin, so the size is asked of the running
    // suppressor and not assumed.
    const int bins = engine->getLiveChain().getNoiseSuppressor().getBins();

    // 0.5 is far above what the quiet test noise gives. The limits of 0.3 here and 0.01 further
    // down leave a wide gap, so the old microphone's data cannot be taken for the new one's.
    std::vector<float> loud ((size_t)bins, 0.5f);
    state->applyCalibration (makeReport (loud));
    pumpInput (kUsbMic, quietNoiseBlock (256, 2));
    ASSERT_GT (engine->getLiveChain().getNoiseSuppressor().getNoiseProfile()[10], 0.3f); // A's profile is in use
    // Saves the calibrated state first, so that the difference found after the next tick comes
    // from the microphone change alone.
    state->timerCallback();
    const auto stateBefore = state->getSettings().getValue ("state");
    const auto paramsBefore = state->getParams();

    RecordingListener listener;
    state->addListener (&listener);
    state->setInputDevice (kHeadsetMic);

    EXPECT_EQ (state->getParams().input.gainDb, 0.0f);
    // Everything except the gain is carried over to the new microphone: the gain goes from 9 to 0
    // dB, while the other parameters and the preset name stay.
    auto expected = paramsBefore;
    expected.input.gainDb = 0.0f;
    EXPECT_TRUE (sameParams (state->getParams(), expected));
    EXPECT_EQ (state->getPresetName(), "Kalibriert");
    EXPECT_EQ (state->getNoiseFloor(), 0.0f);
    EXPECT_TRUE (state->getNoiseProfile().empty());
    EXPECT_EQ (listener.params, 1); // the interface hears of the new gain
    EXPECT_GE (listener.devices, 1);
    EXPECT_EQ (engine->getLiveParams().read().value.input.gainDb, state->getEffectiveParams().input.gainDb);

    // The engine tracks the new microphone's own noise instead of keeping the old one's.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (pumpInput (kHeadsetMic, quietNoiseBlock (512, 3 + (std::uint32_t)i)));
    // After four blocks of 512 samples no bin may still be near the old 0.5; one leftover bin
    // fails the test.
    for (float power : engine->getLiveChain().getNoiseSuppressor().getNoiseProfile())
        EXPECT_LT (power, 0.01f);

    // And the change is saved at the next tick.
    state->timerCallback();
    EXPECT_NE (state->getSettings().getValue ("state"), stateBefore);
    juce::var saved;
    // Reads the file itself and not the settings in memory, which proves that the tick really
    // wrote it.
    ASSERT_TRUE (JsonText::parse (readSettingOnDisk ("state"), saved));
    // "input.gainDb" is a single key with a dot in it, not a member of a nested "input" object.
    EXPECT_EQ ((double)saved["params"]["input.gainDb"], 0.0);
    state->removeListener (&listener);
}

TEST_F (AppStateFixture, SwitchingAToBAndBackRestoresEachMicrophoneExactly)
{
    createEngineWith ({kUsbMic, kHeadsetMic}, {kCable});
    createState();
    state->restoreAudioSetup();
    pumpInput (kUsbMic, quietNoiseBlock (480, 1));
    const int bins = engine->getLiveChain().getNoiseSuppressor().getBins();
    const auto noiseA = quietRoomProfile (bins);

    // A: calibrated, then edited.
    state->applyCalibration (makeReport (noiseA));
    // The de-esser is flipped, not set, so this is a real change whatever the calibration left
    // there. It makes the profile count as modified, a flag that has to survive the switch too.
    state->updateParams ([] (ChainParams& p) { p.deEsser.enabled = ! p.deEsser.enabled; p.output.gainDb = -3.5f; });
    const auto paramsA = state->getParams();
    ASSERT_EQ (state->getPresetName(), "Kalibriert");
    ASSERT_TRUE (state->isModified());

    // B: a preset of its own, no noise data.
    state->setInputDevice (kHeadsetMic);
    // The test never saves this microphone's profile itself, so it must be stored by the time of
    // the switch away for the later return to find it.
    state->applyPresetParams (factoryPresets()[5].params, factoryPresets()[5].name);
    const auto paramsB = state->getParams();

    RecordingListener listener;
    state->addListener (&listener);
    state->setInputDevice (kUsbMic);

    EXPECT_TRUE (sameParams (state->getParams(), paramsA));
    EXPECT_EQ (state->getPresetName(), "Kalibriert");
    EXPECT_TRUE (state->isModified());
    // -71.5 + 9.0 = -62.5 dB. The gain must be counted once; adding it again on loading would give
    // -53.5.
    EXPECT_FLOAT_EQ (state->getNoiseFloor(), -71.5f + 9.0f);
    EXPECT_TRUE (sameBits (state->getNoiseProfile(), noiseA)); // quiet-room powers intact, not 0
    // The whole switch reaches listeners as one parameter change, although parameters, preset name
    // and noise data are all replaced.
    EXPECT_EQ (listener.params, 1);

    // The engine runs A's noise data again.
    ASSERT_TRUE (pumpInput (kUsbMic, quietNoiseBlock (64, 9)));
    // Bin 3 holds the 1.25 marker from quietRoomProfile(), so this shows the stored profile at
    // work in the suppressor and not merely in the state.
    EXPECT_FLOAT_EQ (engine->getLiveChain().getNoiseSuppressor().getNoiseProfile()[3], 1.25f);

    state->setInputDevice (kHeadsetMic);
    EXPECT_TRUE (sameParams (state->getParams(), paramsB));
    EXPECT_EQ (state->getPresetName(), factoryPresets()[5].name);
    EXPECT_FALSE (state->isModified());
    EXPECT_TRUE (state->getNoiseProfile().empty());

    // Across a restart too: the profile of A is read from the file.
    state->removeListener (&listener);
    // Makes A the stored microphone before the state is destroyed, so that the restart restores A
    // and not B.
    state->setInputDevice (kUsbMic);
    // Only the state is rebuilt while the engine lives on, so the values checked below must come
    // from the settings.
    state.reset();
    createState();
    state->restoreAudioSetup();
    EXPECT_TRUE (sameParams (state->getParams(), paramsA));
    EXPECT_TRUE (sameBits (state->getNoiseProfile(), noiseA));
}

TEST_F (AppStateFixture, AProfileInTheOldFormOrBrokenLoadsAsFarAsItCan)
{
    createEngineWith ({kUsbMic}, {kCable});
    createState();

    // The second argument writes the JSON on one line; it is then spliced into the profile text of
    // the first case.
    const auto params = juce::JSON::toString (paramsToJson (factoryPresets()[1].params), true);
    // All cases share one state, so the second also shows that missing noise members clear the
    // noise data of the first. The floor is limited to -200 to 0 dB; in "-5,1e39,2" the negative
    // power and the one beyond a float become 0. An array is valid JSON but not a profile object.
    const struct
    {
        const char* what;
        juce::String value;
        bool loads;
        std::vector<float> noise;
        float noiseFloor;
    } cases[] = {
        {"six fixed decimals", "{\"mic\": \"USB Mikrofon\", \"params\": " + params +
                                   ", \"preset\": \"Alt\", \"modified\": false, \"noiseFloor\": -60.5, \"noiseRate\": 48000, "
                                   "\"noiseProfile\": \"0.000000,1.250000,0.000012\"}",
         true, {0.0f, 1.25f, 0.000012f}, -60.5f},
        {"no noise members", "{\"preset\": \"Nur Name\"}", true, {}, 0.0f},
        // From a backup or another computer: numbers beyond their fields' ranges are brought into them.
        {"a noise floor beyond a float", "{\"noiseFloor\": 1e308, \"noiseRate\": 1e308, \"noiseProfile\": \"-5,1e39,2\"}",
         true, {0.0f, 0.0f, 2.0f}, 0.0f},
        {"a noise floor far below any", "{\"noiseFloor\": -1e308, \"noiseRate\": -48000}", true, {}, -200.0f},
        {"an array", "[1, 2]", false, {}, 0.0f},
        {"not JSON", "profile", false, {}, 0.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Written directly under the microphone's key, replacing the previous case's text and
        // bypassing the code that normally saves profiles.
        state->getSettings().setValue (makeDeviceProfileKey (kUsbMic), c.value);
        EXPECT_EQ (state->loadMicProfile (kUsbMic), c.loads);
        if (c.loads)
        {
            EXPECT_EQ (state->getNoiseProfile(), c.noise);
            EXPECT_EQ (state->getNoiseFloor(), c.noiseFloor);
        }
    }
}

TEST_F (AppStateFixture, ACalibrationKeepsTheMacrosAndBecomesTheMicrophonesProfile)
{
    createEngineWith ({kUsbMic}, {kCable});
    createState();
    state->restoreAudioSetup();
    ToneMacros macros;
    // Only presence is changed; warmth keeps its starting value, so both a set macro and an
    // untouched one are checked after the calibration.
    macros.presence = 80.0f;
    state->setMacros (macros);

    RecordingListener listener;
    state->addListener (&listener);

    // Complete apart from the valid flag, so only that flag can be the reason why nothing changes
    // and no listener is called.
    auto invalid = makeReport ({1.0f});
    invalid.valid = false;
    state->applyCalibration (invalid);
    EXPECT_EQ (listener.params, 0);
    EXPECT_EQ (state->getPresetName(), "Natural Studio");

    state->applyCalibration (makeReport ({0.5f, 4.0e-7f}));
    EXPECT_EQ (listener.params, 1);
    EXPECT_EQ (state->getPresetName(), "Kalibriert");
    EXPECT_FALSE (state->isModified());
    EXPECT_EQ (state->getParams().macros.presence, 80.0f);
    EXPECT_EQ (state->getParams().macros.warmth, 50.0f); // the report's own macros do not count

    juce::var profile;
    // No tick has passed since the calibration: the profile must be stored at once, unlike the
    // "state" setting, which waits for the timer.
    ASSERT_TRUE (JsonText::parse (state->getSettings().getValue (makeDeviceProfileKey (kUsbMic)), profile));
    EXPECT_EQ (profile["mic"].toString(), kUsbMic);
    EXPECT_EQ (profile["preset"].toString(), "Kalibriert");
    // The noise powers belong to bins, whose frequencies depend on the sample rate, so the profile
    // records the rate along with them.
    EXPECT_EQ ((double)profile["noiseRate"], engine->getStatus().inputSampleRate);
    // The powers are one comma-separated string inside the JSON; 4.0e-7 must come back bit for
    // bit.
    EXPECT_TRUE (sameBits (AppState::parseNoiseProfile (profile["noiseProfile"].toString()), {0.5f, 4.0e-7f}));
    state->removeListener (&listener);
}

} // namespace vlp::test
