/*
 * Lists the edited takes in the recordings folder, records new ones, and plays, edits and exports
 * a processed take B against its original A. Selecting a row starts a load job, whose result
 * arrives in onLoaded: short takes are held in memory, longer ones stay in their files and are
 * marked by a streamedLength above zero. Edits keep both takes equally long, then measure them and
 * hand them to the engine. Jobs work on copies of what they need, and their results come back to
 * the page's members in a second callback.
 */
#include "ui/pages/RecordingPage.h"

#include "audio/DescriptorInputStream.h"
#include "audio/Mp3Export.h"
#include "audio/RecordingFile.h"
#include "audio/StreamedTake.h"
#include "audio/WavLayout.h"
#include "dsp/DspChain.h"
#include "dsp/LevelStatistics.h"
#include "state/SafeFile.h"
#include "ui/ButtonRows.h"
#include "ui/Dialogs.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/DesktopActions.h"
#include "ui/UserMessage.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace vlp::ui
{

namespace
{
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // Stands in for the rate of a file that gave none, so that the times in the status text never
    // divide by zero.
    constexpr double kFallbackRateHz = 48000.0;
    constexpr double kMatchLimitDb = 30.0;
    // Compared with the absolute sample value: 10^(-50/20) is about 0.00316.
    constexpr float kSilenceThreshold = 0.0031622777f; // -50 dBFS
    constexpr double kSilenceMarginSeconds = 0.1;
    // 262144 samples a read, well inside the int that the reader's read call takes as its count.
    constexpr int kReadChunkSamples = 1 << 18;
    // 65536 samples a piece. The export checks for cancelling and for a shortened source between
    // two pieces, so this size also sets how soon it reacts.
    constexpr int kExportChunkSamples = 1 << 16;

    // Layout (px).
    constexpr int kSide = 20, kTop = 20, kSectionGap = 16;
    // The compare height counts one row of buttons for each group in compareRows; layoutContent
    // adds the height of further rows when a group wraps.
    constexpr int kRecordSectionHeight = 458, kCompareSectionHeight = 528;
    constexpr int kButtonHeight = 32, kRowGap = 10, kItemGap = 8;
    constexpr int kWaveformHeight = 220;
    constexpr int kListRowHeight = 32;
    constexpr int kTextPadding = 20;
    constexpr int kTogglePadding = 48; // the switch's 44 px and a little air
    constexpr int kNoteHeight = 36;    // two lines of 13 px text

    int textWidth (const juce::String& text, int padding = kTextPadding)
    {
        // Measured on the text that tr returns, so a button's width follows the wording shown and
        // not the literal in the code.
        return uiFont (14.0f, true).getStringWidth (tr (text)) + padding;
    }

    /** Places components side by side from the left of a row, each as wide as given. */
    void placeRow (juce::Rectangle<int> row, std::initializer_list<std::pair<juce::Component*, int>> items)
    {
        for (const auto& [component, width] : items)
        {
            // The row is a copy, so the caller's rectangle keeps its full width. That is why
            // layoutContent finds the free rest of a row from the right edge of the last button.
            component->setBounds (row.removeFromLeft (width));
            row.removeFromLeft (kItemGap);
        }
    }

    /** Last modification time in ms, 0 when it cannot be read. */
    juce::int64 modificationTime (const juce::File& file)
    {
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return 0;
        // Whole seconds and nanoseconds are joined to milliseconds: 12 s and 345678901 ns give
        // 12345. The fraction lets takes written within the same second still sort by time.
        return (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) (info.st_mtim.tv_nsec / 1000000);
    }

    // Fractions are cut, not rounded, and minutes run on past the hour: 125.9 gives "2:05" and
    // 3725 gives "62:05".
    juce::String minutesAndSeconds (double seconds)
    {
        const auto s = (juce::int64) seconds;
        return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
    }

    // Copies the half-open range from start up to, but without, stop. The caller must pass start
    // <= stop <= samples.size(), since nothing is checked here.
    std::vector<float> slice (const std::vector<float>& samples, size_t start, size_t stop)
    {
        return { samples.begin() + (std::ptrdiff_t) start, samples.begin() + (std::ptrdiff_t) stop };
    }

    /** A reader of an audio file the basic formats know; `held` gets the samples it really holds (a WAV header is
        only a claim), `claimed` what its header says. Anything but a regular file is refused without opening it,
        so a pipe never blocks the caller. */
    std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, std::int64_t& held,
                                                            std::int64_t& claimed)
    {
        // -1 in both means no reader; an audio file that opens but is empty gives 0 instead.
        // readPair tells an unreadable file from an empty one by this.
        held = claimed = -1;
        if (! isRegularFile (file))
            return {};

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        std::unique_ptr<juce::AudioFormatReader> reader;
        // A format that accepts the file name but cannot make a reader is passed over and the next
        // one is tried. Each try gets a stream of its own, because the previous one was given
        // away.
        for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
        {
            auto* format = formats.getKnownFormat (i);
            if (! format->canHandleFile (file))
                continue;
            // Read through a descriptor of its own: the length it gives is the open file's as it is now.
            auto stream = std::make_unique<DescriptorInputStream> (file);
            if (! stream->isOpen())
                continue;
            // Ownership of the stream goes to the format here. The true makes it delete the stream
            // when no reader can be made, so a failed try leaves nothing open.
            reader.reset (format->createReaderFor (stream.release(), true));
        }

        // The framework reads whole frames through a buffer of a few kilobytes: a frame wider than it (a header
        // claiming thousands of channels) would keep a read from ever ending.
        if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > (unsigned int) StreamedTake::kMaxChannels)
            return {};

        claimed = std::max<std::int64_t> (reader->lengthInSamples, 0);
        held = claimed;
        // A stale claim is lower than what was recorded, so the reader's own length is raised too;
        // otherwise it would stop at the header's figure. In the other case the length can only
        // shrink: a header claiming 1000 frames over data for 600 gives held 600 and claimed 1000.
        if (const auto layout = WavLayout::read (file); layout.valid && layout.claimStale)
            held = reader->lengthInSamples = layout.framesRecorded (file.getSize()); // a recording never closed
        else if (layout.valid)
            held = std::min (held, layout.framesPresent (file.getSize()));
        return reader;
    }

    /** Reads from a reader in pieces the framework can count (an int each), zeros beyond `held`. */
    bool readPieces (juce::AudioFormatReader& reader, std::int64_t held, std::int64_t start, int count, float* destination)
    {
        // The clamp comes before the cast, so the result fits an int for long files too. With held
        // 100, start 90 and count 32, 10 samples are read and 22 set to zero; a start beyond held
        // gives only zeros.
        const auto available = (int) std::clamp<std::int64_t> (held - start, 0, count);
        std::fill (destination + available, destination + count, 0.0f);
        for (int done = 0; done < available;)
        {
            const int chunk = std::min (kReadChunkSamples, available - done);
            // One destination channel is passed, so of a file with several channels the first is
            // what the page works with.
            float* channels[] = { destination + done };
            if (! reader.read (channels, 1, start + done, chunk))
                return false;
            done += chunk;
        }
        return true;
    }

    /** The samples a WAV file holds now by the layout it had (-1 when it is gone or no regular file). */
    std::int64_t samplesNow (const juce::File& file, const WavLayout& layout)
    {
        // The size is asked anew on each call while the layout stays as it was read before. A file
        // that shrank since then therefore gives a smaller number.
        return layout.valid && isRegularFile (file) ? layout.framesRecorded (file.getSize()) : -1;
    }

    /** A pair whose headers claim less than their files hold was being recorded when the program ended (a crash, a
        kill, a power cut): both are cut to the samples both hold (an even number, so that no pad byte has to be
        appended), with headers that say so, and the pair notes what it recovered. */
    void recoverInterruptedPair (const juce::File& fileB, const juce::File& fileA, RecordingPage::LoadedPair& pair)
    {
        if (! isRegularFile (fileB))
            return;
        const auto layoutB = WavLayout::read (fileB);
        // With no usable partner a default layout stands in, and its valid flag keeps the partner
        // out of every step below.
        const auto layoutA = fileA != juce::File() && isRegularFile (fileA) ? WavLayout::read (fileA) : WavLayout();
        // One stale header is enough to treat both files, even when the other was closed properly,
        // because the tracks must end at the same sample.
        if (! layoutB.valid || ! (layoutB.claimStale || (layoutA.valid && layoutA.claimStale)))
            return;

        auto samples = layoutB.framesRecorded (fileB.getSize());
        if (layoutA.valid)
            samples = std::min (samples, layoutA.framesRecorded (fileA.getSize()));
        // Clearing the lowest bit rounds down to an even count: 1001 becomes 1000. At three bytes
        // a sample that is 3000 bytes, an even number, where 1001 samples would have been 3003.
        samples = std::max<std::int64_t> (samples, 0) & ~std::int64_t (1);

        // Set before the repair is tried. A value of 0 or more tells lengthNote and readPair that
        // a recovery took place, whether or not the files could be rewritten.
        pair.recoveredSamples = samples;
        pair.recoveredOriginal = layoutA.valid;
        // The partner is cut only after the processed file was cut, and repaired becomes true only
        // when every file concerned was rewritten.
        pair.repaired = cutWavFile (fileB, samples) && (! layoutA.valid || cutWavFile (fileA, samples));
        juce::Logger::writeToLog ("Aufnahme nach einer Unterbrechung wiederhergestellt: " + fileB.getFullPathName() + ", "
                                  + juce::String (samples) + " Samples je Spur"
                                  + (pair.repaired ? juce::String (", Dateien repariert") : juce::String (", Dateien nicht repariert")));
    }

    /** What the status says first about a pair's length: recovered after an interruption, or shorter than its
        header claims; empty when the files hold what they say. */
    juce::String lengthNote (const RecordingPage::LoadedPair& loaded, double rate)
    {
        // 0 counts as a recovery as well, so a take interrupted before its first samples still
        // gets its message.
        if (loaded.recoveredSamples >= 0)
        {
            // Both tracks only where there is an original track to recover with the processed one.
            const auto what = loaded.recoveredOriginal ? de (" min, beide Spuren gleich lang.")
                              : loaded.hasPartner      ? de (" min, nur die bearbeitete Spur: Die Originalspur ist "
                                                             "keine lesbare WAV-Datei.")
                                                       : de (" min, nur die bearbeitete Spur: Zu dieser Aufnahme gibt "
                                                             "es keine Originalspur.");
            const auto outcome = loaded.recoveredOriginal
                                     ? (loaded.repaired ? de (" Die Dateien sind repariert.")
                                                        : de (" Die Dateien ließen sich nicht reparieren."))
                                     : (loaded.repaired ? de (" Die Datei ist repariert.")
                                                        : de (" Die Datei ließ sich nicht reparieren."));
            return de ("Die Aufnahme wurde nach einer Unterbrechung wiederhergestellt: ")
                   + minutesAndSeconds ((double) loaded.recoveredSamples / rate) + what + outcome;
        }
        // The claimed length is the one from the header and the held one what the file contains,
        // so this also covers a copy that broke off. Equal values fall through to the empty text,
        // and the caller then shows its normal status.
        if (loaded.claimedSamplesB > loaded.heldSamplesB)
            return de ("Die Datei ist kürzer, als ihr Kopf angibt: geladen sind die vorhandenen ")
                   + minutesAndSeconds ((double) loaded.heldSamplesB / rate) + de (" min (angegeben: ")
                   + minutesAndSeconds ((double) loaded.claimedSamplesB / rate) + " min).";
        return {};
    }
} // namespace

