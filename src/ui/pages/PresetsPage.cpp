/*
 * Shows the presets in a list, runs the actions on them and edits the rules that tie presets to
 * programs. reloadList copies the presets from AppState into the model; the list, the information
 * text and the preset combos of the rule rows are then filled from that copy. Combo item ids are
 * positions in it plus one, so copy and combos have to be renewed together. Actions that change
 * presets go to AppState first and then through reloadList. Dialog callbacks hold copies of what
 * they need, because the list can be replaced before the answer arrives.
 */
#include "ui/pages/PresetsPage.h"

#include "platform/RunningPrograms.h"
#include "platform/SystemFolders.h"
#include "state/PresetFile.h"
#include "ui/ButtonRows.h"
#include "ui/Dialogs.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/DesktopActions.h"
#include "ui/UserMessage.h"
#include "ui/widgets/FrequencyText.h"

namespace vlp::ui
{
namespace
{
    // The literals with umlauts, dots and arrows are UTF-8, while juce::String's plain char
    // constructor expects ASCII; without this conversion they would show as wrong characters.
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    juce::String quoted (const juce::String& name)
    {
        return "\"" + name + "\"";
    }

    // Decides whether the clipboard text is offered in pasteCode. The hint in that dialog spells
    // the prefix out again, just as the file chooser filters spell out the extension below, so a
    // change has to be made in both places.
    constexpr const char* kSharePrefix = "VLP1-";
    constexpr const char* kPresetExtension = "vlpreset";

    // The page
    constexpr int kMargin = 20;
    // With the 1 px outline at top and bottom, 646 px remain, which is room for fourteen rows of
    // 46 px (644 px).
    constexpr int kListMaxWidth = 520, kListHeight = 648;
    constexpr int kCardGap = 16;
    constexpr int kPresetsCardHeight = 560;
    // Five rule rows need 30 + 8 + 5 * (32 + 8) = 238 px inside the card; the rest is left for
    // what Section draws around its content. More rows need a greater height here.
    constexpr int kProfilesCardHeight = 348;

    // Inside the card "Presets"
    constexpr int kActiveLineHeight = 26;
    constexpr int kButtonHeight = 32;
    constexpr int kButtonGap = 8;

    // Inside the card "Profile pro Programm"
    constexpr int kSwitchMaxWidth = 260, kSwitchHeight = 30;
    constexpr int kRuleRowHeight = 32, kRuleRowGap = 8;
    constexpr int kRuleToggleWidth = 48, kProgramMaxWidth = 300, kRunningMaxWidth = 110, kPresetMaxWidth = 300;
    constexpr int kAfterToggleGap = 16, kRuleGap = 8;

    // One row of the list
    constexpr int kTextX = 14;
    // For a row 500 px wide the name runs from 14 to 394 and the tag from 400 to 488, so a long
    // name is shortened before it reaches the tag.
    constexpr int kNameY = 4, kNameHeight = 20, kNameRightReserve = 120;
    constexpr int kDescriptionY = 24, kDescriptionHeight = 16;
    constexpr int kTagRightOffset = 100, kTagWidth = 88;
    // Of 255, so about a quarter of the accent colour is laid over the card colour.
    constexpr juce::uint8 kSelectedAlpha = 0x40;
    constexpr juce::uint8 kShareButtonAlpha = 0xB2;

} // namespace

//==============================================================================
// The list's rows

int PresetsPage::Model::getNumRows()
{
    return presets.size();
}

// Draws one row from the model's copy: name and tag on the upper line, the description below. The
// colours for name and tag are chosen against the fill actually behind them.
void PresetsPage::Model::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // ListBox may ask for rows past the last entry when it fills its visible area.
    if (row < 0 || row >= presets.size())
        return;

    const auto& entry = presets.getReference (row);
    // An unselected row is not filled, because the list's background already has the card colour;
    // rowFill is still needed for the contrast of the texts.
    const auto rowFill = selected ? Theme::card.overlaidWith (Theme::accent.withAlpha (kSelectedAlpha)) : Theme::card;
    if (selected)
    {
        g.setColour (rowFill);
        g.fillRect (0, 0, width, height);
    }

    // Compares the stored names, not the ones shownName returns for display.
    const bool active = entry.name == activeName;
    g.setFont (uiFont (15.0f, active));
    g.setColour (active ? readableText (Theme::accent, rowFill) : Theme::text);
    g.drawText (PresetFile::shownName (entry.name), kTextX, kNameY, width - kNameRightReserve, kNameHeight, juce::Justification::centredLeft,
                true);

