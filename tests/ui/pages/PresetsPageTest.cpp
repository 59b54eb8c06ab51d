/*
 * Drives the presets page through its buttons, list and rule rows, and checks the outcome in the
 * preset files, the application state, the recorded messages and the page's labels. Dialogs do not
 * open: a click leaves a request in a recorder, and the test plays the user by answering it, with
 * 1 to confirm and 0 to cancel. Preset files written or deleted behind the page's back become
 * visible after reloadList(), so the helpers and tests call it before they look up a row. Row
 * numbers, indices into the model's presets and combo box ids are tied together: the id is the row
 * plus one. The last tests render the list and measure pixels and bounds.
 */
#include "app/PageHarness.h"

#include "dsp/FactoryPresets.h"
#include "state/PresetFile.h"
#include "support/FakeRunningPrograms.h"
#include "support/TempFolder.h"
#include "ui/pages/PresetsPage.h"
#include "../VisibleText.h"

namespace vlp::test
{
namespace
{
    using ui::DialogRequest;
    using ui::PresetsPage;

    // The expected texts hold umlauts, dashes and arrows in UTF-8, which have to be decoded before
    // they can equal what the page shows.
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    /** The name a preset file holds; empty when it is none. */
    juce::String readPresetName (const juce::File& file)
    {
        juce::var object;
        // A readable file without a "name" gives an empty string too, since a void var converts to
        // one.
        return PresetFile::readJson (file, object) ? object["name"].toString() : juce::String();
    }

    // Holds a page of width 1320 on the fixture's state, with no row selected at the start.
    class PresetsPageTest : public PageFixture
    {
    protected:
        void SetUp() override
        {
            PageFixture::SetUp();
            page = std::make_unique<PresetsPage> (*state);
            showAlone (*page, 1320);
        }

        void TearDown() override
        {
            // The page refers to the state, so it goes before the base class tears down.
            page.reset();
            PageFixture::TearDown();
        }

        juce::File presetsFolder() const { return PresetFile::getFolder(); }

        /** Writes an own preset file and shows it in the list; returns its row. */
        int addOwnPreset (const juce::String& name, const juce::String& description = {},
                          const ChainParams& params = makeDefaultParams())
        {
            // write() returns an error text, and empty means success. A failure is reported here
            // but does not stop the helper, which then returns -1 if the name is not listed.
            EXPECT_TRUE (PresetFile::write (PresetFile::fileFor (presetsFolder(), name),
                                            PresetFile::makeObject (name, description, params))
                             .isEmpty());
            page->reloadList();
            return rowOf (name);
        }

        // Compares the exact name, case included, and returns the first match or -1. The result
        // serves both as list row and as index into the model's presets; adding or deleting a
        // preset can shift it, so look it up again after a reload.
        int rowOf (const juce::String& name) const
        {
            for (int i = 0; i < page->model.presets.size(); ++i)
                if (page->model.presets.getReference (i).name == name)
                    return i;
            return -1;
        }

        void select (int row) { page->list.selectRow (row); }

        juce::TextButton& button (const juce::String& text)
        {
            auto* found = findChild<juce::TextButton> (page->content, text);
            // An exception instead of an ASSERT, which works only in functions returning void. It
            // ends the test before a null pointer is used.
            if (found == nullptr)
                throw std::runtime_error ("no button");
            return *found;
        }

        // Gives the newest request of that kind, which may stem from an earlier step. Where that
        // would hide a missing dialog, the tests clear dialogs.requests first.
        DialogRequest& lastRequest (DialogRequest::Kind kind)
        {
            auto* request = dialogs.last (kind);
            if (request == nullptr)
                throw std::runtime_error ("no request of that kind");
            return *request;
        }

        // A pointer, so that tests can delete the page early or build a new one under another
        // theme.
        std::unique_ptr<PresetsPage> page;
    };
} // namespace

//==============================================================================
// Sharing and pasting through the system clipboard

TEST_F (PresetsPageTest, ASharedCodeTravelsThroughTheClipboardAndIsAddedAndLoaded)
{
    const int row = addOwnPreset ("Abendstimme", "Warm und ruhig");
    // The factory presets fill rows 0 to 11, so an own preset cannot sit below row 12.
    ASSERT_GE (row, 12);
    select (row);
    click (button ("Mit Freunden teilen (Code kopieren)"));

    const auto code = juce::SystemClipboard::getTextFromClipboard();
    // ASSERT, because the rest of the test feeds this code back in.
    ASSERT_TRUE (code.startsWith ("VLP1-")) << code;
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.back().kind, ui::MessageKind::information);
    EXPECT_EQ (messages.back().title, "Preset teilen");
    EXPECT_TRUE (messages.back().text.startsWith (de ("Der Code für \"Abendstimme\" ist in der Zwischenablage.\n\n")));
    EXPECT_TRUE (messages.back().text.contains (de ("\"Code von Freunden einfügen\"")));

    // The friend's side: the preset is not there yet; the clipboard holds the code with blanks and a line break.
    ASSERT_TRUE (PresetFile::fileFor (presetsFolder(), "Abendstimme").deleteFile());
    page->reloadList();
    juce::SystemClipboard::copyTextToClipboard ("  \n" + code + " \n");
    click (button (de ("Code von Freunden einfügen ...")));

    auto& paste = lastRequest (DialogRequest::Kind::textInput);
    EXPECT_EQ (paste.title, de ("Preset-Code einfügen"));
    EXPECT_EQ (paste.captions, juce::StringArray ("Code:"));
    // The blanks and line breaks put around the code are gone from the proposed text.
    EXPECT_EQ (paste.text, code);
    DialogRecorder::answer (paste, 1, paste.text);

    EXPECT_EQ (state->getPresetName(), "Abendstimme");
    EXPECT_GE (rowOf ("Abendstimme"), 12);
    EXPECT_EQ (page->model.activeName, "Abendstimme");
    EXPECT_EQ (messages.back().title, "Preset-Code");
    EXPECT_EQ (messages.back().text, de ("\"Abendstimme\" wurde hinzugefügt und ist jetzt aktiv."));

