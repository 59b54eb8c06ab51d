// A two-hour recording pair (48 kHz, mono, 24 bit, about 1 GB a file) on the recording page, played and exported
// straight from its files:
// - the export of take B per format, the program's CPU time side by side with `sox` (WAV, FLAC) and `lame` (MP3)
//   on the same take in the same run (counter "cpuRatio" = ours / theirs; lower is faster), and the process's own
//   memory (RssAnon: anonymous pages, not the mapped or cached file) at its highest while the export runs;
// - playback: the player's time per 480-sample block at a device's pace with the files' pages dropped from the
//   cache before each seek through the whole take: the first ten blocks after each seek (a jump into pages nobody
//   read yet) and the blocks after them (the read-ahead thread had its chance) apart, median, p99 and the worst
//   block each; the blocks of silence after a seek before the first with sound; RssAnon at its highest;
// - first sound: from selecting the take in the list to the first block with sound that the player delivers
//   (files dropped from the cache before each click).
// The files are written once per run into a temporary folder and removed at the end.

#include "BenchSupport.h"
#include "StateRig.h"
#include "support/MessagePump.h"
#include "support/OwnMemory.h"

#include "ui/pages/RecordingPage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
using vlp::bench::kRateHz;
using vlp::test::ownMemoryBytes;
constexpr double kTakeSeconds = 2.0 * 3600.0;
constexpr auto kTakeSamples = (std::int64_t) (kTakeSeconds * kRateHz);

/** Samples RssAnon every 10 ms on a thread of its own while it lives; `peak` holds the highest. */
struct MemoryWatch
{
    MemoryWatch()
        : thread ([this]
                  {
                      while (! done.load())
                      {
                          peak = std::max (peak.load(), ownMemoryBytes());
                          std::this_thread::sleep_for (std::chrono::milliseconds (10));
                      }
                  })
    {
    }
    ~MemoryWatch() { stop(); }
    double stop()
    {
        if (thread.joinable())
        {
            done = true;
            thread.join();
        }
        return (double) peak.load() / 1048576.0;
    }

    std::atomic<bool> done { false };
    std::atomic<std::int64_t> peak { ownMemoryBytes() };
    std::thread thread;
};

/** CPU seconds of the children waited for so far. */
double childrenCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1e-6 + (double) usage.ru_stime.tv_sec
           + (double) usage.ru_stime.tv_usec * 1e-6;
}

/** Drops a file's pages from the page cache, so that the next reads go to the disk. */
void dropFromCache (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fdatasync (fd);
        ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close (fd);
    }
}

/** Writes a two-hour mono WAV of a voice-like signal (a minute repeated at changing levels) in blocks. */
void writeTwoHours (const juce::File& file, int bits, float level)
{
    const auto minute = vlp::bench::voiceLikeTake (60.0);
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), kRateHz, 1, bits, {}, 0));
    std::vector<float> block (minute.size());
    for (int m = 0; m < (int) (kTakeSeconds / 60.0); ++m)
    {
        const float gain = level * (0.6f + 0.4f * (float) ((m * 7) % 11) / 10.0f);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = gain * minute[i];
        const float* channels[] = { block.data() };
        writer->writeFromFloatArrays (channels, 1, (int) block.size());
    }
}

/** The pair, the page on it, and a 16-bit copy of take B for the MP3 encoder (which reads 16-bit WAV). */
struct LongRig
{
    LongRig()
    {
        folder = rig.state->getRecordingsFolder();
        folder.createDirectory();
        fileA = folder.getChildFile ("Aufnahme_lang_original.wav");
        fileB = folder.getChildFile ("Aufnahme_lang_bearbeitet.wav");
        writeTwoHours (fileA, 24, 0.5f);
        writeTwoHours (fileB, 24, 0.3f);
        page = std::make_unique<vlp::ui::RecordingPage> (*rig.state);
        page->setSize (1320 + vlp::ui::Page::kScrollBarThickness, 860);
    }

    ~LongRig()
    {
        page.reset();
        finish();
    }

    static void finish()
    {
        while (vlp::ui::NewestJob::running().load() > 0)
        {
            juce::dispatchNextMessageOnSystemQueue (true);
            juce::Thread::sleep (2);
        }
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    juce::File sixteenBitB()
    {
        const auto file = folder.getChildFile ("b16.wav");
        if (! file.existsAsFile())
            std::system (("sox -q '" + fileB.getFullPathName() + "' -b 16 '" + file.getFullPathName() + "'").toRawUTF8());
        return file;
    }

    vlp::bench::StateRig rig;
    juce::File folder, fileA, fileB;
    std::unique_ptr<vlp::ui::RecordingPage> page;
};

LongRig& longRig()
{
    static LongRig r;
    return r;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[(size_t) std::min ((double) values.size() - 1.0, std::floor (p * (double) values.size()))];
}
} // namespace

