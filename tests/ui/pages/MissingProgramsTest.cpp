/*
 * Clicks buttons that start a desktop program while PATH is empty, and compares the one message
 * each click yields with its full German text, then with its English translation. The fixture
 * swaps the recording opener for the system's own, so a click goes through the real search for a
 * program. Each case builds its page, finds the button by its caption and reads the shared message
 * list, which has to be cleared before the click. A second test covers a button whose work is
 * already done.
 */
#include "app/PageHarness.h"

#include "platform/SystemFolders.h"
#include "support/FakeDefaultMicrophone.h"
#include "support/ScopedEnv.h"
#include "ui/NewestJob.h"
#include "ui/pages/PresetsPage.h"
#include "ui/pages/RecordingPage.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/VirtualMicPage.h"

#include <functional>
#include <memory>

namespace vlp::test
{
namespace
{
    // The literals hold umlauts in UTF-8, which the plain char constructor of juce::String does
    // not decode.
    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    /** The pages on the system's own desktop opener, as the program runs them. */
    class MissingProgramsTest : public PageFixture
    {
    protected:
        void SetUp() override
        {
            PageFixture::SetUp();
            // nullptr takes out the fixture's recording opener, so the clicks reach the real one.
            DesktopOpener::setCurrent (nullptr);
        }

        void TearDown() override
        {
            // The fixture's opener goes back in first. Then jobs still running get up to two
            // minutes to end and their queued messages are delivered, all before the base class
            // tears down what they may use.
            DesktopOpener::setCurrent (&opener);
            ASSERT_TRUE (runMessagesUntil ([] { return ui::NewestJob::running().load() == 0; }, 120000));
            dispatchPendingMessages();
            PageFixture::TearDown();
        }

        FakeDefaultMicrophone defaultMicrophone;
    };
} // namespace

TEST_F (MissingProgramsTest, WithAnEmptyPathEveryButtonThatStartsADesktopProgramSaysWhatIsMissing)
{
    // No program can be found: neither the file manager's opener nor any sound settings.
    ScopedEnv path ("PATH", juce::String());
    const auto presets = getAppDataFolder().getChildFile ("Presets");
    ASSERT_TRUE (presets.createDirectory().wasOk());
    const auto logFolder = makeTempFolder ("vlp-log");
    juce::FileLogger logger (logFolder.getChildFile ("vellora.log"), "Test");
    juce::Logger::setCurrentLogger (&logger);
    // Works as a scope guard: a shared_ptr calls its deleter even for a null pointer. It is
    // declared after the logger and so runs before the logger is destroyed, also when an ASSERT
    // leaves the test early.
    const auto restoreLogger = std::shared_ptr<void> (nullptr, [this] (void*) { juce::Logger::setCurrentLogger (&log); });

    const auto folderText = de ("Kein Programm zum Öffnen von Ordnern gefunden (xdg-open aus dem Paket xdg-utils). "
                                "Der Ordner liegt hier:\n");
    struct Case
    {
        const char* page;
        // A factory instead of a page, so that each page is built inside its own round of the
        // loop.
        std::function<std::unique_ptr<ui::Page>()> make;
        juce::String button;
        juce::String message; // the whole text
    };
    const Case cases[] = {
        { "virtual microphone", [this] { return std::make_unique<ui::VirtualMicPage> (*state); },
          de ("Toneinstellungen öffnen"),
          de ("Kein Programm für die Toneinstellungen gefunden. Bitte \"pavucontrol\" installieren (Paket "
              "pavucontrol) und erneut klicken.") },
        { "recording", [this] { return std::make_unique<ui::RecordingPage> (*state); }, de ("Ordner öffnen"),
          folderText + state->getRecordingsFolder().getFullPathName() },
        { "presets", [this] { return std::make_unique<ui::PresetsPage> (*state); }, de ("Ordner öffnen"),
          folderText + presets.getFullPathName() },
        { "settings, log", [this] { return std::make_unique<ui::SettingsPage> (*state); },
          de ("Protokollordner öffnen"), folderText + logFolder.getFullPathName() },
        { "settings, data", [this] { return std::make_unique<ui::SettingsPage> (*state); },
          de ("Datenordner öffnen"), folderText + getAppDataFolder().getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.page);
        auto page = c.make();
        showAlone (*page, 1320);
        auto* button = findChild<juce::TextButton> (page->content, c.button);
        ASSERT_NE (button, nullptr);

        messages.clear();
        click (*button);
        // ASSERT, because the next lines read messages[0].
        ASSERT_EQ (messages.size(), 1u) << "the click said nothing";
        EXPECT_EQ (messages[0].kind, ui::MessageKind::warning);
        EXPECT_EQ (messages[0].title, c.button);
        EXPECT_EQ (messages[0].text, c.message);

        // In English the explanation is translated; the path stays as it is, on its own line.
        ui::setLanguage ("en");
        const auto english = ui::tr (messages[0].text);
        // Back to German before the next round, which looks for its button by the German caption.
        ui::setLanguage ("de");
        EXPECT_FALSE (english.startsWith ("Kein")) << english;
        // Without a line break fromLastOccurrenceOf returns the whole string, and the sound
        // settings text would be compared with its own translation.
        if (c.message.containsChar ('\n'))
            EXPECT_EQ (english.fromLastOccurrenceOf ("\n", false, false), c.message.fromLastOccurrenceOf ("\n", false, false));
    }

    logFolder.deleteRecursively();
}

TEST_F (MissingProgramsTest, AButtonWhoseWorkIsAlreadyDoneSaysSo)
{
    // The cable is there: "Kabel anlegen" makes no second one, connects the one there and says so.
    openDevices (48000.0);
    // Routing starts switched off, so the last check shows that the click switched it on.
    state->setCableRouting (false);
    ui::VirtualMicPage page (*state);
    showAlone (page, 1320);

    messages.clear();
    click (*findChild<juce::TextButton> (page.content, "Kabel anlegen"));
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].kind, ui::MessageKind::information);
    EXPECT_EQ (messages[0].text, de ("Das virtuelle Kabel ist schon angelegt und verbunden:\n") + kCable);
    EXPECT_TRUE (engine->isCableRouting());
}

} // namespace vlp::test