//==============================================================================
int RecordingPage::ListModel::getNumRows()
{
    return files.size();
}

void RecordingPage::ListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A list box may ask for rows past the last one to fill its empty area, so the range is
    // checked before the file is looked up.
    if (row < 0 || row >= files.size())
        return;

    const auto& file = files.getReference (row);
    if (selected)
        g.fillAll (Theme::accent.withAlpha ((juce::uint8) 0x40));

    g.setFont (uiFont (14.0f));
    g.setColour (Theme::text);
    // Only the shown name loses the marker; the file keeps it, and findPartner needs it there.
    // This replace minds the case, so a marker in capitals stays visible although the list accepts
    // such files.
    const auto name = file.getFileNameWithoutExtension().replace ("_bearbeitet", "");
    g.drawText (name, 12, 0, width - 200, height, juce::Justification::centredLeft, true);

    g.setColour (Theme::textSecondary);
    // Time and size are read from disk at each paint, not stored with the row. refreshList
    // repaints the list, so a file that is still growing shows its new size.
    const auto details = formatDateTime (juce::Time (modificationTime (file))) + de ("  ·  ")
                         + formatFileSize (file.getSize());
    g.drawText (details, width - 260, 0, 250, height,
                juce::Justification::centredRight, true);
}

// The list box also calls this when the code itself changes the selection. The page tells the two
// apart with selectingProgrammatically, not here.
void RecordingPage::ListModel::selectedRowsChanged (int)
{
    if (onSelectionChanged)
        onSelectionChanged();
}

//==============================================================================
RecordingPage::RecordingPage (AppState& state)
    : Page (state),
      recordSection ("Aufnahme-Studio",
                     "Speichert immer beide Versionen derselben Aufnahme: Original und bearbeitet (WAV, 24 Bit).", false),
      compareSection ("Vorher-Nachher-Vergleich",
                      de ("Beide Spuren stammen aus derselben Aufnahme, sind sample-genau synchron und lautheitsangeglichen."),
                      false)
{
    // The button handlers below keep this reference, so the engine has to outlive the page.
    auto& engine = appState.getEngine();

    chooseFolderButton.setButtonText (de ("Ordner wählen"));
    openFolderButton.setButtonText (de ("Ordner öffnen"));
    monitorToggle.setButtonText (de ("Beim Aufnehmen mithören (Kopfhörer)"));
    // Set without a notification: the toggle only shows the engine's present state, and a
    // notification could run its handler and switch monitoring.
    monitorToggle.setToggleState (engine.isMonitoring(), juce::dontSendNotification);

    const auto danger = Theme::danger;
    // Dividing each channel by 1.2 darkens the colour and leaves its alpha alone: 0.9 becomes
    // 0.75.
    recordButton.setColour (juce::TextButton::buttonColourId,
                            juce::Colour::fromFloatRGBA (danger.getFloatRed() / 1.2f, danger.getFloatGreen() / 1.2f,
                                                         danger.getFloatBlue() / 1.2f, danger.getFloatAlpha()));
    const auto good = Theme::good;
    liveButton.setColour (juce::TextButton::buttonOnColourId,
                          juce::Colour::fromFloatRGBA (good.getFloatRed() / 1.3f, good.getFloatGreen() / 1.3f,
                                                       good.getFloatBlue() / 1.3f, good.getFloatAlpha()));
    liveButton.setTooltip (de ("Spielt das Original ab und bearbeitet es dabei mit deinen aktuellen Einstellungen – "
                               "jede Änderung an Reglern, EQ, Rauschunterdrückung usw. hörst du sofort."));

    timerLabel.setFont (uiFont (22.0f, true));
    for (auto* label : { &folderLabel, &statusLabel })
    {
        label->setFont (uiFont (13.0f));
        label->setColour (juce::Label::textColourId, Theme::textSecondary);
    }
    spaceNoteLabel.setFont (uiFont (13.0f));
    spaceNoteLabel.setColour (juce::Label::textColourId, Theme::warning);
    spaceNoteLabel.setJustificationType (juce::Justification::topLeft);
    spaceNoteLabel.setMinimumHorizontalScale (1.0f);
    liveHintLabel.setFont (uiFont (13.0f));
    liveHintLabel.setColour (juce::Label::textColourId, Theme::good);
    liveHintLabel.setJustificationType (juce::Justification::topLeft);
    liveHintLabel.setText (de ("Live-Modus: Lass die Aufnahme in Schleife laufen und ändere links Presets, EQ, "
                               "Kompressor, Rauschunterdrückung oder die smarten Regler – du hörst jede Änderung "
                               "sofort an deiner eigenen Stimme."),
                           juce::dontSendNotification);

    // The button flips its own state before its handler runs, so the handler can pass that state
    // on as the wish to pause or go on.
    pauseButton.setClickingTogglesState (true);
    loopToggle.setToggleState (true, juce::dontSendNotification);
    // On from the start, so the first take loaded is already matched when onLoaded calls
    // matchLoudness.
    matchToggle.setToggleState (true, juce::dontSendNotification);

    list.setRowHeight (kListRowHeight);
    list.setColour (juce::ListBox::backgroundColourId, Theme::background);
    list.setColour (juce::ListBox::outlineColourId, Theme::border);
    list.setOutlineThickness (1);

    // The sections go in first because later children are drawn over earlier ones. The controls
    // are children of content, not of the sections, and so would be hidden if the order were
    // turned round.
    content.addAndMakeVisible (recordSection);
    content.addAndMakeVisible (compareSection);
    for (auto* child : std::initializer_list<juce::Component*> {
             &recordButton, &pauseButton, &stopRecordButton, &timerLabel, &chooseFolderButton, &openFolderButton,
             &folderLabel, &monitorToggle, &spaceNoteLabel, &list, &waveform, &playButton, &stopPlayButton, &sourceAButton,
             &sourceBButton, &liveButton, &loopToggle, &matchToggle, &recomputeButton, &normaliseButton,
             &silenceButton, &trimButton, &exportButton, &saveLiveButton, &statusLabel, &liveHintLabel })
        content.addAndMakeVisible (*child);

    recordButton.onClick = [this, &engine]
    {
        // A folder that vanishes while recording (deleted, its disk pulled out) costs nothing: the files are then
        // saved in the default folder.
        const auto folder = appState.getRecordingsFolder();
        // An empty string means that recording has started; anything else is the text to show. The
        // second folder is the fallback described above.
        if (const auto error = engine.startRecording (folder, AppState::getDefaultRecordingsFolder()); error.isNotEmpty())
            showMessage (MessageKind::warning, "Aufnahme", error);
        else
            // A notice beside the controls, no box: the recording runs, and the window must stay usable for it.
            showSpaceNote (engine.describeRecordingSpace (folder, assumedFreeBytes));
        // A new recording starts unpaused, so a button left pressed from the last one is put back
        // without telling the engine.
        pauseButton.setToggleState (false, juce::dontSendNotification);
    };
    pauseButton.onClick = [this, &engine] { engine.setRecordingPaused (pauseButton.getToggleState()); };
    stopRecordButton.onClick = [this] { stopRecordingAndReload(); };
    chooseFolderButton.onClick = [this] { chooseFolder(); };
    openFolderButton.onClick = [this] { openFolderOnDesktop (appState.getRecordingsFolder(), openFolderButton.getButtonText()); };
    monitorToggle.onClick = [this] { setMonitoring (monitorToggle.getToggleState()); };

    waveform.onSeek = [&engine] (double fraction) { engine.seekPreview (fraction); };
    playButton.onClick = [this] { startPlayback(); };
    stopPlayButton.onClick = [&engine] { engine.stopPreview(); };
    sourceAButton.onClick = [this] { selectSource (0); };
    sourceBButton.onClick = [this] { selectSource (1); };
    // The source is switched first, so that playback starts with the live version. Going through
    // the play button reuses its output check and loop setting; a preview that already runs just
    // changes its source.
    liveButton.onClick = [this, &engine]
    {
        selectSource (2);
        if (! engine.isPreviewPlaying())
            playButton.triggerClick();
    };
    matchToggle.onClick = [this] { matchLoudness(); };
    recomputeButton.onClick = [this] { recomputeProcessed(); };
    normaliseButton.onClick = [this] { editTakes (0); };
    silenceButton.onClick = [this] { editTakes (1); };
    trimButton.onClick = [this] { editTakes (2); };
    exportButton.onClick = [this] { chooseExportFile(); };
    // The chooser opens once the new take B is there, so that the export is always the take just computed.
    saveLiveButton.onClick = [this] { recomputeProcessed ([this] { exportButton.triggerClick(); }); };

    // Loads for the user's own selections only. Without the check each refreshList would load the
    // selected take again and throw away edits that exist only in memory.
    listModel.onSelectionChanged = [this]
    {
        if (! selectingProgrammatically)
            loadRecording();
    };

    refreshList();
}

