/*
 * Writes takes with exportMp3 into a folder made for each test, reads the result back through
 * decodeMp3 and compares length, level, spectrum and alignment with the samples that went in. An
 * empty string from exportMp3 means success and anything else is the German failure text, so the
 * tests check that string before they decode. The failure tests also look at the folder: old
 * contents have to survive and no extra file may appear. The conversion of single samples to 16
 * bits, mp3PcmSample, is tested on its own at the end.
 */
#include "audio/Mp3Export.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <mpg123.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <vector>

#include <sys/resource.h>

namespace vlp
{
namespace
{

using test::Signal;

/** What an independent decoder (libmpg123, gapless) makes of an MP3 file. */
struct Decoded
{
    // Set only once the decoder has reached the end of the stream. After an error midway it stays
    // false, although samples may already hold the part before it.
    bool ok = false;
    long rate = 0;
    int channels = 0;
    int bitRateKbps = 0;
    // Taken from the frame's channel mode, while channels is the decoder's output format; the
    // tests check both.
    bool mono = false;
    bool constantBitRate = false;
    // Interleaved if there were several channels, so its size is the take's length only for mono.
    Signal samples;
};

Decoded decodeMp3 (const juce::File& file)
{
    Decoded d;
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new (nullptr, &err);
    if (h == nullptr)
        return d;

    // Gapless decoding cuts off the encoder's delay and padding by the counts stored in the file.
    // Without it the decoded takes would be longer than the originals and the length checks would
    // fail.
    mpg123_param (h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    if (mpg123_open (h, file.getFullPathName().toRawUTF8()) == MPG123_OK)
    {
        // Decoding to 16 bits works with every build of the library; the export hands 16 bits over too.
        int encoding = 0;
        // The first call finds the file's own rate and channel count. Clearing the accepted
        // formats and allowing just that one in 16 bits keeps the decoder from converting the rate
        // or the channels, which would hide what the export wrote.
        if (mpg123_getformat (h, &d.rate, &d.channels, &encoding) == MPG123_OK && mpg123_format_none (h) == MPG123_OK &&
            mpg123_format (h, d.rate, d.channels, MPG123_ENC_SIGNED_16) == MPG123_OK)
        {
            std::vector<std::int16_t> block (8192);
            for (;;)
            {
                size_t done = 0;
                // The library counts in bytes, the vector in 16-bit values, hence the sizeof here
                // and in the loop below.
                const int r = mpg123_read (h, block.data(), block.size() * sizeof (std::int16_t), &done);
                // Runs before the result is looked at, because the call that reports the end or an
                // error can still deliver samples.
                for (size_t i = 0; i < done / sizeof (std::int16_t); ++i)
                    d.samples.push_back ((float)block[i] / 32768.0f);
                if (r == MPG123_DONE)
                {
                    d.ok = true;
                    break;
                }
                // MPG123_NEW_FORMAT only announces the output format, so reading goes on; any
                // other result ends the loop with ok still false.
                if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
                    break;
            }

            mpg123_frameinfo2 info{};
            if (mpg123_info2 (h, &info) == MPG123_OK)
            {
                d.bitRateKbps = info.bitrate;
                d.mono = info.mode == MPG123_M_MONO;
                d.constantBitRate = info.vbr == MPG123_CBR;
            }
        }
        // Needed only after a successful open, whereas the handle itself is deleted on both paths.
        mpg123_close (h);
    }
    mpg123_delete (h);
    return d;
}

/** The failure text of a file that could not be written, with the reason in the user's words. */
juce::String fileFailure (const char* reason)
{
    // The reasons may hold umlauts as UTF-8 bytes, which the plain juce::String constructor does
    // not decode.
    return "Die MP3-Datei konnte nicht geschrieben werden: " + juce::String::fromUTF8 (reason);
}

const juce::String kInvalidRate = juce::String::fromUTF8 ("Ungültige Abtastrate für den MP3-Export.");

class Mp3ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // CTest runs every test in a process of its own, in parallel: the process id and the test's
        // name keep two of them from picking the same folder and deleting each other's files.
        const auto name = juce::String ("vlp-mp3-export-test-") + juce::String ((int)::getpid()) + "-"
                          + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Should a folder of that name be left from an earlier process with the same id, a number
        // is appended. The tests compare the whole folder listing, so they have to start with an
        // empty one.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    // Runs after a failed ASSERT in the test body too, so failing tests also clean up.
    void TearDown() override { folder.deleteRecursively(); }

    /** Files left in the test folder (hidden ones included, so temporaries show up). */
    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;
        // Not recursive: a subfolder is listed by its name, its contents are not.
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        // The file system returns entries in no fixed order; sorting lets the tests compare with a
        // literal list.
        names.sort (false);
        return names;
    }

