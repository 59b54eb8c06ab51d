/*
 * Runs the main component without a window and checks the sidebar, page switching, mode switch,
 * header status, mute control and layout. Each test builds the component through the fixture with
 * its timer stopped, so the header changes only when a test calls updateHeader(). A change of mode
 * goes through the shared state, which the component follows; the tests then read the result back
 * from the settings and from the component's own buttons and pages. Language and palette are
 * shared by the whole process, so a test that changes them sets them back at its end.
 */
#include "UiTestSupport.h"
#include "app/AppFixture.h"
#include "ui/MainComponent.h"
#include "ui/Page.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/DashboardPage.h"

#include "support/ScopedFileSizeLimit.h"

namespace vlp::ui
{
namespace
{
    /** The main component on a state with a scripted microphone and cable, in the light palette and German. */
    class MainComponentTest : public vlp::test::AppFixture
    {
    protected:
        void TearDown() override
        {
            // The component was built on objects of the base fixture, so it goes before they do.
            // Left to the member's destructor, it would outlive AppFixture::TearDown().
            main.reset();
            AppFixture::TearDown();
        }

        MainComponent& build()
        {
            main = std::make_unique<MainComponent> (*state, *accountManager, *cloudSync, *updateManager);
            // From here on nothing refreshes by itself: a test decides when the header is updated
            // and can look at the state in between.
            main->stopTimer();
            return *main;
        }

        // Reads the stored setting rather than asking the component, so a check on it also proves
        // that the choice reached the settings. A missing entry counts as mode 0.
        int mode() { return state->getSettings().getIntValue ("uiMode", 0); }

        /** The indices of the navigation entries that show, with their top edges. */
        std::vector<std::pair<int, int>> shownEntries()
        {
            std::vector<std::pair<int, int>> shown;
            // isVisible() is the button's own flag and holds without a window on screen. The
            // indices come out in ascending order, which the comparison with the expected lists
            // relies on.
            for (int i = 0; i < main->getNumPages(); ++i)
                if (main->getNavButton (i).isVisible())
                    shown.push_back ({ i, main->getNavButton (i).getY() });
            return shown;
        }

        std::unique_ptr<MainComponent> main;
    };
} // namespace

TEST_F (MainComponentTest, EachModeShowsItsPagesPackedFromTheTopOfTheSidebar)
{
    const struct
    {
        int mode;
        // Mode 0 leaves out pages 3, 4, 5 and 9; mode 1 leaves out page 9 alone.
        std::vector<int> pages;
    } cases[] = {
        { 0, { 0, 1, 2, 6, 7, 8, 10, 11 } },
        { 1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11 } },
        { 2, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
        { 7, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } }, // any other mode hides nothing
        { -1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
    };

    build();
    ASSERT_EQ (main->getNumPages(), 12);

    // One component passes through all the modes in turn, so entries hidden in mode 0 must also
    // come back.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        state->setUiMode (c.mode);

        const auto shown = shownEntries();
        ASSERT_EQ (shown.size(), c.pages.size());
        for (size_t k = 0; k < shown.size(); ++k)
        {
            EXPECT_EQ (shown[k].first, c.pages[k]);
            // k counts the shown entries, not the pages, so hidden ones leave no gap: in mode 0
            // page 6 is the fourth entry (k = 3) and stands at 72 + 44 * 3 = 204. Each entry is 42
            // high, with 2 px to the next.
            EXPECT_EQ (shown[k].second, 72 + 44 * (int) k);
            EXPECT_EQ (main->getNavButton (shown[k].first).getBounds(), juce::Rectangle<int> (0, 72 + 44 * (int) k, 236, 42));
        }
        // Goes over all twelve pages, so a page missing from the list must also report itself as
        // hidden.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (main->isPageVisible (i), std::find (c.pages.begin(), c.pages.end(), i) != c.pages.end()) << i;
    }
}

TEST_F (MainComponentTest, TheChosenModeReadsOnTheAccentInBothPalettesWithEveryAccent)
{
    MainComponent::ModeSwitch modeSwitch (*state);
    // Thirds of 100 px: the area measured below, x 215 to 285, lies wholly inside the right
    // segment.
    modeSwitch.setSize (300, 36);
    state->setUiMode (2); // "Studio", the right third

    for (const auto& [dark, accent] : test::everyPaletteAndAccent())
    {
        SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + accent.toDisplayString (true));
        setTheme (dark, accent);
        const auto image = test::render (modeSwitch, Theme::chrome);
        EXPECT_GE (test::bestContrast (image, { 215, 8, 70, 20 }, Theme::accent), 4.5f);
    }
    // The loop leaves its last palette and accent in place, and tests that run later in this
    // process would draw with them.
    initTheme();
}