RecordingPage::~RecordingPage()
{
    // The long jobs hold a shared copy of this flag and ask it as they go, so they can still read
    // it when the page itself is gone.
    closing->store (true);
}

//==============================================================================
std::vector<std::vector<RowItem>> RecordingPage::compareRows()
{
    // Each inner list is a group that flows into as many rows as it needs. The list is rebuilt on
    // each call because the widths depend on the texts shown at that moment.
    return { { { &playButton, textWidth ("Abspielen") },
               { &stopPlayButton, textWidth ("Stopp") },
               { &sourceAButton, textWidth ("A: Original") },
               { &sourceBButton, textWidth ("B: Bearbeitet") },
               { &liveButton, textWidth ("B live: aktuelle Einstellungen") },
               { &loopToggle, textWidth ("Schleife", kTogglePadding) },
               { &matchToggle, textWidth ("Lautheit angleichen", kTogglePadding) } },
             { { &recomputeButton, textWidth (recomputeButton.getButtonText()) },
               { &normaliseButton, textWidth (normaliseButton.getButtonText()) },
               { &silenceButton, textWidth (silenceButton.getButtonText()) },
               { &trimButton, textWidth (trimButton.getButtonText()) },
               { &exportButton, textWidth (exportButton.getButtonText()) } } };
}

// Places everything for the given width and returns the height the content needs. That height
// depends on the width, because the button groups wrap.
int RecordingPage::layoutContent (int width)
{
    const int sectionWidth = juce::jmax (0, width - 2 * kSide);
    recordSection.setBounds (kSide, kTop, sectionWidth, kRecordSectionHeight);
    // A narrow window wraps the compare section's button rows; the section grows by the rows added.
    int extraRowsHeight = 0;
    const int rowsWidth = juce::jmax (0, sectionWidth - 2 * Section::kPadding);
    for (const auto& items : compareRows())
        extraRowsHeight += flowRows ({ rowsWidth, 0 }, items, kButtonHeight, kItemGap, kRowGap, false) - kButtonHeight;
    compareSection.setBounds (kSide, recordSection.getBottom() + kSectionGap, sectionWidth,
                              kCompareSectionHeight + extraRowsHeight);

    // The first section: recording, folder, monitoring, list.
    auto area = recordSection.getContentBounds() + recordSection.getPosition();
    // The content bounds count from the section's own corner, while the controls are children of
    // content. Adding the section's position, as above, brings both into the same coordinates.
    auto row = area.removeFromTop (kButtonHeight);
    placeRow (row, { { &recordButton, textWidth (recordButton.getButtonText(), 36) },
                     { &pauseButton, textWidth ("Pause", 36) },
                     { &stopRecordButton, textWidth ("Stopp", 36) } });
    timerLabel.setBounds (row.withLeft (stopRecordButton.getRight() + 2 * kItemGap));
    area.removeFromTop (kRowGap);

    row = area.removeFromTop (kButtonHeight);
    placeRow (row, { { &chooseFolderButton, textWidth (chooseFolderButton.getButtonText()) },
                     { &openFolderButton, textWidth (openFolderButton.getButtonText()) } });
    folderLabel.setBounds (row.withLeft (openFolderButton.getRight() + kItemGap));
    area.removeFromTop (kRowGap);

    monitorToggle.setBounds (area.removeFromTop (26).withWidth (textWidth (monitorToggle.getButtonText(), kTogglePadding)));
    area.removeFromTop (kRowGap);
    // The notice takes up a row only while it has text. showSpaceNote therefore starts a new
    // layout whenever the text changes.
    if (spaceNoteLabel.getText().isNotEmpty())
    {
        spaceNoteLabel.setBounds (area.removeFromTop (kNoteHeight));
        area.removeFromTop (kRowGap);
    }
    else
    {
        spaceNoteLabel.setBounds ({});
    }
    // The list gets whatever is left of the fixed section height, so it shrinks while the notice
    // is shown.
    list.setBounds (area);

    // The second section: waveform, playback, edits, status.
    area = compareSection.getContentBounds() + compareSection.getPosition();
    waveform.setBounds (area.removeFromTop (kWaveformHeight));
    area.removeFromTop (kRowGap);

    const auto rows = compareRows();
    for (const auto& items : rows)
    {
        // The second pass places the buttons for real and takes off the height they used. It must
        // use the same widths and gaps as the measuring pass, or the rows below would not fit the
        // section.
        area.removeFromTop (flowRows (area, items, kButtonHeight, kItemGap, kRowGap));
        area.removeFromTop (kRowGap);
    }

    saveLiveButton.setBounds (area.removeFromTop (kButtonHeight).withWidth (textWidth (saveLiveButton.getButtonText())));
    area.removeFromTop (kRowGap);
    statusLabel.setBounds (area.removeFromTop (24));
    liveHintLabel.setBounds (area.removeFromTop (40));

    return compareSection.getBottom() + kTop;
}