    // A second paste of the same code is stored under the next free name, which is then the active one.
    juce::SystemClipboard::copyTextToClipboard (code);
    click (button (de ("Code von Freunden einfügen ...")));
    DialogRecorder::answer (lastRequest (DialogRequest::Kind::textInput), 1, code);
    // Checks only that the new name differs and begins with the old one, which leaves the form of
    // the added part open.
    EXPECT_NE (state->getPresetName(), "Abendstimme");
    EXPECT_TRUE (state->getPresetName().startsWith ("Abendstimme"));
    EXPECT_GE (rowOf (state->getPresetName()), 12);
}

TEST_F (PresetsPageTest, OnlyATextStartingWithTheExactPrefixIsPrefilledAndWhatTheUserEntersIsDecoded)
{
    select (2);
    click (button ("Mit Freunden teilen (Code kopieren)"));
    const auto code = juce::SystemClipboard::getTextFromClipboard();
    ASSERT_TRUE (code.startsWith ("VLP1-"));
    // Drops the five characters of "VLP1-" and puts the lower-case form in front, so the payload
    // stays the same and the prefix alone differs.
    const auto lowerPrefix = "vlp1-" + code.substring (5);

    // The proposed text and the entered text are kept apart because they follow different rules: a
    // sentence around the code stops the pre-filling but not the decoding.
    struct Case
    {
        const char* name;
        juce::String clipboard, prefilled, entered;
        bool added;
    };
    const Case cases[] = {
        { "a lower-case prefix is not pre-filled", lowerPrefix, {}, lowerPrefix, false },
        { "text before the code: not pre-filled, but decoded", "Hier mein Sound: " + code, {},
          "Hier mein Sound: " + code, true },
        { "an empty clipboard", {}, {}, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The number of presets before the paste. A refused text has to leave it as it is, a
        // decoded one raises it by exactly one.
        const auto before = page->model.presets.size();
        messages.clear();
        juce::SystemClipboard::copyTextToClipboard (c.clipboard);
        click (button (de ("Code von Freunden einfügen ...")));
        auto& request = lastRequest (DialogRequest::Kind::textInput);
        EXPECT_EQ (request.text, c.prefilled);
        DialogRecorder::answer (request, 1, c.entered);

        // Both outcomes give exactly one message; its kind tells them apart.
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages.back().title, "Preset-Code");
        EXPECT_EQ (messages.back().kind, c.added ? ui::MessageKind::information : ui::MessageKind::warning);
        EXPECT_EQ (page->model.presets.size(), before + (c.added ? 1 : 0));
    }
}

TEST_F (PresetsPageTest, SharingWithoutASelectionSharesTheCurrentSetting)
{
    // Marks the current setting with a ratio that can be recognised once the code has been
    // imported again.
    state->updateParams ([] (ChainParams& p) { p.comp.ratio = 7.5f; });
    click (button ("Mit Freunden teilen (Code kopieren)"));
    const auto code = juce::SystemClipboard::getTextFromClipboard();

    juce::String name;
    // Imports through the state and not through the page, so the list needs the reload below. An
    // empty return means success, and name receives the name under which the preset was stored.
    ASSERT_TRUE (state->importShareCode (code, name).isEmpty());
    page->reloadList();
    const auto row = rowOf (name);
    ASSERT_GE (row, 12);
    // Compares the beginning only, as the stored name may have something appended to it.
    EXPECT_TRUE (name.startsWith (state->getPresetName()));
    EXPECT_FLOAT_EQ (page->model.presets.getReference (row).params.comp.ratio, 7.5f);
}

//==============================================================================
// Saving, deleting, the information text

