#pragma once

#include "ui/ButtonRows.h"
#include "ui/NewestJob.h"
#include "ui/Page.h"
#include "ui/widgets/Section.h"
#include "ui/widgets/WaveformView.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vlp::ui
{

/**
    Two-track recording and the before/after comparison: starts, pauses and stops the engine's recording of the
    unprocessed and the processed voice, lists the recordings folder's processed files, loads one pair and plays
    take A, take B or take A through the current settings ("live") at matched loudness; normalises, removes
    silence, trims to a selection, computes take B again and exports it as WAV, FLAC or MP3.

    Loading, the new computation of take B and the export run on workers (NewestJob): a long take never stalls the
    window, and only the newest result of each reaches the page, only while the page lives. A take longer than
    kMaxTakeSamples is not held in memory: it plays and exports straight from its files (the engine's player reads
    the seconds ahead of the play position, the export reads them piece by piece), and the edits that need the
    whole take are not offered for it, which the status says. Message thread only, apart from the workers' own
    copies.
*/
class RecordingPage : public Page
{
public:
    explicit RecordingPage (AppState& appState);
    ~RecordingPage() override;

    void refresh() override;
    int layoutContent (int width) override;

    /** Reads the folder again whenever the page is shown. */
    void visibilityChanged() override;

    /** How often the list is read again while the page is shown (ms): files added or deleted meanwhile appear. */
    static constexpr juce::uint32 kListFollowMs = 2000;

    /** The longest take held in memory, in samples, and so the longest that the edits needing the whole take
        (compute B again, normalise, remove silence, trim) are offered for: the page keeps both takes and the
        engine's player a copy of each, so a pair held stays under 1 GiB with room to spare. 18:38 at 48 kHz.
        A longer take is played and exported from its files. */
    static constexpr std::int64_t kMaxTakeSamples = (std::int64_t (1) << 30) / (5 * (std::int64_t) sizeof (float));

    /** The limit in use (tests lower it). */
    std::int64_t maxTakeSamples = kMaxTakeSamples;

    /** The free room in bytes that the low-space notice at a recording's start goes by; -1 measures the recordings
        folder's disk (tests set it). */
    std::int64_t assumedFreeBytes = -1;

    /** The "_original" partner of a processed file: "_bearbeitet" replaced in any case, found in any case (the
        exact name first); a file that does not exist when there is none. */
    static juce::File findPartner (const juce::File& processed);

    /** The recording folder's regular "*_bearbeitet*.wav" files (any case), newest first, into the list; the
        selected file stays selected while it is listed. */
    void refreshList();

    /** Forgets the loaded pair and the selection (another folder was chosen): nothing of the old folder is played,
        edited or exported. */
    void clearTakes();

    /** Loads the selected row's pair (on a worker); the result arrives later through onLoaded. */
    void loadRecording();

    /** What the loading worker hands back. */
    struct LoadedPair
    {
        std::vector<float> takeA, takeB;
        std::vector<float> playerA, playerB; // the player's copies, made on the worker too
        double sampleRate = 0.0;          // 0 when take B could not be read
        bool hasPartner = false;          // the "_original" file exists
        bool streamed = false;            // take B is longer than the limit: it plays and exports from its files
        bool unreadable = false;          // take B is no audio file this program can read
        std::int64_t claimedSamplesB = 0; // take B's length as its header gives it (more than held when cut short)
        std::int64_t heldSamplesB = 0;    // what take B's file really holds
        std::int64_t recoveredSamples = -1; // a pair recovered after an interruption: the samples of each track
        bool repaired = false;              // its files were repaired on disk
        bool beingRecorded = false;         // a recorder holds its files: nothing was repaired
        bool recoveredOriginal = false;     // the "_original" track was recovered with it (it exists and is a WAV file)
        std::vector<WaveformView::Column> columnsA, columnsB;
        float levelA = -120.0f, levelB = -120.0f; // RMS in dBFS
    };

    /** Reads a pair as the loading worker does (any thread): B whole, A cut or padded with zeros to B's length;
        above maxSamples nothing is read (the pair is marked as streamed). A pair whose headers claim less than their
        files hold (a recording the program never closed) is read from what the files hold, both cut to the same
        length, and with mayRepair its files are repaired to say so (not for a recording still being written). */
    static LoadedPair readPair (const juce::String& pathB, const juce::String& pathA, std::int64_t maxSamples,
                                bool mayRepair = true);

    /** The first channel of a WAV file (empty when unreadable; the rate is then left as it was), read in chunks,
        at most maxSamples of it. `totalSamples` gets the samples the file really holds (a header may claim more:
        `claimedSamples` gets the claim), -1 when it cannot be read. Anything but a regular file is refused
        without opening it, so a pipe never blocks the caller. */
    static std::vector<float> readWavFile (const juce::String& path, double& sampleRate,
                                           std::int64_t maxSamples = kMaxTakeSamples, std::int64_t* totalSamples = nullptr,
                                           std::int64_t* claimedSamples = nullptr);

    /** Reads `count` samples from `start` into `destination`; false when they cannot be read. */
    using SampleReader = std::function<bool (std::int64_t start, int count, float* destination)>;

    /** A reader of a WAV file's first channel piece by piece (any thread): zeros beyond what the file really holds;
        empty when the file cannot be read. A read fails once another program shortened the file below the samples
        it asks for (they would read as silence). */
    static SampleReader openSampleReader (const juce::String& path);

    /** What a long take's scan on a worker hands back: the waveform's columns and the RMS levels in dBFS. */
    struct Scanned
    {
        std::vector<WaveformView::Column> columnsA, columnsB;
        float levelA = -120.0f, levelB = -120.0f;
        std::int64_t length = 0;
    };

    /** Scans a pair of `length` samples from its files, take A read from pathA (take B's file when that cannot be
        read), piece by piece (any thread); `stop` ends it early. */
    static Scanned scanPair (const juce::String& pathB, const juce::String& pathA, std::int64_t length,
                             const std::function<bool()>& stop = {});

    /** Chooses the preview source (0 take A, 1 take B, 2 live) and shows it on the buttons and the waveform. */
    void selectSource (int source);

    /** Hands the engine take A's gain that matches it to take B's loudness (when "Lautheit angleichen" is on). */
    void matchLoudness();

    void startPlayback();

    /** 0 normalise take B, 1 remove silence from both takes, 2 trim both to the waveform's selection. */
    void editTakes (int operation);

    /** Computes take B again from take A with the current settings (on a worker); whenDone runs after the new
        take B was handed over (only while the page lives). */
    void recomputeProcessed (std::function<void()> whenDone = {});

    /** Opens the export chooser; its answer goes to exportProcessed. */
    void chooseExportFile();

    /** Exports take B to the chosen file (on a worker), after asking before an existing file is replaced. */
    void exportProcessed (const juce::File& chosen);

    /** The file an export really writes: ".mp3" and ".flac" (any case) stay, any other name ends in ".wav". */
    static juce::File exportTarget (const juce::File& chosen);

    /** Writes samples as a mono 24-bit WAV or FLAC (by the target's extension) or as MP3; never leaves a partial
        file and keeps an existing one on failure. Returns a German error text, empty on success (any thread). */
    static juce::String writeExport (const std::vector<float>& samples, double sampleRate, const juce::File& target,
                                     const std::function<bool()>& sourceWhole = {});

    /** The same for `count` samples read piece by piece (a long take from its file): memory stays the same whatever
        the length. A failed read (a file shortened meanwhile), `sourceWhole` (asked before anything is written and
        before each piece) saying the take's file holds less than when it was loaded, or `cancel` becoming true
        leaves no file (an existing one is kept) and says which. */
    static juce::String writeExport (const SampleReader& read, std::int64_t count, double sampleRate,
                                     const juce::File& target, const std::atomic<bool>* cancel = nullptr,
                                     const std::function<bool()>& sourceWhole = {});

    /** True while a pair is loaded, in memory or played from its files. */
    bool hasTake() const noexcept { return ! takeB.empty() || streamedLength > 0; }

    /** The list's model: the processed files, newest first. */
    class ListModel : public juce::ListBoxModel
    {
    public:
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void selectedRowsChanged (int lastRowSelected) override;

        juce::Array<juce::File> files;
        std::function<void()> onSelectionChanged;
    };

    // The loaded pair.
    std::vector<float> takeA, takeB;
    double takeSampleRate = 48000.0;
    juce::String fileB, fileA;
    std::int64_t streamedLength = 0; // samples of a take played and exported from its files, 0 when held in memory
    std::int64_t shortenedTo = -1;   // samples the playing file still held when the page last said it was shortened
    std::int64_t samplesAtLoad = 0;  // samples take B's file held when it was loaded (an export checks it still does)
    float levelA = -120.0f, levelB = -120.0f; // RMS of the takes in dBFS, measured whenever they change
    std::unique_ptr<juce::FileChooser> fileChooser;

    // Children, in construction order.
    Section recordSection, compareSection;
    juce::TextButton recordButton { "Aufnahme starten" };
    juce::TextButton pauseButton { "Pause" };
    juce::TextButton stopRecordButton { "Stopp" };
    juce::Label timerLabel, folderLabel;
    juce::TextButton chooseFolderButton;
    juce::TextButton openFolderButton;
    juce::ToggleButton monitorToggle;
    juce::Label spaceNoteLabel; // little room left on the recording's disk: said here while it records, never in a box
    ListModel listModel;
    juce::ListBox list { {}, &listModel };
    WaveformView waveform;
    juce::TextButton playButton { "Abspielen" };
    juce::TextButton stopPlayButton { "Stopp" };
    juce::TextButton sourceAButton { "A: Original" };
    juce::TextButton sourceBButton { "B: Bearbeitet" };
    juce::TextButton liveButton { "B live: aktuelle Einstellungen" };
    juce::ToggleButton loopToggle { "Schleife" };
    juce::ToggleButton matchToggle { "Lautheit angleichen" };
    juce::TextButton recomputeButton { "Mit aktuellen Einstellungen neu berechnen" };
    juce::TextButton normaliseButton { "Normalisieren" };
    juce::TextButton silenceButton { "Stille entfernen" };
    juce::TextButton trimButton { "Auf Auswahl zuschneiden" };
    juce::TextButton exportButton { "Export ..." };
    juce::TextButton saveLiveButton { "Live-Version speichern" };
    juce::Label statusLabel, liveHintLabel;

    NewestJob loadJob, recomputeJob, exportJob, scanJob;

    /** The delay between "Stopp" and the reload of the list (ms). */
    static constexpr int kReloadDelayMs = 300;

    /** What an edit or an export of a take still being recorded says (in the status, and in a box for the export). */
    static inline const juce::String kStillRecordingText = juce::String::fromUTF8 (
        "Diese Aufnahme läuft noch. Bearbeiten und Exportieren gehen erst, wenn sie gestoppt ist.");

private:
    /** The compare section's two button rows (playback, then the edits), with the width each control asks for. */
    std::vector<std::vector<RowItem>> compareRows();

    void onLoaded (LoadedPair& loaded);
    void handOver();
    void handOverMeasured (std::vector<WaveformView::Column> columnsA, std::vector<WaveformView::Column> columnsB);
    void stopRecordingAndReload();
    void chooseFolder();
    void setMonitoring (bool on);
    void replaceTakes (size_t start, size_t stop);
    void loadStreamed (LoadedPair& loaded);
    void offerEdits (bool offered);
    /** True (and the status says why) when a recorder, of this program or another, still writes the loaded take. */
    bool refusedWhileRecorded();
    void showSpaceNote (const juce::String& note);

    /** Set when the page goes: a long export still running stops and leaves no file. */
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>> (false);

    bool selectingProgrammatically = false;
    juce::uint32 listReadAtMs = 0; // when the folder was last read

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingPage)
};

} // namespace vlp::ui