//==============================================================================
void RecordingPage::refresh()
{
    // Each call polls the engine and brings the controls into line with it, so a recording that
    // ended by itself is noticed here too.
    auto& engine = appState.getEngine();

    // A full disk stops the recording at once; what both files hold is listed and loaded.
    engine.stopRecordingAfterWriteFailure();
    if (const auto failure = engine.takeRecordingFailure(); failure.isNotEmpty())
    {
        showMessage (MessageKind::warning, "Aufnahme", failure);
        // Reuses the normal stop to reset the pause button and load the files after the usual
        // delay. The list is not read in this call, as that reload reads it anyway.
        stopRecordingAndReload();
    }
    else if (juce::Time::getMillisecondCounter() - listReadAtMs >= kListFollowMs)
    {
        // refreshList stamps the time when it starts, whoever called it, so this reading is put
        // off whenever the list was just read for another reason.
        refreshList();
    }

    const bool recording = engine.isRecording();
    // The notice belongs to a running recording. Clearing it on each call costs little, because
    // showSpaceNote returns at once when the text is unchanged.
    if (! recording)
        showSpaceNote ({});
    recordButton.setEnabled (! recording);
    pauseButton.setEnabled (recording);
    stopRecordButton.setEnabled (recording);

    if (recording)
    {
        const bool paused = engine.isRecordingPaused();
        const auto s = (juce::int64) engine.getRecordedSeconds();
        const auto text = juce::String (paused ? "PAUSE  " : "REC  ") + juce::String (s / 60).paddedLeft ('0', 2) + ":"
                          + juce::String (s % 60).paddedLeft ('0', 2);
        // The text has whole seconds and is set only when it changes, however often refresh runs.
        // Minutes have two digits here: 125 s gives "02:05".
        if (timerLabel.getText() != text)
            timerLabel.setText (text, juce::dontSendNotification);
        timerLabel.setColour (juce::Label::textColourId, paused ? Theme::warning : Theme::danger);
    }
    else if (timerLabel.getText().isNotEmpty())
    {
        timerLabel.setText ({}, juce::dontSendNotification);
    }

    // The playhead is moved only while the preview plays, so after a stop it stays where it was
    // last drawn.
    if (engine.isPreviewPlaying())
    {
        waveform.position = engine.getPreviewProgress();
        waveform.repaint();
    }

    // A file another program shortened while it plays is silent from its new end on: the page says so.
    if (const auto held = engine.getPreviewHeldNow(); streamedLength > 0 && held < streamedLength && held != shortenedTo)
    {
        // Remembering the length shows the message once for each new end, instead of overwriting
        // the status at every refresh. A further cut gives another length and is reported again.
        shortenedTo = held;
        statusLabel.setText (de ("Die Datei wurde während des Abspielens von einem anderen Programm gekürzt: ab ")
                                 + minutesAndSeconds ((double) held / takeSampleRate) + de (" min ist Stille."),
                             juce::dontSendNotification);
    }
}

//==============================================================================
void RecordingPage::visibilityChanged()
{
    // Files may have come or gone while the page was hidden, so the list is brought up to date
    // without waiting for the next timed reading.
    if (isVisible())
        refreshList();
}

void RecordingPage::refreshList()
{
    listReadAtMs = juce::Time::getMillisecondCounter();
    const auto folder = appState.getRecordingsFolder();

    // The time is read once for each file and kept beside it. Sorting thus compares fixed values,
    // even if a file is written to meanwhile.
    std::vector<std::pair<juce::int64, juce::File>> found;
    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            // Matched without regard to case, like the file names of the desktop this program came from.
            // Only regular files: a pipe or device named like a take would block whoever opens it.
            if (file.getFileName().toLowerCase().matchesWildcard ("*_bearbeitet*.wav", true) && isRegularFile (file))
                found.emplace_back (modificationTime (file), file);
        }

    // Newest first, which stopRecordingAndReload relies on when it picks row 0. Equal times are
    // ordered by name, so the rows do not depend on the order in which the folder lists its files.
    std::stable_sort (found.begin(), found.end(), [] (const auto& a, const auto& b)
    {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second.getFileName() < b.second.getFileName();
    });

    const int selectedRow = list.getSelectedRow();
    // The selected file is noted before the list is emptied, because its row number means nothing
    // once files were added or removed.
    const auto selected = selectedRow >= 0 && selectedRow < listModel.files.size() ? listModel.files[selectedRow]
                                                                                    : juce::File();
    listModel.files.clear();
    for (auto& [time, file] : found)
        listModel.files.add (file);

    // The selection follows its file to its new row; a file that went takes the selection with it.
    selectingProgrammatically = true;
    // updateContent can itself change the selection when rows vanish, so the flag has to be up
    // before this call and not just before selectRow.
    list.updateContent();
    // With nothing selected before, the remembered file is an empty one, which must not count as a
    // match.
    if (const int row = listModel.files.indexOf (selected); row >= 0 && selected != juce::File())
        list.selectRow (row);
    else
        list.deselectAllRows();
    selectingProgrammatically = false;
    // The number of rows may be the same while names, times or sizes changed, so the rows are
    // drawn again in any case.
    list.repaint();
    folderLabel.setText ("Speicherort: " + appState.getRecordingsFolderText(), juce::dontSendNotification);
}

void RecordingPage::showSpaceNote (const juce::String& note)
{
    // refresh calls this each time without a recording; only a changed text is worth a new layout.
    if (note == spaceNoteLabel.getText())
        return;
    spaceNoteLabel.setText (note, juce::dontSendNotification);
    resized(); // the list makes room for the notice, and takes it back
}

void RecordingPage::stopRecordingAndReload()
{
    appState.getEngine().stopRecording();
    pauseButton.setToggleState (false, juce::dontSendNotification);

    // The page may be deleted before the delay is over. The safe pointer is then null and the
    // callback does nothing.
    juce::Component::SafePointer<RecordingPage> weak (this);
    juce::Timer::callAfterDelay (kReloadDelayMs, [weak]
    {
        if (weak == nullptr)
            return;

        weak->refreshList();
        if (weak->listModel.files.isEmpty())
            return;

        // The flag keeps the selection handler quiet, so the direct call below is the one load.
        // Without it a changed row would start the load twice.
        weak->selectingProgrammatically = true;
        weak->list.selectRow (0);
        weak->selectingProgrammatically = false;
        weak->loadRecording(); // also when row 0 was selected before
    });
}

//==============================================================================
std::vector<float> RecordingPage::readWavFile (const juce::String& path, double& sampleRate, std::int64_t maxSamples,
                                               std::int64_t* totalSamples, std::int64_t* claimedSamples)
{
    // Both lengths are reported even when the file cannot be opened, and are then -1. The sample
    // rate is left untouched in that case, so callers give it a starting value.
    std::int64_t length = -1, claimed = -1;
    const auto reader = openAudioFile (juce::File (path), length, claimed);
    if (totalSamples != nullptr)
        *totalSamples = length;
    if (claimedSamples != nullptr)
        *claimedSamples = claimed;
    if (reader == nullptr)
        return {};

    sampleRate = reader->sampleRate;
    // Starts out filled with zeros, so samples that could not be read are silence and the length
    // still holds. A maxSamples of 0 reads no audio: readPair uses that to learn length and rate
    // cheaply.
    std::vector<float> samples ((size_t) std::min (length, std::max<std::int64_t> (maxSamples, 0)));
    // In pieces: the framework counts samples of one read in an int. A read that fails leaves the rest silent.
    for (std::int64_t done = 0; done < (std::int64_t) samples.size();)
    {
        const int chunk = (int) std::min<std::int64_t> (kReadChunkSamples, (std::int64_t) samples.size() - done);
        if (! readPieces (*reader, length, done, chunk, samples.data() + done))
            break;
        done += chunk;
    }
    return samples;
}

// The returned function keeps the file open for as long as a copy of it exists. A file that cannot
// be read gives an empty function, which callers must test before calling.
RecordingPage::SampleReader RecordingPage::openSampleReader (const juce::String& path)
{
    std::int64_t held = -1, claimed = -1;
    // Shared, not unique, because a std::function has to be copyable. Copies of the function use
    // the same reader.
    std::shared_ptr<juce::AudioFormatReader> reader = openAudioFile (juce::File (path), held, claimed);
    if (reader == nullptr)
        return {};
    const auto layout = WavLayout::read (juce::File (path));
    // The length is checked after the read, so a cut that happens during it is noticed too. With
    // held 1000, start 900 and count 200, the file must still have 1000 frames: the 100 beyond
    // held are zeros on purpose. Files without a valid WAV layout skip the check.
    return [reader, held, layout] (std::int64_t start, int count, float* destination)
    {
        // What another program cut off meanwhile would read as silence: that is no longer the take.
        return readPieces (*reader, held, start, count, destination)
               && ! (layout.valid && layout.framesRecorded (reader->input->getTotalLength()) < std::min (held, start + count));
    };
}

