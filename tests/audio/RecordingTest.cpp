#include "EngineFixture.h"
#include "TestDeviceType.h"
#include "audio/AudioEngine.h"
#include "audio/WavLayout.h"
#include "dsp/ChainParams.h"
#include "dsp/DspChain.h"
#include "support/ScopedFileSizeLimit.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlp
{
namespace
{

using test::Signal;

constexpr double kRate = 48000.0;

/** What a WAV file holds, read back through the framework's reader. */
struct WavTake
{
    bool ok = false;
    double rate = 0.0;
    int channels = 0;
    int bits = 0;
    Signal samples;
};

WavTake readWav (const juce::File& file)
{
    WavTake t;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return t;
    t.rate = reader->sampleRate;
    t.channels = (int)reader->numChannels;
    t.bits = (int)reader->bitsPerSample;
    juce::AudioBuffer<float> buffer ((int)reader->numChannels, (int)reader->lengthInSamples);
    t.ok = reader->read (&buffer, 0, (int)reader->lengthInSamples, 0, true, true);
    t.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    return t;
}

/** Writes a mono 24-bit WAV file and returns it (a file of that name is replaced, not appended to). */
juce::File writeWav (const juce::File& file, const Signal& samples)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), kRate, 1, 24, {}, 0));
    const float* channels[] = {samples.data()};
    EXPECT_TRUE (writer != nullptr && writer->writeFromFloatArrays (channels, 1, (int)samples.size()));
    return file;
}

/** Waits up to five seconds for a condition another thread makes true. */
bool eventually (const std::function<bool()>& condition)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() - start > 5000)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

/** The engine's demo voice, computed independently: `seconds` per call, the sample counter
    running on across calls and the noise generator seeded anew at each call. */
struct DemoVoice
{
    double counter = 0.0;

    Signal run (double seconds)
    {
        constexpr double kTwoPi = 6.283185307179586;
        const int blocks = (int)std::trunc (seconds * kRate / 480.0);
        std::uint64_t x = 1234;
        Signal out;
        for (int i = 0; i < blocks * 480; ++i)
        {
            const double t = counter / kRate;
            counter += 1.0;
            x = (x * 25214903917ULL + 11ULL) & ((1ULL << 48) - 1);
            const float u = std::min ((float)(std::uint32_t) (x >> 16) * 0x1.0p-32f, 0.9999999f);
            const double gate = std::fmod (t, 2.6) < 2.1 ? 1.0 : 0.0;
            const double envelope = std::pow (std::max (std::sin (kTwoPi * 3.7 * t), 0.0), 1.5) * gate;
            const double f0 = 135.0 + 12.0 * std::sin (kTwoPi * 0.6 * t);
            double voice = 0.0;
            for (int k = 1; k <= 28; ++k)
            {
                const double f = k * f0;
                const double d1 = (f - 1650.0) / 380.0, d2 = (f - 550.0) / 260.0, d3 = (f - 2700.0) / 500.0;
                voice += (0.6 / (1.0 + d1 * d1) + 1.0 / (1.0 + d2 * d2) + 0.35 / (1.0 + d3 * d3)) / k *
                         std::sin (kTwoPi * k * f0 * t + k);
            }
            out.push_back (
                (float)(0.004 * std::sin (kTwoPi * 50.0 * t) + 1.1 * envelope * voice + 0.006 * (2.0 * u - 1.0)));
        }
        return out;
    }
};

double maxAbsDifference (const float* a, const float* b, size_t n)
{
    double worst = 0.0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max (worst, (double)std::abs (a[i] - b[i]));
    return worst;
}

/** s clipped to full scale, as a 24-bit file holds it, after `delay` samples of silence: what the original track holds
    of a microphone that started with s. */
Signal asOriginalTrack (const Signal& s, int delay)
{
    Signal out ((size_t)std::max (delay, 0), 0.0f);
    for (const float x : s)
        out.push_back (std::clamp (x, -1.0f, 1.0f));
    return out;
}

/** RMS of (a - b) relative to the RMS of b, in dB. */
double relativeErrorDb (const float* a, const float* b, size_t n)
{
    double err = 0.0, ref = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        err += (double)(a[i] - b[i]) * (a[i] - b[i]);
        ref += (double)b[i] * b[i];
    }
    return 10.0 * std::log10 (std::max (err, 1e-30) / std::max (ref, 1e-30));
}

class RecordingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance(); // the engine's timer and change notices need one
        // Test processes run side by side: the name holds the process and the test, so that no two
        // of them pick the same free name at once and delete each other's files.
        const auto name = juce::String ("vlp-recording-test-") + juce::String ((int)::getpid()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override
    {
        engine.reset();
        juce::MessageManager::deleteInstance();
        folder.deleteRecursively();
    }

    /** An engine on scripted devices: a 48 kHz microphone, headphones at 44.1 kHz, a cable. */
    AudioEngine& makeEngine (std::vector<test::DeviceScript::Device> devices = defaultDevices())
    {
        script->devices = std::move (devices);
        engine = std::make_unique<AudioEngine> (
            [this]
            {
                std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
                types.push_back (std::make_unique<test::TestDeviceType> ("Test", script, registry));
                return types;
            });
        return *engine;
    }

    static std::vector<test::DeviceScript::Device> defaultDevices()
    {
        test::DeviceScript::Device mic;
        mic.name = "Test Mic";
        test::DeviceScript::Device phones;
        phones.name = juce::String::fromUTF8 ("Kopfhörer (Test)");
        phones.isInput = false;
        phones.rates = {44100.0};
        phones.defaultRate = 44100.0;
        phones.bufferSizes = {441};
        phones.defaultBufferSize = 441;
        test::DeviceScript::Device cable;
        cable.name = "CABLE Input (Test)";
        cable.isInput = false;
        return {phones, cable, mic};
    }

    test::TestDevice* device (const juce::String& name)
    {
        for (auto* d : registry)
            if (d->getName() == name && d->isOpen())
                return d;
        return nullptr;
    }

    /** Feeds the demo voice in 0.1 s pieces, giving the recorder thread time to drain between them. */
    void feedDemo (double seconds)
    {
        for (int i = 0; i < (int)std::lround (seconds * 10.0); ++i)
        {
            engine->runDemoInput (0.1);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    static juce::Array<juce::File> wavFiles (const juce::File& where)
    {
        auto files = where.findChildFiles (juce::File::findFiles, false, "*.wav");
        files.sort();
        return files;
    }

    /** Records the demo voice into target for two seconds, lets `vanish` take the folder away (writes into its
        files still succeed), speaks on for a second and checks: the recording stops within seconds, both tracks are
        saved alike in a folder that exists, holding all that was spoken, and the user is told where. */
    void recordWhileTheFolderVanishes (const juce::File& target, const std::function<void()>& vanish)
    {
        test::CapturingLogger log;
        juce::Logger::setCurrentLogger (&log);

        auto& e = makeEngine();
        e.runDemoInput (0.0);
        e.startCapture (6.0);
        const auto rescue = folder.getChildFile ("Gerettet");
        ASSERT_EQ (e.startRecording (target, rescue), juce::String());
        feedDemo (2.0);
        EXPECT_FALSE (e.stopRecordingAfterWriteFailure()) << "the folder is still there";
        vanish();
        ASSERT_FALSE (target.exists()) << "the folder went";
        feedDemo (1.0);

        bool stopped = false;
        for (int wait = 0; wait < 1000 && ! stopped; ++wait)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            stopped = e.stopRecordingAfterWriteFailure();
        }
        juce::Logger::setCurrentLogger (nullptr);
        ASSERT_TRUE (stopped) << "the vanished folder went unseen";
        EXPECT_FALSE (e.isRecording());
        const auto status = e.getStatus();
        EXPECT_TRUE (status.recordingStopped && status.recordingFolderLost);

        // Both tracks in the rescue folder under their own names: valid headers, the same length, all three seconds.
        const auto files = wavFiles (rescue);
        ASSERT_EQ (files.size(), 2);
        EXPECT_TRUE (files[0].getFileName().startsWith ("Aufnahme_") && files[0].getFileName().endsWith ("_bearbeitet.wav"));
        const WavTake processed = readWav (files[0]);
        const WavTake unprocessed = readWav (files[1]);
        ASSERT_TRUE (processed.ok && unprocessed.ok);
        const auto kept = unprocessed.samples.size();
        EXPECT_EQ (processed.samples.size(), kept) << "both tracks end at the same sample";
        EXPECT_GE (kept, (size_t) (2.9 * kRate)) << "what was spoken after the folder went is kept too";
        for (const auto& f : files)
            EXPECT_EQ (WavLayout::read (f).claimedFrames(), (std::int64_t) kept) << f.getFileName();
        EXPECT_EQ (std::llround (e.getRecordedSeconds() * kRate), (long long) kept);

        // The original is the microphone delayed by the chain's latency, as the processed voice is.
        const int latency = e.getLiveChain().getLatencySamples();
        ASSERT_GT (latency, 0);
        ASSERT_LT ((size_t) latency, kept);
        const Signal original = asOriginalTrack (e.takeCapture(), latency);
        ASSERT_GE (original.size(), kept);
        EXPECT_LE (maxAbsDifference (unprocessed.samples.data() + latency, original.data() + latency, kept - (size_t) latency),
                   1.0 / 8388608.0);

        // Told once: the folder that went, where the take is now, what was kept, the files.
        const auto failure = e.takeRecordingFailure();
        const auto lines = juce::StringArray::fromLines (failure);
        ASSERT_EQ (lines.size(), 6) << failure;
        EXPECT_EQ (lines[0], juce::String::fromUTF8 ("Die Aufnahme wurde angehalten: Der Aufnahmeordner ist nicht mehr "
                                                     "erreichbar (gelöscht, verschoben oder der Datenträger wurde entfernt)."));
        EXPECT_EQ (lines[1], "Ordner: " + target.getFullPathName());
        EXPECT_EQ (lines[2], "Gerettet in: " + rescue.getFullPathName());
        EXPECT_EQ (lines[3], "Behalten: die ersten 0:0" + juce::String ((int) (kept / 48000)) + " min, in beiden Spuren gleich lang.");
        EXPECT_EQ (lines[4], files[1].getFileName());
        EXPECT_EQ (lines[5], files[0].getFileName());
        EXPECT_FALSE (e.getStatus().recordingStopped) << "told once";
        EXPECT_EQ (log.lines.joinIntoString ("|"),
                   "Aufnahme angehalten, Ordner nicht mehr erreichbar: " + target.getFullPathName() + ", gerettet in "
                       + rescue.getFullPathName() + ", behalten " + juce::String ((juce::int64) kept)
                       + " Samples je Spur (0:0" + juce::String ((int) (kept / 48000)) + " min)");
    }

    std::shared_ptr<test::DeviceScript> script = std::make_shared<test::DeviceScript>();
    std::vector<test::TestDevice*> registry;
    std::unique_ptr<AudioEngine> engine;
    juce::File folder;
};

//==============================================================================
// Recording

TEST_F (RecordingTest, WithoutAMicrophoneNothingIsRecordedAndNoFolderMade)
{
    auto& e = makeEngine();
    const auto target = folder.getChildFile ("Aufnahmen");

    EXPECT_EQ (e.startRecording (target), "Kein Mikrofon aktiv.");
    EXPECT_FALSE (e.isRecording());
    EXPECT_FALSE (target.exists());
}

TEST_F (RecordingTest, AFolderThatCannotBeMadeIsReported)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0);
    const auto plainFile = folder.getChildFile ("keine-ordner");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));
    const auto target = plainFile.getChildFile ("Aufnahmen");

    EXPECT_EQ (e.startRecording (target), "Ordner kann nicht angelegt werden: " + target.getFullPathName());
    EXPECT_FALSE (e.isRecording());
}

