#include "AppFixture.h"
#include "../ui/VisibleText.h"
#include "app/Screenshots.h"
#include "ui/Dialogs.h"
#include "ui/MainComponent.h"
#include "ui/Page.h"

#include <map>

namespace vlp
{
namespace
{
    /** The English interface drawn by the real screenshot mode, and the dialogs its pages ask for. */
    class EnglishSweepTest : public test::AppFixture
    {
    protected:
        void SetUp() override
        {
            AppFixture::SetUp();
            ui::setLanguage ("en");
            previousDialogs = ui::setDialogHandler ([this] (ui::DialogRequest request) { requests.push_back (std::move (request)); });
        }

        void TearDown() override
        {
            ui::setDialogHandler (previousDialogs);
            ui::setLanguage ("de");
            AppFixture::TearDown();
        }

        /** Texts that are the user's or the machine's own, in any language: device and preset names, paths (the
            recordings folder's name on disk). The screenshot demo's microphone is named in English here. */
        juce::StringArray userData() const
        {
            // A take is listed under its files' name, which the recorder writes in German in either language.
            return { "Test Mic", "CABLE", folders.root.getFullPathName(), "Vellora Pro Aufnahmen", "Aufnahme_" };
        }

        static void report (const juce::String& where, const juce::StringArray& german, juce::StringArray& failures)
        {
            for (const auto& line : german)
                failures.add (where + ": " + line);
        }

        ui::DialogHandler previousDialogs;
        std::vector<ui::DialogRequest> requests;
    };

    /** Clicks the first button whose own (German) text is the given one; false when there is none. */
    bool clickButton (juce::Component& root, const juce::String& germanText)
    {
        if (auto* button = dynamic_cast<juce::Button*> (&root); button != nullptr && button->getButtonText() == germanText)
        {
            if (button->onClick)
                button->onClick();
            return true;
        }
        for (auto* child : root.getChildren())
            if (clickButton (*child, germanText))
                return true;
        return false;
    }

    /** The framework's chooser as a desktop without its own chooser shows it. */
    juce::StringArray chooserTexts (const ui::DialogRequest& request)
    {
        const bool saving = request.kind == ui::DialogRequest::Kind::saveFile || request.kind == ui::DialogRequest::Kind::saveFileName;
        const int flags = (saving ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode)
                        | (request.kind == ui::DialogRequest::Kind::openFolder ? juce::FileBrowserComponent::canSelectDirectories
                                                                               : juce::FileBrowserComponent::canSelectFiles);
        juce::WildcardFileFilter filter (request.patterns, "*", {});
        juce::FileBrowserComponent browser (flags, request.initialFile, &filter, nullptr);
        juce::FileChooserDialogBox box (ui::tr (request.title), {}, browser, false, juce::Colours::white);
        box.centreWithSize (700, 500);
        return ui::test::collectVisibleTexts (box);
    }
} // namespace

TEST_F (EnglishSweepTest, EveryPageAndDialogShowsOnlyEnglish)
{
    const auto folder = folders.root.getChildFile ("pictures");
    std::map<juce::String, juce::StringArray> textsByPicture;

    const auto failed = renderScreenshots (folder, *state, *accountManager, *cloudSync, *updateManager,
                                           [&] (const juce::String& id, juce::Component& picture)
                                           { textsByPicture[id] = ui::test::collectVisibleTexts (picture); });
    ASSERT_TRUE (failed.isEmpty()) << failed.joinIntoString ("\n");
    ASSERT_EQ ((int) textsByPicture.size(), getScreenshotIds().size());

    juce::StringArray failures;
    for (const auto& [id, texts] : textsByPicture)
    {
        EXPECT_GT (texts.size(), 5) << id << " shows almost no text: the collector saw nothing";
        report (id, ui::test::findGermanTexts (texts, userData()), failures);
    }

    // The dashboard's navigation and a page's own words were read: the sweep looks at what is drawn.
    EXPECT_TRUE (textsByPicture["dashboard"].contains ("Dashboard")) << textsByPicture["dashboard"].joinIntoString (" | ");
    EXPECT_TRUE (textsByPicture["einstellungen"].contains ("Settings")) << textsByPicture["einstellungen"].joinIntoString (" | ");

    // The dialogs the pages ask for, drawn as they would open.
    {
        ui::MainComponent component (*state, *accountManager, *cloudSync, *updateManager);
        component.setSize (kScreenshotWidth, kScreenshotHeight);

        const struct
        {
            int page;
            const char* button;
        } openers[] = {
            { 7, "Speichern unter ..." },     { 7, "Code von Freunden einf\xc3\xbcgen ..." }, { 7, "Importieren ..." },
            { 7, "Exportieren ..." },         { 10, "Sicherung erstellen ..." },            { 10, "Sicherung wiederherstellen ..." },
            { 6, "Ordner w\xc3\xa4hlen" },
        };
        for (const auto& opener : openers)
        {
            component.showPage (opener.page);
            EXPECT_TRUE (clickButton (*component.getPage (opener.page), juce::String::fromUTF8 (opener.button))) << opener.button;
            test::dispatchPendingMessages();
        }
    }

    ASSERT_GE (requests.size(), 5u);
    for (const auto& request : requests)
    {
        const auto where = "dialog \"" + request.title + "\"";
        if (request.kind == ui::DialogRequest::Kind::question || request.kind == ui::DialogRequest::Kind::textInput)
        {
            auto window = ui::createDialogWindow (request);
            const auto texts = ui::test::collectVisibleTexts (*window);
            EXPECT_GT (texts.size(), 2) << where;
            report (where, ui::test::findGermanTexts (texts, userData()), failures);
        }
        else if (request.kind != ui::DialogRequest::Kind::menu)
        {
            report (where, ui::test::findGermanTexts (chooserTexts (request), userData()), failures);
        }
    }

    EXPECT_TRUE (failures.isEmpty()) << "German in the English interface:\n" << failures.joinIntoString ("\n");
}

} // namespace vlp