TEST_F (PresetsPageTest, TheSaveDialogProposesANameAndAsksBeforeReplacingAnOwnPreset)
{
    struct Proposal
    {
        const char* name;
        std::function<void()> arrange;
        juce::String expected;
    };
    // The order of the cases matters, because each builds on the state the previous one left: the
    // first loads factory preset 0, the second changes its output gain, the third stores the same
    // parameters under a calibrated name.
    const Proposal proposals[] = {
        { "an unchanged factory preset", [this] { state->loadPreset (page->model.presets.getReference (0)); },
          "Mein Preset" },
        { "a changed factory preset keeps its name",
          [this] { state->updateParams ([] (ChainParams& p) { p.output.gainDb = 2.0f; }); },
          page->model.presets.getReference (0).name },
        { "an unchanged calibrated setting", [this] { state->applyPresetParams (state->getParams(), "Kalibriert - Test Mic"); },
          "Kalibriert - Test Mic" },
    };
    for (const auto& p : proposals)
    {
        SCOPED_TRACE (p.name);
        p.arrange();
        click (button ("Speichern unter ..."));
        auto& request = lastRequest (DialogRequest::Kind::textInput);
        EXPECT_EQ (request.title, "Preset speichern");
        EXPECT_EQ (request.captions, juce::StringArray ({ "Name:", "Beschreibung:" }));
        // The second field, the description, is proposed empty in each case.
        EXPECT_EQ (request.texts, juce::StringArray (p.expected, juce::String()));
    }

    // A factory name is refused by the state, asked nothing.
    dialogs.requests.clear();
    click (button ("Speichern unter ..."));
    DialogRecorder::answerFields (lastRequest (DialogRequest::Kind::textInput), 1, { "natural studio", "" });
    EXPECT_EQ (dialogs.last (DialogRequest::Kind::question), nullptr);
    ASSERT_FALSE (messages.empty());
    EXPECT_EQ (messages.back().title, "Preset");
    EXPECT_EQ (messages.back().kind, ui::MessageKind::warning);

    // The first save under a new name asks nothing.
    click (button ("Speichern unter ..."));
    DialogRecorder::answerFields (lastRequest (DialogRequest::Kind::textInput), 1, { "Mein Preset", "erste" });
    // The requests were last cleared before the refused factory name, so this also shows that the
    // refusal was still not followed by a question.
    EXPECT_EQ (dialogs.last (DialogRequest::Kind::question), nullptr);
    const auto file = PresetFile::fileFor (presetsFolder(), "Mein Preset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (state->getPresetName(), "Mein Preset");

    // The same name with blanks around it: a question first; "Abbrechen" keeps the file.
    const auto saved = file.loadFileAsString();
    // The content is kept from before the dialog, so that any write made in spite of the cancelled
    // question shows up as a difference.
    click (button ("Speichern unter ..."));
    DialogRecorder::answerFields (lastRequest (DialogRequest::Kind::textInput), 1, { "  Mein Preset ", "zweite" });
    auto* question = dialogs.last (DialogRequest::Kind::question);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->title, "Preset ersetzen");
    // The question quotes the name without the blanks typed around it, so the name was trimmed
    // before it was compared with the existing presets.
    EXPECT_TRUE (question->message.endsWith ("\"Mein Preset\""));
    EXPECT_EQ (question->buttons, juce::StringArray ({ "Ersetzen", "Abbrechen" }));
    DialogRecorder::answer (*question, 0);
    EXPECT_EQ (file.loadFileAsString(), saved);

    // "Ersetzen" replaces it: one file, the new description.
    dialogs.requests.clear();
    click (button ("Speichern unter ..."));
    DialogRecorder::answerFields (lastRequest (DialogRequest::Kind::textInput), 1, { "Mein Preset", "zweite" });
    // The requests were cleared above, so this must be a new question and cannot be the one
    // cancelled before.
    DialogRecorder::answer (lastRequest (DialogRequest::Kind::question), 1);
    // Counts the preset files in the folder: a replacement that wrote a second file beside the
    // first would give 2.
    EXPECT_EQ (PresetFile::getFolder().findChildFiles (juce::File::findFiles, false, "*.vlpreset").size(), 1);
    EXPECT_EQ (page->model.presets.getReference (rowOf ("Mein Preset")).description, "zweite");
}

TEST_F (PresetsPageTest, DeletingWorksOnlyOnOwnPresetsAndAfterTheQuestion)
{
    auto& remove = button (de ("Löschen"));
    const int own = addOwnPreset (de ("Zum Löschen"));

    // Nothing selected, then a factory preset: the button is off and does nothing.
    page->list.deselectAllRows();
    EXPECT_FALSE (remove.isEnabled());
    // Called directly because a click on a disabled button does not get this far. The method has
    // to check the selection itself.
    page->confirmDelete();
    select (3);
    EXPECT_FALSE (remove.isEnabled());
    click (remove);
    // The same direct call with a factory preset selected: there is a selection now, but not one
    // that may be deleted.
    page->confirmDelete();
    EXPECT_TRUE (dialogs.requests.empty());

    select (own);
    EXPECT_TRUE (remove.isEnabled());
    click (remove);
    auto& question = lastRequest (DialogRequest::Kind::question);
    EXPECT_EQ (question.title, de ("Preset löschen"));
    EXPECT_EQ (question.message, de ("\"Zum Löschen\" wirklich löschen?"));
    DialogRecorder::answer (question, 0);
    // The same row as before: the preset was neither removed nor moved by the cancelled question.
    EXPECT_EQ (rowOf (de ("Zum Löschen")), own);

    click (remove);
    DialogRecorder::answer (lastRequest (DialogRequest::Kind::question), 1);
    EXPECT_EQ (rowOf (de ("Zum Löschen")), -1);
    // What remains are the twelve factory presets.
    EXPECT_EQ (page->model.presets.size(), 12);
}

TEST_F (PresetsPageTest, TheInformationTextDescribesTheSelectedPresetAndTheActiveLineItsState)
{
    // The values set here differ from one another, so a text that mixed up two of them would not
    // match.
    auto params = makeDefaultParams();
    params.comp.ratio = 3.0f;
    params.comp.thresholdDb = -22.0f;
    params.enhancer.presenceDb = 1.5f;
    params.enhancer.warmthDb = 1.0f;
    params.enhancer.bassDb = 0.0f;
    params.highPass.freq = 80.0f;
    const int row = addOwnPreset ("Klarer Podcast", "Sprache vorn", params);

    page->list.deselectAllRows();
    EXPECT_EQ (page->infoLabel.getText(), de ("Preset in der Liste auswählen (Doppelklick lädt es sofort)."));

    select (row);
    // Expects the description, a blank line, the values and a closing note. Ratio and levels have
    // one decimal with a German comma, so 3.0f reads "3,0:1", while the high-pass frequency is a
    // whole number.
    EXPECT_EQ (page->infoLabel.getText(),
               de ("Sprache vorn\n\nKompressor 3,0:1 ab -22,0 dB  ·  Präsenz 1,5 dB  ·  Wärme 1,0 dB  ·  Bass 0,0 dB"
                   "  ·  Hochpass 80 Hz\nDein Eingangspegel und die smarten Regler bleiben beim Laden erhalten."));

    // Loading by double click: the active line names it; an edit marks it changed.
    page->model.listBoxItemDoubleClicked (row, ui::test::mouseAt (page->list, { 10.0f, 10.0f }));
    dispatchPendingMessages(); // the programmatic click arrives through the message queue
    EXPECT_EQ (state->getPresetName(), "Klarer Podcast");
    EXPECT_EQ (page->activeLabel.getText(), "Aktiv: Klarer Podcast");
    state->updateParams ([] (ChainParams& p) { p.output.gainDb = 1.0f; });
    // Nothing is refreshed or reloaded between the edit and this check: the page follows a change
    // of the parameters by itself.
    EXPECT_EQ (page->activeLabel.getText(), de ("Aktiv: Klarer Podcast (geändert)"));
}

