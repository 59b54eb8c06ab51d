#include "app/PageHarness.h"

#include "audio/WavLayout.h"
#include "dsp/DspChain.h"
#include "dsp/LevelStatistics.h"
#include "support/OwnMemory.h"
#include "support/ScopedFileSizeLimit.h"
#include "ui/Theme.h"
#include "ui/pages/RecordingPage.h"
#include "ui/UiTestSupport.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// The address sanitizer's count of heap bytes in use (freed blocks it keeps in quarantine not included); absent
// from a build without it.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__ ((weak));

namespace vlp::test
{
namespace
{
    using ui::NewestJob;
    using ui::RecordingPage;

    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    void finishWorkers()
    {
        ASSERT_TRUE (runMessagesUntil ([] { return NewestJob::running().load() == 0; }, 120000));
        dispatchPendingMessages();
    }

    /** Writes a mono 24-bit WAV file. */
    void writeWav (const juce::File& file, const Signal& samples, double rate = 48000.0)
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float* channels[] = { samples.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
    }

    void setModificationTime (const juce::File& file, time_t seconds)
    {
        const timeval times[2] = { { seconds, 0 }, { seconds, 0 } };
        ASSERT_EQ (::utimes (file.getFullPathName().toRawUTF8(), times), 0);
    }

    /** Reads any file the framework's basic formats know, first channel. */
    Signal readBack (const juce::File& file, double& rate, int& bits)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return {};
        rate = reader->sampleRate;
        bits = (int) reader->bitsPerSample;
        Signal out ((size_t) reader->lengthInSamples);
        float* channels[] = { out.data() };
        reader->read (channels, 1, 0, (int) out.size());
        return out;
    }

    /** Overwrites four bytes of a file in place, little-endian. */
    void patchLittleEndian32 (const juce::File& file, std::int64_t position, std::uint32_t value)
    {
        std::FILE* f = std::fopen (file.getFullPathName().toRawUTF8(), "r+b");
        ASSERT_NE (f, nullptr);
        const unsigned char bytes[] = { (unsigned char) value, (unsigned char) (value >> 8), (unsigned char) (value >> 16),
                                        (unsigned char) (value >> 24) };
        std::fseek (f, (long) position, SEEK_SET);
        std::fwrite (bytes, 1, 4, f);
        std::fclose (f);
    }

    /** Waits a short while for the page's workers; a worker still busy then is stuck. */
    bool workersFinishSoon()
    {
        const bool done = runMessagesUntil ([] { return NewestJob::running().load() == 0; }, 5000);
        dispatchPendingMessages();
        return done;
    }

    float maxDifference (const float* a, const float* b, size_t n)
    {
        float worst = 0.0f;
        for (size_t i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (a[i] - b[i]));
        return worst;
    }

    constexpr float kLsb24 = 1.0f / 8388608.0f;

    /** The 24-bit little-endian bytes of samples. */
    std::vector<unsigned char> pcm24 (const Signal& samples)
    {
        std::vector<unsigned char> bytes (samples.size() * 3);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto value = (std::int32_t) std::lround ((double) samples[i] * 8388607.0);
            for (int k = 0; k < 3; ++k)
                bytes[i * 3 + (size_t) k] = (unsigned char) ((std::uint32_t) value >> (8 * k));
        }
        return bytes;
    }

    /** A mono 24-bit WAV take `samples` long at 48 kHz with a tone in its first and its last second and nothing
        in between: the middle is a hole in a sparse file, so hours take almost no disk. */
    void writeLongTake (const juce::File& file, std::int64_t samples, double freq, float level)
    {
        const Signal second = sine (freq, level, 1.0);
        writeWav (file, second);
        const auto layout = WavLayout::read (file);
        ASSERT_TRUE (layout.valid);
        const auto end = layout.dataOffset + samples * 3;
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) end), 0);
        patchLittleEndian32 (file, 4, (std::uint32_t) (end - 8)); // the header claims every sample
        patchLittleEndian32 (file, layout.dataSizeField, (std::uint32_t) (samples * 3));

        const auto bytes = pcm24 (second);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        const auto at = (off_t) (layout.dataOffset + (samples - (std::int64_t) second.size()) * 3);
        EXPECT_EQ (::pwrite (fd, bytes.data(), bytes.size(), at), (ssize_t) bytes.size());
        ::close (fd);
    }

    /** A mono 24-bit RF64 take `samples` long at 48 kHz with its header written by hand (lengths in a "ds64"
        chunk), the samples a hole in a sparse file (no disk used) but for `marked` at each of `starts`. */
    void writeRf64Take (const juce::File& file, std::int64_t samples, const Signal& marked, std::initializer_list<std::int64_t> starts)
    {
        std::vector<unsigned char> header;
        const auto add = [&] (std::uint64_t value, int bytes)
        {
            for (int k = 0; k < bytes; ++k)
                header.push_back ((unsigned char) (value >> (8 * k)));
        };
        const auto tag = [&] (const char* id) { header.insert (header.end(), id, id + 4); };
        constexpr std::int64_t kDataOffset = 80;
        const auto dataBytes = (std::uint64_t) samples * 3;
        tag ("RF64"), add (0xFFFFFFFFu, 4), tag ("WAVE");
        tag ("ds64"), add (28, 4), add (kDataOffset + dataBytes - 8, 8), add (dataBytes, 8), add ((std::uint64_t) samples, 8), add (0, 4);
        tag ("fmt "), add (16, 4), add (1, 2), add (1, 2), add (48000, 4), add (48000 * 3, 4), add (3, 2), add (24, 2);
        tag ("data"), add (0xFFFFFFFFu, 4);
        ASSERT_EQ ((std::int64_t) header.size(), kDataOffset);

        file.deleteFile();
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0);
        EXPECT_EQ (::pwrite (fd, header.data(), header.size(), 0), (ssize_t) header.size());
        EXPECT_EQ (::ftruncate (fd, (off_t) (kDataOffset + (std::int64_t) dataBytes)), 0);
        const auto bytes = pcm24 (marked);
        for (const auto start : starts)
            EXPECT_EQ (::pwrite (fd, bytes.data(), bytes.size(), (off_t) (kDataOffset + start * 3)), (ssize_t) bytes.size());
        ::close (fd);
    }

    /** Bytes of all files in a folder (an export's temporary file included). */
    std::int64_t bytesIn (const juce::File& folder)
    {
        std::int64_t total = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            total += entry.getFileSize();
        return total;
    }

    class RecordingPageTest : public PageFixture
    {
    protected:
        void SetUp() override
        {
            PageFixture::SetUp();
            folder = state->getRecordingsFolder();
            ASSERT_TRUE (folder.createDirectory());
            makePage();
        }

        void TearDown() override
        {
            page.reset();
            finishWorkers();
            PageFixture::TearDown();
        }

        void makePage()
        {
            page = std::make_unique<RecordingPage> (*state);
            showAlone (*page, 1090);
        }

        juce::Button& button (const juce::String& text)
        {
            auto* found = findChild<juce::Button> (page->content, text);
            if (found == nullptr)
                throw std::runtime_error ("no button");
            return *found;
        }

        /** Selects a listed file as the user does and waits for its pair. */
        void loadRow (int row)
        {
            page->list.selectRow (row);
            finishWorkers();
            finishWorkers(); // a long take's scan starts when its pair arrives
        }

        void loadFile (const juce::String& name)
        {
            page->refreshList();
            for (int i = 0; i < page->listModel.files.size(); ++i)
                if (page->listModel.files[i].getFileName() == name)
                {
                    page->list.deselectAllRows();
                    loadRow (i);
                    return;
                }
            ADD_FAILURE() << "not listed: " << name;
        }

        /** A pair of the given takes, loaded. */
        void loadPair (const Signal& a, const Signal& b, const juce::String& stem = "Aufnahme_test")
        {
            writeWav (folder.getChildFile (stem + "_original.wav"), a);
            writeWav (folder.getChildFile (stem + "_bearbeitet.wav"), b);
            loadFile (stem + "_bearbeitet.wav");
        }

        /** The player's blocks (0.4 s) from a fraction of the take in a source, once it has read there (a thread of
            its own reads the files ahead of the position; a block after a seek is silent until it has); the second
            half, after the live chain settled. */
        Signal playFrom (int source, double fraction)
        {
            page->selectSource (source);
            engine->seekPreview (fraction);
            EXPECT_TRUE (runMessagesUntil ([&] { return engine->isPreviewReadAhead (0.5); }, 5000));
            Signal heard;
            std::vector<float> block (480);
            float* channels[] = { block.data() };
            for (int i = 0; i < 40; ++i)
            {
                engine->renderPreviewBlock (channels, 1, (int) block.size());
                heard.insert (heard.end(), block.begin(), block.end());
            }
            return { heard.begin() + 9600, heard.end() };
        }

        juce::File folder;
        std::unique_ptr<RecordingPage> page;
    };
} // namespace

//==============================================================================
// Recording on the microphone

TEST_F (RecordingPageTest, ARecordingIsListedFirstAndLoadedAfterStopWithoutItsPause)
{
    openDevices (48000.0);
    auto mic = feeder();
    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.5);
    ASSERT_GT (speech.size(), 96000u);
    const Signal before (speech.begin(), speech.begin() + 48000);
    const Signal during (speech.begin() + 48000, speech.begin() + 96000);
    const Signal after (speech.begin() + 96000, speech.end());

    // An older recording is in the folder already.
    writeWav (folder.getChildFile ("Aufnahme_alt_bearbeitet.wav"), sine (300.0, 0.1, 0.5));
    setModificationTime (folder.getChildFile ("Aufnahme_alt_bearbeitet.wav"), 1000000);
    page->refreshList();

    click (button ("Aufnahme starten"));
    ASSERT_TRUE (state->getEngine().isRecording());
    page->refresh();
    EXPECT_FALSE (button ("Aufnahme starten").isEnabled());

    mic.play (before, [this] { page->refresh(); });
    EXPECT_EQ (page->timerLabel.getText(), "REC  00:01");
    EXPECT_EQ (page->timerLabel.findColour (juce::Label::textColourId), ui::Theme::danger);

    click (button ("Pause"));
    mic.play (during, [this] { page->refresh(); });
    EXPECT_EQ (page->timerLabel.getText(), "PAUSE  00:01");
    EXPECT_EQ (page->timerLabel.findColour (juce::Label::textColourId), ui::Theme::warning);
    click (button ("Pause"));
    mic.play (after);

    click (*findChildren<juce::TextButton> (page->content, "Stopp").front());
    EXPECT_FALSE (state->getEngine().isRecording());
    page->refresh();
    EXPECT_EQ (page->timerLabel.getText(), "");

    ASSERT_TRUE (runMessagesUntil ([this] { return ! page->takeB.empty(); }, 10000));
    finishWorkers();

    ASSERT_EQ (page->listModel.files.size(), 2);
    const auto newest = page->listModel.files[0];
    EXPECT_TRUE (newest.getFileName().startsWith ("Aufnahme_20")) << newest.getFileName();
    EXPECT_EQ (page->list.getSelectedRow(), 0);
    EXPECT_EQ (page->fileB, newest.getFullPathName());

    // Both takes as long as what was recorded; A is the input with the paused second left out, delayed by the
    // chain's latency as B is (silence before the microphone's first sample).
    const size_t recorded = before.size() + (after.size() / (size_t) kBlock) * (size_t) kBlock;
    ASSERT_EQ (page->takeB.size(), recorded);
    ASSERT_EQ (page->takeA.size(), recorded);
    const auto latency = (size_t) engine->getLiveChain().getLatencySamples();
    ASSERT_GT (latency, 0u);
    EXPECT_EQ (peakOf (Signal (page->takeA.begin(), page->takeA.begin() + (long) latency)), 0.0f);
    EXPECT_LE (maxDifference (page->takeA.data() + latency, before.data(), before.size() - latency), kLsb24);
    const auto resumed = page->takeA.data() + before.size();
    EXPECT_LE (maxDifference (resumed, speech.data() + 96000 - latency, recorded - before.size()), kLsb24);
    EXPECT_EQ (state->getEngine().getPreviewSource(), PreviewSource::live);
    EXPECT_TRUE (page->liveHintLabel.isVisible());
}