TEST_F (RecordingTest, AFileThatCannotBeOpenedStartsNoRecordingAndLeavesNothing)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0);
    const auto target = folder.getChildFile ("Aufnahmen");
    ASSERT_TRUE (target.createDirectory().wasOk());

    // One recording and one failing stream first: the sanitizer runtime checks each type once, with
    // a pipe, and must not meet the descriptor limit below while doing so.
    ASSERT_EQ (e.startRecording (folder.getChildFile ("vorher")), juce::String());
    e.stopRecording();
    EXPECT_TRUE (juce::FileOutputStream (folder.getChildFile ("fehlt").getChildFile ("x")).failedToOpen());

    // No file descriptor left for this process: every open fails (as root, permissions would not).
    // The limit is process-wide, so it is lifted again before any assertion can end the test.
    const int lowestFree = ::dup (0); // an open takes the lowest free number, which the limit forbids
    ASSERT_GE (lowestFree, 0);
    ::close (lowestFree);
    rlimit saved{};
    ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = (rlim_t)lowestFree;
    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &limited), 0);

    const auto result = e.startRecording (target);

    setrlimit (RLIMIT_NOFILE, &saved);

    EXPECT_EQ (result, "Aufnahmedatei konnte nicht erstellt werden (zu viele offene Dateien).\nOrdner: "
                           + target.getFullPathName());
    EXPECT_FALSE (e.isRecording());
    EXPECT_TRUE (wavFiles (target).isEmpty());
}

TEST_F (RecordingTest, AFolderThatRefusesNewFilesIsNamedWithTheReason)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0);
    const auto target = folder.getChildFile ("Nur lesen");
    ASSERT_TRUE (target.createDirectory().wasOk());
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0555), 0);

    // Root may write anywhere: the start is tried as another user then (the folders on the way may be entered).
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
    {
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
        ASSERT_EQ (::seteuid (65534), 0);
    }
    const auto result = e.startRecording (target);
    if (asRoot)
    {
        ASSERT_EQ (::seteuid (0), 0);
    }

    EXPECT_EQ (result, juce::String::fromUTF8 ("Aufnahmedatei konnte nicht erstellt werden (keine Berechtigung).\nOrdner: ")
                           + target.getFullPathName());
    EXPECT_FALSE (e.isRecording());
    EXPECT_TRUE (wavFiles (target).isEmpty());
    ::chmod (target.getFullPathName().toRawUTF8(), 0755);
}

TEST_F (RecordingTest, PausedPartIsLeftOutOfBothTracksWhichMatchInputAndChain)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0); // the demo microphone: open, 48 kHz

    // The capture sees every sample the microphone block sees, paused or not.
    e.startCapture (3.0);
    const auto target = folder.getChildFile ("Aufnahmen");
    ASSERT_EQ (e.startRecording (target), juce::String());
    EXPECT_TRUE (target.isDirectory());
    EXPECT_TRUE (e.isRecording());

    feedDemo (1.0);
    e.setRecordingPaused (true);
    EXPECT_TRUE (e.isRecordingPaused());
    feedDemo (0.5);
    EXPECT_DOUBLE_EQ (e.getRecordedSeconds(), 1.0) << "a pause records nothing";
    e.setRecordingPaused (false);
    feedDemo (1.0);

    ASSERT_EQ (e.getRecordingDroppedBlocks(), 0) << "the writers kept up";
    EXPECT_DOUBLE_EQ (e.getRecordedSeconds(), 2.0);
    e.stopRecording();
    EXPECT_FALSE (e.isRecording());

    const Signal input = e.takeCapture();
    ASSERT_EQ (input.size(), 120000u);

    const auto files = wavFiles (target);
    ASSERT_EQ (files.size(), 2);
    const auto processedFile = files[0];   // "..._bearbeitet.wav" sorts first
    const auto unprocessedFile = files[1]; // "..._original.wav"
    // "Aufnahme_" + "%Y-%m-%d_%H-%M-%S" + "_original.wav"
    const auto name = unprocessedFile.getFileName();
    const auto stamp =
        name.fromFirstOccurrenceOf ("Aufnahme_", false, false).upToFirstOccurrenceOf ("_original", false, false);
    EXPECT_TRUE (name.startsWith ("Aufnahme_") && name.endsWith ("_original.wav")) << name;
    EXPECT_TRUE (stamp.length() == 19 && stamp.containsOnly ("0123456789-_") && stamp[4] == '-' && stamp[10] == '_' &&
                 stamp[13] == '-')
        << name;
    EXPECT_EQ (processedFile.getFileName(), unprocessedFile.getFileName().replace ("_original.wav", "_bearbeitet.wav"));

    const WavTake unprocessed = readWav (unprocessedFile);
    const WavTake processed = readWav (processedFile);
    ASSERT_TRUE (unprocessed.ok && processed.ok);
    for (const auto* t : {&unprocessed, &processed})
    {
        EXPECT_EQ (t->rate, kRate);
        EXPECT_EQ (t->channels, 1);
        EXPECT_EQ (t->bits, 24);
        EXPECT_EQ (t->samples.size(), 96000u) << "both tracks the same length, the pause left out";
    }

    // The unprocessed track is the input before and after the pause, delayed by the chain's latency as the
    // processed voice is (silence before the microphone's first sample), to 24-bit precision (the demo voice
    // peaks above full scale, which a 24-bit file holds as full scale).
    const int latency = e.getLiveChain().getLatencySamples();
    ASSERT_GT (latency, 0);
    ASSERT_LT (latency, 4800);
    constexpr double kLsb = 1.0 / 8388608.0;
    const Signal original = asOriginalTrack (input, latency);
    EXPECT_LE (maxAbsDifference (unprocessed.samples.data(), original.data(), 48000), kLsb);
    EXPECT_LE (maxAbsDifference (unprocessed.samples.data() + 48000, original.data() + 72000, 48000), kLsb);

    // The processed track is the live chain's output: an offline render of the same input,
    // delayed by the chain's latency, before and after the pause.
    const auto offline = DspChain::renderOffline (makeDefaultParams(), input, kRate);
    EXPECT_LT (relativeErrorDb (processed.samples.data() + latency, offline.data(), (size_t)(48000 - latency)), -90.0);
    EXPECT_LT (relativeErrorDb (processed.samples.data() + 48000, offline.data() + 72000 - latency, 48000), -90.0);
}

