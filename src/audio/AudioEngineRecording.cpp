// AudioEngine: the message-thread side of two-track recording, captures and the A/B preview player.
// The microphone and monitor blocks that feed and play them live in AudioEngine.cpp.

#include "audio/AudioEngine.h"

#include "audio/PreviewReadAhead.h"
#include "audio/StreamedTake.h"
#include "audio/WavLayout.h"
#include "platform/SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <limits>
#include <utility>

namespace vlp
{

namespace
{
constexpr double kFallbackRateHz = 48000.0;
constexpr int kRecordingStreamBufferBytes = 32768;
constexpr int kPendingBlockWaitMs = 2000;
constexpr int kMinWriterBufferSamples = 4; // a threaded writer drains a quarter of its buffer per turn
constexpr int kRecordingBitDepth = 24;
constexpr double kMaxCaptureSeconds = 600.0;
constexpr int kPreviewPrepareBlock = 512; // samples
constexpr double kLowSpaceMinutes = 5.0;  // free room below this many minutes of both tracks gets a warning
constexpr int kRecordingTracks = 2;
constexpr double kHeaderFlushSeconds = 2.0; // the headers' lengths are brought up to date this often while recording
constexpr juce::uint32 kReachCheckMs = 500;  // the files' names are checked at most this often while recording

double rateOrFallback (double rate) noexcept
{
    return rate > 0.0 && std::isfinite (rate) ? rate : kFallbackRateHz;
}

juce::String minutesAndSeconds (double seconds)
{
    const auto s = (juce::int64)std::max (seconds, 0.0);
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

/** A recording file's stream: forwards to the file and raises the engine's flag at the first write, seek or flush
    that fails, which the framework's WAV writer and its threaded writer would otherwise keep to themselves. */
class WatchedFileStream final : public juce::OutputStream
{
public:
    WatchedFileStream (std::unique_ptr<juce::FileOutputStream> fileStream, std::atomic<bool>& failedFlag)
        : file (std::move (fileStream)), failed (failedFlag)
    {
    }

    ~WatchedFileStream() override { flush(); }

    void flush() override
    {
        file->flush();
        noteStatus();
    }

    /** Hands what the buffer holds to the file system now (a seek empties the buffer), without waiting for the disk
        as a flush does: a full disk refuses it at once. */
    void writeThrough()
    {
        const auto position = file->getPosition();
        noteResult (file->setPosition (0) && file->setPosition (position));
    }

    bool setPosition (juce::int64 newPosition) override { return noteResult (file->setPosition (newPosition)); }
    juce::int64 getPosition() override { return file->getPosition(); }
    bool write (const void* data, size_t numBytes) override { return noteResult (file->write (data, numBytes)); }

private:
    bool noteResult (bool ok)
    {
        if (! ok)
            failed.store (true);
        noteStatus();
        return ok;
    }

    void noteStatus()
    {
        if (file->getStatus().failed())
            failed.store (true);
    }

    std::unique_ptr<juce::FileOutputStream> file;
    std::atomic<bool>& failed;
};

/** The pair of file names of one recording, stem + "_original.wav" and stem + "_bearbeitet.wav". Two recordings
    started within the same second get "_2", "_3", ... after the time stamp, so a new recording never touches an
    older one. */
std::pair<juce::File, juce::File> chooseRecordingFiles (const juce::File& folder, const juce::String& stem)
{
    for (int attempt = 1;; ++attempt)
    {
        const auto base = stem + (attempt > 1 ? "_" + juce::String (attempt) : juce::String());
        auto unprocessed = folder.getChildFile (base + "_original.wav");
        auto processed = folder.getChildFile (base + "_bearbeitet.wav");

        if (! unprocessed.exists() && ! processed.exists())
            return {unprocessed, processed};
    }
}

/** Why a recording file could not be made, asked of the system once more with a file made for the question (and
    removed again), and the folder it was to go to. */
juce::String describeRecordingFileFailure (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0)
    {
        ::close (fd);
        ::unlink (path.toRawUTF8());
    }
    return juce::String ("Aufnahmedatei konnte nicht erstellt werden")
           + (error != 0 ? " (" + systemErrorText (error) + ")." : juce::String ("."))
           + "\nOrdner: " + file.getParentDirectory().getFullPathName();
}
} // namespace

//==============================================================================
// Recording

juce::String AudioEngine::startRecording (const juce::File& folder, const juce::File& rescueTo)
{
    stopRecording();

    if (! status.inputOpen)
        return "Kein Mikrofon aktiv.";

    if (folder == juce::File() || ! folder.createDirectory().wasOk())
        return "Ordner kann nicht angelegt werden: " + folder.getFullPathName();

    recordingWriteFailed.store (false);
    recordingFailure.clear();
    recordingFolderLost = false;
    rescueFolder = rescueTo;
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");
    const auto [newUnprocessedFile, newProcessedFile] = chooseRecordingFiles (folder, "Aufnahme_" + stamp);

    // Both files are made and locked before anything is written into them: whoever lists them meanwhile sees a
    // take being recorded and leaves it alone.
    const bool held = unprocessedHold.create (newUnprocessedFile) && processedHold.create (newProcessedFile);
    auto newUnprocessed = held ? createRecordingWriter (newUnprocessedFile) : nullptr;
    auto newProcessed = newUnprocessed != nullptr ? createRecordingWriter (newProcessedFile) : nullptr;

    // Each header went to the disk at once: a disk that takes not even that (full, or not writable) refuses the
    // recording now, instead of two empty files and a stop a second later.
    const bool diskRefused = recordingWriteFailed.load();
    if (newUnprocessed == nullptr || newProcessed == nullptr || diskRefused)
    {
        const auto failedFile = newUnprocessed == nullptr ? newUnprocessedFile : newProcessedFile;
        // Deleting a writer closes its file; the files were made just now and hold nothing.
        newUnprocessed.reset();
        newProcessed.reset();
        if (unprocessedHold.isOpen())
            newUnprocessedFile.deleteFile();
        if (processedHold.isOpen())
            newProcessedFile.deleteFile();
        unprocessedHold.release();
        processedHold.release();
        recordingWriteFailed.store (false);
        if (diskRefused)
            return juce::String::fromUTF8 ("Die Aufnahme kann nicht beginnen: Der Datenträger nimmt nichts mehr auf "
                                           "(voll oder nicht beschreibbar).\nOrdner: ") +
                   folder.getFullPathName();
        return describeRecordingFileFailure (failedFile);
    }

    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> oldUnprocessed, oldProcessed;
    {
        const juce::SpinLock::ScopedLockType lock (captureLock);
        oldUnprocessed = std::exchange (unprocessedWriter, std::move (newUnprocessed));
        oldProcessed = std::exchange (processedWriter, std::move (newProcessed));
        recordedSamples.store (0);
        recordingDroppedBlocks.store (0);
        recordingDroppedSamples.store (0);
        pendingProcessedCount = 0;
    }

    unprocessedFile = newUnprocessedFile;
    processedFile = newProcessedFile;
    paused.store (false);
    recording.store (true);
    return {};
}

std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> AudioEngine::createRecordingWriter (const juce::File& file)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, kRecordingStreamBufferBytes);
    if (stream->failedToOpen())
        return nullptr;

    // FileOutputStream appends to an existing file: a recording always starts from an empty one.
    if (! stream->setPosition (0) || stream->truncate().failed())
        return nullptr;

    auto watched = std::make_unique<WatchedFileStream> (std::move (stream), recordingWriteFailed);
    const double rate = rateOrFallback (inputSampleRate.load());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (watched.get(), rate, 1, kRecordingBitDepth, {}, 0));
    if (writer == nullptr)
        return nullptr; // the stream is still ours and closes here

    // The header goes to the disk now (a failure raises the flag the caller checks), and its lengths are brought up
    // to date every few seconds: a crash leaves files that say how much they hold, give or take those seconds.
    watched.release()->writeThrough(); // now owned by the writer
    auto threaded = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer.release(), recorderThread,
                                                                               recordingWriterBufferSamples);
    threaded->setFlushInterval ((int)(rate * kHeaderFlushSeconds));
    return threaded;
}