TEST_F (RecordingPageTest, ARecordingsTakesPlayInStepAsRecordedAndAsComputedAgain)
{
    // The default chain delays the processed voice by 1511 samples; the original is recorded as much later.
    openDevices (48000.0);
    ASSERT_EQ (engine->getLiveChain().getLatencySamples(), 1511);
    auto mic = feeder();
    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.5);
    ASSERT_GT (speech.size(), 144000u);
    click (button ("Aufnahme starten"));
    mic.play (Signal (speech.begin(), speech.begin() + 144000));
    click (*findChildren<juce::TextButton> (page->content, "Stopp").front());
    ASSERT_TRUE (runMessagesUntil ([this] { return ! page->takeB.empty(); }, 10000));
    finishWorkers();
    ASSERT_EQ (page->takeA.size(), page->takeB.size());

    // What the player plays from one place in each source, where the voice is loudest: A, B and the live version
    // line up, so switching between them while playing never jumps.
    constexpr size_t kHeard = 19200; // what playFrom plays
    double loudest = -120.0, at = 0.0;
    for (size_t start = 0; start + kHeard < page->takeA.size(); start += 4800)
    {
        const auto level = rmsDb (page->takeA, (std::int64_t) start + 9600, (std::int64_t) (start + kHeard));
        if (level > loudest)
        {
            loudest = level;
            at = (double) start / (double) page->takeA.size();
        }
    }
    constexpr int kMaxLag = 2000;
    const auto heardInEverySource = [this, at]
    {
        return std::vector<Signal> { playFrom (0, at), playFrom (1, at), playFrom (2, at) };
    };
    const auto inStep = [] (const std::vector<Signal>& heard)
    {
        EXPECT_GT (rmsDb (heard[0]), -40.0) << "voice, not silence";
        EXPECT_LE (std::abs (voiceLag (heard[0], heard[1], kMaxLag)), 1) << "B against A";
        EXPECT_LE (std::abs (voiceLag (heard[0], heard[2], kMaxLag)), 1) << "live against A";
    };
    {
        SCOPED_TRACE ("as recorded");
        EXPECT_LE (std::abs (voiceLag (Signal (page->takeA.begin(), page->takeA.begin() + 48000),
                                        Signal (page->takeB.begin(), page->takeB.begin() + 48000), kMaxLag)), 1);
        inStep (heardInEverySource());
    }

    // B computed again from A with the present settings lines up with A as the recorded one did.
    const Signal recordedB = page->takeB;
    page->recomputeProcessed();
    finishWorkers();
    ASSERT_EQ (page->takeB.size(), page->takeA.size());
    {
        SCOPED_TRACE ("computed again");
        EXPECT_LE (std::abs (voiceLag (Signal (recordedB.begin(), recordedB.begin() + 48000),
                                        Signal (page->takeB.begin(), page->takeB.begin() + 48000), kMaxLag)), 1);
        inStep (heardInEverySource());
    }
}

TEST_F (RecordingPageTest, LittleRoomOnTheDiskIsANoticeBesideTheControlsWhileTheRecordingGoesOn)
{
    openDevices (48000.0);
    auto mic = feeder();

    // A million bytes: three and a half seconds of both 24-bit tracks at 48 kHz.
    page->assumedFreeBytes = 1000000;
    messages.clear();
    click (button ("Aufnahme starten"));
    ASSERT_TRUE (state->getEngine().isRecording());
    EXPECT_TRUE (messages.empty()) << "no box stands in front of the window: " << messages.front().text;
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    const auto note = page->spaceNoteLabel.getText();
    EXPECT_EQ (note, de ("Wenig freier Speicher im Aufnahmeordner: Platz für etwa 0:03 min Aufnahme (beide Spuren). Die "
                         "Aufnahme hält an, wenn der Datenträger voll ist.\nOrdner: ") + folder.getFullPathName());
    EXPECT_TRUE (page->spaceNoteLabel.isVisible() && ! page->spaceNoteLabel.getBounds().isEmpty());
    EXPECT_EQ (page->spaceNoteLabel.findColour (juce::Label::textColourId), ui::Theme::warning);
    EXPECT_GE (page->list.getY(), page->spaceNoteLabel.getBottom()) << "the list makes room for the notice";

    // The recording goes on and the controls answer while the notice stands.
    mic.play (sine (300.0, 0.2, 1.0), [this] { page->refresh(); });
    EXPECT_EQ (page->timerLabel.getText(), "REC  00:01");
    click (button ("Pause"));
    EXPECT_TRUE (state->getEngine().isRecordingPaused());
    EXPECT_EQ (page->spaceNoteLabel.getText(), note);

    // Stopped: the notice goes and the list has its room back.
    const auto listTop = page->list.getY();
    click (*findChildren<juce::TextButton> (page->content, "Stopp").front());
    page->refresh();
    EXPECT_EQ (page->spaceNoteLabel.getText(), "");
    EXPECT_LT (page->list.getY(), listTop);
    ASSERT_TRUE (runMessagesUntil ([this] { return ! page->takeB.empty(); }, 10000)); // the reload after the stop

    // With room enough there is nothing to say.
    page->assumedFreeBytes = std::int64_t (1) << 40;
    click (button ("Aufnahme starten"));
    ASSERT_TRUE (state->getEngine().isRecording());
    EXPECT_EQ (page->spaceNoteLabel.getText(), "");
    EXPECT_TRUE (messages.empty());
    state->getEngine().stopRecording();
    page->refresh();
    EXPECT_EQ (page->spaceNoteLabel.getText(), "");
}

TEST_F (RecordingPageTest, AFullDiskStopsTheRecordingSaysSoAndLoadsWhatWasKept)
{
    openDevices (48000.0);
    auto mic = feeder();
    click (button ("Aufnahme starten"));
    ASSERT_TRUE (state->getEngine().isRecording());
    EXPECT_TRUE (messages.empty()) << "the test folder has room for minutes";

    {
        ScopedFileSizeLimit fullDisk (100000); // about 0.7 s of each track
        mic.play (sine (200.0, 0.3, 3.0), [this] { page->refresh(); });
        ASSERT_TRUE (runMessagesUntil ([this] { page->refresh(); return ! state->getEngine().isRecording(); }, 10000));
    }
    page->refresh();
    EXPECT_EQ (page->timerLabel.getText(), "") << "the timer does not count on";
    EXPECT_TRUE (button ("Aufnahme starten").isEnabled());
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Aufnahme");
    EXPECT_TRUE (messages[0].text.contains ("\nOrdner: " + folder.getFullPathName() + "\n")) << messages[0].text;
    EXPECT_TRUE (messages[0].text.contains ("in beiden Spuren gleich lang")) << messages[0].text;

    // What was kept is listed and loaded, both takes alike.
    ASSERT_TRUE (runMessagesUntil ([this] { return ! page->takeB.empty(); }, 10000));
    finishWorkers();
    EXPECT_EQ (page->takeA.size(), page->takeB.size());
    EXPECT_GT (page->takeB.size(), 4800u);
    EXPECT_LE (page->takeB.size() * 3, 100000u);
    EXPECT_EQ (page->statusLabel.getText(),
               "A = Original, B = gespeicherte Bearbeitung, Live = Original mit deinen aktuellen Einstellungen.")
        << "the headers say what the files hold";
    for (int i = 0; i < 5; ++i)
        page->refresh();
    EXPECT_EQ (messages.size(), 1u) << "told once";
}

TEST_F (RecordingPageTest, AFolderDeletedWhileRecordingStopsItAndSaysWhereBothTracksWereSaved)
{
    const auto stick = folder.getSiblingFile ("Stick");
    state->setRecordingsFolder (stick);
    openDevices (48000.0);
    auto mic = feeder();
    click (button ("Aufnahme starten"));
    ASSERT_TRUE (engine->isRecording());

    mic.play (sine (200.0, 0.3, 2.0), [this] { page->refresh(); });
    ASSERT_TRUE (stick.deleteRecursively());
    mic.play (sine (200.0, 0.3, 1.0), [this] { page->refresh(); });
    ASSERT_TRUE (runMessagesUntil ([this] { page->refresh(); return ! engine->isRecording(); }, 10000))
        << "the recording went on into a folder that is gone";
    page->refresh();
    EXPECT_EQ (page->timerLabel.getText(), "") << "the timer does not count on";

    // Told once, with the folder that went and the default folder that holds the take now.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Aufnahme");
    EXPECT_TRUE (messages[0].text.startsWith (juce::String::fromUTF8 ("Die Aufnahme wurde angehalten: Der Aufnahmeordner ist nicht mehr erreichbar")))
        << messages[0].text;
    EXPECT_TRUE (messages[0].text.contains ("\nOrdner: " + stick.getFullPathName() + "\nGerettet in: " + folder.getFullPathName() + "\n"))
        << messages[0].text;
    for (int i = 0; i < 5; ++i)
        page->refresh();
    EXPECT_EQ (messages.size(), 1u) << "told once";

    // Both tracks alike in the default folder, with all that was played until the page noticed (its refresh runs
    // after every block), and the message says how much.
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "Aufnahme_*.wav");
    ASSERT_EQ (files.size(), 2);
    double rate = 0.0;
    const auto length = RecordingPage::readWavFile (files[0].getFullPathName(), rate).size();
    EXPECT_EQ (RecordingPage::readWavFile (files[1].getFullPathName(), rate).size(), length);
    EXPECT_GT (length, 2u * 48000u) << "what was played after the deletion is kept too";
    EXPECT_LE (length, 3u * 48000u);
    EXPECT_TRUE (messages[0].text.contains ("Behalten: die ersten 0:0" + juce::String ((int) (length / 48000u))
                                            + " min, in beiden Spuren gleich lang."))
        << messages[0].text;

    // The page reloads its list a moment after a stop: that runs before the page goes.
    runMessagesFor (2 * RecordingPage::kReloadDelayMs);
}