    juce::File folder;
};

TEST_F (Mp3ExportTest, ToneKeepsLengthLevelAndSpectrumAtEveryRate)
{
    struct Case
    {
        const char* what;
        double rate;
        // The rate the decoder should report: that of the take, rounded, or 48000 after
        // resampling.
        long expectedRate;
    };
    const Case cases[] = {
        {"48000 Hz is encoded as it is", 48000.0, 48000},         {"44100 Hz is encoded as it is", 44100.0, 44100},
        {"32000 Hz is encoded as it is", 32000.0, 32000},         {"44100.4 Hz is taken as 44100 Hz", 44100.4, 44100},
        {"22050 Hz is resampled up to 48000 Hz", 22050.0, 48000}, {"96000 Hz is halved to 48000 Hz", 96000.0, 48000},
    };

    constexpr double kToneHz = 1000.0;
    constexpr double kAmplitude = 0.5;
    constexpr double kSeconds = 2.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const Signal tone = test::sine (kToneHz, kAmplitude, kSeconds, c.rate);
        // All cases share this name, so from the second one on each export replaces the file
        // before it.
        const auto file = folder.getChildFile ("tone.mp3");

        ASSERT_EQ (exportMp3 (tone.data(), (int)tone.size(), c.rate, file), juce::String());
        const Decoded d = decodeMp3 (file);
        ASSERT_TRUE (d.ok);

        EXPECT_EQ (d.rate, c.expectedRate);
        EXPECT_EQ (d.channels, 1);
        EXPECT_TRUE (d.mono);
        EXPECT_TRUE (d.constantBitRate);
        EXPECT_EQ (d.bitRateKbps, 192);

        // The encoder's delay and padding are recorded in the file, so the decoder returns exactly the
        // samples handed over: the take itself, or trunc(count / (rate / 48000)) after resampling.
        const auto expectedCount = (size_t)std::trunc ((double)tone.size() / (c.rate / (double)d.rate));
        // Rounding keeps 44100.4 Hz out of the resampled cases, where the formula would come out
        // one sample short. At 22050 Hz the 2 s are 44100 samples, and 44100 / (22050 / 48000)
        // gives 96000.
        const bool resampled = d.rate != (long)std::round (c.rate);
        EXPECT_EQ (d.samples.size(), resampled ? expectedCount : tone.size());

        // Level and spectrum away from the edges: the tone's amplitude within 0.5 dB, everything else
        // (coding noise, harmonics) far below it.
        const auto edge = (std::int64_t) (0.1 * (double)d.rate);
        // Leaves out 0.1 s at both ends, where the tone starts and stops abruptly. At 48000 Hz
        // that measures samples 4800 to 91200 of 96000.
        const auto end = (std::int64_t)d.samples.size() - edge;
        const double inputRms = test::rmsDb (tone);
        const double outputRms = test::rmsDb (d.samples, edge, end);
        EXPECT_NEAR (outputRms, inputRms, 0.5);

        // A take that kept its rate plays at the rounded rate, which moves the tone a little (44100.4 Hz).
        const double toneHz = resampled ? kToneHz : kToneHz * (double)d.rate / c.rate;
        // For the 44100.4 Hz take the tone is looked for at 1000 * 44100 / 44100.4, about 999.991
        // Hz.
        const double toneAmp = test::toneAmplitude (d.samples, toneHz, (double)d.rate, edge, end);
        EXPECT_NEAR (20.0 * std::log10 (toneAmp / kAmplitude), 0.0, 0.5);

        // Turns the level back into mean power. A sine of amplitude 0.5 has 0.5 * 0.5 / 2 = 0.125,
        // about -9 dB, and whatever exceeds the tone's own power counts as noise and distortion.
        const double totalPower = std::pow (10.0, outputRms / 10.0);
        const double tonePower = toneAmp * toneAmp / 2.0;
        // The two powers are measured separately, so their difference can come out as zero or
        // slightly negative; the 1e-20 keeps the logarithm defined.
        const double residualDb = 10.0 * std::log10 (std::max (totalPower - tonePower, 1e-20) / tonePower);
        EXPECT_LT (residualDb, -40.0) << "noise and distortion relative to the tone";

        // Each harmonic has to stay 60 dB under the tone, which is an amplitude of 0.0005. All
        // three lie below 11025 Hz, the upper end of what the 22050 Hz take can hold.
        for (const double harmonic : {2000.0, 3000.0, 5000.0})
            EXPECT_LT (test::toneAmplitude (d.samples, harmonic, (double)d.rate, edge, end), kAmplitude * 1e-3)
                << harmonic << " Hz";
    }
}