bool AudioEngine::isRecordingInto (const juce::File& file) const
{
    return recording.load() && (file == processedFile || file == unprocessedFile);
}

void AudioEngine::setRecordingWriterBufferSize (int samples)
{
    recordingWriterBufferSamples = std::max (samples, kMinWriterBufferSamples);
}

void AudioEngine::writeRecordingBlock (const float* unprocessed, const float* processed, int numSamples) noexcept
{
    // After a failed write nothing more is queued: the message thread stops the recording and keeps what
    // both files hold.
    if (recordingWriteFailed.load (std::memory_order_relaxed))
        return;

    // A threaded writer refuses a whole block when its buffer is full (the disk is slower than the
    // microphone). Both tracks must stay the same length and sample-aligned, so a block goes to both
    // or to neither; a processed block refused after its unprocessed twin was taken waits here and
    // goes first next time. Only blocks in both tracks count as recorded; lost ones are counted.
    if (pendingProcessedCount > 0)
    {
        const float* pending[] = {pendingProcessed.get()};
        if (! processedWriter->write (pending, pendingProcessedCount))
        {
            recordingDroppedBlocks.fetch_add (1);
            recordingDroppedSamples.fetch_add (numSamples);
            return;
        }

        recordedSamples.fetch_add (pendingProcessedCount);
        pendingProcessedCount = 0;
    }

    const float* unprocessedChannels[] = {unprocessed};
    if (! unprocessedWriter->write (unprocessedChannels, numSamples))
    {
        recordingDroppedBlocks.fetch_add (1);
        recordingDroppedSamples.fetch_add (numSamples);
        return;
    }

    const float* processedChannels[] = {processed};
    if (! processedWriter->write (processedChannels, numSamples))
    {
        std::copy (processed, processed + numSamples, pendingProcessed.get());
        pendingProcessedCount = numSamples;
        return;
    }

    recordedSamples.fetch_add (numSamples);
}