/** The two tracks of a take, as read back from its files. */
struct RecordedPair
{
    Signal original, processed;
};

/** Samples [from, to) of s (fewer where s ends). */
Signal slice (const Signal& s, size_t from, size_t to)
{
    return Signal (s.begin() + (std::ptrdiff_t)from, s.begin() + (std::ptrdiff_t)std::min (to, s.size()));
}

/** How many samples the processed track lags behind the original (negative: leads) between from and to. */
int processedLag (const RecordedPair& take, size_t from, size_t to)
{
    return test::voiceLag (slice (take.original, from, to), slice (take.processed, from, to), 2100);
}

/** Speech over a faint noise, looped to `seconds`. */
Signal speechToFeed (double seconds)
{
    const Signal speech = test::germanSpeech (test::defaultSentence(), kRate, 0.5);
    Signal feed = test::whiteNoise (-70.0, seconds, 5);
    for (size_t i = 0; i < feed.size() && ! speech.empty(); ++i)
        feed[i] += speech[i % speech.size()];
    return feed;
}

class RecordingInStepTest : public RecordingTest
{
protected:
    static constexpr int kBlock = 480;

    void openMicrophone()
    {
        auto& e = makeEngine();
        e.setAudioSettings (kRate, kBlock);
        ASSERT_EQ (e.setInputDevice ("Test Mic"), juce::String());
        ASSERT_NE (device ("Test Mic"), nullptr);
        e.timerCallback(); // the watchdog sees the microphone play
        ASSERT_TRUE (e.getStatus().inputOpen);
        // Room in the writers for every take here: no block may be lost, however busy the machine is.
        e.setRecordingWriterBufferSize (1 << 20);
    }

    /** Plays the feed's samples [from, to) into the microphone, in whole blocks. */
    void play (const Signal& feed, size_t from, size_t to)
    {
        auto* mic = device ("Test Mic");
        ASSERT_NE (mic, nullptr);
        std::vector<std::vector<float>> outputs;
        for (size_t start = from; start + kBlock <= to; start += kBlock)
            ASSERT_TRUE (mic->pump ({slice (feed, start, start + kBlock)}, outputs, kBlock));
    }

    RecordedPair stopAndRead()
    {
        engine->stopRecording();
        EXPECT_EQ (engine->getRecordingDroppedBlocks(), 0);
        const auto files = wavFiles (folder.getChildFile ("Aufnahmen"));
        EXPECT_EQ (files.size(), 2);
        if (files.size() != 2)
            return {};
        return {readWav (files[1]).samples, readWav (files[0]).samples}; // "_bearbeitet" sorts first
    }

    /** The largest difference between the original track's [from, to) and the feed `delay` samples earlier. */
    static double differenceFromFeed (const RecordedPair& take, const Signal& feed, size_t takeStart, size_t from,
                                      size_t to, int delay)
    {
        double worst = 0.0;
        for (size_t i = from; i < to; ++i)
            worst = std::max (worst, (double)std::abs (take.original[i] - feed[takeStart + i - (size_t)delay]));
        return worst;
    }
};

TEST_F (RecordingInStepTest, BothTracksThroughTheDefaultChainLineUpFromTheFirstSample)
{
    openMicrophone();
    const Signal feed = speechToFeed (5.0);
    ASSERT_GT (test::rmsDb (feed), -40.0);

    // The voice was on before the start: the processed track's first samples come from it, and so must the
    // original's.
    constexpr size_t kBefore = 24000, kEnd = 240000;
    play (feed, 0, kBefore);
    ASSERT_EQ (engine->startRecording (folder.getChildFile ("Aufnahmen")), juce::String());
    play (feed, kBefore, kEnd);
    const int latency = engine->getLiveChain().getLatencySamples();
    EXPECT_EQ (latency, 1511) << "the default chain";
    const auto take = stopAndRead();

    ASSERT_EQ (take.original.size(), kEnd - kBefore);
    ASSERT_EQ (take.processed.size(), take.original.size()) << "both tracks the same length";

    // The original is the microphone's voice delayed by the chain's latency, from the first sample on (24-bit).
    EXPECT_LE (differenceFromFeed (take, feed, kBefore, 0, take.original.size(), latency), 1.0 / 8388608.0);

    // And the processed voice lines up with it: over its first half second and the second after it.
    EXPECT_LE (std::abs (processedLag (take, 0, 24000)), 1);
    EXPECT_LE (std::abs (processedLag (take, 24000, 72000)), 1);
}

TEST_F (RecordingInStepTest, BothTracksStayInStepWhenTheChainsDelayChangesDuringTheTake)
{
    openMicrophone();
    const Signal feed = speechToFeed (8.0);

    // The suppressor switched off and then on at its strongest during the take, as a preset would do it.
    ChainParams suppressorOff = makeDefaultParams();
    suppressorOff.noise.level = 0;
    ChainParams strongest = makeDefaultParams();
    strongest.noise = {3, 1};
    struct Segment
    {
        const char* what;
        ChainParams params;
        int latency; // samples
    };
    const Segment segments[] = {
        {"the default chain", makeDefaultParams(), 1511},
        {"the suppressor switched off", suppressorOff, 551},
        {"the suppressor at level 3", strongest, 2023},
        {"back to the default chain", makeDefaultParams(), 1511},
    };
    constexpr size_t kBefore = 24000, kSegment = 72000;

    play (feed, 0, kBefore);
    ASSERT_EQ (engine->startRecording (folder.getChildFile ("Aufnahmen")), juce::String());
    size_t played = kBefore;
    for (const auto& segment : segments)
    {
        engine->getLiveParams().write (segment.params);
        play (feed, played, played + kSegment);
        played += kSegment;
        ASSERT_EQ (engine->getLiveChain().getLatencySamples(), segment.latency) << segment.what;
    }
    const auto take = stopAndRead();

    ASSERT_EQ (take.original.size(), played - kBefore);
    ASSERT_EQ (take.processed.size(), take.original.size()) << "a change of delay changes no length";

    int previous = segments[0].latency;
    for (size_t k = 0; k < std::size (segments); ++k)
    {
        SCOPED_TRACE (segments[k].what);
        const auto start = k * kSegment, end = start + kSegment;
        const int latency = segments[k].latency;

        // From the change on, the original follows the new delay; where the delay grew, the samples it already
        // held are not played twice: silence until the new delay is reached.
        const auto silentUntil = start + (size_t)std::max (latency - previous, 0);
        EXPECT_EQ (test::peakOf (slice (take.original, start, silentUntil)), 0.0f);
        EXPECT_LE (differenceFromFeed (take, feed, kBefore, silentUntil, end, latency), 1.0 / 8388608.0);
        previous = latency;

        // The processed voice lines up with it once the restarted stages have settled (a second of it).
        const auto settled = start + (k == 0 ? 0 : 12000);
        EXPECT_LE (std::abs (processedLag (take, settled, settled + 48000)), 1);
    }
}