    g.setFont (uiFont (12.0f));
    g.setColour (Theme::textSecondary);
    g.drawText (tr (PresetFile::shownName (entry.description)), kTextX, kDescriptionY, width - 2 * kTextX, kDescriptionHeight,
                juce::Justification::centredLeft, true);

    g.setColour (readableText (entry.isFactory ? Theme::textMuted : Theme::accentSecondary, rowFill));
    g.drawText (tr (entry.isFactory ? "Werk" : "Eigenes"), width - kTagRightOffset, kNameY, kTagWidth, kNameHeight,
                juce::Justification::centredRight, true);
}

// The row argument can be ignored: the first click has already selected the row, and the handler
// works on the selection.
void PresetsPage::Model::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}

// Also reached without a click, when updateContent drops a selection that lies past the new end of
// the list.
void PresetsPage::Model::selectedRowsChanged (int)
{
    if (onSelectionChanged)
        onSelectionChanged();
}

//==============================================================================

PresetsPage::PresetsPage (AppState& state)
    : Page (state),
      presetsSection ("Presets",
                      de ("Werkspresets sind schreibgeschützt. Eigene Presets liegen als .vlpreset-Dateien im "
                          "Benutzerordner und lassen sich austauschen."),
                      false),
      loadButton ("Laden"),
      saveAsButton ("Speichern unter ..."),
      deleteButton (de ("Löschen")),
      importButton ("Importieren ..."),
      exportButton ("Exportieren ..."),
      openFolderButton (de ("Ordner öffnen")),
      shareButton ("Mit Freunden teilen (Code kopieren)"),
      pasteButton (de ("Code von Freunden einfügen ...")),
      profilesSection ("Profile pro Programm",
                       de ("Läuft eines dieser Programme, lädt Vellora Pro automatisch das passende Preset. Wird es "
                           "beendet, kommt deine vorherige Einstellung zurück. Oben steht die höchste Priorität."),
                       false),
      autoSwitchToggle ("Automatisch umschalten")
{
    content.addAndMakeVisible (list);
    content.addAndMakeVisible (presetsSection);
    content.addAndMakeVisible (profilesSection);

    // The list keeps a plain pointer to the model, which the destructor takes back.
    list.setModel (&model);
    list.setRowHeight (kRowHeight);
    list.setColour (juce::ListBox::backgroundColourId, Theme::card);
    list.setColour (juce::ListBox::outlineColourId, Theme::border);
    list.setOutlineThickness (1);
    model.onSelectionChanged = [this] { updateInfo(); };
    // Goes through the button, so a double click and a press share one path. triggerClick posts a
    // message, so the load, which replaces model.presets, runs after the list's mouse handling has
    // returned.
    model.onDoubleClick = [this] { loadButton.triggerClick(); };

    loadButton.setColour (juce::TextButton::buttonColourId, Theme::accent);
    shareButton.setColour (juce::TextButton::buttonColourId, Theme::accentSecondary.withAlpha (kShareButtonAlpha));

    // The cards are only the parents; the buttons stay members of the page, since
    // addAndMakeVisible takes no ownership.
    for (auto* button : { &loadButton, &saveAsButton, &deleteButton, &importButton, &exportButton, &openFolderButton,
                          &shareButton, &pasteButton })
        presetsSection.addAndMakeVisible (button);

    activeLabel.setFont (uiFont (15.0f, true));
    activeLabel.setColour (juce::Label::textColourId, Theme::text);
    infoLabel.setFont (uiFont (14.0f));
    infoLabel.setColour (juce::Label::textColourId, Theme::textSecondary);
    infoLabel.setJustificationType (juce::Justification::topLeft);
    presetsSection.addAndMakeVisible (activeLabel);
    presetsSection.addAndMakeVisible (infoLabel);

    loadButton.onClick = [this] { loadSelected(); };
    saveAsButton.onClick = [this] { showSaveDialog(); };
    deleteButton.onClick = [this] { confirmDelete(); };
    importButton.onClick = [this] { importFromChooser(); };
    exportButton.onClick = [this] { exportSelected(); };
    openFolderButton.onClick = [this] { openPresetsFolder(); };
    shareButton.onClick = [this] { shareSelected(); };
    pasteButton.onClick = [this] { pasteCode(); };

    // The program rules
    profilesSection.addAndMakeVisible (autoSwitchToggle);
    // Runs on a user's click. loadRules sets the toggle with dontSendNotification, so showing the
    // stored value does not store it again.
    autoSwitchToggle.onClick = [this] { appState.setAppAutoSwitch (autoSwitchToggle.getToggleState()); };

    statusLabel.setFont (uiFont (13.0f));
    statusLabel.setColour (juce::Label::textColourId, Theme::textSecondary);
    profilesSection.addAndMakeVisible (statusLabel);

    const auto suggestions = appState.getSuggestedPrograms();
    // Builds the controls of each rule row. A change in any of them stores all rows through
    // saveRules, not just its own.
    for (int row = 0; row < kNumRuleRows; ++row)
    {
        auto& toggle = ruleEnabledToggles[(size_t) row];
        toggle = std::make_unique<juce::ToggleButton>();
        toggle->onClick = [this] { saveRules(); };

        auto& program = ruleProgramCombos[(size_t) row];
        program = std::make_unique<juce::ComboBox>();
        // Lets the user type programs that are not among the suggestions; typed text reaches
        // saveRules through onChange as well. Item ids begin at 1, because 0 means "nothing
        // selected" in a ComboBox.
        program->setEditableText (true);
        program->setTextWhenNothingSelected (tr ("Programm (z. B. discord)"));
        for (int i = 0; i < suggestions.size(); ++i)
            program->addItem (suggestions[i], i + 1);
        program->onChange = [this] { saveRules(); };

        auto& preset = rulePresetCombos[(size_t) row];
        preset = std::make_unique<juce::ComboBox>();
        preset->setTextWhenNothingSelected (tr ("Preset"));
        preset->onChange = [this] { saveRules(); };

        auto& running = runningButtons[(size_t) row];
        running = std::make_unique<juce::TextButton> (de ("Laufende …"));
        running->setTooltip (de ("Aus den gerade laufenden Programmen auswählen"));
        // The row is captured by value, as the loop variable is gone by the time of the click.
        running->onClick = [this, row] { showRunningProgramsMenu (row); };

        // The element type is written out, because the four pointers have different types and it
        // could not be deduced.
        for (auto* child : std::initializer_list<juce::Component*> { toggle.get(), program.get(), running.get(),
                                                                     preset.get() })
            profilesSection.addAndMakeVisible (child);
    }

    // Has to follow the loop, because loadRules dereferences the controls of every row. The
    // presets are read first, as the combos are filled from model.presets.
    reloadList();
    loadRules();
    refresh();
}