juce::String AudioEngine::getRecordingWarning() const
{
    const auto dropped = recordingDroppedSamples.load();
    if (dropped <= 0)
        return {};

    const double seconds = (double)dropped / rateOrFallback (inputSampleRate.load());
    return juce::String::fromUTF8 ("Aufnahme lückenhaft: ") + juce::String (seconds, 2).replaceCharacter ('.', ',') +
           juce::String::fromUTF8 (" s fehlen in beiden Spuren, weil der Datenträger nicht schnell genug schrieb.");
}

void AudioEngine::stopRecording()
{
    recording.store (false);

    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> oldUnprocessed, oldProcessed;
    int pending = 0;
    {
        const juce::SpinLock::ScopedLockType lock (captureLock);
        oldUnprocessed = std::move (unprocessedWriter);
        oldProcessed = std::move (processedWriter);
        pending = std::exchange (pendingProcessedCount, 0);
    }

    // A processed block still owed to its track: the recorder thread makes room within
    // milliseconds; only a disk that stalls for seconds leaves the processed track that much shorter.
    if (pending > 0 && oldProcessed != nullptr)
    {
        const float* channels[] = {pendingProcessed.get()};
        const auto startMs = juce::Time::getMillisecondCounter();
        bool written = oldProcessed->write (channels, pending);
        while (! written && juce::Time::getMillisecondCounter() - startMs < (juce::uint32)kPendingBlockWaitMs)
        {
            juce::Thread::sleep (1);
            written = oldProcessed->write (channels, pending);
        }

        if (written)
            recordedSamples.fetch_add (pending);
        else
            recordingDroppedSamples.fetch_add (pending);
    }

    // Deleting a threaded writer writes whatever it still holds and closes the file (a file whose name is gone
    // takes it all the same: it is still open here).
    const bool hadWriters = oldProcessed != nullptr || oldUnprocessed != nullptr;
    oldProcessed.reset();
    oldUnprocessed.reset();

    if (hadWriters && ! recordingFilesReachable())
        rescueUnreachableRecording();
    else if (hadWriters && recordingWriteFailed.load())
        keepWhatBothTracksHold();

    unprocessedHold.release();
    processedHold.release();
}