TEST_F (RecordingTest, RecordingsStartedWithinOneSecondKeepEveryFile)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0);

    // Files already named for this second and the next ones are never touched.
    const auto now = juce::Time::getCurrentTime();
    juce::Array<juce::File> olderFiles;
    for (int s = 0; s < 3; ++s)
    {
        const auto stamp = (now + juce::RelativeTime::seconds (s)).formatted ("%Y-%m-%d_%H-%M-%S");
        for (const char* suffix : {"_original.wav", "_bearbeitet.wav"})
        {
            olderFiles.add (folder.getChildFile ("Aufnahme_" + stamp + suffix));
            ASSERT_TRUE (olderFiles.getLast().replaceWithText ("an older recording"));
        }
    }

    ASSERT_EQ (e.startRecording (folder), juce::String());
    feedDemo (0.2);
    e.stopRecording();
    ASSERT_EQ (e.startRecording (folder), juce::String());
    feedDemo (0.3);
    e.stopRecording();

    for (const auto& f : olderFiles)
        EXPECT_EQ (f.loadFileAsString(), "an older recording") << f.getFileName();

    juce::Array<size_t> lengths;
    for (const auto& f : wavFiles (folder))
    {
        if (olderFiles.contains (f))
            continue;
        const auto take = readWav (f);
        ASSERT_TRUE (take.ok) << f.getFileName();
        lengths.add (take.samples.size());
    }
    lengths.sort();
    EXPECT_EQ (lengths, juce::Array<size_t> ({9600, 9600, 14400, 14400}));
}

TEST_F (RecordingTest, AWriterBufferSmallerThanABlockLosesEveryBlockFromBothTracksAndSaysSo)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0);

    // 256 samples hold less than one 480-sample microphone block: every block is refused, nothing
    // is written or counted as recorded, and all of it is reported.
    e.setRecordingWriterBufferSize (256);
    const auto target = folder.getChildFile ("voll");
    ASSERT_EQ (e.startRecording (target), juce::String());
    e.runDemoInput (1.0);

    EXPECT_EQ (e.getRecordingDroppedBlocks(), 100);
    EXPECT_EQ (e.getRecordingDroppedSamples(), 48000);
    EXPECT_EQ (e.getRecordedSeconds(), 0.0);
    EXPECT_EQ (e.getStatus().recordingWarning,
               juce::String::fromUTF8 ("Aufnahme lückenhaft: 1,00 s fehlen in beiden Spuren, weil der Datenträger "
                                       "nicht schnell genug schrieb."));
    e.stopRecording();

    const auto files = wavFiles (target);
    ASSERT_EQ (files.size(), 2);
    for (const auto& f : files)
        EXPECT_EQ (readWav (f).samples.size(), 0u) << f.getFileName();
}

TEST_F (RecordingTest, WhatASlowDiskRefusesIsCountedAndBothTracksStayInStep)
{
    // A buffer of two blocks, fed as fast as the processor goes: the writers refuse blocks (a writer
    // that found its buffer empty rests 10 ms, the time of many blocks here). Whatever they refuse,
    // both tracks hold the same whole blocks in step, and every sample fed is either recorded or
    // reported as lost.
    auto& e = makeEngine();
    e.runDemoInput (0.0);
    constexpr int kBlock = 480;
    constexpr int kBlocksFed = 400;
    e.setRecordingWriterBufferSize (2 * kBlock + 1);
    const auto target = folder.getChildFile ("langsam");
    e.startCapture (4.0);
    ASSERT_EQ (e.startRecording (target), juce::String());
    EXPECT_TRUE (e.getStatus().recordingWarning.isEmpty()) << "a new recording starts without loss";
    e.runDemoInput (4.0);
    e.stopRecording();

    const auto recorded = (std::int64_t)std::llround (e.getRecordedSeconds() * kRate);
    const auto dropped = e.getRecordingDroppedSamples();
    RecordProperty ("recordedSamples", (int)recorded);
    RecordProperty ("droppedSamples", (int)dropped);
    RecordProperty ("droppedBlocks", e.getRecordingDroppedBlocks());
    EXPECT_EQ (recorded + dropped, kBlocksFed * kBlock) << "recorded " << recorded << ", lost " << dropped;
    ASSERT_GT (dropped, 0) << "the small buffer refused nothing";
    EXPECT_EQ (dropped, (std::int64_t)e.getRecordingDroppedBlocks() * kBlock);

    char seconds[32];
    std::snprintf (seconds, sizeof (seconds), "%.2f", (double)dropped / kRate);
    EXPECT_EQ (e.getStatus().recordingWarning,
               juce::String::fromUTF8 ("Aufnahme lückenhaft: ") + juce::String (seconds).replaceCharacter ('.', ',') +
                   juce::String::fromUTF8 (" s fehlen in beiden Spuren, weil der Datenträger nicht schnell genug "
                                           "schrieb."))
        << "the loss stays reported after the recording stopped";

    const auto files = wavFiles (target);
    ASSERT_EQ (files.size(), 2);
    const WavTake processed = readWav (files[0]);
    const WavTake unprocessed = readWav (files[1]);
    ASSERT_EQ (unprocessed.samples.size(), (size_t)recorded);
    ASSERT_EQ (processed.samples.size(), (size_t)recorded);
    ASSERT_EQ (recorded % kBlock, 0);

    // Each recorded block is found in the input (delayed by the chain's latency, as the original track is), in
    // order; its processed twin is the chain's output for that same block.
    const Signal input = e.takeCapture();
    ASSERT_EQ (input.size(), (size_t)(kBlocksFed * kBlock));
    const auto offline = DspChain::renderOffline (makeDefaultParams(), input, kRate);
    const int latency = e.getLiveChain().getLatencySamples();
    const Signal original = asOriginalTrack (input, latency);
    int inputBlock = 0;
    for (int b = 0; b < (int)(recorded / kBlock); ++b, ++inputBlock)
    {
        const float* u = unprocessed.samples.data() + b * kBlock;
        while (inputBlock < kBlocksFed &&
               maxAbsDifference (u, original.data() + inputBlock * kBlock, kBlock) > 1.0 / 8388608.0)
            ++inputBlock;
        ASSERT_LT (inputBlock, kBlocksFed) << "recorded block " << b << " is not in the input, in order";

        const int at = inputBlock * kBlock - latency;
        if (at >= 0)
        {
            EXPECT_LT (maxAbsDifference (processed.samples.data() + b * kBlock, offline.data() + at, kBlock), 1e-5)
                << "processed block " << b << " belongs to input block " << inputBlock;
        }
    }
}