PresetsPage::~PresetsPage()
{
    // Detaches the model while the page's members still exist, so the list cannot call back into
    // them during destruction.
    list.setModel (nullptr);
}

//==============================================================================
// The list and the card "Presets"

const PresetEntry* PresetsPage::selectedEntry() const
{
    // getSelectedRow gives -1 without a selection, which becomes nullptr here. The pointer leads
    // into model.presets and is good only until reloadList assigns a new list; code that answers
    // later has to copy the entry first.
    const int row = list.getSelectedRow();
    return row >= 0 && row < model.presets.size() ? &model.presets.getReference (row) : nullptr;
}

void PresetsPage::reloadList()
{
    // The copy is replaced before updateContent, which asks the model for its number of rows. The
    // selection stays on its row number, not on its preset: if row 5 is deleted, row 5 then holds
    // the preset that followed it.
    model.presets = appState.listPresets();
    model.activeName = appState.getPresetName();
    list.updateContent();
    // updateContent deals with the number of rows; rows that keep their number need a repaint to
    // show new contents.
    list.repaint();
    updateInfo();

    // The combos are created in order, so a last one that exists means all do. They have to be
    // refilled here, because their ids are positions in the list just replaced; with old ids
    // saveRules would store a different preset.
    if (rulePresetCombos.back() != nullptr)
        loadRules();
}

void PresetsPage::onParamsChanged()
{
    // Only the display follows; the presets are not read again, which keeps this cheap while a
    // control is being moved.
    updateInfo();
}

void PresetsPage::updateInfo()
{
    // Taken again here, because the current preset can change without reloadList; the repaint at
    // the end then moves the highlight to the right row.
    model.activeName = appState.getPresetName();

    auto active = tr ("Aktiv: ") + PresetFile::shownName (appState.getPresetName());
    if (appState.isModified())
        active << tr (de (" (geändert)"));
    activeLabel.setText (active, juce::dontSendNotification);

    const auto* entry = selectedEntry();
    if (entry != nullptr)
    {
        // These are the values stored in the selected preset, not the settings in use, so the text
        // can be read before loading.
        const auto& p = entry->params;
        const juce::String separator = de ("  ·  ");
        infoLabel.setText (PresetFile::shownName (entry->description) + "\n\nKompressor " + formatDecimal (p.comp.ratio, 1) + ":1 ab "
                               + formatDecimal (p.comp.thresholdDb, 1) + " dB" + separator + de ("Präsenz ")
                               + formatDecimal (p.enhancer.presenceDb, 1) + " dB" + separator + de ("Wärme ")
                               + formatDecimal (p.enhancer.warmthDb, 1) + " dB" + separator + "Bass "
                               + formatDecimal (p.enhancer.bassDb, 1) + " dB" + separator + "Hochpass "
                               + formatFrequency (p.highPass.freq) + "\n"
                               + "Dein Eingangspegel und die smarten Regler bleiben beim Laden erhalten.",
                           juce::dontSendNotification);
    }
    else
    {
        infoLabel.setText (de ("Preset in der Liste auswählen (Doppelklick lädt es sofort)."),
                           juce::dontSendNotification);
    }

    // Factory presets cannot be deleted. The button follows the selection, and confirmDelete tests
    // the same condition once more.
    deleteButton.setEnabled (entry != nullptr && ! entry->isFactory);
    list.repaint();
}