std::int64_t AudioEngine::cutBothTracksAlike (bool& cut)
{
    // Each file holds what reached the disk, whatever its header says. Both are cut to the whole samples both hold
    // (an even number, so that no pad byte has to be appended to a full disk) and get headers that say so.
    std::int64_t kept = std::numeric_limits<std::int64_t>::max();
    for (const auto& file : {unprocessedFile, processedFile})
        kept = std::min (kept, WavLayout::read (file).framesPresent (file.getSize()));
    kept = std::max<std::int64_t> (kept, 0) & ~std::int64_t (1);

    cut = true;
    for (const auto& file : {unprocessedFile, processedFile})
        cut = cutWavFile (file, kept) && cut;

    recordedSamples.store (kept);
    return kept;
}

void AudioEngine::keepWhatBothTracksHold()
{
    bool cut = true;
    const auto kept = cutBothTracksAlike (cut);
    const double seconds = (double)kept / rateOrFallback (inputSampleRate.load());
    recordingFailure =
        juce::String::fromUTF8 ("Die Aufnahme wurde angehalten: Der Datenträger nimmt nichts mehr auf "
                                "(voll oder nicht beschreibbar).\nOrdner: ") +
        unprocessedFile.getParentDirectory().getFullPathName() + "\n" +
        (cut ? juce::String::fromUTF8 ("Behalten: die ersten ") + minutesAndSeconds (seconds) +
                   juce::String::fromUTF8 (" min, in beiden Spuren gleich lang.")
             : juce::String::fromUTF8 ("Die Dateien konnten nicht abgeschlossen werden und sind womöglich "
                                       "unvollständig.")) +
        "\n" + unprocessedFile.getFileName() + "\n" + processedFile.getFileName();

    juce::Logger::writeToLog ("Aufnahme wegen Schreibfehler angehalten: " +
                              unprocessedFile.getParentDirectory().getFullPathName() + ", behalten " +
                              juce::String (kept) + " Samples je Spur (" + minutesAndSeconds (seconds) + " min)" +
                              (cut ? juce::String() : juce::String (", Dateien nicht abgeschlossen")));
}

bool AudioEngine::recordingFilesReachable()
{
    reachCheckedAtMs = juce::Time::getMillisecondCounter();
    return unprocessedHold.isReachable() && processedHold.isReachable();
}