TEST_F (RecordingTest, AFullDiskStopsTheRecordingAtOnceAndKeepsBothTracksAlikeWithValidHeaders)
{
    test::CapturingLogger log;
    juce::Logger::setCurrentLogger (&log);

    auto& e = makeEngine();
    e.runDemoInput (0.0);
    e.startCapture (4.0);
    const auto target = folder.getChildFile ("voll");
    ASSERT_EQ (e.startRecording (target), juce::String());

    // Room for about 0.7 s of each 24-bit track: the disk is full after a fraction of the 4 s spoken.
    constexpr rlim_t kRoomBytes = 100000;
    bool stoppedByFailure = false;
    {
        test::ScopedFileSizeLimit fullDisk (kRoomBytes);
        for (int i = 0; i < 40 && ! stoppedByFailure; ++i)
        {
            e.runDemoInput (0.1);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            stoppedByFailure = e.stopRecordingAfterWriteFailure();
        }
        for (int wait = 0; wait < 500 && ! stoppedByFailure; ++wait)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            stoppedByFailure = e.stopRecordingAfterWriteFailure();
        }
    }
    juce::Logger::setCurrentLogger (nullptr);

    ASSERT_TRUE (stoppedByFailure) << "the failed writes went unseen";
    EXPECT_FALSE (e.isRecording());

    // Both files: valid headers that claim exactly what they hold, the same length, the first samples spoken.
    const auto files = wavFiles (target);
    ASSERT_EQ (files.size(), 2);
    const WavTake processed = readWav (files[0]);
    const WavTake unprocessed = readWav (files[1]);
    ASSERT_TRUE (processed.ok && unprocessed.ok);
    const auto kept = unprocessed.samples.size();
    EXPECT_EQ (processed.samples.size(), kept) << "both tracks end at the same sample";
    EXPECT_GT (kept, 9600u);
    EXPECT_LE (kept * 3, (size_t)kRoomBytes);
    for (const auto& f : files)
    {
        const auto layout = WavLayout::read (f);
        ASSERT_TRUE (layout.valid) << f.getFileName();
        EXPECT_EQ (layout.claimedFrames(), (std::int64_t)kept) << f.getFileName();
        EXPECT_EQ (f.getSize(), layout.dataOffset + (std::int64_t)kept * 3) << f.getFileName();
    }
    EXPECT_EQ (std::llround (e.getRecordedSeconds() * kRate), (long long)kept) << "the counter shows what was kept";

    const Signal input = e.takeCapture();
    ASSERT_GE (input.size(), kept);
    const Signal original = asOriginalTrack (input, e.getLiveChain().getLatencySamples());
    EXPECT_LE (maxAbsDifference (unprocessed.samples.data(), original.data(), kept), 1.0 / 8388608.0);

    // The user is told once, with the folder and what was kept; the log says so too.
    char keptTime[16];
    std::snprintf (keptTime, sizeof (keptTime), "%d:%02d", (int)(kept / 48000) / 60, (int)(kept / 48000) % 60);
    const auto failure = e.takeRecordingFailure();
    const auto lines = juce::StringArray::fromLines (failure);
    ASSERT_EQ (lines.size(), 5) << failure;
    EXPECT_EQ (lines[0], juce::String::fromUTF8 ("Die Aufnahme wurde angehalten: Der Datenträger nimmt nichts mehr "
                                                 "auf (voll oder nicht beschreibbar)."));
    EXPECT_EQ (lines[1], "Ordner: " + target.getFullPathName());
    EXPECT_EQ (lines[2], "Behalten: die ersten " + juce::String (keptTime) + " min, in beiden Spuren gleich lang.");
    EXPECT_EQ (lines[3], files[1].getFileName());
    EXPECT_EQ (lines[4], files[0].getFileName());
    EXPECT_TRUE (e.takeRecordingFailure().isEmpty()) << "told once";
    EXPECT_EQ (log.lines.joinIntoString ("|"), "Aufnahme wegen Schreibfehler angehalten: " + target.getFullPathName() +
                                                   ", behalten " + juce::String ((juce::int64)kept) +
                                                   " Samples je Spur (" + keptTime + " min)");

    // With room again, the next recording succeeds and claims nothing about the last one.
    ASSERT_EQ (e.startRecording (target), juce::String());
    feedDemo (0.5);
    e.stopRecording();
    EXPECT_TRUE (e.takeRecordingFailure().isEmpty());
    EXPECT_EQ (wavFiles (target).size(), 4);
}

TEST_F (RecordingTest, AFolderDeletedWhileRecordingStopsItAndBothTracksAreSavedElsewhere)
{
    const auto target = folder.getChildFile ("Aufnahmen");
    recordWhileTheFolderVanishes (target, [&] { std::filesystem::remove_all (target.getFullPathName().toStdString()); });
}

TEST_F (RecordingTest, ARecordingOnADiskUnmountedLazilyStopsAndBothTracksAreSavedElsewhere)
{
    // A disk pulled out is a lazy unmount: the files stay open and writable, their names lead nowhere. Mounting needs
    // a mount namespace of the test's own: the test runs itself again under `unshare -rm` (a user and a mount
    // namespace, which need no privileges where the kernel and the container allow them) and mounts a tmpfs there.
    if (std::getenv ("VLP_LAZY_UNMOUNT_CHILD") == nullptr)
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        const auto name = juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::setenv ("VLP_LAZY_UNMOUNT_CHILD", "1", 1);
        juce::ChildProcess child;
        const bool started = child.start (juce::StringArray { "unshare", "-rm", self, "--gtest_filter=RecordingTest." + name });
        ::unsetenv ("VLP_LAZY_UNMOUNT_CHILD");
        if (! started)
            GTEST_SKIP() << "unshare (util-linux) is not there: no mount namespace for the lazy unmount";
        const auto output = child.readAllProcessOutput();
        const auto code = child.getExitCode();
        if (! output.contains ("[ RUN      ]"))
            GTEST_SKIP() << "no user and mount namespace here (unshare -rm failed), so no disk to unmount:\n" << output;
        if (output.contains ("vlp-no-mount: "))
            GTEST_SKIP() << "no tmpfs can be mounted here, so no disk to unmount:\n" << output;
        EXPECT_EQ (code, 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        return;
    }

    const auto stick = folder.getChildFile ("stick");
    ASSERT_TRUE (stick.createDirectory());
    const auto path = stick.getFullPathName().toStdString();
    if (::mount ("vlp-stick", path.c_str(), "tmpfs", 0, "size=64m") != 0)
    {
        std::cout << "vlp-no-mount: " << std::strerror (errno) << std::endl;
        GTEST_SKIP();
    }
    recordWhileTheFolderVanishes (stick.getChildFile ("Aufnahmen"),
                                  [&] { ASSERT_EQ (::umount2 (path.c_str(), MNT_DETACH), 0) << std::strerror (errno); });
}

TEST_F (RecordingTest, ARecordingTheDiskTakesNothingOfIsRefusedAndLeavesNoFile)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0);
    {
        test::ScopedFileSizeLimit fullDisk (0); // not a byte more goes to any file
        EXPECT_EQ (e.startRecording (folder),
                   juce::String::fromUTF8 ("Die Aufnahme kann nicht beginnen: Der Datenträger nimmt nichts mehr auf "
                                           "(voll oder nicht beschreibbar).\nOrdner: ") + folder.getFullPathName());
    }
    EXPECT_FALSE (e.isRecording());
    EXPECT_TRUE (wavFiles (folder).isEmpty()) << "no empty files are left";
    EXPECT_FALSE (e.getStatus().recordingStopped) << "nothing was stopped";

    // With room again a recording starts as ever.
    EXPECT_EQ (e.startRecording (folder), "");
    EXPECT_TRUE (e.isRecording());
    e.stopRecording();
    EXPECT_EQ (wavFiles (folder).size(), 2);
}

TEST_F (RecordingTest, AFolderWithRoomForLessThanFiveMinutesOfBothTracksGetsAWarning)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0); // 48 kHz: two 24-bit tracks take 288000 bytes a second
    struct Case
    {
        std::int64_t freeBytes;
        const char* minutes; // nullptr: no warning
    };
    const Case cases[] = {
        { 0, "0:00" },
        { 288000LL * 150, "2:30" },
        { 288000LL * 300 - 1, "4:59" },
        { 288000LL * 300, nullptr },
        { 1LL << 40, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.freeBytes);
        const auto warning = e.describeRecordingSpace (folder, c.freeBytes);
        if (c.minutes == nullptr)
            EXPECT_EQ (warning, juce::String());
        else
            EXPECT_EQ (warning, juce::String::fromUTF8 ("Wenig freier Speicher im Aufnahmeordner: Platz für etwa ") +
                                    c.minutes +
                                    juce::String::fromUTF8 (" min Aufnahme (beide Spuren). Die Aufnahme hält an, "
                                                            "wenn der Datenträger voll ist.\nOrdner: ") +
                                    folder.getFullPathName());
    }
    // Asked of the file system: the test folder's volume has room (or the warning names it).
    const auto real = e.describeRecordingSpace (folder.getChildFile ("neu"));
    EXPECT_TRUE (real.isEmpty() || real.endsWith (folder.getChildFile ("neu").getFullPathName())) << real;
}