void PresetsPage::loadSelected()
{
    if (const auto* entry = selectedEntry())
    {
        // A copy, so that the argument stays valid even if the list is replaced while the preset
        // is being loaded.
        const auto chosen = *entry;
        appState.loadPreset (chosen);
        // Brings the highlight and the active line to the preset just loaded.
        reloadList();
    }
}

void PresetsPage::showSaveDialog()
{
    // A modified preset, or one whose name starts with "Kalibriert", proposes its own name;
    // otherwise the dialog starts with "Mein Preset". A changed own preset "Stream" thus proposes
    // "Stream", and confirming it leads to the question about replacing.
    const auto& current = appState.getPresetName();
    const auto proposal = appState.isModified() || current.startsWith ("Kalibriert") ? current
                                                                                    : tr ("Mein Preset");

    SafePointer<PresetsPage> page (this);
    askForTexts ("Preset speichern", "Speichert die aktuellen Einstellungen als eigenes Preset.",
                 juce::StringArray ("Name:", "Beschreibung:"), juce::StringArray (proposal, juce::String()), "Speichern",
                 "Abbrechen",
                 [page] (const DialogAnswer& answer)
                 {
                     // Choice 1 is the confirming button in the dialogs of this page; any other
                     // value leaves everything as it was.
                     if (page == nullptr || answer.choice != 1)
                         return;

                     // Trimmed before the comparison, so that " Stream " is recognised as the
                     // existing "Stream" and saved under that name.
                     const auto name = answer.texts[0].trim();
                     const auto description = answer.texts[1];

                     // An own preset of that name is replaced only when the user says so.
                     bool exists = false;
                     // An empty name skips the search and goes to saveUnderName, which shows the
                     // error text if AppState returns one. The presets are read afresh, since the
                     // page's copy may have aged while the dialog was open.
                     if (name.isNotEmpty())
                         for (const auto& entry : page->appState.listPresets())
                             exists = exists || (! entry.isFactory && entry.name == name);

                     // Factory names do not count as existing here, so they raise no question.
                     if (! exists)
                     {
                         page->saveUnderName (name, description);
                         return;
                     }

                     askQuestion ("Preset ersetzen",
                                  de ("Ein eigenes Preset mit diesem Namen gibt es schon. Soll es ersetzt werden?")
                                      + "\n\n" + quoted (name),
                                  "Ersetzen", "Abbrechen",
                                  [page, name, description] (const DialogAnswer& replace)
                                  {
                                      // The page is tested again, because it may have been deleted
                                      // while this second dialog was open. Name and description
                                      // were copied into the callback, as the first answer no
                                      // longer exists by then.
                                      if (page == nullptr)
                                          return;
                                      if (replace.choice == 1)
                                          page->saveUnderName (name, description);
                                      else
                                          page->reloadList();
                                  });
                 });
}

void PresetsPage::saveUnderName (const juce::String& name, const juce::String& description)
{
    // An empty string means success. The list is read again in both cases, so it shows what is
    // really stored.
    const auto error = appState.saveUserPreset (name, description);
    if (error.isNotEmpty())
        showMessage (MessageKind::warning, "Preset", error);
    reloadList();
}

void PresetsPage::confirmDelete()
{
    const auto* entry = selectedEntry();
    // Repeats the button's condition, because this method is public and can be called without the
    // button.
    if (entry == nullptr || entry->isFactory)
        return;

    SafePointer<PresetsPage> page (this);
    askQuestion (de ("Preset löschen"), trFill (de ("\"{}\" wirklich löschen?"), PresetFile::shownName (entry->name)), de ("Löschen"),
                 "Abbrechen",
                 [page, chosen = *entry] (const DialogAnswer& answer)
                 {
                     // The entry was copied when the question was asked, so the answer deletes the
                     // preset named in it, even if the selection or the list has changed since.
                     if (page == nullptr || answer.choice != 1)
                         return;
                     // A file that cannot be deleted stays; the list is read again either way.
                     page->appState.deleteUserPreset (chosen);
                     page->reloadList();
                 });
}