TEST_F (RecordingPageTest, ATakeBeingRecordedIsNeitherRepairedNorEditedNorExportedAndEndsWhole)
{
    openDevices (48000.0);
    auto mic = feeder();
    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.5);
    ASSERT_GT (speech.size(), 96000u);
    const Signal before (speech.begin(), speech.begin() + 72000);
    const Signal after (speech.begin() + 72000, speech.begin() + 96000);
    click (button ("Aufnahme starten"));
    mic.play (before);

    // The headers lag behind what was written, by design: a repair by this program or another (one started outside
    // the desktop session) would cut the files under the recorder's feet here.
    const auto takes = [this]
    {
        auto found = folder.findChildFiles (juce::File::findFiles, false, "Aufnahme_*.wav");
        found.sort();
        return found;
    };
    ASSERT_TRUE (runMessagesUntil ([&]
                                   {
                                       const auto files = takes();
                                       return files.size() == 2 && WavLayout::read (files[0]).claimStale
                                              && WavLayout::read (files[1]).claimStale;
                                   },
                                   10000));
    const auto fileB = takes()[0], fileA = takes()[1];
    const auto sizeBefore = fileB.getSize();
    const auto repaired = RecordingPage::readPair (fileB.getFullPathName(), fileA.getFullPathName(),
                                                   RecordingPage::kMaxTakeSamples, true);
    EXPECT_TRUE (repaired.beingRecorded);
    EXPECT_EQ (repaired.recoveredSamples, -1) << "a take being recorded is not recovered";
    EXPECT_TRUE (WavLayout::read (fileB).claimStale && WavLayout::read (fileA).claimStale) << "its headers are left alone";
    EXPECT_GE (fileB.getSize(), sizeBefore);

    // Loaded meanwhile, it says so; edits and the export are refused with a message.
    loadFile (fileB.getFileName());
    EXPECT_EQ (page->statusLabel.getText(), juce::String::fromUTF8 ("Diese Aufnahme läuft noch: geladen ist, was bisher geschrieben wurde."));
    const auto loadedB = page->takeB;
    for (const auto& edit : std::initializer_list<std::function<void()>> { [this] { page->editTakes (0); },
                                                                          [this] { page->editTakes (1); },
                                                                          [this] { page->recomputeProcessed(); } })
    {
        page->statusLabel.setText ({}, juce::dontSendNotification);
        edit();
        finishWorkers();
        EXPECT_EQ (page->statusLabel.getText(), RecordingPage::kStillRecordingText);
        EXPECT_EQ (page->takeB, loadedB);
    }
    const auto exported = folder.getChildFile ("Export.wav");
    page->exportProcessed (exported);
    finishWorkers();
    ASSERT_FALSE (messages.empty());
    EXPECT_EQ (messages.back().title, "Export");
    EXPECT_EQ (messages.back().text, RecordingPage::kStillRecordingText);
    EXPECT_FALSE (exported.exists());

    // The finished take holds everything that was spoken, without a gap.
    mic.play (after);
    click (*findChildren<juce::TextButton> (page->content, "Stopp").front());
    ASSERT_TRUE (runMessagesUntil ([this] { return page->takeA.size() == 96000u; }, 10000)) << page->takeA.size();
    finishWorkers();
    // Take A is the speech delayed by the chain's latency, as B is (silence before the microphone's first sample).
    const auto latency = (size_t) engine->getLiveChain().getLatencySamples();
    ASSERT_GT (latency, 0u);
    EXPECT_EQ (peakOf (Signal (page->takeA.begin(), page->takeA.begin() + (long) latency)), 0.0f);
    EXPECT_LE (maxDifference (page->takeA.data() + latency, speech.data(), 96000 - latency), kLsb24);
    EXPECT_EQ (page->statusLabel.getText(),
               "A = Original, B = gespeicherte Bearbeitung, Live = Original mit deinen aktuellen Einstellungen.");

    // Stopped, the take is the user's again.
    page->editTakes (0);
    EXPECT_EQ (page->statusLabel.getText(), "B auf -1 dBFS normalisiert.");
}

/** Run only as the child of the crash test below: records the looped speech in real time into the folder it is
    given, writing after each tenth of a second how many samples the engine took, until it is killed. */
TEST_F (RecordingPageTest, DISABLED_ChildRecordsUntilKilled)
{
    const char* target = std::getenv ("VLP_RECORDING_CHILD_FOLDER");
    const char* progressPath = std::getenv ("VLP_RECORDING_CHILD_PROGRESS");
    if (target == nullptr || progressPath == nullptr)
        GTEST_SKIP() << "runs only as the child of the crash test";

    state->setRecordingsFolder (juce::File (juce::String::fromUTF8 (target)));
    const juce::File progress (juce::String::fromUTF8 (progressPath));
    openDevices (48000.0);
    auto mic = feeder();
    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.5);
    ASSERT_FALSE (speech.empty());
    click (button ("Aufnahme starten"));
    ASSERT_TRUE (engine->isRecording());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    Signal piece (4800);
    for (size_t played = 0;; played += piece.size())
    {
        for (size_t i = 0; i < piece.size(); ++i)
            piece[i] = speech[(played + i) % speech.size()];
        mic.play (piece);
        while (juce::Time::getMillisecondCounterHiRes() - start < (double) (played + piece.size()) / 48.0)
            juce::Thread::sleep (2);
        progress.replaceWithText (juce::String (juce::roundToInt (engine->getRecordedSeconds() * 48000.0)));
    }
}

TEST_F (RecordingPageTest, ARecordingKilledMidwayIsLoadedWithWhatItsFilesHoldAndRepairedForOtherPrograms)
{
    // The recording runs in a child process, killed without warning after about six seconds.
    const auto progress = folder.getSiblingFile ("aufgenommen.txt");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const std::string filter = "--gtest_filter=RecordingPageTest.DISABLED_ChildRecordsUntilKilled";
    char* argv[] = { const_cast<char*> (self.c_str()), const_cast<char*> (filter.c_str()),
                     const_cast<char*> ("--gtest_also_run_disabled_tests"), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child's own temporary folders (it never cleans up) lie inside ours.
    const auto childTemp = folder.getSiblingFile ("kind");
    ASSERT_TRUE (childTemp.createDirectory());
    const char* oldTemp = std::getenv ("TMPDIR");
    const std::string ownTemp = oldTemp != nullptr ? oldTemp : "";
    ::setenv ("TMPDIR", childTemp.getFullPathName().toRawUTF8(), 1);
    ::setenv ("VLP_RECORDING_CHILD_FOLDER", folder.getFullPathName().toRawUTF8(), 1);
    ::setenv ("VLP_RECORDING_CHILD_PROGRESS", progress.getFullPathName().toRawUTF8(), 1);
    pid_t child = -1;
    const auto spawned = posix_spawn (&child, self.c_str(), &actions, nullptr, argv, environ);
    ::unsetenv ("VLP_RECORDING_CHILD_FOLDER");
    ::unsetenv ("VLP_RECORDING_CHILD_PROGRESS");
    if (oldTemp != nullptr)
        ::setenv ("TMPDIR", ownTemp.c_str(), 1);
    else
        ::unsetenv ("TMPDIR");
    posix_spawn_file_actions_destroy (&actions);
    ASSERT_EQ (spawned, 0);

    constexpr int kRate = 48000;
    const auto recorded = [&] { return progress.loadFileAsString().getLargeIntValue(); };
    const auto takes = [this]
    {
        auto found = folder.findChildFiles (juce::File::findFiles, false, "Aufnahme_*.wav");
        found.sort();
        return found;
    };
    // Killed after six seconds, at a moment when samples went to both files after their headers' last update (just
    // after an update the headers say exactly what the files hold, and there is nothing to recover).
    const auto pastTheHeaders = [&]
    {
        const auto files = takes();
        return files.size() == 2 && WavLayout::read (files[0]).claimStale && WavLayout::read (files[1]).claimStale;
    };
    const auto start = juce::Time::getMillisecondCounter();
    while ((recorded() < 6 * kRate || ! pastTheHeaders()) && juce::Time::getMillisecondCounter() - start < 60000)
        juce::Thread::sleep (1);
    ::kill (child, SIGKILL);
    int status = 0;
    ::waitpid (child, &status, 0);
    ASSERT_TRUE (WIFSIGNALED (status));
    const auto tookIn = recorded(); // the last count written; at most a tenth of a second more reached the engine
    ASSERT_GE (tookIn, 6 * kRate) << "the child recorded too little";

    const auto files = takes();
    ASSERT_EQ (files.size(), 2);
    const auto fileB = files[0], fileA = files[1];
    ASSERT_TRUE (fileB.getFileName().endsWith ("_bearbeitet.wav") && fileA.getFileName().endsWith ("_original.wav"));

    // While it recorded, the headers were brought up to date every two seconds; the files hold what reached the disk.
    constexpr std::int64_t kFlushInterval = 2 * kRate;
    constexpr std::int64_t kBuffered = 65536 + 32768 / 3; // the threaded writer's buffer and the file stream's
    for (const auto& file : { fileA, fileB })
    {
        SCOPED_TRACE (file.getFileName());
        const auto layout = WavLayout::read (file);
        ASSERT_TRUE (layout.valid);
        EXPECT_GE (layout.claimedFrames(), tookIn - kFlushInterval - kBuffered - 16384) << "the header claims too little";
        EXPECT_TRUE (layout.claimStale);
    }

    const auto claimedBefore = WavLayout::read (fileB).claimedFrames();

    // Loaded: both takes as long as what both files hold, the speech as it was recorded, and a line that says so.
    page->refreshList();
    loadFile (fileB.getFileName());
    const auto length = (std::int64_t) page->takeB.size();
    std::cout << "engine took " << tookIn << " samples, header claimed " << claimedBefore
              << " before the load (then repaired), loaded " << length << "\n";
    ASSERT_EQ ((std::int64_t) page->takeA.size(), length);
    EXPECT_LE (length, tookIn + 4800);
    EXPECT_GE (length, tookIn - kFlushInterval) << "more than a flush interval lost";
    // The child's chain is this one's (both start from the same settings): its latency is what take A lags by.
    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.5);
    DspChain chain;
    chain.applyParams (state->getEffectiveParams());
    chain.prepare (48000.0, kBlock);
    const auto latency = (std::int64_t) chain.getLatencySamples();
    ASSERT_GT (latency, 0);
    float worst = 0.0f;
    for (std::int64_t i = 0; i < length; ++i)
        worst = std::max (worst, std::abs (page->takeA[(size_t) i]
                                           - (i < latency ? 0.0f : speech[(size_t) (i - latency) % speech.size()])));
    EXPECT_LE (worst, kLsb24) << "take A is the speech the child recorded, delayed by the chain's latency";
    EXPECT_GT (measureRmsDb (page->takeB), -40.0f) << "take B holds the processed voice, not silence";
    const auto seconds = length / kRate;
    EXPECT_EQ (page->statusLabel.getText(),
               de ("Die Aufnahme wurde nach einer Unterbrechung wiederhergestellt: ") + juce::String (seconds / 60) + ":"
                   + juce::String (seconds % 60).paddedLeft ('0', 2)
                   + de (" min, beide Spuren gleich lang. Die Dateien sind repariert."));

    // Repaired on disk: headers that claim exactly what the files hold, read alike by the framework and by sox.
    for (const auto& file : { fileA, fileB })
    {
        SCOPED_TRACE (file.getFileName());
        const auto layout = WavLayout::read (file);
        EXPECT_FALSE (layout.claimStale);
        EXPECT_EQ (layout.claimedFrames(), length);
        EXPECT_EQ (file.getSize(), layout.dataOffset + length * 3);
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, length);
        juce::ChildProcess soxi;
        ASSERT_TRUE (soxi.start (juce::StringArray { "soxi", "-s", file.getFullPathName() })) << "sox is one of the tests' tools";
        EXPECT_EQ (soxi.readAllProcessOutput().trim(), juce::String (length));
    }

    // Loaded again: nothing left to recover.
    loadFile (fileB.getFileName());
    EXPECT_EQ (page->takeB.size(), (size_t) length);
    EXPECT_EQ (page->statusLabel.getText(),
               "A = Original, B = gespeicherte Bearbeitung, Live = Original mit deinen aktuellen Einstellungen.");
}