//==============================================================================
// Captures

TEST_F (RecordingTest, FiveSecondCaptureGathersTheInputAndDisarms)
{
    auto& e = makeEngine();
    DemoVoice demo;
    e.runDemoInput (0.0);

    e.startCapture (5.0);
    EXPECT_TRUE (e.isCaptureArmed());
    EXPECT_FLOAT_EQ (e.getCaptureProgress(), 0.0f);

    Signal expected = demo.run (2.5);
    e.runDemoInput (2.5);
    EXPECT_TRUE (e.isCaptureArmed());
    EXPECT_NEAR (e.getCaptureProgress(), 0.5f, 1e-6f);

    const Signal more = demo.run (3.0);
    expected.insert (expected.end(), more.begin(), more.end());
    e.runDemoInput (3.0);
    EXPECT_FALSE (e.isCaptureArmed()) << "full, so disarmed by the microphone block";
    EXPECT_FLOAT_EQ (e.getCaptureProgress(), 1.0f);

    const Signal captured = e.takeCapture();
    ASSERT_EQ (captured.size(), 240000u);
    EXPECT_LE (maxAbsDifference (captured.data(), expected.data(), captured.size()), 1e-6)
        << "the capture holds the demo input itself";
}

TEST_F (RecordingTest, AnEarlyTakeHoldsWhatWasGathered)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0);

    e.startCapture (5.0);
    e.runDemoInput (1.0);
    const Signal early = e.takeCapture();
    EXPECT_EQ (early.size(), 48000u);
    EXPECT_FALSE (e.isCaptureArmed());

    e.runDemoInput (1.0);
    EXPECT_EQ (e.takeCapture(), early) << "a taken capture gathers no more";
}

TEST_F (RecordingTest, CaptureLengthsThatMakeNoSenseGatherNothing)
{
    auto& e = makeEngine();
    e.runDemoInput (0.0);

    for (const double seconds :
         {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE (seconds);
        e.startCapture (seconds);
        EXPECT_FALSE (e.isCaptureArmed());
        EXPECT_FLOAT_EQ (e.getCaptureProgress(), 0.0f);
        e.runDemoInput (0.1);
        EXPECT_TRUE (e.takeCapture().empty());
    }

    // An absurd length is held to ten minutes instead of taking all memory.
    e.startCapture (1.0e12);
    EXPECT_TRUE (e.isCaptureArmed());
    e.runDemoInput (6.0);
    EXPECT_NEAR (e.getCaptureProgress(), 0.01f, 1e-6f);
}

//==============================================================================
// Preview

/** Pumps the monitor device for `blocks` blocks and returns its first channel; checks the second is the same. */
Signal pumpMonitor (test::TestDevice& monitor, int blocks, int blockSize = 441)
{
    Signal out;
    std::vector<std::vector<float>> outputs (2);
    for (int b = 0; b < blocks; ++b)
    {
        EXPECT_TRUE (monitor.pump ({}, outputs, blockSize));
        EXPECT_EQ (outputs[0], outputs[1]) << "the mono preview goes to every channel";
        out.insert (out.end(), outputs[0].begin(), outputs[0].end());
    }
    return out;
}

TEST_F (RecordingTest, PreviewSourcesAt44100PlayTakesOf48000)
{
    auto& e = makeEngine();
    const auto phones = juce::String::fromUTF8 ("Kopfhörer (Test)");

    constexpr double kToneA = 1000.0, kToneB = 2500.0, kMonitorRate = 44100.0;
    const float gainA = 0.5f, gainB = 0.25f, volume = 0.8f;

    struct Case
    {
        const char* what;
        PreviewSource source;
        bool withTakeB;
        double tone;      // Hz heard
        double otherTone; // Hz not heard
        float gain;
    };
    const Case cases[] = {
        {"take A at gain A", PreviewSource::takeA, true, kToneA, kToneB, gainA},
        {"take B at gain B", PreviewSource::takeB, true, kToneB, kToneA, gainB},
        {"take B missing: take A at gain B", PreviewSource::takeB, false, kToneA, kToneB, gainB},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        e.setPreviewTake (test::sine (kToneA, 0.5, 1.0), c.withTakeB ? test::sine (kToneB, 0.5, 1.0) : Signal(), kRate);
        e.setPreviewGains (gainA, gainB);
        e.setPreviewSource (c.source);
        e.startPreview (false);
        EXPECT_TRUE (e.isPreviewPlaying());

        auto* monitor = device (phones);
        ASSERT_NE (monitor, nullptr) << "the default output was opened for the preview";
        EXPECT_EQ (monitor->getCurrentSampleRate(), kMonitorRate);

        // 0.5 s at 44.1 kHz covers 0.544 s of the 48 kHz take: the tone keeps its pitch.
        const Signal out = pumpMonitor (*monitor, 50);
        EXPECT_NEAR (test::toneAmplitude (out, c.tone, kMonitorRate), 0.5 * c.gain * volume, 0.01);
        EXPECT_LT (test::toneAmplitude (out, c.otherTone, kMonitorRate), 1e-3);
        EXPECT_NEAR (e.getPreviewProgress(), 22050.0 * kRate / kMonitorRate / 48000.0, 1e-3);
        e.stopPreview();
    }
}

TEST_F (RecordingTest, LivePreviewLinesUpWithTheProcessedTake)
{
    auto& e = makeEngine();
    const auto phones = juce::String::fromUTF8 ("Kopfhörer (Test)");

    const Signal speech = test::germanSpeech (test::defaultSentence(), kRate, 0.5);
    ASSERT_FALSE (speech.empty());
    const Signal a (speech.begin(), speech.begin() + (std::ptrdiff_t)std::min<size_t> (speech.size(), 96000));
    const Signal b = DspChain::renderOffline (makeDefaultParams(), a, kRate);

    e.setPreviewTake (a, b, kRate);
    e.setPreviewGains (1.0f, 1.0f);
    e.setPreviewSource (PreviewSource::takeB);
    e.startPreview (false);
    auto* monitor = device (phones);
    ASSERT_NE (monitor, nullptr);
    const Signal heardB = pumpMonitor (*monitor, 60);

    // Back to the start, then switched to live: the preview chain restarts there (resync) and
    // its output, read ahead by the chain's latency, lines up with take B.
    e.seekPreview (0.0);
    e.setPreviewSource (PreviewSource::live);
    const Signal heardLive = pumpMonitor (*monitor, 60);

    EXPECT_EQ (test::bestLag (heardB, heardLive, 200), 0);
    EXPECT_GT (test::correlationAt (heardB, heardLive, 0), 0.95);
    EXPECT_NEAR (test::rmsDb (heardLive), test::rmsDb (heardB), 1.0);
}

TEST_F (RecordingTest, PreviewEndsSafelyAtTheEndOfAnyTake)
{
    auto& e = makeEngine();
    const auto phones = juce::String::fromUTF8 ("Kopfhörer (Test)");

    // Without loop the take plays to its last sample pair; the rest of that block is silent.
    Signal ramp (1000, 0.5f);
    e.setPreviewTake (ramp, ramp, kRate);
    e.startPreview (false);
    auto* monitor = device (phones);
    ASSERT_NE (monitor, nullptr);
    Signal out = pumpMonitor (*monitor, 3);
    EXPECT_FALSE (e.isPreviewPlaying());
    const double step = kRate / 44100.0;
    const auto played = (size_t)std::ceil (999.0 / step);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i] != 0.0f, i < played) << "sample " << i;

    // Seeking past the end puts the position at the end: a loop starts over, no loop stops.
    e.seekPreview (1.5);
    EXPECT_DOUBLE_EQ (e.getPreviewProgress(), 1.0);
    e.startPreview (true);
    monitor = device (phones);
    ASSERT_NE (monitor, nullptr);
    out = pumpMonitor (*monitor, 2);
    EXPECT_TRUE (e.isPreviewPlaying());
    EXPECT_GT (test::peakOf (out), 0.0f) << "looped back to the start";

    e.seekPreview (std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ (e.getPreviewProgress(), 0.0);

    // One-sample takes, in every source, with loop on: silence, no read beyond the take.
    for (const auto source : {PreviewSource::takeA, PreviewSource::takeB, PreviewSource::live})
    {
        e.setPreviewTake ({0.5f}, {0.5f}, kRate);
        e.setPreviewSource (source);
        e.startPreview (true);
        monitor = device (phones);
        ASSERT_NE (monitor, nullptr);
        pumpMonitor (*monitor, 4);
        e.seekPreview (1.5);
        pumpMonitor (*monitor, 2);
    }

    // An empty take plays nothing.
    e.setPreviewTake ({}, {}, kRate);
    e.startPreview (true);
    monitor = device (phones);
    ASSERT_NE (monitor, nullptr);
    EXPECT_EQ (test::peakOf (pumpMonitor (*monitor, 2)), 0.0f);
    EXPECT_DOUBLE_EQ (e.getPreviewProgress(), 0.0);
}

