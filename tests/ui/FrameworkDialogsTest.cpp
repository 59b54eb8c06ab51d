/*
 * Checks that file chooser, colour picker and alert box texts follow the chosen language and that
 * text fields in dialogs receive the keyboard focus. The tests set the language first and build
 * the widgets afterwards, then compare the texts collected from them, or the results of
 * juce::translate, with expected words. Language and modal windows are state shared by the whole
 * process, so the fixture closes the windows and returns to German after each test. Clicks,
 * closing and focus take effect through the message loop, so the helpers pump messages before a
 * result is read.
 */
#include "UiTestSupport.h"
#include "VisibleText.h"

#include "support/MessagePump.h"
#include "support/TempFolder.h"
#include "ui/Dialogs.h"
#include "ui/FrameworkStrings.h"
#include "ui/Translation.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

namespace vlp::ui
{
namespace
{
    class FrameworkDialogsTest : public test::InterfaceTest
    {
    protected:
        // Runs after a failed ASSERT too, so a dialog left open by an aborted test can't become
        // the top window of the next one.
        void TearDown() override
        {
            closeModalWindows();
            folder.deleteRecursively();
            setLanguage ("de");
            test::InterfaceTest::TearDown();
        }

        static void closeModalWindows()
        {
            auto& modal = *juce::ModalComponentManager::getInstance();
            // Counts down because a closed window leaves the count of active modal components at
            // once. With three open, the indices 2, 1, 0 reach each of them, while counting up
            // would skip some.
            for (int i = modal.getNumModalComponents(); --i >= 0;)
                if (auto* window = modal.getModalComponent (i))
                    window->exitModalState (0);
            // Modal callbacks are delivered asynchronously. Pumping here runs them before the
            // caller destroys what they may refer to.
            vlp::test::dispatchPendingMessages();
        }

        // Index 0 is the front-most modal component. Gives null when nothing is modal or when the
        // front one is not an AlertWindow.
        static juce::AlertWindow* topAlertWindow()
        {
            auto& modal = *juce::ModalComponentManager::getInstance();
            return modal.getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0)) : nullptr;
        }

        // Depth-first search that includes the root. The match is exact and on the displayed text,
        // so callers pass the word of the current language.
        static juce::TextButton* findButton (juce::Component& root, const juce::String& text)
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (&root); button != nullptr && button->getButtonText() == text)
                return button;
            for (auto* child : root.getChildren())
                if (auto* found = findButton (*child, text))
                    return found;
            return nullptr;
        }

        /** Waits a little for the focus, which the desktop hands out on a later pass of the message loop. */
        static bool focusArrives (juce::Component& component)
        {
            // At most 50 rounds of 10 ms, about half a second, and it ends as soon as the focus is
            // there.
            for (int i = 0; i < 50 && ! component.hasKeyboardFocus (false); ++i)
            {
                vlp::test::dispatchPendingMessages();
                juce::Thread::sleep (10);
            }
            return component.hasKeyboardFocus (false);
        }

        juce::File folder = vlp::test::makeTempFolder ("vlp-dialogs");
    };
} // namespace

TEST_F (FrameworkDialogsTest, TheFrameworksOwnDialogsFollowTheLanguage)
{
    // Texts are compared whole and case-sensitively: in English "File:" must appear and "file:"
    // must not.
    struct Case
    {
        const char* language;
        std::vector<const char*> shown, absent; // UTF-8
    };
    const Case cases[] = {
        { "de",
          { "Abbrechen", "Speichern", "Neuer Ordner", "Datei:", "Rot:", "Gr\xc3\xbcn:", "Blau:" },
          { "Cancel", "Save", "New Folder", "file:", "red:", "green:", "blue:" } },
        { "en",
          { "Cancel", "Save", "New Folder", "File:", "red:", "green:", "blue:" },
          { "Abbrechen", "Speichern", "Neuer Ordner", "Datei:", "Rot:", "file:" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.language);
        setLanguage (c.language);

        // The dialog box holds a reference to the browser, so the browser is declared first and
        // destroyed last.
        juce::FileBrowserComponent browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                            folder, nullptr, nullptr);
        juce::FileChooserDialogBox box ("Sicherung speichern", {}, browser, false, juce::Colours::white);
        box.centreWithSize (700, 500);
        juce::ColourSelector picker (juce::ColourSelector::showColourAtTop | juce::ColourSelector::showSliders
                                     | juce::ColourSelector::showColourspace);
        picker.setSize (300, 400);

        test::savePngForInspection (test::render (box, juce::Colours::white), juce::String ("file-chooser-") + c.language);
        auto texts = test::collectVisibleTexts (box);
        // Both widgets share one list: the colour labels come from the picker, and an absent word
        // fails the case wherever it shows up.
        texts.addArray (test::collectVisibleTexts (picker));
        for (const auto* text : c.shown)
            EXPECT_TRUE (texts.contains (juce::String::fromUTF8 (text))) << text << " in " << texts.joinIntoString (" | ");
        for (const auto* text : c.absent)
            EXPECT_FALSE (texts.contains (juce::String::fromUTF8 (text))) << text << " in " << texts.joinIntoString (" | ");
    }
}