TEST_F (MainComponentTest, ShowPageClampsAndSwitchesToAModeThatShowsThePage)
{
    const struct
    {
        const char* what;
        int startMode, request;
        // The request is first clamped to 0..11 (99 becomes 11, -5 becomes 0). The mode then rises
        // only as far as the page needs: page 3 takes mode 0 to 1, page 9 takes mode 0 or 1 to 2.
        // A page that already shows leaves the mode alone, and the mode is not lowered.
        int shownPage, endMode;
    } cases[] = {
        { "far beyond the end: the account page", 0, 99, 11, 0 },
        { "negative: the dashboard", 2, -5, 0, 2 },
        { "the equaliser from the simple mode: extended", 0, 3, 3, 1 },
        { "the signal chain from the simple mode: studio", 0, 9, 9, 2 },
        { "the signal chain from the extended mode: studio", 1, 9, 9, 2 },
        { "a visible page keeps the mode", 1, 5, 5, 1 },
        { "the account page in every mode", 0, 11, 11, 0 },
    };

    build();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Undoes the mode that the case before may have raised, since all cases share one
        // component.
        state->setUiMode (c.startMode);
        main->showPage (c.request);

        EXPECT_EQ (main->getCurrentPage(), c.shownPage);
        EXPECT_EQ (mode(), c.endMode);
        for (int i = 0; i < 12; ++i)
        {
            EXPECT_EQ (main->getPage (i)->isVisible(), i == c.shownPage) << i;
            EXPECT_EQ (main->getNavButton (i).getToggleState(), i == c.shownPage) << i;
        }
        EXPECT_TRUE (main->getNavButton (c.shownPage).isVisible());
        // The page starts one pixel past the 236 px sidebar and one below the header's border at y
        // 56, leaving 1083 x 803. No test sets a size: 1320 x 860 is the component's own.
        EXPECT_EQ (main->getPage (c.shownPage)->getBounds(), juce::Rectangle<int> (237, 57, 1320 - 237, 860 - 57));
    }
}

TEST_F (MainComponentTest, APageAsksForAnotherAndASimplerModeFallsBackToTheDashboard)
{
    build();
    EXPECT_EQ (main->getCurrentPage(), 0);

    // The dashboard asks for the calibration, the calibration for the equaliser (hidden in the simple mode).
    main->getPage (0)->navigateRequest (2);
    EXPECT_EQ (main->getCurrentPage(), 2);
    main->getPage (2)->navigateRequest (3);
    EXPECT_EQ (main->getCurrentPage(), 3);
    EXPECT_EQ (mode(), 1);

    // No page is requested here. Lowering the mode hides page 3 while it is current, and that
    // alone must bring back page 0.
    state->setUiMode (0);
    EXPECT_EQ (main->getCurrentPage(), 0);
    EXPECT_FALSE (main->getNavButton (3).isVisible());

    // A click on a navigation entry.
    main->getNavButton (7).triggerClick();
    // triggerClick() only posts a message; the click takes effect once the queue is dispatched.
    vlp::test::dispatchPendingMessages();
    EXPECT_EQ (main->getCurrentPage(), 7);
}

TEST_F (MainComponentTest, TheModeSwitchChoosesBySegmentAndIgnoresAClickWithoutWidth)
{
    build();
    auto& modeSwitch = main->getModeSwitch();
    // 270 px make three segments of 90 px, with borders at x 90 and 180. The clicks below fall one
    // pixel to each side of them, and two outside the switch count for the nearest end.
    EXPECT_EQ (modeSwitch.getBounds(), juce::Rectangle<int> (1320 - 400, 12, 270, 32));

    const struct
    {
        float x;
        int mode;
    } clicks[] = { { 10.0f, 0 }, { 89.0f, 0 }, { 91.0f, 1 }, { 179.0f, 1 }, { 181.0f, 2 }, { 269.0f, 2 },
                   { 400.0f, 2 }, { -30.0f, 0 } };

    for (const auto& click : clicks)
    {
        SCOPED_TRACE (click.x);
        // Starts from a mode other than the expected one, so a click that did nothing would fail
        // the check.
        state->setUiMode (click.mode == 0 ? 2 : 0);
        modeSwitch.mouseUp (test::mouseAt (modeSwitch, { click.x, 16.0f }));
        EXPECT_EQ (mode(), click.mode);
    }

    // A switch squeezed to nothing has no segments: the click changes nothing (and divides by nothing).
    state->setUiMode (1);
    modeSwitch.setSize (0, 32);
    modeSwitch.mouseUp (test::mouseAt (modeSwitch, { 0.0f, 16.0f }));
    EXPECT_EQ (mode(), 1);
}