// Does all the slow work of loading in the load job: repair, reading, waveform columns, levels and
// the copies for the player. It uses its arguments and no page member.
RecordingPage::LoadedPair RecordingPage::readPair (const juce::String& pathB, const juce::String& pathA,
                                                   std::int64_t maxSamples, bool mayRepair)
{
    LoadedPair pair;
    const juce::File partner (pathA);
    pair.hasPartner = isRegularFile (partner);
    // A take being recorded (by this program or another) says less in its headers by design: it is left whole.
    pair.beingRecorded = RecordingFile::isBeingRecorded (juce::File (pathB)) || RecordingFile::isBeingRecorded (partner);
    // The repair comes before any length is taken, so the figures below describe the files as they
    // are afterwards.
    if (mayRepair && ! pair.beingRecorded)
        recoverInterruptedPair (juce::File (pathB), pair.hasPartner ? partner : juce::File(), pair);

    // The length first, without reading: a long take is not read at all here.
    double rate = 0.0;
    std::int64_t lengthB = 0;
    readWavFile (pathB, rate, 0, &lengthB, &pair.claimedSamplesB);
    pair.unreadable = lengthB < 0;
    // When the repair failed, the files still have unequal lengths, and this limit keeps to the
    // part that both hold.
    if (pair.recoveredSamples >= 0)
        lengthB = std::min (lengthB, pair.recoveredSamples); // also when the files could not be repaired
    pair.heldSamplesB = std::max<std::int64_t> (lengthB, 0);
    pair.sampleRate = rate;
    // A take of exactly maxSamples is still held in memory. A longer one returns here with its
    // length and rate but without samples, columns or levels, which scanPair supplies later.
    if (lengthB > maxSamples)
    {
        pair.streamed = true;
        return pair;
    }

    pair.takeB = readWavFile (pathB, rate, std::min (maxSamples, pair.heldSamplesB));

    if (pair.hasPartner)
    {
        double ignored = 0.0;
        // No more of the original is read than B has samples, and the resize below fills a shorter
        // one with silence. Both takes have the same size from here on, and the edits rely on
        // that.
        pair.takeA = readWavFile (pathA, ignored, (std::int64_t) pair.takeB.size());
    }
    else
    {
        // Without an original the processed take stands on both sides, so the two lanes and levels
        // are equal.
        pair.takeA = pair.takeB;
    }
    pair.takeA.resize (pair.takeB.size(), 0.0f);

    // The player gets copies of its own, made here in the job, because the page goes on to change
    // its takes while the engine plays. onLoaded then only has to move them.
    pair.playerA = pair.takeA;
    pair.playerB = pair.takeB;
    pair.columnsA = WaveformView::makeColumns (pair.takeA);
    pair.columnsB = WaveformView::makeColumns (pair.takeB);
    pair.levelA = measureRmsDb (pair.takeA);
    pair.levelB = measureRmsDb (pair.takeB);
    return pair;
}

// Gives a take that stays in its files the same columns and levels as readPair gives a short one,
// without ever holding it whole. The stop function is handed to the reading, so closing the page
// can end it.
RecordingPage::Scanned RecordingPage::scanPair (const juce::String& pathB, const juce::String& pathA,
                                                std::int64_t length, const std::function<bool()>& stop)
{
    Scanned scanned;
    scanned.length = length;

    const auto scanOne = [length, &stop] (const SampleReader& read, std::vector<WaveformView::Column>& columns, float& level)
    {
        if (! read)
            return;
        // The columns read every sample once in order (a long take has many samples a column); the mean square
        // is summed on the way.
        double sum = 0.0;
        std::int64_t counted = 0;
        columns = WaveformView::makeColumns (
            length,
            [&] (std::int64_t start, int count, float* destination)
            {
                if (! read (start, count, destination))
                    return false;
                // Samples that were already counted are skipped should a piece overlap the one
                // before: with counted 100 and start 90, adding begins at index 10. Each sample
                // thus enters the sum once.
                for (int i = (int) std::max<std::int64_t> (counted - start, 0); i < count; ++i)
                    sum += (double) destination[i] * (double) destination[i];
                counted = std::max (counted, start + count);
                return true;
            },
            stop);
        // Ten times the logarithm of the mean square equals twenty times that of its root: 0.01
        // gives -20 dB. Pure silence would have no logarithm and keeps the level it started with;
        // the floor is -120 dB.
        if (counted > 0 && sum > 0.0)
            level = std::max (-120.0f, (float) (10.0 * std::log10 (sum / (double) counted)));
    };

    const auto readB = openSampleReader (pathB);
    auto readA = openSampleReader (pathA);
    scanOne (readB, scanned.columnsB, scanned.levelB);
    // Without a readable original the processed file is read a second time, so the upper lane
    // shows B, as it does for a short take without a partner.
    scanOne (readA ? readA : readB, scanned.columnsA, scanned.levelA);
    return scanned;
}