void AudioEngine::rescueUnreachableRecording()
{
    // The files are gone from their folder but still open here: what they hold is copied into a folder that
    // exists, under their own names (or with "_2", ... when those are taken there), and both are cut alike.
    const auto lostFolder = unprocessedFile.getParentDirectory();
    const auto stem = unprocessedFile.getFileNameWithoutExtension().upToLastOccurrenceOf ("_original", false, false);
    juce::File savedIn;
    for (const auto& place : {rescueFolder, juce::File::getSpecialLocation (juce::File::userHomeDirectory)})
    {
        if (place == juce::File() || ! place.createDirectory().wasOk())
            continue;
        const auto [unprocessedCopy, processedCopy] = chooseRecordingFiles (place, stem);
        if (unprocessedHold.copyTo (unprocessedCopy) && processedHold.copyTo (processedCopy))
        {
            unprocessedFile = unprocessedCopy;
            processedFile = processedCopy;
            savedIn = place;
            break;
        }
        unprocessedCopy.deleteFile();
    }

    recordingFolderLost = true;
    const auto reason = juce::String::fromUTF8 ("Die Aufnahme wurde angehalten: Der Aufnahmeordner ist nicht mehr "
                                                "erreichbar (gelöscht, verschoben oder der Datenträger wurde "
                                                "entfernt).\nOrdner: ") +
                        lostFolder.getFullPathName() + "\n";
    if (savedIn == juce::File())
    {
        recordedSamples.store (0);
        const auto tried = rescueFolder != juce::File() ? rescueFolder
                                                        : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        recordingFailure = reason + juce::String::fromUTF8 ("Die Aufnahme konnte nicht gerettet werden.\nVersucht: ") +
                           tried.getFullPathName();
        juce::Logger::writeToLog ("Aufnahme angehalten, Ordner nicht mehr erreichbar: " + lostFolder.getFullPathName() +
                                  ", nicht gerettet");
        return;
    }

    bool cut = true;
    const auto kept = cutBothTracksAlike (cut);
    const double seconds = (double)kept / rateOrFallback (inputSampleRate.load());
    recordingFailure =
        reason + "Gerettet in: " + savedIn.getFullPathName() + "\n" +
        (cut ? juce::String::fromUTF8 ("Behalten: die ersten ") + minutesAndSeconds (seconds) +
                   juce::String::fromUTF8 (" min, in beiden Spuren gleich lang.")
             : juce::String::fromUTF8 ("Die Dateien konnten nicht abgeschlossen werden und sind womöglich "
                                       "unvollständig.")) +
        "\n" + unprocessedFile.getFileName() + "\n" + processedFile.getFileName();

    juce::Logger::writeToLog ("Aufnahme angehalten, Ordner nicht mehr erreichbar: " + lostFolder.getFullPathName() +
                              ", gerettet in " + savedIn.getFullPathName() + ", behalten " + juce::String (kept) +
                              " Samples je Spur (" + minutesAndSeconds (seconds) + " min)" +
                              (cut ? juce::String() : juce::String (", Dateien nicht abgeschlossen")));
}

bool AudioEngine::stopRecordingAfterWriteFailure()
{
    if (! recording.load())
        return false;

    // A write into a deleted file, or one on a disk unmounted lazily, succeeds: only the names tell.
    const bool checkNames = juce::Time::getMillisecondCounter() - reachCheckedAtMs >= kReachCheckMs;
    if (! recordingWriteFailed.load() && (! checkNames || recordingFilesReachable()))
        return false;
    stopRecording();
    return true;
}

juce::String AudioEngine::takeRecordingFailure()
{
    return std::exchange (recordingFailure, {});
}

juce::String AudioEngine::describeRecordingSpace (const juce::File& folder, std::int64_t freeBytes) const
{
    if (freeBytes < 0)
    {
        auto existing = folder;
        while (! existing.isDirectory() && existing != existing.getParentDirectory())
            existing = existing.getParentDirectory();
        freeBytes = existing.getBytesFreeOnVolume();
    }

    const double bytesPerSecond = rateOrFallback (inputSampleRate.load()) * kRecordingTracks * kRecordingBitDepth / 8;
    if ((double)freeBytes >= kLowSpaceMinutes * 60.0 * bytesPerSecond)
        return {};

    return juce::String::fromUTF8 ("Wenig freier Speicher im Aufnahmeordner: Platz für etwa ") +
           minutesAndSeconds ((double)freeBytes / bytesPerSecond) +
           juce::String::fromUTF8 (" min Aufnahme (beide Spuren). Die Aufnahme hält an, wenn der Datenträger voll "
                                   "ist.\nOrdner: ") +
           folder.getFullPathName();
}

void AudioEngine::setRecordingPaused (bool shouldPause)
{
    paused.exchange (shouldPause);
}

bool AudioEngine::isRecordingPaused() const
{
    return paused.load();
}

bool AudioEngine::isRecording() const
{
    return recording.load();
}

double AudioEngine::getRecordedSeconds() const
{
    return (double)recordedSamples.load() / rateOrFallback (inputSampleRate.load());
}

//==============================================================================
// Captures