void PresetsPage::importFromChooser()
{
    SafePointer<PresetsPage> page (this);
    // The chooser is kept in the member fileChooser, because it has to outlive this function until
    // its answer arrives.
    chooseFile (fileChooser, DialogRequest::Kind::openFile, "Preset importieren", {}, "*.vlpreset",
                [page] (const DialogAnswer& answer)
                {
                    if (page == nullptr || answer.choice != 1)
                        return;
                    // An empty string means the import worked; otherwise its text is shown.
                    const auto error = page->appState.importPreset (answer.file);
                    if (error.isNotEmpty())
                        showMessage (MessageKind::warning, "Import", error);
                    page->reloadList();
                });
}

void PresetsPage::exportSelected()
{
    // Factory presets may be exported too, so there is no test for isFactory.
    const auto* entry = selectedEntry();
    if (entry == nullptr)
        return;

    // createLegalFileName removes characters a file name cannot hold: "A/B" becomes "AB.vlpreset".
    // The extension is appended, not exchanged, so a dot within the preset's name survives in the
    // proposal.
    const auto initial = SystemFolders::getCurrent().getDocumentsFolder().getChildFile (
        juce::File::createLegalFileName (entry->name) + "." + kPresetExtension);

    // The chooser only picks the name: the extension is settled first, and only then is the user asked about a
    // file that the export would replace.
    SafePointer<PresetsPage> page (this);
    chooseFile (fileChooser, DialogRequest::Kind::saveFileName, "Preset exportieren", initial, "*.vlpreset",
                [page, chosen = *entry] (const DialogAnswer& answer)
                {
                    if (page == nullptr || answer.choice != 1)
                        return;

                    // Replaces or adds the extension: "Stream" and "Stream.txt" both become
                    // "Stream.vlpreset". The test for an existing file must use this result,
                    // because it is the file that would be written.
                    const auto target = answer.file.withFileExtension (kPresetExtension);
                    if (! target.exists())
                    {
                        page->exportTo (chosen, target);
                        return;
                    }

                    askQuestion ("Preset exportieren",
                                 "Eine Datei mit diesem Namen gibt es schon. Soll sie ersetzt werden?\n\n"
                                     + target.getFullPathName(),
                                 "Ersetzen", "Abbrechen",
                                 [page, chosen, target] (const DialogAnswer& replace)
                                 {
                                     if (page != nullptr && replace.choice == 1)
                                         page->exportTo (chosen, target);
                                 });
                });
}

// Writes without asking; exportSelected has already settled the extension and the replacement.
void PresetsPage::exportTo (const PresetEntry& entry, const juce::File& file)
{
    appState.rememberExportFile (file); // a write cut short leaves its temporary file there: the next start looks
    const auto error = appState.exportPreset (entry, file);
    if (error.isNotEmpty())
        showMessage (MessageKind::warning, "Export", error);
    else
        showMessage (MessageKind::information, "Export", "Preset exportiert nach:\n" + file.getFullPathName());
}

void PresetsPage::openPresetsFolder()
{
    // The folder appears with the first own preset; until then there is nothing to show.
    if (const auto folder = getAppDataFolder().getChildFile ("Presets"); folder.isDirectory())
        openFolderOnDesktop (folder, openFolderButton.getButtonText());
}

void PresetsPage::shareSelected()
{
    // With a selection, the preset is shared as stored. Without one, the settings in use are
    // shared under the current preset's name, including unsaved changes; the other fields of the
    // entry keep their defaults.
    PresetEntry entry;
    if (const auto* selected = selectedEntry())
        entry = *selected;
    else
    {
        entry.name = appState.getPresetName();
        entry.params = appState.getParams();
    }

    // Replaces whatever was on the clipboard, which is why the message says where the code is now.
    juce::SystemClipboard::copyTextToClipboard (appState.makeShareCode (entry));

    showMessage (MessageKind::information, "Preset teilen",
                 tr (de ("Der Code für")) + " " + quoted (PresetFile::shownName (entry.name)) + tr (" ist in der Zwischenablage.") + "\n\n"
                     + tr (de ("Füge ihn einfach in Discord, WhatsApp & Co. ein (Strg+V). Deine Freunde klicken auf")) + " "
                     + quoted (tr (de ("Code von Freunden einfügen")))
                     + tr (de (" und haben sofort deinen Sound.")) + "\n\n"
                     + tr (de ("Geteilt werden nur Klangeinstellungen – keine Geräte, keine persönlichen Daten.")));
}