TEST_F (MainComponentTest, TheStatusLineTellsTheSignalPathOrWhatIsMissing)
{
    AudioEngine::Status open;
    open.inputOpen = true;
    open.inputDevice = "Mikrofon (USB Audio)";
    // Shown in whole milliseconds: 23.6 reads as 24 ms in the texts below.
    open.totalLatencyMs = 23.6f;

    auto lost = AudioEngine::Status();
    lost.inputLost = true;

    auto bracketed = open;
    // The line shows the device name up to its first bracket. Here nothing stands before it, so
    // the expected text starts with the separator.
    bracketed.inputDevice = "(Standard) Mikrofon";

    // The order of precedence: a lost microphone comes before the mute, and the mute before the
    // cable. The cable counts as connected only with routing on and the cable open. The colours
    // are copied when the table is built, so the palette must not change during the loop.
    const struct
    {
        const char* what;
        AudioEngine::Status status;
        bool muted, routing, cableOpen, english;
        const char* text;
        juce::Colour colour;
    } cases[] = {
        { "cable active", open, false, true, true, false,
          "Mikrofon  →  Natural Studio  →  virtuelles Mikrofon (24 ms)", Theme::good },
        { "cable active, English", open, false, true, true, true,
          "Mikrofon  →  Natural Studio  →  virtual microphone (24 ms)", Theme::good },
        { "cable not open", open, false, true, false, false,
          "Mikrofon  →  Natural Studio  ·  virtuelles Mikrofon nicht verbunden", Theme::warning },
        { "routing off", open, false, false, true, false,
          "Mikrofon  →  Natural Studio  ·  virtuelles Mikrofon nicht verbunden", Theme::warning },
        { "muted wins", open, true, true, true, false, "Mikrofon stumm geschaltet", Theme::warning },
        { "a name that starts with a bracket", bracketed, false, true, true, false,
          "  →  Natural Studio  →  virtuelles Mikrofon (24 ms)", Theme::good },
        { "lost", lost, false, true, true, false, "Mikrofon getrennt – warte auf Wiederverbindung", Theme::danger },
        { "lost and muted: still lost", lost, true, true, true, false,
          "Mikrofon getrennt – warte auf Wiederverbindung", Theme::danger },
        { "nothing open", AudioEngine::Status(), false, true, true, false, "Kein Mikrofon aktiv", Theme::danger },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setLanguage (c.english ? "en" : "de");
        const auto composed = composeHeaderStatus (c.status, c.muted, "Natural Studio", c.routing, c.cableOpen);
        // The texts hold arrows and dashes, which juce::String's plain char constructor does not
        // accept.
        EXPECT_EQ (composed.text, juce::String::fromUTF8 (c.text));
        EXPECT_EQ (composed.colour, c.colour);
    }
    setLanguage ("de");
}