void AudioEngine::startCapture (double seconds)
{
    // Captures serve the calibration and short test takes; a length beyond ten minutes is a
    // caller's mistake and must not take all memory.
    const double rate = rateOrFallback (inputSampleRate.load());
    const double wanted = std::trunc (rate * std::min (seconds, kMaxCaptureSeconds));
    const int length = wanted > 0.0 ? (int)wanted : 0; // NaN compares false: nothing to gather

    // The buffer is made outside the lock: the microphone block only tries the lock, and the
    // message thread should hold it for as short a time as it can.
    captureArmed.store (false);
    std::vector<float> fresh ((size_t)length, 0.0f);
    {
        const juce::SpinLock::ScopedLockType lock (captureLock);
        captureArmed.store (false);
        captureBuffer.swap (fresh);
        captureWriteIndex.store (0, std::memory_order_relaxed);
        captureArmed.store (length > 0); // nothing to gather is a full capture
    }
}

float AudioEngine::getCaptureProgress() const
{
    const auto length = captureBuffer.size();
    if (length == 0)
        return 0.0f;
    return std::clamp ((float)captureWriteIndex.load (std::memory_order_relaxed) / (float)length, 0.0f, 1.0f);
}

bool AudioEngine::isCaptureArmed() const
{
    return captureArmed.load();
}

juce::String AudioEngine::startCaptureFor (const juce::String& holder, double seconds)
{
    if (captureHolder.isNotEmpty() && captureHolder != holder)
        return captureHolder;

    captureHolder = holder;
    startCapture (seconds);
    return {};
}

std::vector<float> AudioEngine::takeCapture()
{
    captureHolder = {};
    std::vector<float> result;
    result.reserve (captureBuffer.size()); // no allocation while the lock is held

    const juce::SpinLock::ScopedLockType lock (captureLock);
    captureArmed.store (false);
    const auto gathered =
        std::min ((size_t)std::max (captureWriteIndex.load (std::memory_order_relaxed), 0), captureBuffer.size());
    result.assign (captureBuffer.begin(), captureBuffer.begin() + (std::ptrdiff_t)gathered);
    return result;
}

//==============================================================================
// Preview

void AudioEngine::setPreviewTake (std::vector<float> newTakeA, std::vector<float> newTakeB, double sampleRate)
{
    replacePreviewTake (std::move (newTakeA), std::move (newTakeB), sampleRate);
}

AudioEngine::RetiredPreview AudioEngine::replacePreviewTake (std::vector<float> newTakeA, std::vector<float> newTakeB,
                                                             double sampleRate)
{
    previewPlaying.store (false);

    // The old takes leave the lock with these and are freed after it (or by the caller).
    RetiredPreview old { std::move (newTakeA), std::move (newTakeB), {} };
    std::shared_ptr<StreamedTake> oldFileA, oldFileB;

    {
        const juce::SpinLock::ScopedLockType lock (previewLock);
        takeA.swap (old.takeA);
        takeB.swap (old.takeB);
        std::swap (fileTakeA, oldFileA);
        std::swap (fileTakeB, oldFileB);
        previewLength.store ((std::int64_t)takeA.size());
        preparePreviewLocked (sampleRate);
    }

    if (previewReadAhead != nullptr)
        previewReadAhead->setTakes ({}, {});
    return old;
}

void AudioEngine::preparePreviewLocked (double sampleRate)
{
    takeRate = rateOrFallback (sampleRate);
    previewPosition.store (0.0);

    previewChain.applyParams (previewParams.read().value);
    previewChain.prepare (takeRate, kPreviewPrepareBlock);

    handOverNoiseProfile (previewChain, previewNoiseProfile.read().value);

    // The live version is kept as a ring: its size does not grow with the take.
    if (liveBuffer.size() != (size_t)kLiveRingSize)
        liveBuffer.resize ((size_t)kLiveRingSize); // written before it is read
    processedCount = 0;
    resyncRequest.store (true);
}