//==============================================================================
// Import and export

TEST_F (PresetsPageTest, ExportSettlesTheExtensionBeforeAskingAboutAnExistingFile)
{
    const auto folder = makeTempFolder ("vlp-export");
    const int row = addOwnPreset ("Export", "neu");
    select (row);

    const auto existing = folder.getChildFile ("x.vlpreset");
    ASSERT_TRUE (existing.replaceWithText ("alt"));

    // One way through the export. chosen is what the user typed, written what should exist
    // afterwards; they differ when the extension is missing or is another one.
    struct Case
    {
        const char* name;
        juce::String chosen;   // as typed in the chooser
        juce::String written;  // the file that ends up holding the preset ("" for none)
        bool asked;
        int answer;            // to the question, when asked
    };
    // Example: "x.json" becomes "x.vlpreset", which exists, so the question comes; the answer 0
    // leaves its content "alt". "neu" becomes "neu.vlpreset", which is free, and is written
    // without a question.
    const Case cases[] = {
        { "another extension meets an existing preset file: asked, kept", "x.json", {}, true, 0 },
        { "another extension meets an existing preset file: asked, replaced", "x.aiff", "x.vlpreset", true, 1 },
        { "no extension", "neu", "neu.vlpreset", false, 0 },
        { "the right extension, new", "y.vlpreset", "y.vlpreset", false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Written anew in each round, since the case that replaces the file leaves a real preset
        // in it.
        ASSERT_TRUE (existing.replaceWithText ("alt"));
        dialogs.requests.clear();
        messages.clear();
        click (button ("Exportieren ..."));
        auto& chooser = lastRequest (DialogRequest::Kind::saveFileName);
        EXPECT_EQ (chooser.title, "Preset exportieren");
        EXPECT_EQ (chooser.patterns, "*.vlpreset");
        // The proposal is made of the selected preset's name and the extension, in the documents
        // folder.
        EXPECT_EQ (chooser.initialFile, SystemFolders::getCurrent().getDocumentsFolder().getChildFile ("Export.vlpreset"));
        DialogRecorder::answer (chooser, 1, {}, folder.getChildFile (c.chosen));

        auto* question = dialogs.last (DialogRequest::Kind::question);
        // The requests were cleared at the start of the round, so a question found here belongs to
        // this export.
        EXPECT_EQ (question != nullptr, c.asked);
        if (question != nullptr)
        {
            // The question names the file with the settled extension, not the name that was typed.
            EXPECT_TRUE (question->message.endsWith (existing.getFullPathName()));
            EXPECT_EQ (existing.loadFileAsString(), "alt") << "written before the answer";
            DialogRecorder::answer (*question, c.answer);
        }

        // No file may appear under a typed name that lacks the right extension, such as "x.json"
        // or "neu".
        EXPECT_FALSE (folder.getChildFile (c.chosen).existsAsFile() && ! c.chosen.endsWith (".vlpreset"));
        if (c.written.isNotEmpty())
        {
            EXPECT_EQ (readPresetName (folder.getChildFile (c.written)), "Export");
            // The user learns where the file went.
            ASSERT_EQ (messages.size(), 1u);
            EXPECT_EQ (messages[0].kind, ui::MessageKind::information);
            EXPECT_EQ (messages[0].title, "Export");
            EXPECT_EQ (messages[0].text, "Preset exportiert nach:\n" + folder.getChildFile (c.written).getFullPathName());
        }
        else
        {
            // The cancelled export leaves the old content in place.
            EXPECT_EQ (existing.loadFileAsString(), "alt");
            EXPECT_TRUE (messages.empty()) << "nothing was exported";
        }
    }

    // A folder that does not exist: the export fails with its text and makes no folder.
    messages.clear();
    click (button ("Exportieren ..."));
    DialogRecorder::answer (lastRequest (DialogRequest::Kind::saveFileName), 1, {},
                            folder.getChildFile ("fehlt").getChildFile ("z.vlpreset"));
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.back().kind, ui::MessageKind::warning);
    EXPECT_EQ (messages.back().title, "Export");
    EXPECT_EQ (messages.back().text, "Export fehlgeschlagen.");
    EXPECT_FALSE (folder.getChildFile ("fehlt").exists());

    // Without a selection nothing opens.
    page->list.deselectAllRows();
    dialogs.requests.clear();
    click (button ("Exportieren ..."));
    EXPECT_TRUE (dialogs.requests.empty());
    folder.deleteRecursively();
}

TEST_F (PresetsPageTest, ImportReportsABadFileAndListsAGoodOne)
{
    const auto folder = makeTempFolder ("vlp-import");
    const auto bad = folder.getChildFile ("kaputt.vlpreset");
    ASSERT_TRUE (bad.replaceWithText ("{ kein json"));
    const auto good = folder.getChildFile ("gut.vlpreset");
    ASSERT_TRUE (PresetFile::write (good, PresetFile::makeObject ("Von Freunden", "", makeDefaultParams())).isEmpty());

    click (button ("Importieren ..."));
    auto& first = lastRequest (DialogRequest::Kind::openFile);
    EXPECT_EQ (first.title, "Preset importieren");
    DialogRecorder::answer (first, 1, {}, bad);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.back().title, "Import");
    EXPECT_EQ (messages.back().text, de ("Keine gültige Vellora-Pro-Presetdatei."));
    // The failed import adds no entry: still the twelve factory presets.
    EXPECT_EQ (page->model.presets.size(), 12);

    click (button ("Importieren ..."));
    DialogRecorder::answer (lastRequest (DialogRequest::Kind::openFile), 1, {}, good);
    EXPECT_GE (rowOf ("Von Freunden"), 12);
    // Still the one message about the bad file. A successful import shows its result in the list
    // and says nothing.
    EXPECT_EQ (messages.size(), 1u);
    folder.deleteRecursively();
}