// Builds the name of the original by replacing each "_bearbeitet", in upper or lower case, with
// "_original": "Take_bearbeitet.wav" leads to "Take_original.wav". A name without the marker has
// no partner and gives an empty file.
juce::File RecordingPage::findPartner (const juce::File& processed)
{
    const auto name = processed.getFileName();
    juce::String partnerName;
    for (int from = 0;;)
    {
        const int at = name.indexOfIgnoreCase (from, "_bearbeitet");
        if (at < 0)
        {
            partnerName += name.substring (from);
            break;
        }
        partnerName += name.substring (from, at) + "_original";
        // 11 is the length of "_bearbeitet", so the search goes on right behind the part just
        // replaced.
        from = at + 11;
    }

    const auto exact = processed.getSiblingFile (partnerName);
    if (partnerName == name || exact.existsAsFile())
        return partnerName == name ? juce::File() : exact;

    // The exact spelling was not there, so the folder is searched for the same name in another
    // case, as the list accepts takes in any case as well.
    for (const auto& entry : juce::RangedDirectoryIterator (processed.getParentDirectory(), false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().equalsIgnoreCase (partnerName))
            return entry.getFile();
    // The expected path is returned although no such file was found. Callers must check that it
    // exists, as readPair does for hasPartner.
    return exact;
}

void RecordingPage::loadRecording()
{
    const int row = list.getSelectedRow();
    if (row < 0 || row >= listModel.files.size())
        return;

    const auto file = listModel.files[row];
    const auto partner = findPartner (file);
    fileB = file.getFullPathName();
    fileA = partner.getFullPathName();

    // The files of the recording running now are left as they are: their headers lag behind by design.
    auto& engine = appState.getEngine();
    // Decided before the job starts and passed as a plain value, so the job does not have to ask
    // the engine. One track still being recorded is enough to forbid the repair for both.
    const bool mayRepair = ! engine.isRecordingInto (file) && ! engine.isRecordingInto (partner);
    // The work function holds copies of paths and limits and does not touch the page; only the
    // second function, which gets the result, does.
    loadJob.start<LoadedPair> (
        *this, [b = fileB, a = fileA, limit = maxTakeSamples, mayRepair] { return readPair (b, a, limit, mayRepair); },
        [this] (LoadedPair& loaded) { onLoaded (loaded); });
}

void RecordingPage::onLoaded (LoadedPair& loaded)
{
    recomputeJob.cancel(); // a take B computed from the previous take A has no place here
    scanJob.cancel();
    // Back to the state of a short take before the kind is known. loadStreamed sets the length
    // again, but only when the engine can play from the files.
    streamedLength = 0;
    // Export compares the file with this number later, to notice when it was shortened after
    // loading.
    samplesAtLoad = loaded.heldSamplesB;
    offerEdits (true);

    if (loaded.streamed)
    {
        loadStreamed (loaded);
        return;
    }

    // The old takes are freed on a thread of their own: hundreds of megabytes are no work for the window.
    std::vector<float> oldA, oldB;
    oldA.swap (takeA);
    oldB.swap (takeB);
    takeA = std::move (loaded.takeA);
    takeB = std::move (loaded.takeB);
    // An unreadable file has no rate. The previous one stays, so the engine never gets a rate of
    // zero from here.
    if (loaded.sampleRate > 0.0)
        takeSampleRate = loaded.sampleRate;
    levelA = loaded.levelA;
    levelB = loaded.levelB;

    waveform.setColumns (std::move (loaded.columnsA), std::move (loaded.columnsB));
    // The engine hands back what it was playing, so that memory can be freed together with the
    // page's old takes and not at this spot.
    auto retired = appState.getEngine().replacePreviewTake (std::move (loaded.playerA), std::move (loaded.playerB),
                                                            takeSampleRate);
    matchLoudness();

    // The thread's body is empty: the vectors are freed when its captures are destroyed. The
    // capacities are added up to avoid starting a thread when there is nothing to free.
    if (oldA.capacity() + oldB.capacity() + retired.takeA.capacity() + retired.takeB.capacity() > 0)
        juce::Thread::launch ([a = std::move (oldA), b = std::move (oldB), r = std::make_shared<decltype (retired)> (std::move (retired))] {});

    // With an original the live version is chosen, as it is rendered from A. Without one the
    // stored take B is played.
    selectSource (loaded.hasPartner ? 2 : 1);
    const double rate = loaded.sampleRate > 0.0 ? loaded.sampleRate : kFallbackRateHz;
    // The most serious message wins: unreadable, then still being recorded, then a recovered or
    // shortened length, and the plain explanation last.
    if (loaded.unreadable)
        statusLabel.setText (de ("Diese Datei kann nicht gelesen werden: ") + juce::File (fileB).getFileName(),
                             juce::dontSendNotification);
    else if (loaded.beingRecorded)
        statusLabel.setText (de ("Diese Aufnahme läuft noch: geladen ist, was bisher geschrieben wurde."),
                             juce::dontSendNotification);
    else if (const auto note = lengthNote (loaded, rate); note.isNotEmpty())
        statusLabel.setText (note, juce::dontSendNotification);
    else
        statusLabel.setText (loaded.hasPartner
                                 ? juce::String ("A = Original, B = gespeicherte Bearbeitung, Live = Original mit deinen aktuellen Einstellungen.")
                                 : juce::String ("Zu dieser Datei gibt es keine Originalspur."),
                             juce::dontSendNotification);
}

void RecordingPage::loadStreamed (LoadedPair& loaded)
{
    auto& engine = appState.getEngine();
    if (loaded.sampleRate > 0.0)
        takeSampleRate = loaded.sampleRate;

    // The takes held so far go (freed on a thread of their own); the engine plays from the files instead.
    AudioEngine::RetiredPreview retired;
    // Done before the page's own takes are let go. The engine's former takes come back in retired
    // and are freed with them below.
    const bool playable = engine.playPreviewFromFiles (juce::File (fileA), juce::File (fileB), takeSampleRate, &retired);
    std::vector<float> oldA, oldB;
    oldA.swap (takeA);
    oldB.swap (takeB);
    if (oldA.capacity() + oldB.capacity() + retired.takeA.capacity() + retired.takeB.capacity() > 0)
        juce::Thread::launch ([a = std::move (oldA), b = std::move (oldB), r = std::make_shared<decltype (retired)> (std::move (retired))] {});

    // Equal levels make a gain of exactly 1 in matchLoudness, so nothing is raised or lowered on a
    // guess until the scan has measured both files.
    levelA = levelB = -120.0f;
    waveform.setColumns (WaveformView::makeColumns ({}), WaveformView::makeColumns ({}));
    matchLoudness();

    const double rate = takeSampleRate;
    // streamedLength is still 0 and both takes are empty on this path, so the edits return at once
    // and do nothing.
    if (! playable)
    {
        statusLabel.setText (de ("Die Aufnahme ist zu lang zum Vergleichen: ")
                                 + minutesAndSeconds ((double) loaded.heldSamplesB / rate) + de (" min (höchstens ")
                                 + minutesAndSeconds ((double) maxTakeSamples / rate) + " min).",
                             juce::dontSendNotification);
        return;
    }

    streamedLength = engine.getPreviewLength();
    // -1 cannot be a length that refresh reports, so the first cut of this new take is announced
    // even if it ends where an earlier one did.
    shortenedTo = -1;
    offerEdits (false);
    selectSource (loaded.hasPartner ? 2 : 1);
    // A long take says what a short one says about its length, before what it lacks.
    const auto note = lengthNote (loaded, rate);
    statusLabel.setText ((note.isEmpty() ? juce::String() : note + de ("  ·  "))
                             + de ("Lange Aufnahme (") + minutesAndSeconds ((double) streamedLength / rate)
                             + de (" min): Abspielen und Export lesen direkt aus den Dateien. Neu berechnen, "
                                   "Normalisieren, Stille entfernen und Zuschneiden brauchen die ganze Aufnahme im "
                                   "Arbeitsspeicher und gibt es nur bis ")
                             + minutesAndSeconds ((double) maxTakeSamples / rate) + " min.",
                         juce::dontSendNotification);

    // The waveform and the loudness follow once both files were read through, on a worker.
    const auto closingFlag = closing;
    // The closing flag was copied into a local variable above, because the job must not reach for
    // it through a page that may be gone.
    scanJob.start<Scanned> (
        *this,
        [b = fileB, a = fileA, length = streamedLength, closingFlag]
        { return scanPair (b, a, length, [closingFlag] { return closingFlag->load(); }); },
        [this] (Scanned& scanned)
        {
            // A result whose length does not fit the take shown now belongs to another one and is
            // dropped.
            if (scanned.length != streamedLength)
                return;
            levelA = scanned.levelA;
            levelB = scanned.levelB;
            // The playhead and a selection stay where they are: only the picture arrives.
            const auto position = waveform.position;
            waveform.setColumns (std::move (scanned.columnsA), std::move (scanned.columnsB));
            waveform.position = position;
            matchLoudness();
        });
}

// Export stays out of this list because it can read a long take from its file. Saving the live
// version is in it, since that computes B anew first.
void RecordingPage::offerEdits (bool offered)
{
    for (auto* button : { &recomputeButton, &normaliseButton, &silenceButton, &trimButton, &saveLiveButton })
        button->setEnabled (offered);
}

void RecordingPage::clearTakes()
{
    // The jobs go first, so that none of them can bring back a take after the page was emptied.
    loadJob.cancel();
    recomputeJob.cancel();
    scanJob.cancel();

    selectingProgrammatically = true;
    list.deselectAllRows();
    selectingProgrammatically = false;

    LoadedPair nothing;
    nothing.sampleRate = takeSampleRate;
    // An empty pair goes the normal way of a load, which frees the takes, empties the waveform and
    // gives the engine empty takes. The paths and the status text are cleared afterwards, because
    // onLoaded writes a status of its own.
    onLoaded (nothing);
    fileA.clear();
    fileB.clear();
    waveform.selectionStart = waveform.selectionEnd = 0.0;
    statusLabel.setText ({}, juce::dontSendNotification);
}

//==============================================================================
void RecordingPage::handOver()
{
    // Called after an edit in memory: the levels are measured again first, because
    // handOverMeasured ends by matching the loudness with them.
    levelA = measureRmsDb (takeA);
    levelB = measureRmsDb (takeB);
    handOverMeasured (WaveformView::makeColumns (takeA), WaveformView::makeColumns (takeB));
}

// The shorter way for callers that already have columns and levels, such as the recompute job.
// levelA and levelB must be up to date before the call.
void RecordingPage::handOverMeasured (std::vector<WaveformView::Column> columnsA, std::vector<WaveformView::Column> columnsB)
{
    waveform.setColumns (std::move (columnsA), std::move (columnsB));
    appState.getEngine().setPreviewTake (takeA, takeB, takeSampleRate);
    matchLoudness();
}

void RecordingPage::matchLoudness()
{
    float gainA = 1.0f;
    // Only A is changed, so B sounds as it will be exported. With B at -18 dB and A at -24 dB, A
    // is raised by 6 dB, a factor of about 2. The limit of 30 dB, about 31.6 times, keeps a nearly
    // silent track from being blown up.
    if (matchToggle.getToggleState())
        gainA = (float) std::pow (10.0, juce::jlimit (-kMatchLimitDb, kMatchLimitDb, (double) levelB - (double) levelA) / 20.0);
    appState.getEngine().setPreviewGains (gainA, 1.0f);
}

// 0 plays the original, 1 the stored take B and 2 the live version. The buttons, the marked lane
// and the hint are set here together, so every change of source has to come through this method.
void RecordingPage::selectSource (int source)
{
    auto& engine = appState.getEngine();
    // Rendering starts afresh only on the change to live. Choosing live again while it is on
    // leaves the running sound alone.
    if (source == 2 && engine.getPreviewSource() != PreviewSource::live)
        engine.restartPreviewRender();
    engine.setPreviewSource ((PreviewSource) juce::jlimit (0, 2, source));

    // Live shares the lower lane with B, as the waveform has no lane of its own for it.
    waveform.activeLane = source == 0 ? 0 : 1;
    waveform.repaint();

    sourceAButton.setToggleState (source == 0, juce::dontSendNotification);
    sourceBButton.setToggleState (source == 1, juce::dontSendNotification);
    liveButton.setToggleState (source == 2, juce::dontSendNotification);
    liveHintLabel.setVisible (source == 2);
}

void RecordingPage::startPlayback()
{
    // The loop setting is read at the moment of starting and passed along with it.
    if (appState.ensureMonitorDevice())
        appState.getEngine().startPreview (loopToggle.getToggleState());
    else
        showMessage (MessageKind::warning, "Wiedergabe",
                     de ("Kein Ausgabegerät gefunden. Wähle unter \"Mikrofon & Geräte\" deine Kopfhörer."));
}

void RecordingPage::setMonitoring (bool on)
{
    if (! on)
    {
        appState.setMonitoring (false);
        return;
    }

    if (appState.ensureMonitorDevice())
    {
        appState.setMonitoring (true);
        return;
    }

    // The click has already switched the toggle on, so it is put back to show that monitoring did
    // not start. No notification, or this method could be called again.
    monitorToggle.setToggleState (false, juce::dontSendNotification);
    showMessage (MessageKind::warning, de ("Mithören"),
                 de ("Kein Kopfhörer-Ausgang gefunden. Wähle unter \"Mikrofon & Geräte\" deine Kopfhörer."));
}

void RecordingPage::chooseFolder()
{
    juce::Component::SafePointer<RecordingPage> weak (this);
    chooseFile (fileChooser, DialogRequest::Kind::openFolder, de ("Aufnahmeordner wählen"),
                appState.getRecordingsFolder(), {}, [weak] (const DialogAnswer& answer)
                {
                    // Choice 0 or an empty path leaves the folder, the list and the loaded take as
                    // they were.
                    if (weak == nullptr || answer.choice == 0 || answer.file.getFullPathName().isEmpty())
                        return;
                    weak->appState.setRecordingsFolder (answer.file);
                    // The loaded take belongs to the old folder, so it goes before the new folder
                    // is listed.
                    weak->clearTakes();
                    weak->refreshList();
                });
}

//==============================================================================
void RecordingPage::replaceTakes (size_t start, size_t stop)
{
    // Both takes get the same range, which keeps them in step sample by sample. Only the copies in
    // memory change, not the files.
    takeA = slice (takeA, start, stop);
    takeB = slice (takeB, start, stop);
}

// Answers true when either track is still being written, and then also puts the reason in the
// status line. Callers ask it last, so the text does not appear when there was nothing to do
// anyway.
bool RecordingPage::refusedWhileRecorded()
{
    if (! RecordingFile::isBeingRecorded (juce::File (fileB)) && ! RecordingFile::isBeingRecorded (juce::File (fileA)))
        return false;
    statusLabel.setText (kStillRecordingText, juce::dontSendNotification);
    return true;
}

// 0 normalises B, 1 removes silence at both ends and 2 cuts to the selection. A streamed take has
// no samples here and is refused together with an empty one.
void RecordingPage::editTakes (int operation)
{
    if (takeB.empty() || streamedLength > 0 || refusedWhileRecorded())
        return;

    const auto n = takeB.size();

    if (operation == 0)
    {
        float peak = 0.0f;
        for (const float x : takeB)
            peak = std::max (peak, std::abs (x));
        if (peak > 0.0f)
        {
            // 10^(-0.05) is about 0.891, which is -1 dBFS. A peak of 0.5 gives a gain of about
            // 1.78. The check above keeps a take of pure zeros from a division by zero.
            const auto gain = (float) (std::pow (10.0, -0.05) / peak);
            for (auto& x : takeB)
                x *= gain;
        }
        statusLabel.setText ("B auf -1 dBFS normalisiert.", juce::dontSendNotification);
        handOver();
        return;
    }

    if (operation == 1)
    {
        // Silence is judged by B alone, and the range found is then cut from both takes. Quiet
        // spots between the first and the last loud sample stay.
        size_t first = 0;
        while (first < n && std::abs (takeB[first]) < kSilenceThreshold)
            ++first;
        size_t end = n;
        while (end > first && std::abs (takeB[end - 1]) < kSilenceThreshold)
            --end;

        // At 48 kHz the margin is 4800 samples: a first loud sample at 10000 makes the cut start
        // at 5200. The comparison before the subtraction matters, because size_t has no negative
        // values and would wrap round.
        const auto margin = (size_t) (takeSampleRate * kSilenceMarginSeconds);
        const auto stop = std::min (end + margin, n);
        const auto start = first > margin ? first - margin : 0;
        if (start >= stop)
            return;

        replaceTakes (start, stop);
        statusLabel.setText ("Stille entfernt (beide Spuren, bleiben synchron).", juce::dontSendNotification);
        handOver();
        return;
    }

    if (operation == 2)
    {
        // Equal ends mean that nothing is selected, which is also how clearTakes resets the
        // selection.
        if (waveform.selectionStart == waveform.selectionEnd)
        {
            statusLabel.setText ("Bitte zuerst einen Bereich in der Wellenform markieren (ziehen).", juce::dontSendNotification);
            return;
        }

        // The selection is kept as fractions of the take: 0.25 to 0.5 of 48000 samples gives 12000
        // to 24000. The limits keep both indices within the take, as slice requires.
        const auto start = (size_t) ((double) n * juce::jlimit (0.0, 1.0, waveform.selectionStart));
        const auto stop = (size_t) ((double) n * juce::jlimit (0.0, 1.0, waveform.selectionEnd));
        if (stop <= start)
            return;

        replaceTakes (start, stop);
        statusLabel.setText ("Auf Auswahl zugeschnitten (beide Spuren).", juce::dontSendNotification);
        handOver();
    }
}

// Renders B from take A with the current settings, so earlier changes to B alone, such as
// normalising, are replaced. The optional callback runs once the new B is in place.
void RecordingPage::recomputeProcessed (std::function<void()> whenDone)
{
    if (takeA.empty() || streamedLength > 0 || refusedWhileRecorded())
        return;

    struct Rendered
    {
        std::vector<float> takeB;
        std::vector<WaveformView::Column> columnsB;
        float levelB = -120.0f;
        size_t length = 0;
    };

    const auto params = appState.getEffectiveParams();
    // Only a reference here, but the capture below copies the profile, so later changes to it do
    // not reach the running job.
    const auto& profile = appState.getNoiseProfile();
    const double rate = takeSampleRate;

    recomputeJob.start<Rendered> (
        *this,
        [params, profile, rate, input = takeA]
        {
            Rendered rendered;
            rendered.length = input.size();
            rendered.takeB = DspChain::renderOffline (params, input, rate, profile);
            // Whatever length the chain returns, B is brought to the length of A with silence or a
            // cut, because both are played and edited by the same sample index.
            rendered.takeB.resize (input.size(), 0.0f);
            rendered.columnsB = WaveformView::makeColumns (rendered.takeB);
            rendered.levelB = measureRmsDb (rendered.takeB);
            return rendered;
        },
        [this, whenDone = std::move (whenDone)] (Rendered& rendered)
        {
            if (rendered.length != takeA.size())
                return; // take A was edited meanwhile: B would no longer be sample-synchronous

            takeB = std::move (rendered.takeB);
            levelB = rendered.levelB;
            handOverMeasured (WaveformView::makeColumns (takeA), std::move (rendered.columnsB));
            // Switches to the stored take, so the user hears the result just computed and not the
            // live rendering.
            selectSource (1);
            statusLabel.setText (de ("B wurde aus dem Original mit den aktuellen Einstellungen neu berechnet "
                                     "(über \"Export\" speichern)."),
                                 juce::dontSendNotification);
            if (whenDone)
                whenDone();
        });
}

//==============================================================================
juce::File RecordingPage::exportTarget (const juce::File& chosen)
{
    // Anything but MP3 and FLAC becomes WAV: "take.ogg" and "take" both turn into "take.wav",
    // while "take.MP3" stays as it is. The changed name is why exportProcessed may have to ask
    // about replacing a file itself.
    const auto extension = chosen.getFileExtension().toLowerCase();
    if (extension == ".mp3" || extension == ".flac")
        return chosen;
    return chosen.withFileExtension ("wav");
}

// Wraps the samples in a reader function and leaves the rest to the other overload. Holding them
// by reference is enough, because that call returns only when the export is done. An empty result
// means success.
juce::String RecordingPage::writeExport (const std::vector<float>& samples, double sampleRate, const juce::File& target,
                                         const std::function<bool()>& sourceWhole)
{
    return writeExport (
        [&samples] (std::int64_t start, int count, float* destination)
        {
            std::copy (samples.begin() + (std::ptrdiff_t) start, samples.begin() + (std::ptrdiff_t) (start + count), destination);
            return true;
        },
        (std::int64_t) samples.size(), sampleRate, target, nullptr, sourceWhole);
}

juce::String RecordingPage::writeExport (const SampleReader& read, std::int64_t count, double sampleRate,
                                         const juce::File& target, const std::atomic<bool>* cancel,
                                         const std::function<bool()>& sourceWhole)
{
    const auto failed = de ("Export fehlgeschlagen.");
    // An empty reader is what openSampleReader gives for a file it could not open.
    if (! read)
        return failed;
    const auto unreadText = de ("Export fehlgeschlagen: Die Aufnahme ließ sich nicht ganz lesen (die Datei wurde "
                                "während des Exports gekürzt oder ist beschädigt). Es wurde nichts gespeichert.");

    // A take whose file was shortened since it was loaded is no longer the take the user heard: refused before
    // anything is written, and the export stops at the piece after a cut.
    const auto whole = [&sourceWhole] { return ! sourceWhole || sourceWhole(); };
    if (! whole())
        return de ("Export fehlgeschlagen: Die Datei der Aufnahme wurde nach dem Laden gekürzt, noch vor dem Export. "
                   "Bitte die Aufnahme neu laden. Es wurde nichts gespeichert.");

    bool unread = false;
    // Once a piece fails, unread stays true and every later read is refused. The flag also
    // separates a failed read from a failed write, which decides the message at the end. The
    // length check comes first, so a shortened source is not read at all.
    const SampleReader readAll = [&read, &unread, &whole] (std::int64_t start, int count, float* destination)
    {
        unread = unread || ! whole() || ! read (start, count, destination);
        return ! unread;
    };

    if (target.getFileExtension().equalsIgnoreCase (".mp3"))
    {
        // A user's folder that is gone is reported, not made again.
        if (! target.getParentDirectory().isDirectory())
            return failed;
        const auto error = exportMp3 (readAll, count, sampleRate, target, cancel);
        return unread ? unreadText : error;
    }

    const bool flac = target.getFileExtension().equalsIgnoreCase (".flac");
    bool cancelled = false;
    const auto error = SafeFile::replaceWithStream (
        target,
        [&] (juce::OutputStream& stream)
        {
            juce::WavAudioFormat wav;
            juce::FlacAudioFormat flacFormat;
            juce::AudioFormat& format = flac ? static_cast<juce::AudioFormat&> (flacFormat) : wav;

            // A writer deletes the stream it was given. It therefore gets a forwarding stream, and
            // the real one remains with the function that called this.
            auto* forwarding = new SafeFile::NonOwningStream (stream);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (forwarding, sampleRate, 1, 24, {}, 0));
            // When no writer could be made, nobody has taken over the forwarding stream, so it has
            // to be deleted here.
            if (writer == nullptr)
            {
                delete forwarding;
                return false;
            }

            std::vector<float> chunkSamples ((size_t) kExportChunkSamples);
            bool ok = true;
            for (std::int64_t done = 0; ok && done < count;)
            {
                // Checked before each piece. The separate flag is needed because the return value
                // alone would look like any other failure.
                if (cancel != nullptr && cancel->load())
                {
                    cancelled = true;
                    return false;
                }
                const int chunk = (int) std::min<std::int64_t> (kExportChunkSamples, count - done);
                const float* channels[] = { chunkSamples.data() };
                // The read stands first, so a piece that failed to load is never written.
                ok = readAll (done, chunk, chunkSamples.data()) && writer->writeFromFloatArrays (channels, 1, chunk);
                done += chunk;
            }
            writer.reset(); // completes the header through the forwarding stream
            return ok;
        },
        SafeFile::MissingFolder::fail);

    // The particular causes are asked before the general error, which they may have caused as
    // well.
    if (cancelled)
        return de ("Export abgebrochen.");
    if (unread)
        return unreadText;
    return error.isEmpty() ? juce::String() : failed;
}