TEST_F (Mp3ExportTest, SpeechComesBackAlignedAndAlike)
{
    const Signal speech = test::germanSpeech (test::defaultSentence(), 48000.0, 0.5);
    ASSERT_FALSE (speech.empty());
    const auto file = folder.getChildFile ("speech.mp3");

    ASSERT_EQ (exportMp3 (speech.data(), (int)speech.size(), 48000.0, file), juce::String());
    const Decoded d = decodeMp3 (file);
    ASSERT_TRUE (d.ok);
    // Ends the test on a mismatch, since the comparisons below set the two signals against each
    // other sample by sample.
    ASSERT_EQ (d.samples.size(), speech.size());

    // The right length alone would not reveal a shift: too little cut at the front and too much at
    // the back add up to the same count.
    EXPECT_EQ (test::bestLag (speech, d.samples, 2000), 0) << "no encoder delay left in the decoded take";
    EXPECT_GT (test::correlationAt (speech, d.samples, 0), 0.99);
    EXPECT_NEAR (test::rmsDb (d.samples), test::rmsDb (speech), 0.5);
}

TEST_F (Mp3ExportTest, ExportReplacesAnExistingFileAndLeavesNoTemporary)
{
    const auto file = folder.getChildFile ("take.mp3");
    // Plain text cannot be decoded as the expected take, so a successful decode below proves the
    // contents were replaced.
    ASSERT_TRUE (file.replaceWithText ("an older export"));

    const Signal tone = test::sine (440.0, 0.3, 0.5);
    ASSERT_EQ (exportMp3 (tone.data(), (int)tone.size(), 48000.0, file), juce::String());

    const Decoded d = decodeMp3 (file);
    ASSERT_TRUE (d.ok);
    EXPECT_EQ (d.samples.size(), tone.size());
    EXPECT_EQ (filesInFolder(), juce::StringArray ("take.mp3"));
}