void PresetsPage::pasteCode()
{
    // Offers the clipboard only if it begins with the prefix after trimming. Any other text leaves
    // the field empty, so unrelated clipboard contents do not appear in the dialog.
    const auto clipboard = juce::SystemClipboard::getTextFromClipboard().trim();
    const auto prefill = clipboard.startsWith (kSharePrefix) ? clipboard : juce::String();

    SafePointer<PresetsPage> page (this);
    askForTexts (de ("Preset-Code einfügen"), de ("Füge den Code ein, den du bekommen hast (beginnt mit VLP1-)."),
                 juce::StringArray ("Code:"), juce::StringArray (prefill), de ("Hinzufügen & laden"), "Abbrechen",
                 [page] (const DialogAnswer& answer)
                 {
                     if (page != nullptr && answer.choice == 1)
                         page->addPastedCode (answer.text);
                 });
}

void PresetsPage::addPastedCode (const juce::String& code)
{
    // Filled by importShareCode, and afterwards the key for finding the new entry in the list.
    juce::String name;
    const auto error = appState.importShareCode (code, name);
    if (error.isNotEmpty())
    {
        showMessage (MessageKind::warning, "Preset-Code", error);
        return;
    }

    // The new preset has to be in model.presets before the loop below can find it.
    reloadList();
    for (const auto& entry : model.presets)
        if (entry.name == name)
        {
            // The loop ends right after loading, so the first entry with that name is taken and
            // the list is not walked any further after the load.
            appState.loadPreset (entry);
            break;
        }
    // The second reading brings the active name, the highlight and the information text to the
    // preset just loaded.
    reloadList();

    showMessage (MessageKind::information, "Preset-Code",
                 quoted (name) + tr (de (" wurde hinzugefügt und ist jetzt aktiv.")));
}

//==============================================================================
// The program rules

void PresetsPage::loadRules()
{
    // Without a stored setting the switch counts as off; statusText reads the same key with the
    // same default.
    autoSwitchToggle.setToggleState (appState.getSettings().getBoolValue ("appAutoSwitch", false),
                                     juce::dontSendNotification);

    const auto rules = appState.getAppRules();
    const auto& presets = model.presets;

    // Every change in this loop is made with dontSendNotification. Otherwise a control's handler
    // would call saveRules while later rows are not filled yet, and their rules would be
    // overwritten.
    for (int row = 0; row < kNumRuleRows; ++row)
    {
        auto& preset = *rulePresetCombos[(size_t) row];
        preset.clear (juce::dontSendNotification);
        // The id is the position in model.presets plus one. Nameless entries are left out without
        // shifting the others: if the second of three has no name, the ids are 1 and 3.
        for (int i = 0; i < presets.size(); ++i)
            if (presets.getReference (i).name.isNotEmpty())
                preset.addItem (PresetFile::shownName (presets.getReference (i).name), i + 1);

        auto& toggle = *ruleEnabledToggles[(size_t) row];
        auto& program = *ruleProgramCombos[(size_t) row];

        // Rows beyond the stored rules are emptied, so nothing stays behind from a rule that no
        // longer exists. The preset combo was already emptied by clear above.
        if (row >= rules.size())
        {
            toggle.setToggleState (false, juce::dontSendNotification);
            program.setText ({}, juce::dontSendNotification);
            continue;
        }

        const auto& rule = rules.getReference (row);
        toggle.setToggleState (rule.enabled, juce::dontSendNotification);
        program.setText (rule.process, juce::dontSendNotification);

        // Stays 0 if no preset has the rule's stored name, or if the rule names none; the search
        // ends at the first match.
        int id = 0;
        for (int i = 0; i < presets.size() && id == 0; ++i)
            if (presets.getReference (i).name == rule.preset && rule.preset.isNotEmpty())
                id = i + 1;

        // A preset that is missing now (deleted, or not yet synchronised) is shown by its name without a
        // selection, so that saving the rows keeps it.
        if (id != 0)
            preset.setSelectedId (id, juce::dontSendNotification);
        else
            preset.setText (PresetFile::shownName (rule.preset), juce::dontSendNotification);
    }
}