TEST_F (FrameworkDialogsTest, EveryFrameworkTextHasAGermanFormAndTheMappingsGiveIt)
{
    setLanguage ("de");
    for (const auto& entry : getFrameworkStrings())
    {
        const auto german = juce::String::fromUTF8 (entry.german);
        EXPECT_TRUE (german.isNotEmpty()) << entry.english;
        // juce::translate returns its input when no mapping exists, so a missing entry shows up
        // here as the English text.
        EXPECT_EQ (juce::translate (entry.english), german) << entry.english;
    }

    // In English the framework's own words, but where the program has its own (the file name field's label).
    setLanguage ("en");
    for (const auto& entry : getFrameworkStrings())
        EXPECT_EQ (juce::translate (entry.english), juce::String::fromUTF8 (entry.ownEnglish != nullptr ? entry.ownEnglish : entry.english));
    // A literal check beside the loop, which takes its expectations from the table itself and
    // would not notice if this entry had gone.
    EXPECT_EQ (juce::translate ("file:"), "File:");
}

TEST_F (FrameworkDialogsTest, TheNewFolderBoxAndOurTextInputTakeTheKeyboardFocusInTheirField)
{
    // The framework's box, opened from its chooser in save mode.
    juce::FileBrowserComponent browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                        folder, nullptr, nullptr);
    juce::FileChooserDialogBox box ("Sicherung speichern", {}, browser, false, juce::Colours::white);
    box.centreWithSize (700, 500);
    box.setVisible (true);
    box.addToDesktop (0);

    auto* newFolder = findButton (box, "Neuer Ordner");
    ASSERT_NE (newFolder, nullptr);
    // triggerClick only posts a message; the new folder box opens during the dispatch that
    // follows.
    newFolder->triggerClick();
    vlp::test::dispatchPendingMessages();

    auto* folderBox = topAlertWindow();
    ASSERT_NE (folderBox, nullptr);
    // This is the editor's component name, not a visible label, so it stays English while the
    // interface is German.
    auto* field = folderBox->getTextEditor ("Folder Name");
    ASSERT_NE (field, nullptr);
    EXPECT_TRUE (focusArrives (*field)) << "the focus stays on a button";
    EXPECT_TRUE (test::collectVisibleTexts (*folderBox).contains ("Bitte gib den Namen des Ordners ein"))
        << test::collectVisibleTexts (*folderBox).joinIntoString (" | ");
    // Closed before the next part, so that topAlertWindow finds the program's own input and not
    // this box.
    closeModalWindows();
    box.removeFromDesktop();

    // Our own text input, in English: translated title and buttons, the field focused.
    setLanguage ("en");
    askForText ("Preset speichern", "Speichert die aktuellen Einstellungen als eigenes Preset.", "Mein Preset", "Speichern",
                "Abbrechen", [] (const DialogAnswer&) {}); // answered only when the fixture closes it
    auto* input = topAlertWindow();
    ASSERT_NE (input, nullptr);
    input->setVisible (true);
    const auto texts = test::collectVisibleTexts (*input);
    EXPECT_TRUE (texts.contains ("Save preset")) << texts.joinIntoString (" | ");
    EXPECT_TRUE (texts.contains ("Cancel")) << texts.joinIntoString (" | ");
    // "Mein Preset" is the initial value handed in above, which is content and not interface text,
    // so it is passed as an exception.
    EXPECT_TRUE (test::findGermanTexts (texts, { "Mein Preset" }).isEmpty()) << test::findGermanTexts (texts, { "Mein Preset" }).joinIntoString ("\n");
    ASSERT_NE (input->getTextEditor ("text"), nullptr);
    EXPECT_TRUE (focusArrives (*input->getTextEditor ("text")));
}

} // namespace vlp::ui