TEST_F (Mp3ExportTest, FailingTargetsGiveTheFailureTextAndKeepWhatWasThere)
{
    const Signal tone = test::sine (440.0, 0.3, 0.5);

    struct Case
    {
        const char* what;
        juce::File target;
        juce::String expected;
    };

    ASSERT_TRUE (folder.getChildFile ("plain-file").replaceWithText ("not a folder"));
    ASSERT_TRUE (folder.getChildFile ("a-folder").createDirectory().wasOk());
    // Gives the folder some contents, so a target folder that was removed or replaced would be
    // noticed.
    ASSERT_TRUE (folder.getChildFile ("a-folder").getChildFile ("inside.txt").replaceWithText ("kept"));

    const Case cases[] = {
        {"the target folder does not exist (ENOENT)", folder.getChildFile ("missing").getChildFile ("x.mp3"),
         fileFailure ("Der Ordner existiert nicht.")},
        {"the target folder is a file (ENOTDIR)", folder.getChildFile ("plain-file").getChildFile ("x.mp3"),
         fileFailure ("Ein Teil des Pfades ist kein Ordner.")},
        {"the target is a folder (EISDIR)", folder.getChildFile ("a-folder"), fileFailure ("Am Ziel liegt ein Ordner.")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (exportMp3 (tone.data(), (int)tone.size(), 48000.0, c.target), c.expected);
    }

    EXPECT_EQ (folder.getChildFile ("plain-file").loadFileAsString(), "not a folder");
    EXPECT_EQ (folder.getChildFile ("a-folder").getChildFile ("inside.txt").loadFileAsString(), "kept");
    // "missing" is not in the list either: the export must not create the absent folder.
    EXPECT_EQ (filesInFolder(), juce::StringArray ("a-folder", "plain-file")) << "no temporary file is left behind";
}

TEST_F (Mp3ExportTest, AWriteFailureMidwayLeavesTheOldFileUntouched)
{
    // A full disk, imitated by a file-size limit: every write beyond it fails with EFBIG. The limit
    // applies to the whole process, so it is lifted again before any assertion can end the test.
    const auto file = folder.getChildFile ("take.mp3");
    const juce::String oldContents = "the export from yesterday";
    ASSERT_TRUE (file.replaceWithText (oldContents));

    // At 192 kbit/s, 10 s make 1920000 / 8 = 240000 bytes, well over the 65536 allowed below, so
    // early writes succeed and a later one fails.
    const Signal tone = test::sine (440.0, 0.3, 10.0); // about 240 kB of MP3

    rlimit saved{};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. It has to be ignored before the limit is set, so that
    // the write returns an error which exportMp3 can report.
    auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    // Starts from the saved values and lowers only the soft limit; a process without privileges
    // could not raise a lowered hard limit again.
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    const juce::String result = exportMp3 (tone.data(), (int)tone.size(), 48000.0, file);

    // Lifted before the handler comes back, so no write can meet the limit while the signal is
    // deadly again.
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (result, fileFailure ("Auf dem Datentr\xc3\xa4ger ist nicht genug Platz."));
    EXPECT_EQ (file.loadFileAsString(), oldContents);
    EXPECT_EQ (filesInFolder(), juce::StringArray ("take.mp3"));
}

TEST_F (Mp3ExportTest, NothingToExportOrABadRateIsRefusedWithoutTouchingTheTarget)
{
    const auto file = folder.getChildFile ("take.mp3");
    const juce::String oldContents = "kept";
    ASSERT_TRUE (file.replaceWithText (oldContents));

    const Signal tone = test::sine (440.0, 0.3, 0.1);
    // At 96000 Hz the count becomes trunc(1 / 2) = 0, so even a take that is not empty can leave
    // nothing to encode.
    const float one = 0.25f;
    // NaN slips through a check like rate <= 0, because that comparison is false.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* what;
        const float* samples;
        int count;
        double rate;
        juce::String expected;
    };
    // For the rate of 1e-3 Hz, every sample would turn into 48000 / 0.001 = 48 million, and 45 of
    // them already exceed what a 32-bit int can count.
    const Case cases[] = {
        {"no sample pointer", nullptr, 100, 48000.0, "Keine Audiodaten."},
        {"an empty take", tone.data(), 0, 48000.0, "Keine Audiodaten."},
        {"a negative count", tone.data(), -5, 48000.0, "Keine Audiodaten."},
        {"one sample at 96000 Hz resamples to nothing", &one, 1, 96000.0, "Keine Audiodaten."},
        {"a rate of 0", tone.data(), (int)tone.size(), 0.0, kInvalidRate},
        {"a negative rate", tone.data(), (int)tone.size(), -48000.0, kInvalidRate},
        {"a rate that is not a number", tone.data(), (int)tone.size(), nan, kInvalidRate},
        {"an infinite rate", tone.data(), (int)tone.size(), inf, kInvalidRate},
        {"a negative infinite rate", tone.data(), (int)tone.size(), -inf, kInvalidRate},
        {"a rate so low that the resampled take would not fit", tone.data(), (int)tone.size(), 1e-3, kInvalidRate},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (exportMp3 (c.samples, c.count, c.rate, file), c.expected);
        // Checked after every case, so a refusal that damaged the file is traced to its own row.
        EXPECT_EQ (file.loadFileAsString(), oldContents);
        EXPECT_EQ (filesInFolder(), juce::StringArray ("take.mp3"));
    }
}