void PresetsPage::saveRules()
{
    // The combos show the names as the interface shows them; a rule keeps the name as stored.
    const auto stored = appState.getAppRules();
    // Must be the same list the combos were filled from, because their ids are positions in it.
    const auto& presets = model.presets;
    // Finds the name to store for a row. A selected id 4 gives index 3 and that entry's name.
    // Without a selection the id is 0 and the index -1, so the text decides: if it is still the
    // shown form of this row's stored rule, the stored name is kept, otherwise the text itself is
    // taken, which is empty for an unused row.
    const auto presetOf = [&] (int row)
    {
        const auto& combo = *rulePresetCombos[(size_t) row];
        if (const int index = combo.getSelectedId() - 1; juce::isPositiveAndBelow (index, presets.size()))
            return presets.getReference (index).name;
        if (row < stored.size() && combo.getText() == PresetFile::shownName (stored.getReference (row).preset))
            return stored.getReference (row).preset;
        return combo.getText();
    };

    juce::Array<AppRule> rules;
    // Empty rows are added too, so that a rule's index stays equal to its row; presetOf relies on
    // this when it looks up the stored rule.
    for (int row = 0; row < kNumRuleRows; ++row)
        rules.add ({ ruleEnabledToggles[(size_t) row]->getToggleState(),
                     ruleProgramCombos[(size_t) row]->getText().trim(), presetOf (row) });

    // Drops empty rows at the end only. With a rule in row 0, nothing in row 1 and a rule in row
    // 2, three rules are stored and the gap stays. A ticked switch alone does not keep a row.
    while (! rules.isEmpty() && rules.getLast().process.isEmpty() && rules.getLast().preset.isEmpty())
        rules.removeLast();

    appState.setAppRules (rules);
}

// The result depends on the names alone, in their order. showRunningProgramsMenu and
// pickRunningProgram both call it on the same snapshot, which makes an item id mean the same
// program in both.
juce::StringArray PresetsPage::programsForMenu (const juce::StringArray& names)
{
    juce::StringArray kept;
    for (const auto& name : names)
        if (name.trim().isNotEmpty() && ! RunningPrograms::isSessionHelper (name))
            kept.add (name);
    return kept;
}

void PresetsPage::showRunningProgramsMenu (int row)
{
    if (row < 0 || row >= kNumRuleRows)
        return;

    // One snapshot serves the menu and the answer. Programs may start or end while the menu is
    // open, and a fresh list could then put another name at the chosen position.
    const auto names = appState.getProgramsToOffer();
    const auto kept = programsForMenu (names);

    juce::PopupMenu menu;
    // Ids begin at 1, because 0 stands for a menu closed without a choice.
    for (int i = 0; i < kept.size(); ++i)
        menu.addItem (i + 1, kept[i]);
    if (kept.isEmpty())
        menu.addItem (1, "Keine Programme gefunden", false);

    SafePointer<PresetsPage> page (this);
    // The unfiltered names are copied into the callback; pickRunningProgram filters them again.
    showMenu (menu, runningButtons[(size_t) row].get(),
              [page, row, names] (const DialogAnswer& answer)
              {
                  if (page != nullptr)
                      page->pickRunningProgram (row, names, answer.choice);
              });
}

void PresetsPage::pickRunningProgram (int row, const juce::StringArray& shownNames, int itemId)
{
    // A closed menu ends here, before the row is changed.
    if (itemId < 1 || row < 0 || row >= kNumRuleRows)
        return;

    const auto kept = programsForMenu (shownNames);
    // Also rejects the id of the disabled line "Keine Programme gefunden", since 1 is greater than
    // an empty list's size of 0.
    if (itemId > kept.size())
        return;

    // Item 3 is kept[2]. Both controls are set silently, so the rules are stored once by the call
    // below and not in between with only half of the change.
    ruleProgramCombos[(size_t) row]->setText (kept[itemId - 1], juce::dontSendNotification);
    // Picking a program also switches its rule on, without a separate click on the toggle.
    ruleEnabledToggles[(size_t) row]->setToggleState (true, juce::dontSendNotification);
    saveRules();
}

// The switch is tested first, so a remembered process is not reported while switching is off.
// After that, an empty process name means that no rule is active.
juce::String PresetsPage::statusText()
{
    if (! appState.getSettings().getBoolValue ("appAutoSwitch", false))
        return "Automatisches Umschalten ist aus.";

    const auto& process = appState.getActiveRuleProcess();
    if (process.isNotEmpty())
        return tr ("Aktiv: ") + process + tr (de (" läuft → Preset")) + " " + quoted (PresetFile::shownName (appState.getPresetName()));

    return de ("Wartet – keines der Programme läuft gerade.");
}

void PresetsPage::refresh()
{
    const auto text = statusText();
    // statusText has no empty result, while lastStatusText starts empty, so the first call sets
    // the label.
    if (text != lastStatusText)
    {
        lastStatusText = text;
        statusLabel.setText (text, juce::dontSendNotification);
    }
}

//==============================================================================

