/*
 * Tests how WavLayout reads a WAV header and how cutWavFile shortens or repairs a file in place.
 * Most tests write a small ramp with the framework's writer, damage it by truncating or patching
 * bytes, and compare what the header claims with what the file holds. After a cut or repair, the
 * layout is read again and, in most tests, the framework's own reader must agree on the length.
 * Layouts are snapshots: one taken before a change still gives the offsets used to patch the file.
 */
#include "audio/WavLayout.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>

#include <fcntl.h>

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
        // The process id and the search for an unused name keep test processes running at the same
        // time out of each other's folders.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("vlp-wavlayout-" + juce::String ((int)::getpid()), "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** A ramp of n samples as a mono WAV file of the given bit depth. */
    juce::File writeRamp (const juce::String& name, int bits, int n)
    {
        const auto file = folder.getChildFile (name);
        file.deleteFile(); // the framework's stream would append to it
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
        // Read before the truncation, so the header's claim equals what was written; the same
        // layout is then asked what the shortened file holds.
        EXPECT_EQ (before.claimedFrames(), c.written);
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t)(file.getSize() - c.missingBytes)), 0);
        EXPECT_EQ (before.framesPresent (file.getSize()), c.present);

        ASSERT_TRUE (cutWavFile (file, c.cutTo));
        const auto after = WavLayout::read (file);
        ASSERT_TRUE (after.valid);
        EXPECT_EQ (after.claimedFrames(), c.expected);
        const auto dataBytes = c.expected * (c.bits / 8);
        // Chunks are padded to even length: 333 samples of 24 bits give 999 bytes, so the file
        // ends one byte later, at 1000 past the data offset.
        EXPECT_EQ (file.getSize(), after.dataOffset + dataBytes + (dataBytes & 1));

        juce::FileInputStream in (file);
        in.setPosition (4);
        // The length at byte 4 leaves out the chunk name and the length field itself, hence the 8.
        EXPECT_EQ (in.readInt(), (int)(file.getSize() - 8)) << "the RIFF length";

        const auto [length, last] = readBack (file);
        EXPECT_EQ (length, c.expected);
        // An 8-bit step is 1/128, about 0.008, so that depth needs the wider tolerance.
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
    // The body holds three 64-bit values and one 32-bit value: 3 * 8 + 4 = 28 bytes.
    out.writeInt (28);
    // The RIFF length as a sum: 4 for "WAVE", 36 for the ds64 chunk, 24 for the fmt chunk, 8 for
    // the data chunk's header and 8000 bytes of samples, 8072 in all.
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
    // 1500 frames of 2 bytes are 3000 bytes, already even, so no pad byte follows.
    EXPECT_EQ (file.getSize(), after.dataOffset + 3000);
    EXPECT_EQ (readBack (file).first, 1500);
}

/** Overwrites `bytes` little-endian bytes of a file in place. */
void patch (const juce::File& file, std::int64_t position, std::uint64_t value, int bytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    unsigned char buffer[8];
    for (int i = 0; i < bytes; ++i)
        buffer[i] = (unsigned char)(value >> (8 * i));
    EXPECT_EQ (::pwrite (fd, buffer, (size_t)bytes, (off_t)position), bytes);
    ::close (fd);
}

TEST_F (WavLayoutTest, AClaimIsStaleOnlyWhenARecordingsSamplesFollowItAndARepairClaimsWhatWasWritten)
{
    // Each case starts from 1000 samples of 24 bits as the recording's writer leaves them (room for a ds64 chunk
    // first), then changes the file.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&, const WavLayout&)> change;
        bool stale;
        // For a stale claim this counts all whole samples up to the file's end, whatever the
        // header says. 400 * 3 claims 400 samples, yet 1000 are expected; with 2 bytes cut off,
        // 2998 bytes remain, which hold 999.
        std::int64_t recorded; // frames written, as framesRecorded gives them
    };
    const Case cases[] = {
        {"header never updated (claims nothing)",
         [] (const juce::File& f, const WavLayout& l) { patch (f, l.dataSizeField, 0, 4); }, true, 1000},
        {"header updated 600 samples before the end",
         [] (const juce::File& f, const WavLayout& l) { patch (f, l.dataSizeField, 400 * 3, 4); }, true, 1000},
        {"stale, and the file ends inside a sample",
         [] (const juce::File& f, const WavLayout& l)
         {
             patch (f, l.dataSizeField, 400 * 3, 4);
             ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t)(f.getSize() - 2)), 0);
         },
         true, 999},
        {"a closed file", [] (const juce::File&, const WavLayout&) {}, false, 1000},
        {"a closed file with a chunk after its samples",
         [] (const juce::File& f, const WavLayout&)
         {
             // The stream opens an existing file at its end, so this appends a complete 12-byte
             // chunk. Bytes after the claimed samples do not make a claim stale if they form a
             // chunk.
             juce::FileOutputStream out (f);
             out.write ("LIST\x04\0\0\0INFO", 12);
         },
         false, 1000},
        {"a chunk after the samples, the last pad byte missing",
         [] (const juce::File& f, const WavLayout&)
         {
             juce::FileOutputStream out (f);
             // The chunk's body is 3 bytes long and would need a pad byte; its absence must not
             // turn the chunk into supposed samples.
             out.write ("note\x03\0\0\0abc", 11);
         },
         false, 1000},
        {"the header claims more than the file holds",
         [] (const juce::File& f, const WavLayout& l) { patch (f, l.dataSizeField, 5000 * 3, 4); }, false, 1000},
        {"a header without room for lengths (not written as a recording)",
         [] (const juce::File& f, const WavLayout& l)
         {
             // Byte 12 is where the first chunk's name stands, after "RIFF", the length and
             // "WAVE". Renamed, it no longer counts as the room a recording's writer leaves, so
             // the header's 400 samples are taken at their word although more bytes follow.
             patch (f, 12, juce::ByteOrder::littleEndianInt ("junk"), 4);
             patch (f, l.dataSizeField, 400 * 3, 4);
         },
         false, 400},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeRamp ("take.wav", 24, 1000);
        const auto written = WavLayout::read (file);
        // The cases depend on this starting point: room for a ds64 chunk and a claim that matches
        // the samples. Without it, a case could pass for the wrong reason.
        ASSERT_TRUE (written.valid && written.junkBody > 0 && ! written.claimStale);
        c.change (file, written);

        const auto layout = WavLayout::read (file);
        ASSERT_TRUE (layout.valid);
        EXPECT_EQ (layout.claimStale, c.stale);
        EXPECT_EQ (layout.framesRecorded (file.getSize()), c.recorded);
        // Only stale files are repaired; for the others the expectations end here.
        if (! c.stale)
            continue;

        // The repair: a header that claims every whole sample written, read back by the framework as written.
        ASSERT_TRUE (cutWavFile (file, c.recorded));
        const auto repaired = WavLayout::read (file);
        EXPECT_FALSE (repaired.claimStale);
        EXPECT_EQ (repaired.claimedFrames(), c.recorded);
        EXPECT_EQ (repaired.framesRecorded (file.getSize()), c.recorded);
        const auto [length, last] = readBack (file);
        EXPECT_EQ (length, c.recorded);
        EXPECT_NEAR (last, (float)(c.recorded - 1) / 1000.0f * 0.9f, 1e-4f);
    }
}