TEST_F (RecordingPageTest, ATakeRecoveredAfterAnInterruptionSaysWhichTracksItHas)
{
    // A processed file whose header claims one second of the two it holds, as a recording killed midway leaves it.
    const auto interrupted = [] (const juce::File& file)
    {
        writeWav (file, sine (440.0, 0.3, 2.0));
        const auto layout = WavLayout::read (file);
        ASSERT_TRUE (layout.valid);
        patchLittleEndian32 (file, 4, (std::uint32_t) (layout.dataOffset + 48000 * 3 - 8));
        patchLittleEndian32 (file, layout.dataSizeField, 48000 * 3);
        ASSERT_TRUE (WavLayout::read (file).claimStale);
    };
    const auto recovered = de ("Die Aufnahme wurde nach einer Unterbrechung wiederhergestellt: 0:02 min, ");
    const struct
    {
        const char* what;
        std::function<void (const juce::File& original)> makeOriginal;
        juce::String status;
    } cases[] = {
        { "no original track", [] (const juce::File&) {},
          recovered + de ("nur die bearbeitete Spur: Zu dieser Aufnahme gibt es keine Originalspur. Die Datei ist repariert.") },
        { "an original that is no WAV file", [] (const juce::File& original) { ASSERT_TRUE (original.replaceWithText ("kein Ton")); },
          recovered + de ("nur die bearbeitete Spur: Die Originalspur ist keine lesbare WAV-Datei. Die Datei ist repariert.") },
        { "an original recovered with it", interrupted,
          recovered + de ("beide Spuren gleich lang. Die Dateien sind repariert.") },
    };

    int number = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::String stem = "Unterbrochen_" + juce::String (++number);
        interrupted (folder.getChildFile (stem + "_bearbeitet.wav"));
        c.makeOriginal (folder.getChildFile (stem + "_original.wav"));
        loadFile (stem + "_bearbeitet.wav");
        EXPECT_EQ (page->takeB.size(), 96000u);
        EXPECT_EQ (page->statusLabel.getText(), c.status);
        EXPECT_FALSE (WavLayout::read (folder.getChildFile (stem + "_bearbeitet.wav")).claimStale) << "repaired";
    }
}

TEST_F (RecordingPageTest, APageDeletedBeforeTheReloadAfterStopIsLeftAlone)
{
    openDevices (48000.0);
    auto mic = feeder();
    click (button ("Aufnahme starten"));
    mic.play (sine (200.0, 0.3, 0.5));
    click (*findChildren<juce::TextButton> (page->content, "Stopp").front());

    page.reset();
    const auto until = juce::Time::getMillisecondCounter() + 2 * RecordingPage::kReloadDelayMs;
    runMessagesUntil ([until] { return juce::Time::getMillisecondCounter() > until; }, 5000);
    finishWorkers();

    // A load in flight when its page goes.
    makePage();
    page->refreshList();
    ASSERT_EQ (page->listModel.files.size(), 1);
    page->list.selectRow (0);
    page.reset();
    finishWorkers();
}

TEST_F (RecordingPageTest, TheFolderIsChosenAndOpenedThroughTheDesktop)
{
    const auto other = folder.getSiblingFile ("Andere Aufnahmen");
    ASSERT_TRUE (other.createDirectory());
    writeWav (other.getChildFile ("a_bearbeitet.wav"), sine (300.0, 0.2, 0.1));

    click (button (de ("Ordner wählen")));
    auto* chooser = dialogs.last (ui::DialogRequest::Kind::openFolder);
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->initialFile, folder);
    DialogRecorder::answer (*chooser, 1, {}, other);
    EXPECT_EQ (state->getRecordingsFolder(), other);
    ASSERT_EQ (page->listModel.files.size(), 1);
    EXPECT_EQ (page->folderLabel.getText(), "Speicherort: " + other.getFullPathName());

    // "Ordner öffnen" makes a missing folder first and hands it to the desktop.
    other.deleteRecursively();
    click (button (de ("Ordner öffnen")));
    EXPECT_TRUE (other.isDirectory());
    EXPECT_EQ (opener.opened, juce::StringArray (other.getFullPathName()));

    // A chooser answered after its page went changes nothing.
    click (button (de ("Ordner wählen")));
    chooser = dialogs.last (ui::DialogRequest::Kind::openFolder);
    page.reset();
    DialogRecorder::answer (*chooser, 1, {}, folder);
    EXPECT_EQ (state->getRecordingsFolder(), other);
}

//==============================================================================
// The list and loading

TEST_F (RecordingPageTest, TheListHoldsProcessedFilesOfAnyCaseNewestFirstAndUnknownTimesLast)
{
    const auto tone = sine (300.0, 0.2, 0.1);
    struct Entry
    {
        const char* name;
        time_t time; // seconds since 1970
    };
    const Entry entries[] = {
        { "Aufnahme_b_bearbeitet.wav", 2000000 },
        { "X_BEARBEITET.WAV", 3000000 },
        { "Aufnahme_b_bearbeitet_export.wav", 2500000 },
        { "Aufnahme_b_original.wav", 4000000 },
        { "notiz_bearbeitet.txt", 4000000 },
        { "alt_bearbeitet.wav", 0 }, // a time the system does not know
    };
    for (const auto& e : entries)
    {
        writeWav (folder.getChildFile (e.name), tone);
        setModificationTime (folder.getChildFile (e.name), e.time);
    }
    ASSERT_TRUE (folder.getChildFile ("ordner_bearbeitet.wav").createDirectory());

    page->refreshList();
    juce::StringArray listed;
    for (const auto& f : page->listModel.files)
        listed.add (f.getFileName());
    EXPECT_EQ (listed.joinIntoString ("|"),
               "X_BEARBEITET.WAV|Aufnahme_b_bearbeitet_export.wav|Aufnahme_b_bearbeitet.wav|alt_bearbeitet.wav");
    EXPECT_EQ (page->folderLabel.getText(), "Speicherort: " + folder.getFullPathName());

    // The upper-case file finds its partner whatever the case.
    writeWav (folder.getChildFile ("X_Original.wav"), sine (300.0, 0.4, 0.1));
    EXPECT_EQ (RecordingPage::findPartner (folder.getChildFile ("X_BEARBEITET.WAV")).getFileName(), "X_Original.wav");
    loadFile ("X_BEARBEITET.WAV");
    EXPECT_EQ (state->getEngine().getPreviewSource(), PreviewSource::live);
    ASSERT_EQ (page->takeA.size(), page->takeB.size());
    EXPECT_NEAR (rmsDb (page->takeA) - rmsDb (page->takeB), 20.0 * std::log10 (2.0), 0.05);

    // A folder that is gone lists nothing and still names itself.
    folder.deleteRecursively();
    page->refreshList();
    EXPECT_EQ (page->listModel.files.size(), 0);
    EXPECT_EQ (page->folderLabel.getText(), "Speicherort: " + folder.getFullPathName());
}

TEST_F (RecordingPageTest, LoadingMakesTakeAAsLongAsTakeB)
{
    const auto b = sine (400.0, 0.3, 1.0);
    struct Case
    {
        const char* name;
        int partnerSamples; // -1: no partner, -2: a partner that is not audio
        bool damagedB;
        size_t expectedLength;
        PreviewSource expectedSource;
        const char* status;
    };
    const char* withPartner = "A = Original, B = gespeicherte Bearbeitung, Live = Original mit deinen aktuellen Einstellungen.";
    const char* withoutPartner = "Zu dieser Datei gibt es keine Originalspur.";
    const Case cases[] = {
        { "partner missing", -1, false, 48000, PreviewSource::takeB, withoutPartner },
        { "partner longer", 60000, false, 48000, PreviewSource::live, withPartner },
        { "partner shorter", 30000, false, 48000, PreviewSource::live, withPartner },
        { "partner unreadable", -2, false, 48000, PreviewSource::live, withPartner },
        { "take B unreadable", 48000, true, 0, PreviewSource::live, "Diese Datei kann nicht gelesen werden: Aufnahme_5_bearbeitet.wav" },
    };

    int number = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String stem = "Aufnahme_" + juce::String (++number);
        const auto fileB = folder.getChildFile (stem + "_bearbeitet.wav");
        const auto fileA = folder.getChildFile (stem + "_original.wav");
        if (c.damagedB)
        {
            ASSERT_TRUE (fileB.replaceWithText ("RIFF kaputt"));
        }
        else
        {
            writeWav (fileB, b);
        }
        const auto a = sine (250.0, 0.5, 1.5);
        if (c.partnerSamples == -2)
        {
            ASSERT_TRUE (fileA.replaceWithText ("kein Ton"));
        }
        else if (c.partnerSamples >= 0)
        {
            writeWav (fileA, Signal (a.begin(), a.begin() + c.partnerSamples));
        }

        loadFile (fileB.getFileName());
        ASSERT_EQ (page->takeB.size(), c.expectedLength);
        ASSERT_EQ (page->takeA.size(), c.expectedLength);
        EXPECT_EQ (page->fileB, fileB.getFullPathName());
        EXPECT_EQ (state->getEngine().getPreviewSource(), c.expectedSource);
        EXPECT_EQ (page->statusLabel.getText(), c.status);

        if (c.partnerSamples == -1)
        {
            EXPECT_EQ (page->takeA, page->takeB);
        }
        if (c.partnerSamples > 0 && ! c.damagedB)
        {
            const auto kept = std::min<size_t> ((size_t) c.partnerSamples, c.expectedLength);
            EXPECT_LE (maxDifference (page->takeA.data(), a.data(), kept), kLsb24);
            for (size_t i = kept; i < c.expectedLength; ++i)
                ASSERT_EQ (page->takeA[i], 0.0f) << i;
        }
        if (c.partnerSamples == -2)
        {
            EXPECT_EQ (page->takeA, Signal (c.expectedLength, 0.0f));
        }
    }
}

