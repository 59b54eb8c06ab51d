#pragma once

#include "ui/Page.h"
#include "ui/widgets/Section.h"

#include <array>
#include <memory>

namespace vlp::ui
{

/**
    The presets page: the list of every preset (factory presets first, then the user's own), the card "Presets"
    with the active preset and the buttons that load, save, delete, import, export and share presets, and below
    both the card "Profile pro Programm", which edits the rules that let a preset follow a running program.

    Every preset operation goes through AppState; the page keeps only a copy of the list for display. Dialogs,
    menus and choosers answer later on the message thread and reach the page only through a weak reference, so
    that an answer given after the window (and with it the page) was deleted does nothing. Message thread only.
*/
class PresetsPage : public Page
{
public:
    explicit PresetsPage (AppState& appState);
    ~PresetsPage() override;

    /** The status line of the program rules; set only when its text changes. */
    void refresh() override;

    /** The active line, the information text and the delete button follow the current preset. */
    void onParamsChanged() override;

    int layoutContent (int width) override;

    /** Reads the list again, keeps the selected row number, then updateInfo and loadRules. */
    void reloadList();

    /** The active line, the information text of the selected row and the delete button. */
    void updateInfo();

    /** Asks for a name and a description and saves the current setting under it; an own preset of that name is
        replaced only after a question. */
    void showSaveDialog();

    /** Asks before deleting the selected own preset. */
    void confirmDelete();

    /** Puts the share code of the selected preset (or of the current setting) on the clipboard. */
    void shareSelected();

    /** Asks for a share code, pre-filled from the clipboard when it holds one. */
    void pasteCode();

    /** Stores the preset of a pasted code and makes it the current setting. */
    void addPastedCode (const juce::String& code);

    /** Fills the five rule rows from the stored rules. */
    void loadRules();

    /** Stores the five rows, keeping the preset text of a rule whose preset is missing. */
    void saveRules();

    /** The popup of running programs at a row's "Laufende …" button. */
    void showRunningProgramsMenu (int row);

    /** Takes the program of the popup's item `itemId` (1 for the first kept name) out of the names the popup was
        built from; 0 or less does nothing. */
    void pickRunningProgram (int row, const juce::StringArray& shownNames, int itemId);

    /** The names of a snapshot the popup offers, in order. */
    static juce::StringArray programsForMenu (const juce::StringArray& names);

    /** The list's rows. */
    class Model : public juce::ListBoxModel
    {
    public:
        ~Model() override = default;
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
        void selectedRowsChanged (int lastRowSelected) override;

        juce::Array<PresetEntry> presets; // the copy shown
        juce::String activeName;          // the current preset's name
        std::function<void()> onSelectionChanged, onDoubleClick;
    };

    static constexpr int kRowHeight = 46;      // px, one preset in the list
    static constexpr int kNumRuleRows = AppState::kMaxAppRules;

    Model model;
    juce::ListBox list;
    Section presetsSection;
    juce::TextButton loadButton, saveAsButton, deleteButton, importButton, exportButton, openFolderButton;
    juce::TextButton shareButton, pasteButton;
    juce::Label infoLabel, activeLabel;

    Section profilesSection;
    juce::ToggleButton autoSwitchToggle;
    std::array<std::unique_ptr<juce::ToggleButton>, kNumRuleRows> ruleEnabledToggles;
    std::array<std::unique_ptr<juce::ComboBox>, kNumRuleRows> ruleProgramCombos;
    std::array<std::unique_ptr<juce::ComboBox>, kNumRuleRows> rulePresetCombos;
    std::array<std::unique_ptr<juce::TextButton>, kNumRuleRows> runningButtons;
    juce::Label statusLabel;
    juce::String lastStatusText;

    std::unique_ptr<juce::FileChooser> fileChooser; // the one open import or export chooser

private:
    const PresetEntry* selectedEntry() const;
    void loadSelected();
    void saveUnderName (const juce::String& name, const juce::String& description);
    void importFromChooser();
    void exportSelected();
    void exportTo (const PresetEntry& entry, const juce::File& file);
    void openPresetsFolder();
    juce::String statusText();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsPage)
};

} // namespace vlp::ui