void RecordingPage::chooseExportFile()
{
    if (! hasTake())
        return;
    if (refusedWhileRecorded())
    {
        showMessage (MessageKind::warning, "Export", kStillRecordingText);
        return;
    }

    // The name keeps the "_bearbeitet" of the take. Saved in the recordings folder as proposed,
    // the export matches the pattern of refreshList and appears in the list too.
    const auto name = juce::File (fileB).getFileNameWithoutExtension() + "_export.wav";
    juce::Component::SafePointer<RecordingPage> weak (this);
    chooseFile (fileChooser, DialogRequest::Kind::saveFile, "Bearbeitete Version exportieren",
                appState.getRecordingsFolder().getChildFile (name), "*.wav;*.flac;*.mp3",
                [weak] (const DialogAnswer& answer)
                {
                    if (weak != nullptr && answer.choice != 0)
                        weak->exportProcessed (answer.file);
                });
}

void RecordingPage::exportProcessed (const juce::File& chosen)
{
    // Take and recording state are checked again, because both can have changed while the chooser
    // was open.
    if (chosen == juce::File() || ! hasTake())
        return;
    if (refusedWhileRecorded())
    {
        showMessage (MessageKind::warning, "Export", kStillRecordingText);
        return;
    }

    const auto target = exportTarget (chosen);

    // Kept as a function because it runs either at once or after the question about replacing. It
    // uses the page, so the later call goes through a safe pointer.
    const auto write = [this, target]
    {
        // Should the export be cut short (the program killed), the next start finds its temporary file here.
        appState.rememberExportFile (target);

        // The take's file must still hold what it held when it was loaded, before and while the export writes.
        const juce::File source (fileB);
        // Layout and length are copied when the export starts, so the check does not depend on the
        // page. With 1000 samples loaded, a file that now holds 900 stops the export. A file that
        // is gone does not, and neither does a take of length 0.
        std::function<bool()> sourceWhole = [source, layout = WavLayout::read (source), held = samplesAtLoad]
        { return held <= 0 || ! isRegularFile (source) || samplesNow (source, layout) >= held; };

        std::function<juce::String()> work;
        // The long take is exported from B's file and can be cancelled; the captured flag stays
        // alive as long as the job. The short one is a copy of takeB with its edits, so changes
        // made during the export do not get into the file.
        if (streamedLength > 0)
            // A long take is read from its file piece by piece; closing the page stops the export.
            work = [path = fileB, count = streamedLength, rate = takeSampleRate, target, closingFlag = closing, sourceWhole]
            { return writeExport (openSampleReader (path), count, rate, target, closingFlag.get(), sourceWhole); };
        else
            work = [samples = takeB, rate = takeSampleRate, target, sourceWhole]
            { return writeExport (samples, rate, target, sourceWhole); };

        exportJob.start<juce::String> (
            *this, std::move (work),
            [this, target] (juce::String& error)
            {
                const bool mp3 = target.getFileExtension().equalsIgnoreCase (".mp3");
                if (error.isNotEmpty())
                    showMessage (MessageKind::warning, mp3 ? "MP3-Export" : "Export", error);
                else
                    statusLabel.setText ((mp3 ? "Exportiert (MP3, 192 kbit/s): " : "Exportiert: ") + target.getFullPathName(),
                                         juce::dontSendNotification);
            });
    };

    // The chooser asked about the name it returned; a name changed here is asked about now.
    if (target != chosen && target.exists())
    {
        // The question is answered later, when the page may be gone. Only choice 1 replaces the
        // file; any other answer writes nothing.
        juce::Component::SafePointer<RecordingPage> weak (this);
        askQuestion ("Export", "Diese Datei gibt es schon. Ersetzen?\n" + target.getFullPathName(), "Ersetzen", "Abbrechen", [weak, write] (const DialogAnswer& answer)
                     {
                         if (weak != nullptr && answer.choice == 1)
                             write();
                     });
        return;
    }

    write();
}

} // namespace vlp::ui