TEST_F (RecordingPageTest, ATakeOverTheLimitPlaysFromItsFilesAndSaysWhichEditsItLacks)
{
    page->maxTakeSamples = 48000 * 60; // one minute at 48 kHz
    loadPair (sine (300.0, 0.2, 2.0), sine (300.0, 0.2, 2.0), "kurz");
    ASSERT_EQ (page->takeB.size(), 96000u);
    const char* wholeTakeEdits[] = { "Mit aktuellen Einstellungen neu berechnen", "Normalisieren", "Stille entfernen",
                                     "Auf Auswahl zuschneiden", "Live-Version speichern" };
    for (const auto* text : wholeTakeEdits)
        EXPECT_TRUE (button (de (text)).isEnabled()) << text;

    // 61 s at 48 kHz, a second over: take A a tone 12 dB above take B's.
    loadPair (sine (440.0, 0.4, 61.0), sine (880.0, 0.1, 61.0), "lang");
    EXPECT_TRUE (page->takeA.empty()) << "not held in memory";
    EXPECT_TRUE (page->takeB.empty());
    EXPECT_EQ (page->streamedLength, 48000 * 61);
    EXPECT_EQ (page->statusLabel.getText(),
               de ("Lange Aufnahme (1:01 min): Abspielen und Export lesen direkt aus den Dateien. Neu berechnen, "
                   "Normalisieren, Stille entfernen und Zuschneiden brauchen die ganze Aufnahme im Arbeitsspeicher und "
                   "gibt es nur bis 1:00 min."));
    for (const auto* text : wholeTakeEdits)
        EXPECT_FALSE (button (de (text)).isEnabled()) << text;
    EXPECT_TRUE (button ("Export ...").isEnabled());
    const auto silenceArea = page->getLocalArea (&page->silenceButton, page->silenceButton.getLocalBounds());
    const auto drawnLong = ui::test::render (*page, ui::Theme::background);
    ui::test::savePngForInspection (drawnLong, "aufnahme-lang");
    EXPECT_TRUE (button ("B live: aktuelle Einstellungen").getToggleState()) << "the pair plays live, as a short one";

    // The engine plays the files; the scan of both files draws the waveform and matches take A's loudness to B's.
    EXPECT_EQ (engine->getPreviewLength(), 48000 * 61);
    EXPECT_NEAR (engine->getPreviewGains().first, 0.25f, 0.005f);
    EXPECT_NEAR (page->waveform.columnsA[600].second, 0.4f, 0.01f);
    EXPECT_NEAR (page->waveform.columnsB[600].second, 0.1f, 0.01f);

    // The edits called anyway change nothing; the chooser for the export opens.
    page->editTakes (1);
    page->recomputeProcessed();
    finishWorkers();
    EXPECT_EQ (page->streamedLength, 48000 * 61);
    EXPECT_TRUE (page->statusLabel.getText().startsWith (de ("Lange Aufnahme")));
    page->chooseExportFile();
    EXPECT_NE (dialogs.last (ui::DialogRequest::Kind::saveFile), nullptr);

    // Back to a short take: held again, every edit offered.
    loadFile ("kurz_bearbeitet.wav");
    EXPECT_EQ (page->streamedLength, 0);
    EXPECT_EQ (page->takeB.size(), 96000u);
    EXPECT_EQ (engine->getPreviewLength(), 96000);
    for (const auto* text : wholeTakeEdits)
        EXPECT_TRUE (button (de (text)).isEnabled()) << text;

    // As drawn: the edit that is not offered is greyed out, the same button offered again is not.
    const auto drawnShort = ui::test::render (*page, ui::Theme::background);
    int dimmer = 0;
    for (int y = silenceArea.getY(); y < silenceArea.getBottom(); ++y)
        for (int x = silenceArea.getX(); x < silenceArea.getRight(); ++x)
            dimmer += ui::test::closeTo (drawnLong.getPixelAt (x, y), drawnShort.getPixelAt (x, y), 12) ? 0 : 1;
    EXPECT_GT (dimmer, 100) << "pixels of the button drawn differently while it is not offered";

    // The limit keeps a pair held for editing (the page's two takes and the player's copies, four floats a
    // sample, and an edit's copy of a take) under 1 GiB.
    EXPECT_LE (RecordingPage::kMaxTakeSamples * 5 * 4, (std::int64_t) 1 << 30);
    EXPECT_GT ((RecordingPage::kMaxTakeSamples + 1) * 5 * 4, (std::int64_t) 1 << 30);
}

TEST_F (RecordingPageTest, ATwoHourPairPlaysAndExportsWithTheProcessOwnMemoryFlat)
{
    constexpr std::int64_t kTwoHours = (std::int64_t) 48000 * 7200;
    const auto fileA = folder.getChildFile ("Aufnahme_lang_original.wav");
    const auto fileB = folder.getChildFile ("Aufnahme_lang_bearbeitet.wav");
    writeLongTake (fileA, kTwoHours, 440.0, 0.4f);
    writeLongTake (fileB, kTwoHours, 880.0, 0.2f);

    // Under the address sanitizer freed blocks stay resident in its quarantine (up to 256 MB), so there the heap in
    // use is what shows the program's memory; without it, the resident anonymous memory.
    const auto heapInUse = [] { return __sanitizer_get_current_allocated_bytes ? (std::int64_t) __sanitizer_get_current_allocated_bytes() : -1; };
    const auto before = ownMemoryBytes(), heapBefore = heapInUse();
    ASSERT_GT (before, 0);
    std::int64_t peak = before, heapPeak = heapBefore;
    const auto measure = [&]
    {
        peak = std::max (peak, ownMemoryBytes());
        heapPeak = std::max (heapPeak, heapInUse());
    };

    // Loaded: nothing of it held; the scan for the waveform reads both files through.
    loadFile (fileB.getFileName());
    ASSERT_EQ (page->streamedLength, kTwoHours) << page->statusLabel.getText();
    EXPECT_EQ (engine->getPreviewLength(), kTwoHours);
    EXPECT_GT (page->waveform.columnsB.front().second, 0.15f);
    EXPECT_GT (page->waveform.columnsB.back().second, 0.15f);
    EXPECT_EQ (page->waveform.columnsB[600].second, 0.0f);
    measure();

    // Each source plays at the start and in the last second: the player reads the files where it plays.
    struct Case
    {
        const char* what;
        int source;
        double heard, notHeard; // Hz; 0 for the live version (the chain changes the tone's level)
    };
    const Case cases[] = { { "A", 0, 440.0, 880.0 }, { "B", 1, 880.0, 440.0 }, { "B live", 2, 440.0, 880.0 } };
    const double lastSecond = (double) (kTwoHours - 48000 + 4800) / (double) kTwoHours;
    for (const auto& c : cases)
        for (const double at : { 0.0, lastSecond })
        {
            SCOPED_TRACE (juce::String (c.what) + (at > 0.0 ? " in the last second" : " at the start"));
            const Signal settled = playFrom (c.source, at);
            EXPECT_GT (toneAmplitude (settled, c.heard), 0.05);
            EXPECT_LT (toneAmplitude (settled, c.notHeard), 0.01);
            measure();
        }

    // The whole take exported as WAV through the page, memory watched while it runs.
    const auto out = folder.getChildFile ("export");
    ASSERT_TRUE (out.createDirectory());
    const auto wav = out.getChildFile ("lang.wav");
    page->exportProcessed (wav);
    ASSERT_TRUE (runMessagesUntil ([&] { measure(); return NewestJob::running().load() == 0; }, 120000));
    dispatchPendingMessages();
    EXPECT_EQ (page->statusLabel.getText(), "Exportiert: " + wav.getFullPathName());
    {
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (wav.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, kTwoHours);
        Signal tail (48000), expected (48000);
        float* channels[] = { tail.data() };
        reader->read (channels, 1, kTwoHours - 48000, 48000);
        RecordingPage::openSampleReader (fileB.getFullPathName()) (kTwoHours - 48000, 48000, expected.data());
        EXPECT_LE (maxDifference (tail.data(), expected.data(), tail.size()), kLsb24);
        EXPECT_GT (toneAmplitude (tail, 880.0), 0.19);
    }
    EXPECT_TRUE (wav.deleteFile());

    // FLAC and MP3 over a stretch of the same take (the whole two hours are the benchmark's): memory watched for
    // two seconds of progress, then the export is cancelled and leaves nothing behind.
    for (const auto* name : { "lang.flac", "lang.mp3" })
    {
        SCOPED_TRACE (name);
        std::atomic<bool> cancel { false };
        juce::String result = "running";
        const auto target = out.getChildFile (name);
        std::thread exporter ([&] { result = RecordingPage::writeExport (RecordingPage::openSampleReader (fileB.getFullPathName()),
                                                                         kTwoHours, 48000.0, target, &cancel); });
        const auto start = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() - start < 2000)
        {
            measure();
            juce::Thread::sleep (20);
        }
        EXPECT_GT (bytesIn (out), 16384) << "the export went on meanwhile";
        cancel = true;
        exporter.join();
        EXPECT_EQ (result, "Export abgebrochen.");
        EXPECT_EQ (bytesIn (out), 0) << "no partial file is left";
        EXPECT_FALSE (target.exists());
    }

    // The two hours would be 1.3 GB a take as floats: the process's own memory grew by a small part of that.
    std::cout << "own memory (RssAnon) before " << (before >> 20) << " MB, peak " << (peak >> 20) << " MB; heap in use "
              << (heapBefore >> 20) << " MB, peak " << (heapPeak >> 20) << " MB\n";
    if (heapBefore >= 0)
    {
        EXPECT_LT (heapPeak - heapBefore, (std::int64_t) 16 << 20);
        EXPECT_LT (peak - before, (std::int64_t) 512 << 20) << "the quarantine's 256 MB and its bookkeeping at most";
    }
    else
    {
        EXPECT_LT (peak - before, (std::int64_t) 64 << 20);
    }

    page->clearTakes();
    EXPECT_TRUE (fileA.deleteFile());
    EXPECT_TRUE (fileB.deleteFile());
}

TEST_F (RecordingPageTest, ALongTakeShortenedByAnotherProgramIsSaidToBeSoWhilePlayingAndExporting)
{
    page->maxTakeSamples = 48000; // one second at 48 kHz
    loadPair (sine (440.0, 0.4, 5.0), sine (880.0, 0.2, 5.0), "lang");
    ASSERT_EQ (page->streamedLength, 5 * 48000);
    const auto fileB = folder.getChildFile ("lang_bearbeitet.wav");
    const auto dataOffset = WavLayout::read (fileB).dataOffset;
    const auto shorten = [dataOffset] (const juce::File& file, double seconds)
    { return ::truncate (file.getFullPathName().toRawUTF8(), (off_t) (dataOffset + (std::int64_t) (seconds * 48000.0) * 3)) == 0; };

    // Exports from a copy that is cut to two seconds after their first piece was read: each ends with a message
    // that says why and leaves no file.
    const auto out = folder.getChildFile ("export");
    ASSERT_TRUE (out.createDirectory());
    for (const auto* name : { "lang.wav", "lang.flac", "lang.mp3" })
    {
        SCOPED_TRACE (name);
        const auto copy = folder.getChildFile ("kopie.wav");
        ASSERT_TRUE (fileB.copyFileTo (copy));
        const auto read = RecordingPage::openSampleReader (copy.getFullPathName());
        int pieces = 0;
        const auto result = RecordingPage::writeExport (
            [&] (std::int64_t start, int count, float* destination)
            {
                if (++pieces == 2)
                    EXPECT_TRUE (shorten (copy, 2.0));
                return read (start, count, destination);
            },
            page->streamedLength, 48000.0, out.getChildFile (name));
        EXPECT_GE (pieces, 2) << "the export read on after the cut";
        EXPECT_EQ (result, de ("Export fehlgeschlagen: Die Aufnahme ließ sich nicht ganz lesen (die Datei wurde während "
                               "des Exports gekürzt oder ist beschädigt). Es wurde nichts gespeichert."));
        EXPECT_EQ (bytesIn (out), 0) << "no partial file is left";
        EXPECT_TRUE (copy.deleteFile());
    }

    // Take B cut to three seconds while it plays: silent from there, and the page says from where.
    page->selectSource (1);
    engine->seekPreview (0.5);
    ASSERT_TRUE (shorten (fileB, 3.0));
    ASSERT_TRUE (runMessagesUntil ([&] { page->refresh(); return engine->getPreviewHeldNow() == 3 * 48000; }, 5000));
    page->refresh();
    EXPECT_EQ (page->statusLabel.getText(), de ("Die Datei wurde während des Abspielens von einem anderen Programm gekürzt: "
                                                "ab 0:03 min ist Stille."));
    std::vector<float> block (480);
    float* channels[] = { block.data() };
    engine->seekPreview (0.7);
    ASSERT_TRUE (runMessagesUntil ([&] { return engine->isPreviewReadAhead (0.5); }, 5000));
    engine->renderPreviewBlock (channels, 1, (int) block.size());
    EXPECT_EQ (Signal (block.begin(), block.end()), Signal (block.size(), 0.0f));
}