TEST_F (MainComponentTest, CtrlMTogglesTheMuteAndTheButtonFollowsWithTheHeader)
{
    build();
    EXPECT_FALSE (state->getParams().input.mute);

    EXPECT_TRUE (main->keyPressed (juce::KeyPress ('m', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (state->getParams().input.mute);
    // The shortcut changes the parameter alone; the button catches up at the next header update.
    EXPECT_FALSE (main->getMuteButton().getToggleState());
    main->updateHeader();
    EXPECT_TRUE (main->getMuteButton().getToggleState());

    // Without Ctrl, with another letter, or with Shift added, the key must be reported as unused
    // and leave the mute as it is.
    const juce::KeyPress notOurs[] = { juce::KeyPress ('m', 0, 'm'), juce::KeyPress ('n', juce::ModifierKeys::ctrlModifier, 0),
                                       juce::KeyPress ('m', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0) };
    for (const auto& key : notOurs)
        EXPECT_FALSE (main->keyPressed (key)) << key.getTextDescription();
    EXPECT_TRUE (state->getParams().input.mute);

    EXPECT_TRUE (main->keyPressed (juce::KeyPress ('m', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (state->getParams().input.mute);

    // The button itself, once it shows the current state.
    main->updateHeader();
    EXPECT_FALSE (main->getMuteButton().getToggleState());
    main->getMuteButton().triggerClick();
    vlp::test::dispatchPendingMessages();
    EXPECT_TRUE (state->getParams().input.mute);
}

TEST_F (MainComponentTest, ADamagedSettingsFileIsToldOnceAndAFailedWriteStaysInTheHeader)
{
    // A start on a settings file that is no settings file.
    updateManager.reset();
    // Released in reverse order of construction: the cloud sync was built on the account manager
    // and the state, and the state has to be gone before its file is replaced.
    cloudSync.reset();
    accountManager.reset();
    state.reset();
    // Well-formed JSON, but an array of strings: text that parses can still count as damaged.
    ASSERT_TRUE (settingsFile().replaceWithText ("[\"theme\", \"dark\"]"));
    createState();
    accountManager = std::make_unique<account::AccountManager> (state->getSettings(), folders.roaming);
    cloudSync = std::make_unique<account::CloudSync> (*accountManager, *state);
    updateManager = std::make_unique<account::UpdateManager> (*accountManager);

    build();
    for (int i = 0; i < 3; ++i)
        main->updateHeader();
    // Three updates, one message. The assertion stops the test here if there is none, before
    // messages[0] is read.
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].kind, MessageKind::warning);
    EXPECT_TRUE (messages[0].text.startsWith (juce::String::fromUTF8 ("Die Einstellungsdatei war beschädigt.")));
    EXPECT_TRUE (messages[0].text.contains (state->getDamagedSettingsCopy().getFullPathName()));

    // A write that fails (a full disk, as the write calls see it) shows in the header until a write succeeds.
    const auto normalText = main->getStatusText();
    {
        vlp::test::ScopedFileSizeLimit fullDisk (16);
        state->setUiMode (1);
        state->timerCallback();
        // Has to stay inside the braces: the write must finish while the limit still holds, or it
        // could succeed after all.
        state->waitForSettingsWrite();
    }
    main->updateHeader();
    EXPECT_EQ (main->getStatusText(), "Einstellungen werden nicht gespeichert");
    EXPECT_EQ (main->getStatusColour(), Theme::danger);

    // No setting is changed in between, so this tick must write again what failed before.
    state->timerCallback();
    state->waitForSettingsWrite();
    main->updateHeader();
    EXPECT_EQ (main->getStatusText(), normalText);
    EXPECT_EQ (messages.size(), 1u) << "told once";
}

TEST_F (MainComponentTest, NothingIsRefreshedWhileTheWindowDoesNotShow)
{
    build();
    // The counter is static and may already have counted for other instances, so the check
    // compares with its value now and not with zero.
    const int ticks = MainComponent::getTickCount();
    for (int i = 0; i < 16; ++i)
        main->timerCallback();
    EXPECT_EQ (MainComponent::getTickCount(), ticks);
    // The constructor leaves the status text empty, so any text here would come from a refresh.
    EXPECT_TRUE (main->getStatusText().isEmpty());
}

TEST_F (MainComponentTest, DrawsHeaderSidebarStatusAndPageAsLaidOut)
{
    // An empty string is the success result; otherwise it holds the error.
    ASSERT_TRUE (engine->setInputDevice ("Test Mic").isEmpty());
    ticks (1);
    build();
    main->updateHeader();
    // Warning rather than danger shows that the microphone did open and only the cable is missing.
    EXPECT_EQ (main->getStatusColour(), Theme::warning) << main->getStatusText(); // no cable open yet

    // The dashboard shows the open microphone in its first tile.
    auto* dashboard = dynamic_cast<DashboardPage*> (main->getPage (0));
    ASSERT_NE (dashboard, nullptr);
    // The timer is stopped, so the tile is filled by hand before the picture is taken.
    dashboard->refresh();

    const auto image = test::render (*main);
    test::savePngForInspection (image, "main-component");

    EXPECT_TRUE (test::colourIs (image.getPixelAt (700, 30), Theme::chrome));        // header
    EXPECT_TRUE (test::colourIs (image.getPixelAt (100, 800), Theme::chrome));       // sidebar
    const auto tileDot = main->getLocalPoint (&dashboard->microphoneTile, juce::Point<int> (16, 18));
    EXPECT_TRUE (test::colourIs (image.getPixelAt (tileDot.x, tileDot.y), Theme::good));  // the microphone tile's dot
    // Pins the place of the tile as well: its top left corner is at (257, 415), 20 px to the right
    // of the page's left edge.
    EXPECT_EQ (tileDot, juce::Point<int> (273, 433));
    EXPECT_TRUE (test::colourIs (image.getPixelAt (265, 28), Theme::warning));       // status dot
    // The one-pixel row between header and page: the border colour at alpha 0x99, which is 60 %,
    // mixed over the header's background.
    EXPECT_TRUE (test::colourIs (image.getPixelAt (600, 56), test::over (Theme::border.withAlpha ((juce::uint8) 0x99), Theme::chrome)));
    EXPECT_TRUE (test::colourIs (image.getPixelAt (9, 90), Theme::accent));          // the selected entry's bar
    // Asks only for enough inked pixels, so it does not depend on the exact shapes of the font.
    EXPECT_GT (test::countPixelsNot (image, { 278, 8, 400, 40 }, Theme::chrome), 100); // the status text
}

} // namespace vlp::ui