TEST_F (PresetsPageTest, TheFolderButtonOpensThePresetsFolderOnlyWhenItExists)
{
    // Removes the folder itself, so the first click finds nothing to open. Saving a preset below
    // brings it back.
    presetsFolder().deleteRecursively();
    click (button (de ("Ordner öffnen")));
    EXPECT_TRUE (opener.opened.isEmpty());
    addOwnPreset ("Irgendwas");
    click (button (de ("Ordner öffnen")));
    EXPECT_EQ (opener.opened, juce::StringArray (presetsFolder().getFullPathName()));
}

//==============================================================================
// Answers that arrive after the page is gone

TEST_F (PresetsPageTest, AnswersAfterThePageWasDeletedDoNothing)
{
    const int row = addOwnPreset ("Bleibt");
    select (row);
    click (button ("Speichern unter ..."));
    click (button (de ("Löschen")));
    click (button ("Exportieren ..."));
    click (button ("Importieren ..."));
    click (button (de ("Code von Freunden einfügen ...")));
    page->showRunningProgramsMenu (0);
    // One open request for each of the six actions above. ASSERT, because a missing one would
    // leave its callback untested without notice.
    ASSERT_EQ (dialogs.requests.size(), 6u);

    const auto folder = makeTempFolder ("vlp-late");
    // The recorder still holds the callbacks, so from here on they outlive the page they were made
    // for.
    page.reset();
    // One answer that suits each kind of request: the confirming number, a text, a file and two
    // field values. A callback that still acted would therefore leave a trace.
    for (auto& request : dialogs.requests)
        request.callback ({ 1, de ("Spät"), folder.getChildFile ("spaet.vlpreset"), { de ("Spät"), "" } });

    // These checks match the late answers: the preset was not deleted, nothing was saved or
    // exported, and the menu choice made no rule.
    EXPECT_TRUE (PresetFile::fileFor (presetsFolder(), "Bleibt").existsAsFile());
    EXPECT_FALSE (PresetFile::fileFor (presetsFolder(), de ("Spät")).exists());
    EXPECT_FALSE (folder.getChildFile ("spaet.vlpreset").exists());
    EXPECT_TRUE (state->getAppRules().isEmpty());
    EXPECT_TRUE (messages.empty());
    folder.deleteRecursively();
}

//==============================================================================
// The program rules