TEST_F (RecordingPageTest, AnRf64PairOverFourGigabytesIsListedWithItsLengthPlaysAndExportsPastTheFourGigabytes)
{
    // Eight hours and a half: 4.5 GB of samples a file, a second of tone past the first 4 GiB and in the last second.
    constexpr std::int64_t kSamples = 1500000000;
    constexpr std::int64_t kPastFourGiB = 1440000000; // byte 4 320 000 080
    static_assert (kPastFourGiB * 3 > ((std::int64_t) 1 << 32));
    const auto fileA = folder.getChildFile ("Aufnahme_rf64_original.wav");
    const auto fileB = folder.getChildFile ("Aufnahme_rf64_bearbeitet.wav");
    const Signal toneA = sine (440.0, 0.4, 1.0), toneB = sine (880.0, 0.2, 1.0);
    writeRf64Take (fileA, kSamples, toneA, { kPastFourGiB, kSamples - 48000 });
    writeRf64Take (fileB, kSamples, toneB, { kPastFourGiB, kSamples - 48000 });

    // Listed and loaded with its length from the "ds64" chunk (the waveform's scan of 9 GB is not waited for).
    page->refreshList();
    ASSERT_EQ (page->listModel.files.size(), 1);
    page->list.selectRow (0);
    ASSERT_TRUE (runMessagesUntil ([&] { return page->streamedLength > 0; }, 20000)) << page->statusLabel.getText();
    EXPECT_EQ (page->streamedLength, kSamples);
    EXPECT_EQ (engine->getPreviewLength(), kSamples);
    EXPECT_TRUE (page->statusLabel.getText().startsWith (de ("Lange Aufnahme (520:50 min)"))) << page->statusLabel.getText();

    // Each source plays the marks past the first 4 GiB and in the last second.
    struct Case
    {
        const char* what;
        int source;
        double heard, notHeard; // Hz
    };
    const Case cases[] = { { "A", 0, 440.0, 880.0 }, { "B", 1, 880.0, 440.0 }, { "B live", 2, 440.0, 880.0 } };
    for (const auto& c : cases)
        for (const auto at : { kPastFourGiB, kSamples - 48000 })
        {
            SCOPED_TRACE (juce::String (c.what) + " at sample " + juce::String (at));
            const Signal settled = playFrom (c.source, (double) (at + 4800) / (double) kSamples);
            EXPECT_GT (toneAmplitude (settled, c.heard), 0.05);
            EXPECT_LT (toneAmplitude (settled, c.notHeard), 0.01);
        }

    // The export's reader: a stretch past the first 4 GiB as exported (WAV, FLAC, MP3) holds the marked samples.
    const auto read = RecordingPage::openSampleReader (fileB.getFullPathName());
    ASSERT_TRUE (read);
    const auto out = folder.getChildFile ("export");
    ASSERT_TRUE (out.createDirectory());
    for (const auto* name : { "rf64.wav", "rf64.flac", "rf64.mp3" })
    {
        SCOPED_TRACE (name);
        const auto target = out.getChildFile (name);
        EXPECT_EQ (RecordingPage::writeExport ([&] (std::int64_t start, int count, float* destination)
                                               { return read (kPastFourGiB + start, count, destination); },
                                               48000, 48000.0, target),
                   juce::String());
        if (juce::String (name).endsWith ("mp3"))
        {
            EXPECT_NEAR ((double) target.getSize(), 192000.0 / 8.0, 2000.0) << "a second at 192 kbit/s";
            continue; // the same reader as the others; the framework here reads no MP3
        }
        double rate = 0.0;
        int bits = 0;
        const auto exported = readBack (target, rate, bits);
        ASSERT_EQ (exported.size(), 48000u);
        EXPECT_LE (maxDifference (exported.data(), toneB.data(), 48000), kLsb24);
    }
}

TEST_F (RecordingPageTest, ALongTakeWhoseHeaderClaimsMoreThanItsFileHoldsSaysSoAsAShortOneDoes)
{
    // Two hours claimed, a minute and a half held (over the limit of a minute): the page says both, and then what a
    // long take lacks.
    page->maxTakeSamples = 48000 * 60;
    const auto fileB = folder.getChildFile ("Aufnahme_lang_bearbeitet.wav");
    writeLongTake (fileB, (std::int64_t) 48000 * 7200, 880.0, 0.2f);
    ASSERT_EQ (::truncate (fileB.getFullPathName().toRawUTF8(), (off_t) (WavLayout::read (fileB).dataOffset + 48000 * 90 * 3)), 0);
    loadFile (fileB.getFileName());
    ASSERT_EQ (page->streamedLength, 48000 * 90);
    EXPECT_EQ (page->statusLabel.getText(),
               de ("Die Datei ist kürzer, als ihr Kopf angibt: geladen sind die vorhandenen 1:30 min (angegeben: "
                   "120:00 min).  ·  Lange Aufnahme (1:30 min): Abspielen und Export lesen direkt aus den Dateien. "
                   "Neu berechnen, Normalisieren, Stille entfernen und Zuschneiden brauchen die ganze Aufnahme im "
                   "Arbeitsspeicher und gibt es nur bis 1:00 min."));
    ui::setLanguage ("en");
    EXPECT_EQ (ui::tr (page->statusLabel.getText()),
               "The file is shorter than its header says: the 1:30 min it holds are loaded (stated: 120:00 min).  ·  "
               "Long recording (1:30 min): playback and export read straight from the files. Recomputing, normalising, "
               "removing silence and trimming need the whole recording in memory and are only offered up to 1:00 min.");
    ui::setLanguage ("de");
    page->clearTakes();
}

TEST_F (RecordingPageTest, HandMadeFilesAreAnsweredAtOnceWithWhatTheyHold)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        bool listed;
        size_t expectedSamples; // take B
        juce::String status;    // "%" stands for the file's name
    };
    const auto tone = sine (300.0, 0.3, 0.5); // 24000 samples
    const Case cases[] = {
        { "header claims 17 minutes, holds half a second",
          [&] (const juce::File& f)
          {
              writeWav (f, tone);
              patchLittleEndian32 (f, WavLayout::read (f).dataSizeField, 17u * 60u * 48000u * 3u);
          },
          true, 24000, de ("Die Datei ist kürzer, als ihr Kopf angibt: geladen sind die vorhandenen 0:00 min (angegeben: 17:00 min).") },
        { "header claims 2^31 samples of 8 bits",
          [&] (const juce::File& f)
          {
              juce::WavAudioFormat wav;
              std::unique_ptr<juce::AudioFormatWriter> writer (
                  wav.createWriterFor (f.createOutputStream().release(), 48000.0, 1, 8, {}, 0));
              const float* channels[] = { tone.data() };
              writer->writeFromFloatArrays (channels, 1, (int) tone.size());
              writer.reset();
              patchLittleEndian32 (f, WavLayout::read (f).dataSizeField, 0x80000000u);
          },
          true, 24000, de ("Die Datei ist kürzer, als ihr Kopf angibt: geladen sind die vorhandenen 0:00 min (angegeben: 745:39 min).") },
        { "data cut off inside the header", [&] (const juce::File& f)
          {
              writeWav (f, tone);
              ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), 60), 0);
          },
          true, 0, de ("Diese Datei kann nicht gelesen werden: %") },
        { "a frame of 5000 channels", [] (const juce::File& f)
          {
              // Wider than any buffer the framework reads a frame through.
              constexpr std::uint32_t channels = 5000, frameBytes = channels * 2, frames = 10;
              juce::MemoryOutputStream wav;
              wav.write ("RIFF", 4);
              wav.writeInt ((int) (4 + 8 + 16 + 8 + frameBytes * frames));
              wav.write ("WAVEfmt ", 8);
              wav.writeInt (16);
              wav.writeShort (1);
              wav.writeShort ((short) channels);
              wav.writeInt (48000);
              wav.writeInt ((int) (48000 * frameBytes));
              wav.writeShort ((short) frameBytes);
              wav.writeShort (16);
              wav.write ("data", 4);
              wav.writeInt ((int) (frameBytes * frames));
              wav.writeRepeatedByte (0, frameBytes * frames);
              ASSERT_TRUE (f.replaceWithData (wav.getData(), wav.getDataSize()));
          },
          true, 0, de ("Diese Datei kann nicht gelesen werden: %") },
        { "0 bytes", [] (const juce::File& f) { ASSERT_TRUE (f.create().wasOk()); }, true, 0,
          de ("Diese Datei kann nicht gelesen werden: %") },
        { "a pipe", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); }, false, 0,
          de ("Diese Datei kann nicht gelesen werden: %") },
        { "a folder", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory().wasOk()); }, false, 0,
          de ("Diese Datei kann nicht gelesen werden: %") },
        { "a link to itself", [] (const juce::File& f) { ASSERT_EQ (::symlink (f.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0); },
          false, 0, de ("Diese Datei kann nicht gelesen werden: %") },
    };

    int number = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String stem = "Hand_" + juce::String (++number);
        const auto fileB = folder.getChildFile (stem + "_bearbeitet.wav");
        c.make (fileB);
        // The partner is a pipe as well: whoever opened it would wait for ever.
        ASSERT_EQ (::mkfifo (folder.getChildFile (stem + "_original.wav").getFullPathName().toRawUTF8(), 0600), 0);

        page->refreshList();
        EXPECT_EQ (page->listModel.files.contains (fileB), c.listed);
        // Listed or not, a file that changed since it was listed is answered the same way when clicked.
        if (! c.listed)
        {
            page->listModel.files.insert (0, fileB);
            page->list.updateContent();
        }
        page->list.deselectAllRows();
        page->list.selectRow (page->listModel.files.indexOf (fileB));
        const bool finished = workersFinishSoon();
        if (! finished)
        {
            // Frees the stuck reader, so that the run can go on to the next case.
            for (const auto& name : { fileB, folder.getChildFile (stem + "_original.wav") })
                ::close (::open (name.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
            finishWorkers();
        }
        EXPECT_TRUE (finished) << "a loading thread was left blocked";
        EXPECT_EQ (page->takeB.size(), c.expectedSamples);
        EXPECT_EQ (page->takeA, page->takeB) << "a partner that is a pipe counts as none";
        EXPECT_EQ (page->statusLabel.getText(), c.status.replace ("%", fileB.getFileName()));
        if (c.expectedSamples > 0)
            EXPECT_LE (maxDifference (page->takeB.data(), tone.data(), c.expectedSamples), 1.0f / 64.0f);
    }
}