// Export of take B: 0 WAV, 1 FLAC, 2 MP3; ours from the file piece by piece, then the reference tool on the same file.
void BM_LongTakeExport (benchmark::State& state)
{
    auto& r = longRig();
    const int format = (int) state.range (0);
    const char* extensions[] = { "wav", "flac", "mp3" };
    const auto ours = r.folder.getChildFile (juce::String ("ours.") + extensions[format]);
    const auto theirs = r.folder.getChildFile (juce::String ("theirs.") + extensions[format]);
    const auto input16 = format == 2 ? r.sixteenBitB() : juce::File();

    double oursCpu = 0.0, theirsCpu = 0.0, oursWall = 0.0, peakMb = 0.0;
    for (auto _ : state)
    {
        ours.deleteFile();
        MemoryWatch watch;
        const double wallStart = juce::Time::getMillisecondCounterHiRes();
        const double cpuStart = vlp::bench::threadCpuSeconds();
        const auto error = vlp::ui::RecordingPage::writeExport (vlp::ui::RecordingPage::openSampleReader (r.fileB.getFullPathName()),
                                                                kTakeSamples, kRateHz, ours);
        oursCpu += vlp::bench::threadCpuSeconds() - cpuStart;
        oursWall += (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        peakMb = std::max (peakMb, watch.stop());
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());

        theirs.deleteFile();
        const auto in = "'" + r.fileB.getFullPathName() + "'";
        const auto out = "'" + theirs.getFullPathName() + "'";
        const juce::String command = format == 0 ? "sox -q " + in + " -b 24 " + out
                                     : format == 1 ? "sox -q " + in + " -b 24 -C 0 " + out // the program writes FLAC level 0
                                                   : "lame --quiet -b 192 --cbr -m m '" + input16.getFullPathName() + "' " + out;
        const double childStart = childrenCpuSeconds();
        if (std::system (command.toRawUTF8()) != 0)
            state.SkipWithError ("reference tool failed");
        theirsCpu += childrenCpuSeconds() - childStart;
    }

    const auto n = (double) state.iterations();
    state.counters["oursCpuS"] = oursCpu / n;
    state.counters["oursWallS"] = oursWall / n;
    state.counters["theirsCpuS"] = theirsCpu / n;
    state.counters["cpuRatio"] = oursCpu / std::max (theirsCpu, 1e-9);
    state.counters["rssAnonPeakMB"] = peakMb;
    state.counters["oursMB"] = (double) ours.getSize() / 1048576.0;
    state.counters["theirsMB"] = (double) theirs.getSize() / 1048576.0;
    ours.deleteFile();
    theirs.deleteFile();
}
BENCHMARK (BM_LongTakeExport)->Arg (0)->Arg (1)->Arg (2)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

