#include "audio/StreamedTake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vlp
{
namespace
{

constexpr double kRate = 48000.0;

class StreamedTakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto name = juce::String ("vlp-streamed-take-") + juce::String ((int) ::getpid());
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** A 24-bit take whose samples all differ (a hashed counter), and what the framework reads back from it. */
    std::vector<float> writeNumberedTake (const juce::File& file, double seconds)
    {
        std::vector<float> samples ((size_t) (seconds * kRate));
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = (float) ((std::int32_t) ((k * 2654435761u) & 0x7FFFFF) - 0x400000) / 8388608.0f;
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), kRate, 1, 24, {}, 0));
            const float* channels[] = { samples.data() };
            EXPECT_TRUE (writer != nullptr && writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        EXPECT_NE (reader, nullptr);
        float* channels[] = { samples.data() };
        EXPECT_TRUE (reader->read (channels, 1, 0, (int) samples.size()));
        return samples;
    }

    juce::File folder;
};

// The reader thread reads ahead of a position that the monitor thread moves on block by block and makes jump
// anywhere now and then, into the first second, near the end, back and forth. Every sample the monitor thread gets
// is the take's own or silence (never one of another place or a torn one), and where the take says it holds a
// block, the block is whole. The monitor thread plays far faster than real time: right after a jump it plays on
// without waiting (its reads meet the ring being moved), then it lets the reader catch up as the real-time
// monitor always finds it, so that a busy machine that holds up the reader changes nothing but the test's time,
// while a reader that does not follow a jump never gets there.
TEST_F (StreamedTakeTest, WhatTheMonitorThreadGetsIsTheTakesOwnSampleOrSilenceWhileTheReaderFollowsEveryJump)
{
    const auto file = folder.getChildFile ("take.wav");
    const auto expected = writeNumberedTake (file, 30.0);
    StreamedTake take;
    ASSERT_TRUE (take.open (file));
    ASSERT_EQ (take.getLength(), (std::int64_t) expected.size());

    std::atomic<double> position { 0.0 };
    std::atomic<bool> done { false };
    std::thread reader ([&]
                        {
                            while (! done.load())
                                if (! take.readNextChunk (position))
                                    std::this_thread::yield();
                        });

    constexpr int kBlock = 480;
    constexpr int kBlocksBetweenJumps = 200;
    constexpr int kBlocksUnwaited = 8; // played right after a jump whether the reader has them or not
    const auto length = (std::int64_t) expected.size();
    const auto readerGetsThere = [&] (std::int64_t from)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! take.holds (from, from + kBlock))
        {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        return true;
    };
    std::mt19937 random (7);
    std::int64_t wrong = 0, played = 0, silent = 0, wholeBlocksClaimed = 0;
    std::int64_t at = 0;
    for (int block = 0; block < 20000; ++block)
    {
        if (block % kBlocksBetweenJumps == 0)
        {
            const int where = (int) (random() % 4);
            at = where == 0 ? (std::int64_t) (random() % 48000)                         // the first second
                 : where == 1 ? length - 1 - (std::int64_t) (random() % 96000)          // near the end
                              : (std::int64_t) (random() % (std::uint32_t) length);     // anywhere
            position.store ((double) at);
        }
        if (block % kBlocksBetweenJumps >= kBlocksUnwaited && ! readerGetsThere (at))
        {
            ADD_FAILURE() << "the reader never read sample " << at << " on, block " << block;
            break;
        }

        const bool claimed = take.holds (at, at + kBlock);
        wholeBlocksClaimed += claimed ? 1 : 0;
        for (int i = 0; i < kBlock; ++i)
        {
            const auto k = at + i;
            const float value = take.sample ((std::uint64_t) k);
            const float own = k < length ? expected[(size_t) k] : 0.0f;
            if (value != own && (value != 0.0f || claimed))
                ++wrong;
            (value == own ? played : silent) += 1;
        }

        at = at + kBlock < length ? at + kBlock : 0; // the loop goes on from the start
        position.store ((double) at);
        if (block % 8 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    done.store (true);
    reader.join();

    EXPECT_EQ (wrong, 0);
    EXPECT_GT (played, 10 * silent) << "silence comes only in the blocks just after a jump";
    EXPECT_GT (wholeBlocksClaimed, 10000);
    EXPECT_EQ (take.sample ((std::uint64_t) length), 0.0f);
}

// Opening: a file that is not there, no WAV file or holds no sample is refused; a header that claims more than the
// file holds gives what it holds.
TEST_F (StreamedTakeTest, OpensWhatAFileReallyHoldsAndRefusesWhatItCannotPlay)
{
    const auto file = folder.getChildFile ("take.wav");
    const auto expected = writeNumberedTake (file, 2.0);
    const auto holding = folder.getChildFile ("cut.wav");
    ASSERT_TRUE (file.copyFileTo (holding));
    ASSERT_EQ (::truncate (holding.getFullPathName().toRawUTF8(), (off_t) (holding.getSize() - 3 * 24000)), 0);
    const auto text = folder.getChildFile ("text.wav");
    ASSERT_TRUE (text.replaceWithText ("kein Ton"));
    // The same bytes said to be frames of 65 or 2000 channels (the framework's reader would never end a read of
    // frames wider than its buffer).
    const auto withChannels = [&] (const char* name, std::uint16_t channels)
    {
        const auto wide = folder.getChildFile (name);
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes));
        auto* data = static_cast<unsigned char*> (bytes.getData());
        for (size_t i = 0; i + 12 < bytes.getSize(); ++i)
            if (std::memcmp (data + i, "fmt ", 4) == 0)
            {
                data[i + 10] = (unsigned char) channels;
                data[i + 11] = (unsigned char) (channels >> 8);
                break;
            }
        EXPECT_TRUE (wide.replaceWithData (bytes.getData(), bytes.getSize()));
        return wide;
    };

    struct Case
    {
        const char* what;
        juce::File file;
        std::int64_t length; // -1: refused
    };
    const Case cases[] = {
        { "a whole take", file, (std::int64_t) expected.size() },
        { "cut short by half a second", holding, (std::int64_t) expected.size() - 24000 },
        { "no WAV file", text, -1 },
        { "65 channels", withChannels ("wide.wav", 65), -1 },
        { "2000 channels", withChannels ("wider.wav", 2000), -1 },
        { "missing", folder.getChildFile ("missing.wav"), -1 },
        { "a folder", folder, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StreamedTake take;
        ASSERT_EQ (take.open (c.file), c.length >= 0);
        if (c.length < 0)
            continue;
        EXPECT_EQ (take.getLength(), c.length);
        EXPECT_EQ (take.getHeldNow(), c.length);
        EXPECT_EQ (take.getSampleRate(), kRate);
        EXPECT_EQ (take.sample (12345), expected[12345]) << "the first second is read at the opening";
        EXPECT_EQ (take.sample ((std::uint64_t) c.length), 0.0f);
    }
}

} // namespace
} // namespace vlp