TEST_F (PresetsPageTest, SavingTheRowsStoresWhatTheyShow)
{
    // The name at index 2, which the rows below choose by the id 3.
    const auto gaming = page->model.presets.getReference (2).name;

    // Ids start at 1 because a ComboBox uses 0 for "nothing selected"; row n of the preset list
    // has the id n + 1.
    struct Row
    {
        int row;
        juce::String program; // typed
        int presetId;         // 0: none chosen
    };
    struct Case
    {
        const char* name;
        std::vector<Row> rows;
        std::vector<AppRule> stored;
    };
    // The first case fills the third row alone. Two empty rules are stored in front of it to hold
    // its position, and "  Discord.EXE " is trimmed and put in lower case. Empty rows at the end
    // have no position to hold and are dropped.
    const Case cases[] = {
        { "only row 3", { { 2, "  Discord.EXE ", 3 } },
          { { false, "", "" }, { false, "", "" }, { false, "discord.exe", gaming } } },
        { "a program without a preset is kept", { { 0, "obs64.exe", 0 } }, { { false, "obs64.exe", "" } } },
        { "trailing empty rows are dropped", { { 0, "zoom.exe", 3 }, { 3, "", 0 } }, { { false, "zoom.exe", gaming } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Empties the rules and then the rows, so that a later case does not store what an earlier
        // one typed.
        state->setAppRules ({});
        page->reloadList();
        for (const auto& r : c.rows)
        {
            // The synchronous notification makes the page store the rows within this call, so the
            // state can be read without running the message loop.
            page->ruleProgramCombos[(size_t) r.row]->setText (r.program, juce::sendNotificationSync);
            if (r.presetId != 0)
                choose (*page->rulePresetCombos[(size_t) r.row], r.presetId);
        }
        // Copied into a vector to be compared with the expected list of the case.
        const auto stored = state->getAppRules();
        EXPECT_EQ (std::vector<AppRule> (stored.begin(), stored.end()), c.stored);
    }

    // After the next reload the row shows the program as stored.
    page->reloadList();
    // The rule left by the last case: row 0 is filled and the empty fourth row was not stored.
    EXPECT_EQ (page->ruleProgramCombos[0]->getText(), "zoom.exe");
    EXPECT_EQ (page->rulePresetCombos[0]->getText(), gaming);
    EXPECT_EQ (page->rulePresetCombos[1]->getText(), "");

    // The enable toggle of a row is stored at once.
    click (*page->ruleEnabledToggles[0]);
    // The rule was stored switched off, so one click has to switch it on.
    EXPECT_TRUE (state->getAppRules()[0].enabled);
}

// Rules beyond the fifth have no row: they are never kept or in force (they are dropped with a log line).
TEST_F (PresetsPageTest, ARuleWithAMissingPresetSurvivesASaveAndRulesBeyondTheFifthAreNotKept)
{
    // Rule 0 names a preset that does not exist. The rules 1 to 6 name the presets at their own
    // index and are switched on at even numbers, so a mix-up of rows would show.
    juce::Array<AppRule> seven;
    seven.add ({ true, "discord.exe", de ("Gelöschtes Preset") });
    for (int i = 1; i < 7; ++i)
        seven.add ({ i % 2 == 0, "programm" + juce::String (i) + ".exe", page->model.presets.getReference (i).name });
    state->setAppRules (seven);
    page->reloadList();

    // A missing preset has no item to select. Its name stands in the box as plain text, and a save
    // has to take it from there, or the rule would lose it.
    EXPECT_EQ (page->rulePresetCombos[0]->getSelectedId(), 0);
    EXPECT_EQ (page->rulePresetCombos[0]->getText(), de ("Gelöschtes Preset"));
    // Rule 1 names the preset at index 1, which has the id 2.
    EXPECT_EQ (page->rulePresetCombos[1]->getSelectedId(), 2);

    // One change in the second row; the five shown rules stay as stored.
    click (*page->ruleEnabledToggles[1]);
    // The first five rules as they were set, except that rule 1 changes from off to on. Rules 5
    // and 6 have no row and are missing.
    juce::Array<AppRule> expected;
    for (int i = 0; i < 5; ++i)
        expected.add (seven[i]);
    expected.getReference (1).enabled = ! seven[1].enabled;
    EXPECT_EQ (state->getAppRules(), expected);
}

// A name from someone else's file may hold the invisible controls that turn the text direction (U+202E turns
// "Stimme<RLO>exe.3pm" into what reads as "Stimmemp3.exe"): the page shows every name without them, while the preset
// and a rule that names it keep the name as it is.
TEST_F (PresetsPageTest, NamesAreShownWithoutTheControlsThatTurnTheTextDirection)
{
    // Covers different kinds of control: two overrides, an isolate and two single marks.
    const juce::juce_wchar controls[] = { 0x202e, 0x202d, 0x2067, 0x200f, 0x061c };
    for (const auto control : controls)
    {
        SCOPED_TRACE (juce::String::toHexString ((int) control));
        const auto name = "Stimme" + juce::String::charToString (control) + "exe.3pm";
        const auto shown = juce::String ("Stimmeexe.3pm");
        // The control stands in the middle of the description as well, so the information text is
        // checked along with the name.
        const int row = addOwnPreset (name, "Beschreibung" + juce::String::charToString (control) + "links");
        ASSERT_GE (row, 0);

        // Loaded: the active line and the rule's choice show the name without the control.
        state->loadPreset (page->model.presets.getReference (row));
        page->reloadList();
        EXPECT_EQ (page->activeLabel.getText(), "Aktiv: " + shown);
        state->updateParams ([] (ChainParams& p) { p.output.gainDb = 2.0f; });
        // The changed state is put together from the name in a separate step, so it is checked on
        // its own.
        EXPECT_EQ (page->activeLabel.getText(), de ("Aktiv: ") + shown + de (" (geändert)"));
        select (row);
        EXPECT_TRUE (page->infoLabel.getText().startsWith ("Beschreibunglinks\n")) << page->infoLabel.getText();

        choose (*page->rulePresetCombos[0], row + 1);
        EXPECT_EQ (page->rulePresetCombos[0]->getText(), shown);
        ASSERT_EQ (state->getAppRules().size(), 1);
        EXPECT_EQ (state->getAppRules()[0].preset, name) << "the rule names the preset as it is";

        // Saved again with the row unchanged (another row's toggle): still the name as it is.
        page->reloadList();
        click (*page->ruleEnabledToggles[0]);
        // The shown text lacks the control, so a save that took the name from the box would store
        // a name that no preset has.
        EXPECT_EQ (state->getAppRules()[0].preset, name);

        // The list draws the name without the control: no text drawn holds one.
        for (const auto& text : ui::test::collectVisibleTexts (*page))
            for (const auto c : controls)
                EXPECT_FALSE (text.containsChar (c)) << text;

        // Clears the rule and the preset, since the next control gives a preset that looks exactly
        // the same in the list.
        state->setAppRules ({});
        PresetFile::fileFor (presetsFolder(), name).deleteFile();
        page->reloadList();
    }
}

// Feeds two program lists into the menu and follows one choice from the item to the stored rule.
TEST_F (PresetsPageTest, ThePopupOffersWindowsNamesAndTheUsersOwnProgramsWithoutHelpers)
{
    FakeRunningPrograms programs;
    // Of these, names ending in ".exe" are offered, helpers such as "svchost.exe" excepted in any
    // spelling. The user's own programs come from the second list, where "gnome-shell", "bash" and
    // "pipewire" are left out.
    programs.running = { "svchost.exe", "RuntimeBroker.exe", "SvcHost.exe", "discord.exe", "obs64.exe", "kworker/0:1",
                         "gnome-shell", "firefox", "bash", "systemd" };
    programs.own = { "gnome-shell", "firefox", "bash", "pipewire", "steam" };

    page->showRunningProgramsMenu (1);
    auto& request = lastRequest (DialogRequest::Kind::menu);
    // The menu belongs to the button of the row it was opened for.
    EXPECT_EQ (request.target, page->runningButtons[1].get());

    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it (request.menu); it.next();)
    {
        // The ids count up from 1 in the order shown, because a popup menu reports 0 when it is
        // dismissed.
        EXPECT_EQ (it.getItem().itemID, items.size() + 1);
        items.add (it.getItem().text);
    }
    // Both sources are merged and sorted; "firefox" is in both lists and appears once.
    EXPECT_EQ (items, juce::StringArray ({ "discord.exe", "firefox", "obs64.exe", "steam" }));

    // The user's choice is taken from the names shown, even when the programs changed meanwhile.
    programs.running = { "zoom.exe" };
    programs.own = {};
    // The rule has to be off beforehand for the check below to show that choosing a program
    // switches it on.
    ASSERT_FALSE (page->ruleEnabledToggles[1]->getToggleState());
    // The third name shown is "obs64.exe". A menu that asked for the programs again would find
    // only "zoom.exe".
    DialogRecorder::answer (request, 3);
    EXPECT_EQ (page->ruleProgramCombos[1]->getText(), "obs64.exe");
    EXPECT_TRUE (page->ruleEnabledToggles[1]->getToggleState());
    // Two rules although one was filled: the empty rule 0 keeps the second row in its place.
    ASSERT_EQ (state->getAppRules().size(), 2);
    EXPECT_EQ (state->getAppRules()[1], (AppRule { true, "obs64.exe", "" }));

    // Dismissed: nothing changes.
    page->showRunningProgramsMenu (0);
    DialogRecorder::answer (lastRequest (DialogRequest::Kind::menu), 0);
    EXPECT_EQ (state->getAppRules().size(), 2);

    // Nothing to offer: one disabled item.
    programs.running = { "systemd", "svchost.exe" };
    programs.own = { "dbus-daemon", "bash" };
    page->showRunningProgramsMenu (0);
    juce::PopupMenu::MenuItemIterator it (lastRequest (DialogRequest::Kind::menu).menu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "Keine Programme gefunden");
    // The item is there to be read, not chosen.
    EXPECT_FALSE (it.getItem().isEnabled);
    EXPECT_FALSE (it.next());
}

// Uses the system's real list of processes, with no fake in place.
TEST_F (PresetsPageTest, TheRealListerOffersAProgramTheUserStarted)
{
    // A copy of "sleep" under a name of its own, started as the user would start a program.
    const auto folder = makeTempFolder ("vlp-programm");
    const auto program = folder.getChildFile ("vlp-testprogramm");
    ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (program));
    ASSERT_TRUE (program.setExecutePermission (true));
    juce::ChildProcess child;
    // The program sleeps for 60 seconds, far longer than the pauses of the search below. The flags
    // 0 leave its output uncaptured.
    ASSERT_TRUE (child.start (juce::StringArray { program.getFullPathName(), "60" }, 0));

    juce::StringArray items;
    // A process just started may not be listed yet, so the menu is asked for up to 50 times with
    // 20 ms between. That adds about one second of waiting at most.
    for (int attempt = 0; attempt < 50 && ! items.contains ("vlp-testprogramm"); ++attempt)
    {
        juce::Thread::sleep (20);
        page->showRunningProgramsMenu (0);
        // Emptied in each attempt, so the checks below judge the last menu and not a mix of
        // several.
        items.clear();
        for (juce::PopupMenu::MenuItemIterator it (lastRequest (DialogRequest::Kind::menu).menu); it.next();)
            items.add (it.getItem().text);
    }
    EXPECT_TRUE (items.contains ("vlp-testprogramm")) << items.joinIntoString (", ");
    EXPECT_FALSE (items.contains ("kthreadd"));
    EXPECT_FALSE (items.contains ("bash"));

    // The process is ended and waited for before the folder that holds its program file is
    // deleted.
    child.kill();
    child.waitForProcessToFinish (5000);
    folder.deleteRecursively();
}

