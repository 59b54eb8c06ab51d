#include "audio/WavLayout.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

#include <unistd.h>

namespace vlp
{
namespace
{

class WavLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("vlp-wavlayout-" + juce::String ((int)::getpid()), "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** A ramp of n samples as a mono WAV file of the given bit depth. */
    juce::File writeRamp (const juce::String& name, int bits, int n)
    {
        const auto file = folder.getChildFile (name);
        std::vector<float> ramp ((size_t)n);
        for (int i = 0; i < n; ++i)
            ramp[(size_t)i] = (float)i / (float)n * 0.9f;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, bits, {}, 0));
        const float* channels[] = {ramp.data()};
        EXPECT_TRUE (writer->writeFromFloatArrays (channels, 1, n));
        return file;
    }

    /** What the framework's reader makes of the file: its length and its last sample. */
    static std::pair<std::int64_t, float> readBack (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            return {-1, 0.0f};
        const auto n = reader->lengthInSamples;
        float last = 0.0f;
        float* channels[] = {&last};
        if (n > 0)
            reader->read (channels, 1, n - 1, 1);
        return {n, last};
    }

    juce::File folder;
};

TEST_F (WavLayoutTest, CuttingKeepsTheFirstSamplesAndWritesHeadersThatSayWhatTheFileHolds)
{
    struct Case
    {
        const char* name;
        int bits;
        int written;             // samples written
        int missingBytes;        // bytes cut off the file's end before (a full disk)
        std::int64_t present;    // whole frames the file then holds
        std::int64_t cutTo;      // frames asked for
        std::int64_t expected;   // frames kept
    };
    const Case cases[] = {
        {"24 bit, half", 24, 1000, 0, 1000, 500, 500},
        {"24 bit, more than held", 24, 1000, 0, 1000, 5000, 1000},
        {"24 bit, ended inside a sample", 24, 1000, 701, 766, 1000000, 766},
        {"24 bit, odd length with the pad byte's room", 24, 1000, 0, 1000, 333, 333},
        {"24 bit, odd length at the file's end", 24, 1000, 2, 999, 333, 333},
        {"24 bit, odd length without room for the pad byte", 24, 333, 1, 333, 333, 332},
        {"16 bit, to nothing", 16, 1000, 0, 1000, 0, 0},
        {"8 bit, odd length without room for the pad byte", 8, 999, 1, 999, 999, 998},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeRamp ("take.wav", c.bits, c.written);
        const auto before = WavLayout::read (file);
        ASSERT_TRUE (before.valid);
        EXPECT_EQ (before.claimedFrames(), c.written);
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t)(file.getSize() - c.missingBytes)), 0);
        EXPECT_EQ (before.framesPresent (file.getSize()), c.present);

        ASSERT_TRUE (cutWavFile (file, c.cutTo));
        const auto after = WavLayout::read (file);
        ASSERT_TRUE (after.valid);
        EXPECT_EQ (after.claimedFrames(), c.expected);
        const auto dataBytes = c.expected * (c.bits / 8);
        EXPECT_EQ (file.getSize(), after.dataOffset + dataBytes + (dataBytes & 1));

        juce::FileInputStream in (file);
        in.setPosition (4);
        EXPECT_EQ (in.readInt(), (int)(file.getSize() - 8)) << "the RIFF length";

        const auto [length, last] = readBack (file);
        EXPECT_EQ (length, c.expected);
        if (c.expected > 0)
            EXPECT_NEAR (last, (float)(c.expected - 1) / (float)c.written * 0.9f, c.bits == 8 ? 0.01f : 1e-4f);
        file.deleteFile();
    }
}

TEST_F (WavLayoutTest, AnRf64FileIsCutThroughItsLengthChunk)
{
    // RF64 with 16-bit mono: the 32-bit lengths say "see ds64".
    constexpr int kFrames = 4000;
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVE", 4);
    out.write ("ds64", 4);
    out.writeInt (28);
    out.writeInt64 (4 + 36 + 24 + 8 + kFrames * 2);
    out.writeInt64 (kFrames * 2);
    out.writeInt64 (kFrames);
    out.writeInt (0);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (48000);
    out.writeInt (96000);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (-1);
    for (int i = 0; i < kFrames; ++i)
        out.writeShort ((short)i);
    const auto file = folder.getChildFile ("lang.wav");
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));

    const auto before = WavLayout::read (file);
    ASSERT_TRUE (before.valid && before.rf64);
    EXPECT_EQ (before.claimedFrames(), kFrames);

    ASSERT_TRUE (cutWavFile (file, 1500));
    const auto after = WavLayout::read (file);
    EXPECT_EQ (after.claimedFrames(), 1500);
    EXPECT_EQ (file.getSize(), after.dataOffset + 3000);
    EXPECT_EQ (readBack (file).first, 1500);
}

TEST_F (WavLayoutTest, OnlyWaveFilesWithFormatAndDataAreValid)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"text", "RIFF kaputt"},
        {"no data chunk", std::string ("RIFF\x04\0\0\0WAVE", 12)},
        {"a chunk longer than the file", std::string ("RIFF\x04\0\0\0WAVEfmt \xff\xff\xff\x7f", 20)},
        {"data before its format", std::string ("RIFF\x04\0\0\0WAVEdata\0\0\0\0", 20)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile ("x.wav");
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_FALSE (WavLayout::read (file).valid);
        EXPECT_FALSE (cutWavFile (file, 0));
    }
    EXPECT_FALSE (WavLayout::read (folder).valid) << "a folder";
    EXPECT_FALSE (isRegularFile (folder));
    EXPECT_FALSE (isRegularFile (folder.getChildFile ("fehlt")));
}

} // namespace
} // namespace vlp