bool AudioEngine::playPreviewFromFiles (const juce::File& fileA, const juce::File& fileB, double sampleRate,
                                        RetiredPreview* retired)
{
    previewPlaying.store (false);

    // The files are opened and their first second read outside the lock; the lock only swaps them in.
    auto newB = std::make_shared<StreamedTake>();
    auto newA = std::make_shared<StreamedTake>();
    const bool ok = newB->open (fileB);
    if (! ok)
        newA = newB = nullptr;
    else if (newA->open (fileA))
        newA->limitLength (newB->getLength()); // take A is cut to take B's length, silent beyond its own end
    else
        newA = newB;

    RetiredPreview old;
    {
        const juce::SpinLock::ScopedLockType lock (previewLock);
        takeA.swap (old.takeA);
        takeB.swap (old.takeB);
        std::swap (fileTakeA, newA);
        std::swap (fileTakeB, newB);
        previewLength.store (fileTakeB != nullptr ? fileTakeB->getLength() : 0);
        preparePreviewLocked (sampleRate);
    }

    // The seconds just ahead of the play position are read on a thread of its own, never on the monitor thread.
    if (previewReadAhead == nullptr)
        previewReadAhead = std::make_unique<PreviewReadAhead> (previewPosition);
    previewReadAhead->setTakes (fileTakeA, fileTakeB);

    if (retired != nullptr)
        *retired = std::move (old);
    return ok;
}

const StreamedTake* AudioEngine::chosenFileTake() const
{
    return (PreviewSource)previewSource.load() == PreviewSource::takeB ? fileTakeB.get() : fileTakeA.get();
}

bool AudioEngine::isPreviewReadAhead (double seconds) const
{
    const auto* take = chosenFileTake();
    if (take == nullptr)
        return true;
    const auto from = (std::int64_t)std::max (previewPosition.load(), 0.0);
    return take->holds (from, from + (std::int64_t)(seconds * takeRate));
}

std::int64_t AudioEngine::getPreviewHeldNow() const
{
    const auto* take = chosenFileTake();
    return take != nullptr ? take->getHeldNow() : previewLength.load();
}

void AudioEngine::startPreview (bool loop)
{
    if (! status.monitorOpen)
    {
        juce::String name;
        ensureDeviceType();

        if (auto* type = findDeviceType (monitorManager, deviceTypeName))
        {
            type->scanForDevices();
            const auto names = type->getDeviceNames (false);
            const int index = std::max (type->getDefaultDeviceIndex (false), 0);
            if (index < names.size())
                name = names[index];
        }

        if (monitorDeviceName.isNotEmpty())
            name = monitorDeviceName;

        // The preview never plays into the virtual cable.
        if (name.isNotEmpty() && ! isCableDeviceName (name) && name != cableDeviceName)
            setMonitorDevice (name);
    }

    previewLoop.store (loop);
    previewPlaying.store (true);
    if (previewReadAhead != nullptr)
        previewReadAhead->wake();
}

void AudioEngine::stopPreview()
{
    previewPlaying.store (false);
}

bool AudioEngine::isPreviewPlaying() const
{
    return previewPlaying.load();
}

void AudioEngine::seekPreview (double fraction)
{
    const double f = std::isnan (fraction) ? 0.0 : std::clamp (fraction, 0.0, 1.0);
    previewPosition.store ((double)previewLength.load() * f);
    resyncRequest.store (true);
    if (previewReadAhead != nullptr)
        previewReadAhead->wake();
}

double AudioEngine::getPreviewProgress() const
{
    const double position = previewPosition.load();
    const double length = std::max ((double)previewLength.load(), 1.0);
    return std::isnan (position) ? 0.0 : std::clamp (position / length, 0.0, 1.0);
}

void AudioEngine::setPreviewSource (PreviewSource source)
{
    const int value = std::clamp ((int)source, (int)PreviewSource::takeA, (int)PreviewSource::live);

    if (value == (int)PreviewSource::live && previewSource.load() != value)
        resyncRequest.store (true);

    previewSource.store (value);
}

PreviewSource AudioEngine::getPreviewSource() const
{
    return (PreviewSource)previewSource.load();
}

void AudioEngine::setPreviewGains (float gainA, float gainB)
{
    // A gain that is not a number would reach the headphones as noise: it plays silence instead.
    previewGainA.store (std::isfinite (gainA) ? gainA : 0.0f);
    previewGainB.store (std::isfinite (gainB) ? gainB : 0.0f);
}

void AudioEngine::restartPreviewRender()
{
    resyncRequest.store (true);
}

} // namespace vlp