TEST_F (PresetsPageTest, TheStatusLineFollowsTheSwitchAndTheActiveRule)
{
    FakeRunningPrograms programs;
    const auto gaming = page->model.presets.getReference (2).name;
    state->setAppRules ({ { true, "obs64.exe", gaming } });
    page->reloadList();

    // refresh() brings the status text up to date, so each step calls it before the label is read.
    page->refresh();
    EXPECT_EQ (page->statusLabel.getText(), "Automatisches Umschalten ist aus.");

    programs.running = { "firefox" };
    click (page->autoSwitchToggle);
    // The switch is also kept in the settings, where a missing value counts as off.
    EXPECT_TRUE (state->getSettings().getBoolValue ("appAutoSwitch", false));
    page->refresh();
    EXPECT_EQ (page->statusLabel.getText(), de ("Wartet – keines der Programme läuft gerade."));

    programs.running = { "obs64.exe", "firefox" };
    // Has the state look at the running programs at once. It must come before refresh(), which
    // shows what the state found.
    state->pollAppRules();
    page->refresh();
    EXPECT_EQ (page->statusLabel.getText(), de ("Aktiv: obs64.exe läuft → Preset \"") + gaming + "\"");

    // A preset loaded by hand while the rule is in force is the one named.
    select (5);
    // The rule stays in force because its program is still running, yet the preset now loaded is
    // another one than the rule names.
    click (button ("Laden"));
    page->refresh();
    EXPECT_EQ (page->statusLabel.getText(),
               de ("Aktiv: obs64.exe läuft → Preset \"") + page->model.presets.getReference (5).name + "\"");

    click (page->autoSwitchToggle);
    page->refresh();
    EXPECT_EQ (page->statusLabel.getText(), "Automatisches Umschalten ist aus.");
    EXPECT_EQ (page->lastStatusText, "Automatisches Umschalten ist aus.");
}

//==============================================================================
// Drawn