// Playback of the loaded pair in every source at a device's pace (a 480-sample block every 10 ms), both files
// dropped from the cache before each seek to another part of the take (a jump into pages nobody read): per block,
// the first ten blocks after each seek and the blocks after them apart (the live version restarts its chain at a
// seek: the first ten of take A and take B alone too); and, for take A and take B (their noise floor is never
// digital silence), the blocks of silence after a seek before the first with sound.
void BM_LongTakePlayback (benchmark::State& state)
{
    auto& r = longRig();
    r.page->list.deselectAllRows();
    r.page->refreshList();
    r.page->list.selectRow (0);
    LongRig::finish();
    if (r.page->streamedLength != kTakeSamples)
        state.SkipWithError ("the long take was not loaded from its files");

    constexpr int kSeeksPerSource = 10, kBlocksPerSeek = 50;
    const double blockMs = 1000.0 * vlp::bench::kBlockSize / kRateHz;
    std::vector<double> afterSeekUs, steadyUs, silentBlocks, afterSeekTakesUs;
    std::vector<float> block (vlp::bench::kBlockSize);
    float* channels[] = { block.data() };
    auto& engine = *r.rig.engine;
    MemoryWatch watch;
    for (auto _ : state)
    {
        for (int source = 0; source < 3; ++source)
        {
            r.page->selectSource (source);
            engine.startPreview (true); // playing: the read-ahead follows the position
            for (int seek = 0; seek < kSeeksPerSource; ++seek)
            {
                dropFromCache (r.fileA);
                dropFromCache (r.fileB);
                engine.seekPreview (std::fmod (0.37 * (seek + kSeeksPerSource * source) + 0.05, 1.0));
                int firstSound = kBlocksPerSeek;
                double due = juce::Time::getMillisecondCounterHiRes();
                for (int b = 0; b < kBlocksPerSeek; ++b)
                {
                    const double start = juce::Time::getMillisecondCounterHiRes();
                    engine.renderPreviewBlock (channels, 1, (int) block.size());
                    const double us = (juce::Time::getMillisecondCounterHiRes() - start) * 1000.0;
                    (b < 10 ? afterSeekUs : steadyUs).push_back (us);
                    if (b < 10 && source != 2)
                        afterSeekTakesUs.push_back (us);
                    float peak = 0.0f;
                    for (const float x : block)
                        peak = std::max (peak, std::abs (x));
                    if (peak > 0.0f)
                        firstSound = std::min (firstSound, b);
                    due += blockMs;
                    const double wait = due - juce::Time::getMillisecondCounterHiRes();
                    if (wait > 0.0)
                        std::this_thread::sleep_for (std::chrono::microseconds ((std::int64_t) (wait * 1000.0)));
                }
                if (source != 2) // the live version's gate may close in the take's pauses
                    silentBlocks.push_back (firstSound);
            }
        }
    }
    state.counters["steadyMedianUs"] = percentile (steadyUs, 0.5);
    state.counters["steadyP99Us"] = percentile (steadyUs, 0.99);
    state.counters["steadyMaxUs"] = percentile (steadyUs, 1.0);
    state.counters["afterSeekMedianUs"] = percentile (afterSeekUs, 0.5);
    state.counters["afterSeekP99Us"] = percentile (afterSeekUs, 0.99);
    state.counters["afterSeekMaxUs"] = percentile (afterSeekUs, 1.0);
    state.counters["afterSeekTakesP99Us"] = percentile (afterSeekTakesUs, 0.99); // A and B: no chain restarted
    state.counters["afterSeekTakesMaxUs"] = percentile (afterSeekTakesUs, 1.0);
    state.counters["silentBlocksMedian"] = percentile (silentBlocks, 0.5);
    state.counters["silentBlocksMax"] = percentile (silentBlocks, 1.0);
    state.counters["blockBudgetUs"] = 1e6 * vlp::bench::kBlockSize / kRateHz;
    state.counters["rssAnonPeakMB"] = watch.stop();
}
BENCHMARK (BM_LongTakePlayback)->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();

// From the click on the take (selecting its row) to the first block with sound from the player, the default source
// of a pair (live: take A through the current settings); the files dropped from the cache before each click.
void BM_LongTakeFirstSound (benchmark::State& state)
{
    auto& r = longRig();
    auto& engine = *r.rig.engine;
    std::vector<float> block (vlp::bench::kBlockSize);
    float* channels[] = { block.data() };
    std::vector<double> ms;
    MemoryWatch watch;

    for (auto _ : state)
    {
        r.page->list.deselectAllRows();
        r.page->clearTakes();
        LongRig::finish();
        r.page->refreshList();
        dropFromCache (r.fileA);
        dropFromCache (r.fileB);

        const double start = juce::Time::getMillisecondCounterHiRes();
        r.page->list.selectRow (0);
        for (;;)
        {
            juce::dispatchNextMessageOnSystemQueue (true);
            if (engine.getPreviewLength() != kTakeSamples)
                continue;
            engine.renderPreviewBlock (channels, 1, (int) block.size());
            float peak = 0.0f;
            for (const float x : block)
                peak = std::max (peak, std::abs (x));
            if (peak > 1.0e-3f)
                break;
        }
        ms.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        LongRig::finish(); // the waveform's scan of both files goes on meanwhile; it is not part of the time
    }
    state.counters["firstSoundMedianMs"] = percentile (ms, 0.5);
    state.counters["firstSoundMaxMs"] = percentile (ms, 1.0);
    state.counters["rssAnonPeakMB"] = watch.stop();
}
BENCHMARK (BM_LongTakeFirstSound)->Iterations (10)->Unit (benchmark::kMillisecond)->UseRealTime();

// Last: the files of the run go with the rig's folder.