int PresetsPage::layoutContent (int width)
{
    // The list takes half the width, up to its limit. At 1000 px it spans 20 to 520, and the card
    // beside it starts at 536 and is 444 px wide; at 1200 px the list stops at 520 px and the card
    // gets 624.
    const int listWidth = juce::jmin (width / 2, kListMaxWidth);
    list.setBounds (kMargin, kMargin, listWidth, kListHeight);

    const int cardX = list.getRight() + kCardGap;
    // On a very narrow page the remaining width would be negative, so it is held at zero.
    presetsSection.setBounds (cardX, kMargin, juce::jmax (0, width - kMargin - cardX), kPresetsCardHeight);

    // The card "Presets": the active line, three rows of two buttons, the two share buttons, the information text.
    {
        auto area = presetsSection.getContentBounds();
        activeLabel.setBounds (area.removeFromTop (kActiveLineHeight));
        area.removeFromTop (kButtonGap);

        const std::pair<juce::Button*, juce::Button*> pairs[] = { { &loadButton, &saveAsButton },
                                                                   { &deleteButton, &openFolderButton },
                                                                   { &importButton, &exportButton } };
        for (const auto& [left, right] : pairs)
        {
            auto rowArea = area.removeFromTop (kButtonHeight);
            area.removeFromTop (kButtonGap);
            // The right button takes what is left, including an odd pixel: 401 px are split into
            // 196, the gap of 8 and 197.
            left->setBounds (rowArea.removeFromLeft ((rowArea.getWidth() - kButtonGap) / 2));
            rowArea.removeFromLeft (kButtonGap);
            right->setBounds (rowArea);
        }
        for (auto* button : { &shareButton, &pasteButton })
        {
            button->setBounds (area.removeFromTop (kButtonHeight));
            area.removeFromTop (kButtonGap);
        }
        // The information text gets the rest, below 26 + 8 + 5 * (32 + 8) = 234 px for the active
        // line and the buttons.
        infoLabel.setBounds (area);
    }

    // Below the taller neighbour: the list ends at 668 and the card at 580, so this card starts at
    // 684.
    const int profilesY = juce::jmax (list.getBottom(), presetsSection.getBottom()) + kCardGap;
    profilesSection.setBounds (kMargin, profilesY, width - 2 * kMargin, kProfilesCardHeight);

    // The card "Profile pro Programm": the switch with the status line, then the five rows.
    {
        auto area = profilesSection.getContentBounds();
        auto firstLine = area.removeFromTop (kSwitchHeight);
        autoSwitchToggle.setBounds (firstLine.removeFromLeft (juce::jmin (kSwitchMaxWidth, firstLine.getWidth())));
        firstLine.removeFromLeft (kAfterToggleGap);
        statusLabel.setBounds (firstLine);
        area.removeFromTop (kRuleRowGap);

        for (int row = 0; row < kNumRuleRows; ++row)
        {
            auto rowArea = area.removeFromTop (kRuleRowHeight);
            area.removeFromTop (kRuleRowGap);

            // Cuts the next part and its gap from the left of the row, limited to what remains.
            // The calls below therefore have to follow the order on screen: toggle, program,
            // button, preset.
            const auto take = [&rowArea] (int wanted, int gapAfter)
            {
                auto part = rowArea.removeFromLeft (juce::jmin (wanted, rowArea.getWidth()));
                rowArea.removeFromLeft (juce::jmin (gapAfter, rowArea.getWidth()));
                return part;
            };
            // The button keeps its caption whole; the two combo boxes share what is left, each at most its width.
            auto& running = *runningButtons[(size_t) row];
            // kRunningMaxWidth acts as a lower bound here: a longer translated caption makes the
            // button wider.
            const int runningWidth = juce::jmax (kRunningMaxWidth, buttonTextWidth (running.getButtonText()));
            // Has to be worked out before the first take, while rowArea still has its full width.
            // With a 110 px button, a 700 px row gives each combo (700 - 190) / 2 = 255 px; a 900
            // px row would give 355, so both stop at 300.
            const int comboShare = (rowArea.getWidth() - kRuleToggleWidth - kAfterToggleGap - runningWidth - 2 * kRuleGap) / 2;
            ruleEnabledToggles[(size_t) row]->setBounds (take (kRuleToggleWidth, kAfterToggleGap));
            ruleProgramCombos[(size_t) row]->setBounds (take (juce::jmin (kProgramMaxWidth, comboShare), kRuleGap));
            running.setBounds (take (runningWidth, kRuleGap));
            rulePresetCombos[(size_t) row]->setBounds (take (juce::jmin (kPresetMaxWidth, comboShare), 0));
        }
    }

    // The height the content needs: 684 + 348 + 20 = 1052 px, whatever the width.
    return profilesSection.getBottom() + kMargin;
}

} // namespace vlp::ui