TEST_F (PresetsPageTest, TheActivePresetIsDrawnInTheAccentAndTagsSitRightAlignedReadableWithEveryAccent)
{
    // Goes through each combination of palette and accent, since a colour that reads on one
    // background may not read on another.
    for (const auto& [dark, accent] : ui::test::everyPaletteAndAccent())
    {
        SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + accent.toDisplayString (true));
        ui::setTheme (dark, accent);
        // The order counts: the theme is set first, the look-and-feel takes its colours from it,
        // and then a new page is built with them.
        lookAndFeel.applyColourScheme();
        page = std::make_unique<PresetsPage> (*state);
        showAlone (*page, 1320);
        // The same name leads to the same file in each round, so the list does not grow from one
        // to the next.
        const int own = addOwnPreset ("Eigenes Preset", "mit Beschreibung");
        state->loadPreset (page->model.presets.getReference (1));
        // With no row selected, the tint of a selection cannot falsify the colours that are
        // counted.
        page->list.deselectAllRows();

        // The accent and the second accent as the rows draw them: the same hue, deepened where it would not read.
        const auto activeInk = ui::readableText (ui::Theme::accent), ownInk = ui::readableText (ui::Theme::accentSecondary);
        const auto image = ui::test::render (page->list, ui::Theme::card);
        const int w = page->list.getVisibleRowWidth();
        // true asks for the position relative to the list itself, which is also the origin of the
        // rendered picture.
        const auto rowAt = [&] (int row) { return page->list.getRowPosition (row, true).getPosition(); };
        // The name area runs from x = 14 to w - 106 and the tag area from w - 100 to w - 12, so
        // neither counts pixels of the other.
        const auto nameArea = [&] (int row) { return juce::Rectangle<int> (14, 4, w - 120, 20) + rowAt (row); };
        const auto tagArea = [&] (int row) { return juce::Rectangle<int> (w - 100, 4, 88, 20) + rowAt (row); };

        EXPECT_EQ (page->list.getRowHeight(), 46);
        // Smoothed letters contain many mixed colours. A tolerance of 40 and a minimum of 20
        // pixels accept that and still demand real text.
        EXPECT_GT (ui::test::countPixels (image, nameArea (1), activeInk, 40), 20) << "the active name";
        EXPECT_LT (ui::test::hueDistance (activeInk.getHue(), ui::Theme::accent.getHue()), 0.03f);
        // The darkest swatch gives a grey that the text's own edges match: only a coloured accent is told apart.
        const bool inkStandsOut = activeInk.getSaturation() > 0.3f && ! ui::test::closeTo (activeInk, ui::Theme::text, 80);
        for (const int row : { 0, 2 })
        {
            if (inkStandsOut)
                EXPECT_EQ (ui::test::countPixels (image, nameArea (row), activeInk, 40), 0) << row;
            EXPECT_GT (ui::test::countPixels (image, nameArea (row), ui::Theme::text, 40), 20) << row;
        }

        // The tags: "Werk" muted, "Eigenes" in the second accent, both ending close to w - 12 and not beyond.
        const auto rightmost = [&] (int row, juce::Colour colour)
        {
            int found = -1;
            // Extended to the right edge of the row, so a tag drawn too far to the right is found
            // and not cut off. If the colour is missing the result stays -1, which fails the lower
            // bound below.
            const auto area = tagArea (row).withRight (rowAt (row).x + w);
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (ui::test::closeTo (image.getPixelAt (x, y), colour, 40))
                        found = juce::jmax (found, x);
            return found;
        };
        for (const auto& [row, colour] : { std::pair { 0, ui::readableText (ui::Theme::textMuted) }, std::pair { own, ownInk } })
        {
            // The whole row has to be inside the picture, or the search would read pixels outside
            // it.
            ASSERT_LE (rowAt (row).y + 46, image.getHeight()) << row;
            // Measured from the left edge of the row. The two limits together accept the values
            // from w - 17 to w - 13.
            const int right = rightmost (row, colour) - rowAt (row).x;
            EXPECT_GT (right, w - 18) << row;
            EXPECT_LT (right, w - 12) << row;
        }

        // Every coloured text reads on its row, the selected row's tint included.
        for (const bool selected : { false, true })
        {
            if (selected)
                page->list.selectRow (1);
            const auto shown = selected ? ui::test::render (page->list, ui::Theme::card) : image;
            // Taken 4 pixels from the left and 2 from the top, outside the name area that begins
            // at (14, 4), so it is the row's fill and not a letter.
            const auto rowFill = shown.getPixelAt (rowAt (1).x + 4, rowAt (1).y + 2);
            // 4.5 to 1 is the usual minimum contrast for normal text (WCAG AA).
            EXPECT_GE (ui::test::bestContrast (shown, nameArea (1), rowFill), 4.5f) << "the active name";
            // Compared with the card colour in both rounds, because the selection is on row 1 and
            // does not tint this row.
            EXPECT_GE (ui::test::bestContrast (shown, tagArea (own), ui::Theme::card), 4.5f) << "\"Eigenes\"";
        }
        if (accent.getAlpha() == 0)
            ui::test::savePngForInspection (image, dark ? "presets-list-dark" : "presets-list-light");
    }
}

TEST_F (PresetsPageTest, TheLayoutPlacesListCardsAndRules)
{
    // The list ends at x = 540 and y = 668. A gap of 16 gives the left edge 556 of the presets
    // card and the top 684 of the profiles card.
    EXPECT_EQ (page->list.getBounds(), juce::Rectangle<int> (20, 20, 520, 648));
    EXPECT_EQ (page->presetsSection.getBounds(), juce::Rectangle<int> (556, 20, 1320 - 20 - 556, 560));
    EXPECT_EQ (page->profilesSection.getBounds(), juce::Rectangle<int> (20, 684, 1280, 348));
    // The method returns the height needed: the top of the last card, its height and a margin of
    // 20, which makes 1052.
    EXPECT_EQ (page->layoutContent (1320), 684 + 348 + 20);

    // Buttons in order, the information text below them, every rule row inside the card.
    const juce::Component* order[] = { &page->activeLabel, &page->loadButton, &page->deleteButton, &page->importButton,
                                       &page->shareButton, &page->pasteButton, &page->infoLabel };
    // Compares each component with the one before it, so an overlap or a changed order fails at
    // its own index.
    for (size_t i = 1; i < std::size (order); ++i)
        EXPECT_GE (order[i]->getY(), order[i - 1]->getBottom()) << i;
    EXPECT_GT (page->infoLabel.getHeight(), 100);
    EXPECT_EQ (page->rulePresetCombos.back()->getHeight(), 32);
    // The box's bounds are relative to the card, so the card's height is the limit and not its
    // bottom edge.
    EXPECT_LE (page->rulePresetCombos.back()->getBottom(), page->profilesSection.getHeight());
    EXPECT_EQ (page->ruleProgramCombos[0]->getWidth(), 300);

    const auto image = page->content.createComponentSnapshot (page->content.getLocalBounds());
    // The button lies inside the card, so the two positions are added to get a point in the
    // picture. Six pixels below its top edge the fill shows, away from the caption in the middle.
    EXPECT_TRUE (ui::test::colourIs (image.getPixelAt (page->presetsSection.getX() + page->loadButton.getBounds().getCentreX(),
                                                       page->presetsSection.getY() + page->loadButton.getY() + 6),
                                     ui::Theme::accent));
}

} // namespace vlp::test