TEST_F (WavLayoutTest, ARecordingLeftPastFourGigabytesWithAnOldRiffHeaderIsRepairedAsRf64)
{
    // The writer's header of a RIFF file, last updated at 1000 samples; the file goes on to 1.5 billion samples
    // (4.5 GB, a hole in a sparse file but for the last sample).
    constexpr std::int64_t kSamples = 1500000000;
    const auto file = writeRamp ("lang.wav", 24, 1000);
    const auto before = WavLayout::read (file);
    ASSERT_TRUE (before.valid && ! before.rf64 && before.junkBody > 0);
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t)(before.dataOffset + kSamples * 3)), 0);
    // 0x800000 is the lowest 24-bit value, read as -1.0. The hole before it reads as zeros, so the
    // last two samples must come back as 0 and -1, which proves that offsets past 4 GB are right.
    patch (file, before.dataOffset + (kSamples - 1) * 3, 0x800000, 3); // -1.0
    const auto stale = WavLayout::read (file);
    ASSERT_TRUE (stale.claimStale);
    EXPECT_EQ (stale.framesRecorded (file.getSize()), kSamples);

    ASSERT_TRUE (cutWavFile (file, kSamples));
    const auto after = WavLayout::read (file);
    EXPECT_TRUE (after.valid && after.rf64);
    EXPECT_FALSE (after.claimStale);
    // The 64-bit lengths have to fit into the room in front of the format; moving the samples
    // would mean rewriting gigabytes.
    EXPECT_EQ (after.dataOffset, before.dataOffset) << "the samples stay where they are";
    EXPECT_EQ (after.claimedFrames(), kSamples);
    EXPECT_EQ (file.getSize(), before.dataOffset + kSamples * 3);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, kSamples);
    float samples[2] = {};
    float* channels[] = {samples};
    ASSERT_TRUE (reader->read (channels, 1, kSamples - 2, 2));
    EXPECT_EQ (samples[0], 0.0f);
    EXPECT_EQ (samples[1], -1.0f);
    EXPECT_EQ (reader->metadataValues.size(), 0) << "nothing of the old header is read as metadata";

    // Without the room a recording's writer leaves (a RIFF file whose first chunk is a ds64 chunk already), the file
    // is left as it was.
    patch (file, 0, juce::ByteOrder::littleEndianInt ("RIFF"), 4);
    // 3000 bytes claim 1000 samples again, so the claim is stale as before, but the first chunk no
    // longer offers the room needed for the switch to RF64.
    patch (file, before.dataSizeField, 3000, 4);
    ASSERT_TRUE (WavLayout::read (file).claimStale);
    const auto sizeBefore = file.getSize();
    EXPECT_FALSE (cutWavFile (file, kSamples));
    EXPECT_EQ (file.getSize(), sizeBefore);
    file.deleteFile();
}

TEST_F (WavLayoutTest, OnlyWaveFilesWithFormatAndDataAreValid)
{
    struct Case
    {
        const char* name;
        // The strings contain zero bytes, so the cases below pass an explicit length; a plain
        // literal would end at the first zero.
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
        // Cutting to 0 frames would suit any valid file, so a refusal here can only come from the
        // layout.
        EXPECT_FALSE (cutWavFile (file, 0));
    }
    EXPECT_FALSE (WavLayout::read (folder).valid) << "a folder";
    EXPECT_FALSE (isRegularFile (folder));
    EXPECT_FALSE (isRegularFile (folder.getChildFile ("fehlt")));
}

} // namespace
} // namespace vlp