TEST_F (Mp3ExportTest, OneSampleTakeAndOutOfRangeSamplesEncode)
{
    const auto file = folder.getChildFile ("short.mp3");
    const float single = 0.5f;
    ASSERT_EQ (exportMp3 (&single, 1, 44100.0, file), juce::String());
    const Decoded one = decodeMp3 (file);
    ASSERT_TRUE (one.ok);
    // An MP3 frame holds far more than one sample, so this length comes out only if the padding is
    // recorded correctly.
    EXPECT_EQ (one.samples.size(), 1u);

    // A take with NaN, infinities and samples far beyond full scale still encodes, clipped.
    Signal wild = test::sine (1000.0, 4.0, 0.5);
    // The tone around these three samples has amplitude 4, so most of it lies beyond full scale
    // too.
    wild[100] = std::numeric_limits<float>::quiet_NaN();
    wild[200] = std::numeric_limits<float>::infinity();
    wild[300] = -std::numeric_limits<float>::infinity();
    ASSERT_EQ (exportMp3 (wild.data(), (int)wild.size(), 48000.0, file), juce::String());
    const Decoded d = decodeMp3 (file);
    ASSERT_TRUE (d.ok);
    // The invalid samples are replaced, not dropped, so the length stays.
    EXPECT_EQ (d.samples.size(), wild.size());
    EXPECT_LT (test::peakOf (d.samples), 1.3f);
    // An unclipped full-scale sine has about -3 dB and a full-scale square 0 dB. Clipped from
    // amplitude 4, the sine is below full scale only while its magnitude is under a quarter of its
    // peak.
    EXPECT_GT (test::rmsDb (d.samples), -3.0) << "a clipped sine is close to a full-scale square";
}

TEST (Mp3PcmSample, ClampsScalesAndRoundsHalvesAwayFromZero)
{
    struct Case
    {
        const char* what;
        float in;
        int out;
    };
    // The scale is 32767 on both sides, so 0.5 gives 16383.5. Truncating would yield 16383, and
    // adding 0.5 before rounding down would turn -16383.5 into -16383, which the second row
    // catches.
    const Case cases[] = {
        {"0.5 is 16383.5, rounded away from zero", 0.5f, 16384},
        {"-0.5 likewise", -0.5f, -16384},
        {"full scale", 1.0f, 32767},
        {"above full scale is clipped", 1.5f, 32767},
        {"below negative full scale is clipped to -32767", -2.0f, -32767},
        {"positive infinity is clipped", std::numeric_limits<float>::infinity(), 32767},
        {"negative infinity is clipped", -std::numeric_limits<float>::infinity(), -32767},
        {"NaN becomes silence", std::numeric_limits<float>::quiet_NaN(), 0},
        {"zero", 0.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ ((int)mp3PcmSample (c.in), c.out) << c.what;
}

} // namespace
} // namespace vlp