TEST_F (RecordingPageTest, TheListFollowsTheFolderAndKeepsTheSelectedFile)
{
    const auto tone = sine (300.0, 0.2, 0.2);
    writeWav (folder.getChildFile ("A_bearbeitet.wav"), tone);
    setModificationTime (folder.getChildFile ("A_bearbeitet.wav"), 1000000);
    writeWav (folder.getChildFile ("B_bearbeitet.wav"), tone);
    setModificationTime (folder.getChildFile ("B_bearbeitet.wav"), 2000000);
    page->refreshList();
    loadFile ("A_bearbeitet.wav");
    ASSERT_EQ (page->list.getSelectedRow(), 1);

    const auto listed = [this]
    {
        juce::StringArray names;
        for (const auto& f : page->listModel.files)
            names.add (f.getFileName());
        return names.joinIntoString ("|");
    };
    const auto followUntil = [&] (const juce::String& expected)
    {
        return runMessagesUntil ([&] { page->refresh(); return listed() == expected; },
                                 (int) RecordingPage::kListFollowMs + 3000);
    };

    // A newer file appears on its own while the page is shown; the selection stays on A.
    writeWav (folder.getChildFile ("C_bearbeitet.wav"), tone);
    EXPECT_TRUE (followUntil ("C_bearbeitet.wav|B_bearbeitet.wav|A_bearbeitet.wav")) << listed();
    EXPECT_EQ (page->list.getSelectedRow(), 2);
    EXPECT_EQ (page->fileB, folder.getChildFile ("A_bearbeitet.wav").getFullPathName()) << "nothing was loaded anew";

    // A deleted file goes.
    ASSERT_TRUE (folder.getChildFile ("B_bearbeitet.wav").deleteFile());
    EXPECT_TRUE (followUntil ("C_bearbeitet.wav|A_bearbeitet.wav")) << listed();
    EXPECT_EQ (page->list.getSelectedRow(), 1);

    // The selected file deleted: no row stays selected.
    ASSERT_TRUE (folder.getChildFile ("A_bearbeitet.wav").deleteFile());
    EXPECT_TRUE (followUntil ("C_bearbeitet.wav")) << listed();
    EXPECT_EQ (page->list.getSelectedRow(), -1);

    // Hidden, the page is not refreshed; shown again, it reads the folder at once.
    page->setVisible (false);
    writeWav (folder.getChildFile ("D_bearbeitet.wav"), tone);
    page->setVisible (true);
    EXPECT_EQ (listed(), "D_bearbeitet.wav|C_bearbeitet.wav");
}

TEST_F (RecordingPageTest, AnotherFolderClearsTheSelectionAndTheTakes)
{
    loadPair (sine (300.0, 0.3, 1.0), sine (300.0, 0.3, 1.0), "alt");
    ASSERT_EQ (page->list.getSelectedRow(), 0);
    ASSERT_FALSE (page->takeB.empty());

    const auto other = folder.getSiblingFile ("Neue Aufnahmen");
    ASSERT_TRUE (other.createDirectory());
    writeWav (other.getChildFile ("neu_bearbeitet.wav"), sine (500.0, 0.2, 0.5));

    click (button (de ("Ordner wählen")));
    DialogRecorder::answer (*dialogs.last (ui::DialogRequest::Kind::openFolder), 1, {}, other);
    finishWorkers();

    ASSERT_EQ (page->listModel.files.size(), 1);
    EXPECT_EQ (page->list.getSelectedRow(), -1) << "no row of the new folder looks selected";
    EXPECT_TRUE (page->takeA.empty());
    EXPECT_TRUE (page->takeB.empty());
    EXPECT_EQ (page->fileB, juce::String());
    EXPECT_FALSE (state->getEngine().isPreviewPlaying());

    // Nothing of the old folder is exported; a click on the new take loads it.
    page->chooseExportFile();
    EXPECT_EQ (dialogs.last (ui::DialogRequest::Kind::saveFile), nullptr);
    loadRow (0);
    EXPECT_EQ (page->fileB, other.getChildFile ("neu_bearbeitet.wav").getFullPathName());
    EXPECT_EQ (page->takeB.size(), 24000u);
}

//==============================================================================
// Edits

TEST_F (RecordingPageTest, SilenceRemovalKeepsATenthOfASecondAroundTheSoundOfB)
{
    constexpr size_t kRate = 48000, kMargin = 4800;
    struct Case
    {
        const char* name;
        size_t length, soundFrom, soundTo; // B has sound in [soundFrom, soundTo)
        size_t expectedStart, expectedStop;
    };
    const Case cases[] = {
        { "silent throughout", kRate, 0, 0, kRate - kMargin, kRate },
        { "a short silent take", 3000, 0, 0, 0, 3000 },
        { "sound throughout", kRate, 0, kRate, 0, kRate },
        { "margins at both ends", 2 * kRate, 20000, 60000, 20000 - kMargin, 60000 + kMargin },
        { "margins limited by the ends", kRate, 2000, kRate - 1000, 0, kRate },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Signal b (c.length, 0.001f), a (c.length);
        for (size_t i = 0; i < c.length; ++i)
        {
            a[i] = (float) i / (float) c.length; // a ramp shows where A was cut
            if (i >= c.soundFrom && i < c.soundTo)
                b[i] = 0.5f;
        }
        page->takeA = a;
        page->takeB = b;
        page->takeSampleRate = (double) kRate;
        page->statusLabel.setText ({}, juce::dontSendNotification);

        page->editTakes (1);
        const auto expectedLength = c.expectedStop - c.expectedStart;
        ASSERT_EQ (page->takeB.size(), expectedLength);
        ASSERT_EQ (page->takeA.size(), expectedLength);
        EXPECT_EQ (page->takeA.front(), a[c.expectedStart]);
        EXPECT_EQ (page->takeA.back(), a[c.expectedStop - 1]);
        EXPECT_EQ (page->statusLabel.getText(), "Stille entfernt (beide Spuren, bleiben synchron).");
    }
}

TEST_F (RecordingPageTest, NormaliseTrimAndLoudnessMatching)
{
    // Normalising a zero take changes nothing and still says so.
    loadPair (Signal (4800, 0.0f), Signal (4800, 0.0f));
    page->editTakes (0);
    EXPECT_EQ (page->takeB, Signal (4800, 0.0f));
    EXPECT_EQ (page->statusLabel.getText(), "B auf -1 dBFS normalisiert.");

    // A quiet B is normalised to -1 dBFS; A stays, and its gain follows B's new loudness.
    loadPair (sine (300.0, 0.5, 1.0), sine (300.0, 0.05, 1.0));
    const auto a = page->takeA;
    EXPECT_NEAR (state->getEngine().getPreviewGains().first, 0.1f, 0.002f);
    page->editTakes (0);
    float peak = 0.0f;
    for (const float x : page->takeB)
        peak = std::max (peak, std::abs (x));
    EXPECT_NEAR (peak, 0.891251f, 1.0e-5f);
    EXPECT_EQ (page->takeA, a);
    EXPECT_NEAR (state->getEngine().getPreviewGains().first, 0.891251f / 0.5f, 0.01f);
    EXPECT_EQ (state->getEngine().getPreviewGains().second, 1.0f);

    // Without matching both play at 1.
    click (button ("Lautheit angleichen"));
    EXPECT_EQ (state->getEngine().getPreviewGains().first, 1.0f);
    click (button ("Lautheit angleichen"));

    // Gains are clamped at +-30 dB.
    struct Case
    {
        const char* name;
        float levelA, levelB;
        float gainA;
    };
    const Case gains[] = { { "A far too quiet", 0.0005f, 0.5f, 31.6228f }, { "A far too loud", 0.9f, 0.0002f, 0.0316228f } };
    for (const auto& c : gains)
    {
        SCOPED_TRACE (c.name);
        loadPair (sine (300.0, c.levelA, 0.5), sine (300.0, c.levelB, 0.5));
        EXPECT_NEAR (state->getEngine().getPreviewGains().first, c.gainA, c.gainA * 1.0e-4f);
    }

    // Trim without a selection only asks for one; with one both takes are cut alike.
    page->editTakes (2);
    EXPECT_EQ (page->statusLabel.getText(), "Bitte zuerst einen Bereich in der Wellenform markieren (ziehen).");
    EXPECT_EQ (page->takeB.size(), 24000u);
    page->waveform.selectionStart = 0.25;
    page->waveform.selectionEnd = 0.5;
    const auto before = page->takeA;
    page->editTakes (2);
    ASSERT_EQ (page->takeA.size(), 6000u);
    ASSERT_EQ (page->takeB.size(), 6000u);
    EXPECT_EQ (page->takeA.front(), before[6000]);
    EXPECT_EQ (page->statusLabel.getText(), "Auf Auswahl zugeschnitten (beide Spuren).");
    EXPECT_EQ (page->waveform.selectionStart, page->waveform.selectionEnd) << "a hand-over resets the selection";
}

TEST_F (RecordingPageTest, TheNewComputationOfBFollowsTheSettingsAndSelectsB)
{
    loadPair (sine (300.0, 0.3, 1.0), Signal (48000, 0.0f));
    ASSERT_EQ (state->getEngine().getPreviewSource(), PreviewSource::live);
    page->recomputeProcessed();
    finishWorkers();
    EXPECT_EQ (page->takeB.size(), page->takeA.size());
    EXPECT_GT (rmsDb (page->takeB), -40.0);
    EXPECT_EQ (state->getEngine().getPreviewSource(), PreviewSource::takeB);
    EXPECT_FALSE (page->liveHintLabel.isVisible());
    EXPECT_TRUE (page->statusLabel.getText().startsWith ("B wurde aus dem Original"));

    // "Live-Version speichern" computes B and opens the export chooser; cancelling keeps B.
    page->takeB.assign (page->takeB.size(), 0.0f);
    click (button ("Live-Version speichern"));
    EXPECT_EQ (dialogs.last (ui::DialogRequest::Kind::saveFile), nullptr) << "the chooser waits for the new take B";
    finishWorkers();
    dispatchPendingMessages(); // the export button's click
    auto* chooser = dialogs.last (ui::DialogRequest::Kind::saveFile);
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->initialFile, folder.getChildFile ("Aufnahme_test_bearbeitet_export.wav"));
    EXPECT_EQ (chooser->patterns, "*.wav;*.flac;*.mp3");
    DialogRecorder::answer (*chooser, 0);
    EXPECT_GT (rmsDb (page->takeB), -40.0);
}

//==============================================================================
// Export