TEST_F (RecordingTest, APairPlayedFromItsFilesSoundsAsFromMemoryInEverySource)
{
    auto& e = makeEngine();
    const auto phones = juce::String::fromUTF8 ("Kopfhörer (Test)");

    // Written as 24-bit files and read back, so that memory and files hold the same samples.
    const auto write = [this] (const juce::String& name, const Signal& samples) { return writeWav (folder.getChildFile (name), samples); };
    const Signal speech = test::germanSpeech (test::defaultSentence(), kRate, 0.5);
    ASSERT_GT (speech.size(), 48000u);
    const auto fileA = write ("a.wav", Signal (speech.begin(), speech.begin() + 48000));
    const auto fileShortA = write ("short_a.wav", Signal (speech.begin(), speech.begin() + 20000));
    const auto fileB = write ("b.wav", DspChain::renderOffline (makeDefaultParams(), readWav (fileA).samples, kRate));
    const Signal a = readWav (fileA).samples, b = readWav (fileB).samples;
    Signal shortA = readWav (fileShortA).samples;
    shortA.resize (b.size(), 0.0f);

    struct Case
    {
        const char* what;
        juce::File partner;  // the take A file handed to the player
        Signal heldA;        // what the page would hold as take A
        PreviewSource source;
    };
    const Case cases[] = {
        {"take A", fileA, a, PreviewSource::takeA},
        {"take B", fileA, a, PreviewSource::takeB},
        {"live", fileA, a, PreviewSource::live},
        {"take A shorter than B: silent beyond its end", fileShortA, shortA, PreviewSource::takeA},
        {"live from a shorter take A", fileShortA, shortA, PreviewSource::live},
        {"no take A: take B plays for it", folder.getChildFile ("missing.wav"), b, PreviewSource::takeA},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        e.setPreviewGains (0.7f, 0.9f);
        e.setPreviewSource (c.source);

        Signal fromMemory, fromFiles;
        for (auto* heard : {&fromMemory, &fromFiles})
        {
            if (heard == &fromMemory)
                e.setPreviewTake (c.heldA, b, kRate);
            else
                ASSERT_TRUE (e.playPreviewFromFiles (c.partner, fileB, kRate));
            EXPECT_EQ (e.getPreviewLength(), (std::int64_t)b.size());
            e.startPreview (false);
            auto* monitor = device (phones);
            ASSERT_NE (monitor, nullptr);
            *heard = pumpMonitor (*monitor, 120); // past the take's end: the player stops there
            EXPECT_FALSE (e.isPreviewPlaying());
        }

        ASSERT_EQ (fromFiles.size(), fromMemory.size());
        float worst = 0.0f;
        for (size_t i = 0; i < fromFiles.size(); ++i)
            worst = std::max (worst, std::abs (fromFiles[i] - fromMemory[i]));
        EXPECT_LE (worst, 1.0e-6f);
        EXPECT_GT (test::rmsDb (fromFiles), -40.0);
    }

    // A file that is no WAV file is refused: nothing to play.
    const auto text = folder.getChildFile ("text.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    EXPECT_FALSE (e.playPreviewFromFiles (fileA, text, kRate));
    EXPECT_EQ (e.getPreviewLength(), 0);
}

/** The calling thread's read calls and the page faults it waited for the disk for, so far. */
struct ThreadReads
{
    long readCalls = 0, majorFaults = 0;

    static ThreadReads now()
    {
        ThreadReads r;
        char text[512] = {};
        const int fd = ::open ("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            const auto n = ::read (fd, text, sizeof (text) - 1);
            ::close (fd);
            if (const char* at = n > 0 ? std::strstr (text, "syscr:") : nullptr)
                r.readCalls = std::strtol (at + 6, nullptr, 10);
        }
        rusage usage {};
        ::getrusage (RUSAGE_THREAD, &usage);
        r.majorFaults = usage.ru_majflt;
        return r;
    }
};

/** The share (0..1) of a file's pages in the byte range that are in memory now. */
double residentShare (const juce::File& file, std::int64_t from, std::int64_t to)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1.0;
    const auto size = (size_t)file.getSize();
    void* map = ::mmap (nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close (fd);
    if (map == MAP_FAILED)
        return -1.0;
    const auto page = (std::int64_t)::sysconf (_SC_PAGESIZE);
    const auto first = from / page, last = (std::min<std::int64_t> (to, (std::int64_t)size) - 1) / page;
    std::vector<unsigned char> resident ((size_t)(last - first + 1));
    ::mincore ((char*)map + first * page, (size_t)((last - first + 1) * page), resident.data());
    ::munmap (map, size);
    return (double)std::count_if (resident.begin(), resident.end(), [] (unsigned char r) { return (r & 1) != 0; }) /
           (double)resident.size();
}

TEST_F (RecordingTest, AfterASeekTheMonitorThreadNeverWaitsForTheFileAndTheSoundFollowsWithinAFewBlocks)
{
    auto& e = makeEngine();
    constexpr double kSeconds = 30.0;
    const Signal tone = test::sine (660.0, 0.5, kSeconds);
    const auto fileB = writeWav (folder.getChildFile ("lang_bearbeitet.wav"), tone);
    const Signal b = readWav (fileB).samples;
    const auto dataOffset = WavLayout::read (fileB).dataOffset;
    const auto at = [dataOffset] (double seconds) { return dataOffset + (std::int64_t)(seconds * kRate) * 3; };
    const auto dropFromCache = [&]
    {
        const int fd = ::open (fileB.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        ::fdatasync (fd);
        ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close (fd);
    };
    dropFromCache();
    if (residentShare (fileB, at (2.0), at (kSeconds)) > 0.5)
        GTEST_SKIP() << "this file system keeps the pages in memory";

    ASSERT_TRUE (e.playPreviewFromFiles (folder.getChildFile ("missing.wav"), fileB, kRate));
    e.setPreviewGains (1.0f, 1.0f);
    e.setPreviewSource (PreviewSource::takeB);
    const float volume = e.getMonitorVolume();

    // The test thread is the monitor thread: blocks of 10 ms at their real pace after each seek into pages nobody
    // read yet. It must neither call read nor wait for a page from the disk, whatever the reader thread does
    // meanwhile; what it plays is silence or the take's own samples, with sound a few blocks after the seek.
    constexpr int kBlock = 480, kBlocksAfterSeek = 60, kFewBlocks = 30;
    std::vector<float> block (kBlock);
    float* channels[] = {block.data()};
    for (const double seekTo : {0.5, 0.9, 0.2, 0.7})
    {
        SCOPED_TRACE (seekTo);
        dropFromCache();
        e.seekPreview (seekTo);
        const auto from = (std::int64_t)(seekTo * kSeconds * kRate);
        int firstSound = -1;
        const auto before = ThreadReads::now();
        for (int i = 0; i < kBlocksAfterSeek; ++i)
        {
            e.renderPreviewBlock (channels, 1, kBlock);
            const bool sound = test::peakOf (Signal (block.begin(), block.end())) > 0.0f;
            if (sound && firstSound < 0)
                firstSound = i;
            for (int k = 0; k < kBlock; ++k)
                if (block[(size_t)k] != 0.0f) // silence where the samples were not read yet, else the take's own
                    ASSERT_NEAR (block[(size_t)k], b[(size_t)(from + i * kBlock + k)] * volume, 1.0e-6f)
                        << "block " << i << " sample " << k;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        const auto after = ThreadReads::now();

        // Reading the counters is one read call of its own.
        EXPECT_LE (after.readCalls - before.readCalls, 1) << "the monitor thread read a file";
        EXPECT_EQ (after.majorFaults - before.majorFaults, 0) << "the monitor thread waited for the disk";
        EXPECT_GE (firstSound, 0);
        EXPECT_LT (firstSound, kFewBlocks) << "blocks of silence after the seek";
        std::cout << "seek to " << seekTo << ": first sound in block " << firstSound << "\n";
    }
}

TEST_F (RecordingTest, APlayerFromFilesReadsAheadOfThePlayPositionOnAThreadOfItsOwn)
{
    auto& e = makeEngine();

    // Ten seconds, dropped from the page cache: nothing reads them until the player needs them.
    const auto file = folder.getChildFile ("lang_bearbeitet.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), kRate, 1, 24, {}, 0));
        const Signal tone = test::sine (440.0, 0.5, 10.0);
        const float* channels[] = {tone.data()};
        ASSERT_TRUE (writer != nullptr && writer->writeFromFloatArrays (channels, 1, (int)tone.size()));
    }
    const auto dataOffset = WavLayout::read (file).dataOffset;
    const auto at = [dataOffset] (double seconds) { return dataOffset + (std::int64_t)(seconds * kRate) * 3; };
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    ::fdatasync (fd);
    ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close (fd);
    if (residentShare (file, at (5.0), at (6.5)) > 0.5)
        GTEST_SKIP() << "this file system keeps the pages in memory";

    // Played from the middle, without a single monitor block: the pages ahead of the position come into memory
    // all the same, read by the player's own thread.
    ASSERT_TRUE (e.playPreviewFromFiles (folder.getChildFile ("missing.wav"), file, kRate));
    e.seekPreview (0.5);
    e.startPreview (false);
    const auto start = juce::Time::getMillisecondCounter();
    while (residentShare (file, at (5.0), at (6.5)) < 1.0 && juce::Time::getMillisecondCounter() - start < 5000)
        juce::Thread::sleep (5);
    EXPECT_EQ (residentShare (file, at (5.0), at (6.5)), 1.0);
    e.stopPreview();
}

TEST_F (RecordingTest, AFileShortenedWhileItPlaysFallsSilentPastItsNewEndAndTheProgramLivesOn)
{
    auto& e = makeEngine();
    constexpr std::int64_t kLength = 20 * 48000;
    const Signal toneA = test::sine (440.0, 0.5, 20.0), toneB = test::sine (1250.0, 0.3, 20.0);
    constexpr int kBlock = 480;
    std::vector<float> block (kBlock);
    float* channels[] = {block.data()};

    // The test thread is the monitor thread: it renders blocks at the engine's own rate (48 kHz, one take sample
    // a monitor sample) with the volume as the only gain.
    const float volume = e.getMonitorVolume();
    const auto render = [&] (double seconds)
    {
        Signal out;
        for (int b = 0; b < (int)std::lround (seconds * kRate / kBlock); ++b)
        {
            e.renderPreviewBlock (channels, 1, kBlock);
            out.insert (out.end(), block.begin(), block.end());
        }
        return out;
    };
    const auto expectHeard = [&] (const Signal& heard, std::int64_t from, std::int64_t cut, const Signal& take)
    {
        for (size_t i = 0; i < heard.size(); ++i)
        {
            const auto k = from + (std::int64_t)i;
            const float expected = k < cut ? take[(size_t)k] * volume : 0.0f;
            ASSERT_NEAR (heard[i], expected, 1.0e-6f) << "sample " << k << (k < cut ? " before the cut" : " past the cut");
        }
    };

    struct Case
    {
        const char* what;
        PreviewSource source;
        double playFrom, cutAt; // seconds
        bool cutBeforeSeek;     // the files are shortened first, then the player seeks near their old end
    };
    const Case cases[] = {
        {"take B shortened while it plays in the middle", PreviewSource::takeB, 10.0, 10.5, false},
        {"take A shortened while it plays in the middle", PreviewSource::takeA, 10.0, 10.5, false},
        {"take B shortened, then a seek near its old end", PreviewSource::takeB, 19.5, 12.0, true},
        {"take A shortened, then a seek near its old end", PreviewSource::takeA, 19.5, 12.0, true},
        {"shortened into the first second", PreviewSource::takeB, 0.0, 0.25, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto fileA = writeWav (folder.getChildFile ("a.wav"), toneA);
        const auto fileB = writeWav (folder.getChildFile ("b.wav"), toneB);
        const Signal a = readWav (fileA).samples, b = readWav (fileB).samples;
        const Signal& take = c.source == PreviewSource::takeA ? a : b;
        ASSERT_TRUE (e.playPreviewFromFiles (fileA, fileB, kRate));
        e.setPreviewGains (1.0f, 1.0f);
        e.setPreviewSource (c.source);

        const auto cut = (std::int64_t)(c.cutAt * kRate);
        const auto shorten = [&]
        {
            for (const auto& file : {fileA, fileB})
            {
                const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE (fd, 0);
                EXPECT_EQ (::ftruncate (fd, (off_t)(WavLayout::read (file).dataOffset + cut * 3)), 0);
                ::close (fd);
            }
            // The player notices at its next read; until then it may still play what it had read before.
            EXPECT_TRUE (eventually ([&] { return e.getPreviewHeldNow() == cut; }));
        };

        if (c.cutBeforeSeek)
            shorten();
        e.seekPreview (c.playFrom / 20.0);
        const auto from = (std::int64_t)(c.playFrom * kRate);
        ASSERT_TRUE (eventually ([&] { return e.isPreviewReadAhead (1.0); }));
        const Signal before = render (0.1);
        expectHeard (before, from, c.cutBeforeSeek ? cut : kLength, take);
        if (! c.cutBeforeSeek)
        {
            shorten();
            // On through the cut: the samples before it as they were, silence after it.
            expectHeard (render (1.0), from + (std::int64_t)before.size(), cut, take);
        }

        // A seek to just before the new end plays up to it, then silence; the end of the take loops to its start.
        e.seekPreview ((double)(cut - 2400) / (double)kLength);
        ASSERT_TRUE (eventually ([&] { return e.isPreviewReadAhead (1.0); }));
        expectHeard (render (0.2), cut - 2400, cut, take);
        e.setPreviewSource (PreviewSource::live);
        render (0.2);
        EXPECT_EQ (e.getPreviewLength(), kLength) << "the take keeps its length: the rest is silence";
    }

    // Files deleted while they play: the open files play on, past what was read ahead at the deletion too.
    const auto fileA = writeWav (folder.getChildFile ("a.wav"), toneA);
    const auto fileB = writeWav (folder.getChildFile ("b.wav"), toneB);
    const Signal b = readWav (fileB).samples;
    ASSERT_TRUE (e.playPreviewFromFiles (fileA, fileB, kRate));
    e.setPreviewGains (1.0f, 1.0f);
    e.setPreviewSource (PreviewSource::takeB);
    e.seekPreview (0.25);
    ASSERT_TRUE (fileA.deleteFile() && fileB.deleteFile());
    for (int second = 0; second < 4; ++second)
    {
        ASSERT_TRUE (eventually ([&] { return e.isPreviewReadAhead (1.0); }));
        expectHeard (render (1.0), (5 + second) * 48000, kLength, b);
    }
}

TEST_F (RecordingTest, PreviewNeverOpensTheCable)
{
    test::DeviceScript::Device cable;
    cable.name = "CABLE Input (Test)";
    cable.isInput = false;
    auto& e = makeEngine ({cable});

    e.setPreviewTake (test::sine (1000.0, 0.5, 0.5), {}, kRate);
    e.startPreview (true);

    EXPECT_TRUE (e.isPreviewPlaying()) << "playing is set; there is just nothing to hear";
    EXPECT_EQ (device ("CABLE Input (Test)"), nullptr);
}

} // namespace
} // namespace vlp