TEST_F (RecordingPageTest, ExportWritesTheFormatOfTheSettledNameAndReadsBackAlike)
{
    const auto speech = germanSpeech (defaultSentence(), 48000.0, 0.5);
    const Signal b (speech.begin(), speech.begin() + 96000);
    const auto out = folder.getChildFile ("export");
    ASSERT_TRUE (out.createDirectory());

    // Held in memory, and read from its file piece by piece as a take over the limit is.
    for (const bool fromFile : { false, true })
    {
    SCOPED_TRACE (fromFile ? "from its file" : "held in memory");
    page->maxTakeSamples = fromFile ? 48000 : RecordingPage::kMaxTakeSamples;
    loadPair (b, b, fromFile ? "lang" : "kurz");
    ASSERT_EQ (page->streamedLength, fromFile ? (std::int64_t) b.size() : 0);

    struct Case
    {
        const char* chosen;
        const char* written;
        const char* format; // "wav", "flac", "mp3"
    };
    const Case cases[] = {
        { "x.wav", "x.wav", "wav" }, { "x.FLAC", "x.FLAC", "flac" }, { "x.aiff", "x.wav", "wav" },
        { "y", "y.wav", "wav" },     { "x.mp3", "x.mp3", "mp3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        const auto target = out.getChildFile (c.written);
        target.deleteFile();
        page->exportProcessed (out.getChildFile (c.chosen));
        finishWorkers();
        ASSERT_TRUE (target.existsAsFile());
        EXPECT_FALSE (out.getChildFile (c.chosen).existsAsFile() && juce::String (c.chosen) != c.written);
        EXPECT_EQ (page->statusLabel.getText(), (juce::String (c.format) == "mp3" ? "Exportiert (MP3, 192 kbit/s): " : "Exportiert: ")
                                                    + target.getFullPathName());

        if (juce::String (c.format) == "mp3")
        {
            const auto decoded = out.getChildFile ("decoded.wav");
            juce::ChildProcess lame;
            ASSERT_TRUE (lame.start (juce::StringArray { "lame", "--quiet", "--decode", target.getFullPathName(),
                                                         decoded.getFullPathName() }));
            lame.waitForProcessToFinish (60000);
            ASSERT_EQ (lame.getExitCode(), 0u);
            double rate = 0.0;
            int bits = 0;
            const auto back = readBack (decoded, rate, bits);
            ASSERT_GE (back.size(), b.size());
            EXPECT_NEAR (rmsDb (back) - rmsDb (b), 0.0, 0.5);
            // The decoder's delay: the best-correlating offset.
            double best = 0.0;
            for (size_t lag = 0; lag < 3000 && lag + 90000 <= back.size(); ++lag)
            {
                double xy = 0.0, xx = 0.0, yy = 0.0;
                for (size_t i = 0; i < 90000; i += 3)
                {
                    xy += (double) b[i] * back[i + lag];
                    xx += (double) b[i] * b[i];
                    yy += (double) back[i + lag] * back[i + lag];
                }
                best = std::max (best, xy / std::sqrt (xx * yy + 1.0e-30));
            }
            EXPECT_GT (best, 0.99);
            continue;
        }

        double rate = 0.0;
        int bits = 0;
        const auto back = readBack (target, rate, bits);
        EXPECT_EQ (rate, 48000.0);
        EXPECT_EQ (bits, 24);
        ASSERT_EQ (back.size(), b.size());
        EXPECT_LE (maxDifference (back.data(), b.data(), b.size()), kLsb24);
        juce::FileInputStream head (target);
        const auto magic = head.readString().substring (0, 4);
        EXPECT_EQ (magic, juce::String (c.format) == "flac" ? "fLaC" : "RIFF");
    }
    }
}

TEST_F (RecordingPageTest, ATakeShortenedSinceItWasLoadedIsExportedInNoFormatAndLeavesNothing)
{
    // Cut before the export began: said so, not as a cut during the export.
    const auto refused = de ("Export fehlgeschlagen: Die Datei der Aufnahme wurde nach dem Laden gekürzt, noch vor dem "
                             "Export. Bitte die Aufnahme neu laden. Es wurde nichts gespeichert.");
    struct Case
    {
        const char* name;
        bool longTake; // played and exported from its files, else held in memory
    };
    const Case cases[] = { { "kurz.wav", false }, { "kurz.flac", false }, { "kurz.mp3", false },
                           { "lang.wav", true },  { "lang.flac", true },  { "lang.mp3", true } };

    const auto out = folder.getChildFile ("export");
    ASSERT_TRUE (out.createDirectory());
    int number = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Three seconds, loaded; then another program cuts the processed file to two.
        page->maxTakeSamples = c.longTake ? 48000 : RecordingPage::kMaxTakeSamples;
        const juce::String stem = "Gekuerzt_" + juce::String (++number);
        loadPair (sine (440.0, 0.4, 3.0), sine (880.0, 0.2, 3.0), stem);
        ASSERT_EQ (page->streamedLength, c.longTake ? 3 * 48000 : 0);
        ASSERT_EQ (page->takeB.size(), c.longTake ? 0u : 3u * 48000u);
        const auto fileB = folder.getChildFile (stem + "_bearbeitet.wav");
        ASSERT_EQ (::truncate (fileB.getFullPathName().toRawUTF8(), (off_t) (WavLayout::read (fileB).dataOffset + 2 * 48000 * 3)), 0);

        // An earlier export of that name stays as it was; nothing else is left in the folder.
        const auto target = out.getChildFile (c.name);
        ASSERT_TRUE (target.replaceWithText ("alt"));
        messages.clear();
        page->statusLabel.setText ({}, juce::dontSendNotification);
        page->exportProcessed (target);
        finishWorkers();
        ASSERT_EQ (messages.size(), 1u) << page->statusLabel.getText();
        EXPECT_EQ (messages[0].title, juce::String (c.name).endsWith ("mp3") ? "MP3-Export" : "Export");
        EXPECT_EQ (messages[0].text, refused);
        EXPECT_EQ (page->statusLabel.getText(), "") << "no success is reported";
        EXPECT_EQ (target.loadFileAsString(), "alt");
        EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false).size(), 1);
        EXPECT_TRUE (target.deleteFile());
    }
}

TEST_F (RecordingPageTest, ExportAsksBeforeReplacingUnderTheSettledNameAndKeepsTheOldFileOnFailure)
{
    loadPair (sine (300.0, 0.3, 1.0), sine (300.0, 0.3, 1.0));
    const auto wav = folder.getChildFile ("x.wav");
    const auto old = sine (500.0, 0.2, 3.0);
    writeWav (wav, old);
    const auto oldSize = wav.getSize();

    // "x.aiff" becomes "x.wav", which exists: the question comes first, and "no" keeps it.
    page->exportProcessed (folder.getChildFile ("x.aiff"));
    finishWorkers();
    auto* question = dialogs.last (ui::DialogRequest::Kind::question);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->message, "Diese Datei gibt es schon. Ersetzen?\n" + wav.getFullPathName());
    DialogRecorder::answer (*question, 0);
    finishWorkers();
    EXPECT_EQ (wav.getSize(), oldSize);

    // A full disk: the old file stays whole and the failure is told.
    {
        ScopedFileSizeLimit fullDisk (20000);
        page->exportProcessed (wav);
        finishWorkers();
    }
    EXPECT_EQ (wav.getSize(), oldSize);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.back().title, "Export");
    EXPECT_EQ (messages.back().text, "Export fehlgeschlagen.");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*").size(),
               folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size())
        << "no temporary file is left";

    // Replacing it after "yes": the shorter take replaces the longer file completely.
    page->exportProcessed (folder.getChildFile ("x.aiff"));
    DialogRecorder::answer (*dialogs.last (ui::DialogRequest::Kind::question), 1);
    finishWorkers();
    double rate = 0.0;
    int bits = 0;
    EXPECT_EQ (readBack (wav, rate, bits).size(), 48000u);

    // A folder that does not exist is not made: every format fails.
    for (const char* name : { "weg/x.wav", "weg/x.flac", "weg/x.mp3" })
    {
        SCOPED_TRACE (name);
        messages.clear();
        page->exportProcessed (folder.getChildFile (name));
        finishWorkers();
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages.back().text, "Export fehlgeschlagen.");
        EXPECT_FALSE (folder.getChildFile ("weg").exists());
    }

    // A page deleted before its chooser answers is left alone.
    page->chooseExportFile();
    auto* chooser = dialogs.last (ui::DialogRequest::Kind::saveFile);
    ASSERT_NE (chooser, nullptr);
    page.reset();
    DialogRecorder::answer (*chooser, 1, {}, folder.getChildFile ("z.wav"));
    finishWorkers();
    EXPECT_FALSE (folder.getChildFile ("z.wav").exists());
}

//==============================================================================
// Drawn

TEST_F (RecordingPageTest, ThePageIsDrawnWithItsSectionsRowsAndSelectedTake)
{
    writeWav (folder.getChildFile ("Aufnahme_2024-03-05_15-07-12_original.wav"), sine (220.0, 0.4, 2.0));
    writeWav (folder.getChildFile ("Aufnahme_2024-03-05_15-07-12_bearbeitet.wav"), sine (220.0, 0.3, 2.0));
    loadFile ("Aufnahme_2024-03-05_15-07-12_bearbeitet.wav");
    page->setSize (1100, 1100);
    page->resized();

    const auto image = ui::test::render (*page, ui::Theme::background);
    ui::test::savePngForInspection (image, "recording-page");

    // The sections' cards, the background between them, the selected row and the record button.
    EXPECT_TRUE (ui::test::colourIs (image.getPixelAt (10, 300), ui::Theme::background));
    EXPECT_TRUE (ui::test::colourIs (image.getPixelAt (30, 470), ui::Theme::card)) << "inside the first card, below the list";
    EXPECT_TRUE (ui::test::colourIs (image.getPixelAt (30, 486), ui::Theme::background)) << "the gap between the cards";
    const auto row = page->list.getBounds().getTopLeft() + juce::Point<int> (page->list.getWidth() - 6, 16);
    EXPECT_TRUE (ui::test::colourIs (image.getPixelAt (row.x, row.y), ui::test::over (ui::Theme::accent.withAlpha ((juce::uint8) 0x40), ui::Theme::background), 6));
    const auto rec = page->recordButton.getBounds().getCentre().withX (page->recordButton.getX() + 6);
    EXPECT_GT (ui::test::countPixelsNot (image, page->recordButton.getBounds(), ui::Theme::card), 200);
    EXPECT_EQ (page->layoutContent (1090), 20 + 458 + 16 + 528 + 20);
    (void) rec;

    // Light and dark, German and English: the page is built anew for each, as an interface rebuild does.
    for (const bool dark : { false, true })
        for (const char* language : { "de", "en" })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + language);
            ui::setTheme (dark, juce::Colours::transparentBlack);
            ui::setLanguage (language);
            makePage();
            page->setSize (1090 + ui::Page::kScrollBarThickness, 860);
            loadFile ("Aufnahme_2024-03-05_15-07-12_bearbeitet.wav");
            page->waveform.position = 0.3;
            const auto variant = ui::test::render (*page, ui::Theme::background);
            ui::test::savePngForInspection (variant, juce::String ("aufnahme-") + (dark ? "dark-" : "light-") + language);
            EXPECT_TRUE (ui::test::colourIs (variant.getPixelAt (10, 300), ui::Theme::background));
            EXPECT_TRUE (ui::test::colourIs (variant.getPixelAt (30, 470), ui::Theme::card));
            EXPECT_GT (ui::test::countPixelsNot (variant, page->waveform.getBounds().translated (0, -page->viewport.getViewPositionY()),
                                                 ui::Theme::card), 2000);
        }
    ui::setLanguage ("de");
    ui::initTheme();
}

} // namespace vlp::test
