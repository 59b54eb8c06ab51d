/*
 * Drives a tray icon against a fake system tray and checks its menu, its clicks and its tooltip
 * without a real panel. The tests build a menu from the current state, look an item up by its text
 * and run its action, then read the result from the state, from two counters or from a newly built
 * menu. Clicks take two ways in, straight to the icon's mouse handlers and through the fake tray's
 * callback. The tooltip tests instead make a recording fail and pump messages until the text in
 * the tray changes. In both fixtures the icon has to go before the state it was built on.
 */
#include "AppFixture.h"
#include "PageHarness.h"
#include "app/TrayIcon.h"
#include "dsp/FactoryPresets.h"
#include "support/FakeSystemTray.h"

namespace vlp
{
namespace
{
    class TrayIconTest : public test::AppFixture
    {
    protected:
        void SetUp() override
        {
            AppFixture::SetUp();
            // The callbacks only count, so choosing the quit item leaves the test process running.
            icon = std::make_unique<TrayIcon> (*state, [this] { ++opens; }, [this] { ++quits; });
        }

        void TearDown() override
        {
            // The icon was given *state, so it is destroyed before the base fixture tears down.
            icon.reset();
            AppFixture::TearDown();
        }

        /** The item with this text in the menu or its sub-menu, or nullptr. */
        static const juce::PopupMenu::Item* find (const juce::PopupMenu& menu, const juce::String& text)
        {
            // The flag true makes the iterator descend into sub-menus, which is how presets are
            // found by name alone. The first match wins. The pointer refers to an item inside the
            // menu, so it is valid only while that menu lives; a temporary menu lasts to the end
            // of its full expression, long enough to call action() on it.
            for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
                if (it.getItem().text == text)
                    return &it.getItem();
            return nullptr;
        }

        static juce::StringArray topLevel (const juce::PopupMenu& menu)
        {
            juce::StringArray texts;
            // Without the flag the iterator stays on the top level, so the whole preset sub-menu
            // counts as the one entry "Preset".
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                texts.add (it.getItem().isSeparator ? juce::String ("---") : it.getItem().text);
            return texts;
        }

        // Constructed with the fixture, before SetUp creates the icon, so the icon finds this tray
        // from the start.
        test::FakeSystemTray tray { true };
        std::unique_ptr<TrayIcon> icon;
        int opens = 0, quits = 0;
    };
} // namespace

TEST_F (TrayIconTest, TheMenuListsItsItemsInOrderWithTheTicksOfTheMoment)
{
    const auto menu = icon->buildMenu();
    EXPECT_EQ (topLevel (menu).joinIntoString ("|"),
               juce::String::fromUTF8 ("Vellora Pro|Fenster öffnen|---|Mikrofon stumm|Mithören|An virtuelles Mikrofon senden|Preset|---|Beenden"));

    EXPECT_FALSE (find (menu, "Mikrofon stumm")->isTicked);
    EXPECT_FALSE (find (menu, juce::String::fromUTF8 ("Mithören"))->isTicked);
    EXPECT_TRUE (find (menu, "An virtuelles Mikrofon senden")->isTicked); // routing is on by default

    // Every factory preset, the current one ticked.
    int presets = 0, ticked = 0;
    for (const auto& preset : factoryPresets())
    {
        const auto* item = find (menu, preset.name);
        ASSERT_NE (item, nullptr) << preset.name;
        ++presets;
        ticked += item->isTicked ? 1 : 0;
        EXPECT_EQ (item->isTicked, preset.name == state->getPresetName()) << preset.name;
    }
    EXPECT_EQ (presets, 12);
    // The comparison in the loop would also hold if the current name matched no preset and nothing
    // were ticked; the sum rules that out.
    EXPECT_EQ (ticked, 1);
}

TEST_F (TrayIconTest, EachItemDoesTheOppositeOfTheTickItShowed)
{
    find (icon->buildMenu(), "Mikrofon stumm")->action();
    EXPECT_TRUE (state->getParams().input.mute);

    // A tick is fixed when the menu is built, so a new menu is needed to see the effect of the
    // action before it.
    auto menu = icon->buildMenu();
    EXPECT_TRUE (find (menu, "Mikrofon stumm")->isTicked);
    find (menu, "Mikrofon stumm")->action();
    EXPECT_FALSE (state->getParams().input.mute);

    find (icon->buildMenu(), "An virtuelles Mikrofon senden")->action();
    // The fallback is true, so this passes only if the action really stored false; a missing key
    // would fail.
    EXPECT_FALSE (state->getSettings().getBoolValue ("cableRouting", true));
    EXPECT_FALSE (find (icon->buildMenu(), "An virtuelles Mikrofon senden")->isTicked);

    find (icon->buildMenu(), juce::String::fromUTF8 ("Fenster öffnen"))->action();
    find (icon->buildMenu(), "Beenden")->action();
    EXPECT_EQ (opens, 1);
    EXPECT_EQ (quits, 1);
}

TEST_F (TrayIconTest, TheUsersOwnPresetsFollowTheFactoryPresetsAndLoadKeepingTheInputGain)
{
    // The preset is saved with an output gain of 4 dB. Afterwards the output goes to -2 dB and the
    // input to 7 dB. Loading must bring the output back to 4 and leave the input at 7.
    state->updateParams ([] (ChainParams& p) { p.output.gainDb = 4.0f; });
    ASSERT_EQ (state->saveUserPreset (juce::String::fromUTF8 ("Mein Stream-Ton"), ""), "");
    state->updateParams ([] (ChainParams& p) {
        p.output.gainDb = -2.0f;
        p.input.gainDb = 7.0f;
    });

    const auto menu = icon->buildMenu();
    juce::StringArray names;
    for (const auto& preset : factoryPresets())
        names.add (preset.name);
    names.add (juce::String::fromUTF8 ("Mein Stream-Ton"));
    // A missing name ends the test here, before the lookup below dereferences its result.
    for (int i = 0; i < names.size(); ++i)
        ASSERT_NE (find (menu, names[i]), nullptr) << names[i];

    find (menu, juce::String::fromUTF8 ("Mein Stream-Ton"))->action();
    EXPECT_EQ (state->getPresetName(), juce::String::fromUTF8 ("Mein Stream-Ton"));
    EXPECT_EQ (state->getParams().output.gainDb, 4.0f);
    EXPECT_EQ (state->getParams().input.gainDb, 7.0f); // the microphone's own gain stays
    EXPECT_TRUE (find (icon->buildMenu(), juce::String::fromUTF8 ("Mein Stream-Ton"))->isTicked);
}

TEST_F (TrayIconTest, APresetItemLoadsItAndTheTickFollowsTheExactName)
{
    const auto& other = factoryPresets()[3];
    find (icon->buildMenu(), other.name)->action();
    EXPECT_EQ (state->getPresetName(), other.name);
    EXPECT_TRUE (find (icon->buildMenu(), other.name)->isTicked);

    // An edit keeps the name (now modified): the tick stays.
    state->updateParams ([] (ChainParams& p) { p.output.gainDb += 1.0f; });
    EXPECT_TRUE (find (icon->buildMenu(), other.name)->isTicked);

    // A name that differs only in letter case ticks nothing.
    state->applyPresetParams (state->getParams(), other.name.toUpperCase());
    // Only the name has changed since the last tick was seen, the parameters are the same, so the
    // missing tick shows that the name alone decides it.
    const auto menu = icon->buildMenu();
    for (const auto& preset : factoryPresets())
        EXPECT_FALSE (find (menu, preset.name)->isTicked) << preset.name;
}

TEST_F (TrayIconTest, AMenuActionThatArrivesAfterTheIconIsGoneDoesNothing)
{
    // The menu holds its own actions and outlives the icon, as when an item is chosen while the
    // icon is being removed.
    const auto menu = icon->buildMenu();
    icon.reset();

    find (menu, "Mikrofon stumm")->action();
    find (menu, juce::String::fromUTF8 ("Fenster öffnen"))->action();
    find (menu, "Beenden")->action();

    EXPECT_FALSE (state->getParams().input.mute);
    EXPECT_EQ (opens, 0);
    EXPECT_EQ (quits, 0);
}

TEST_F (TrayIconTest, ALeftClickOrADoubleClickOpensTheWindow)
{
    const auto now = juce::Time::getCurrentTime();
    auto click = [&] (juce::ModifierKeys modifiers)
    {
        // A hand-made event at the origin with the icon as its component; the handlers are called
        // directly, so no window or pointer movement is needed. The icon must exist when this
        // runs.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, modifiers,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, icon.get(), icon.get(), now, {}, now, 1, false);
    };

    icon->mouseDown (click (juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (opens, 1);
    icon->mouseDoubleClick (click (juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (opens, 2);
}

TEST_F (TrayIconTest, IsPlacedOnlyWhileTheTrayHoldsTheIconAndClicksArriveThroughIt)
{
    EXPECT_TRUE (icon->isPlaced());
    EXPECT_EQ (icon->getPeer(), nullptr) << "the framework's own tray window is refused by real trays";
    EXPECT_EQ (tray.image.getWidth(), 64);
    EXPECT_EQ (tray.tooltip, juce::String::fromUTF8 ("Vellora Pro – Verarbeitung aktiv"));

    tray.available = false; // the panel went
    // Nothing is rebuilt and no messages are pumped in between, so the answer has to follow the
    // tray's present state.
    EXPECT_FALSE (icon->isPlaced());

    ASSERT_TRUE (tray.onClick);
    tray.onClick (SystemTray::Click::left, { 10, 10 });
    tray.onClick (SystemTray::Click::double_, { 10, 10 });
    // One opening for each of the two kinds of click: 0 + 1 + 1 = 2.
    EXPECT_EQ (opens, 2);
    EXPECT_EQ (quits, 0);

    icon.reset();
    EXPECT_FALSE (tray.onClick) << "no click may reach an icon that is gone";
}

//==============================================================================
// The tooltip while the window is hidden

namespace
{
    // Each test creates its own icon, since the page fixture supplies the state, the engine and
    // the helpers that make a recording fail.
    class TrayTooltipTest : public test::PageFixture
    {
    protected:
        void TearDown() override
        {
            icon.reset();
            PageFixture::TearDown();
        }

        test::FakeSystemTray tray { true };
        std::unique_ptr<TrayIcon> icon;
    };
} // namespace

TEST_F (TrayTooltipTest, ARecordingTheDiskStoppedIsToldInTheTooltipUntilItsPageShowedIt)
{
    // No window: only the icon is there.
    icon = std::make_unique<TrayIcon> (*state, [] {}, [] {});
    const auto running = juce::String::fromUTF8 ("Vellora Pro – Verarbeitung aktiv");
    EXPECT_EQ (tray.tooltip, running);

    recordUntilTheDiskIsFull();
    const auto stopped = juce::String::fromUTF8 ("Vellora Pro – Aufnahme angehalten: Datenträger voll");
    // The tooltip follows the failure through the message loop, so the test waits for it, for at
    // most five seconds.
    EXPECT_TRUE (test::runMessagesUntil ([&] { return tray.tooltip == stopped; }, 5000)) << tray.tooltip;
    EXPECT_EQ (icon->tooltipText(), stopped);

    ui::setLanguage ("en");
    icon->retranslate();
    // No messages are pumped after retranslate(), so it has to hand the new text to the tray
    // before it returns.
    EXPECT_EQ (tray.tooltip, juce::String::fromUTF8 ("Vellora Pro – recording stopped: disk full"));
    // The language is shared by the whole process, and the text awaited below is German.
    ui::setLanguage ("de");

    // Taking the failure stands in for the page that shows it; once it is taken, the tooltip
    // returns to the normal text.
    EXPECT_TRUE (engine->takeRecordingFailure().isNotEmpty());
    EXPECT_TRUE (test::runMessagesUntil ([&] { return tray.tooltip == running; }, 5000)) << tray.tooltip;
}

TEST_F (TrayTooltipTest, ARecordingWhoseFolderVanishedIsToldInTheTooltipUntilItsPageShowedIt)
{
    icon = std::make_unique<TrayIcon> (*state, [] {}, [] {});
    recordUntilTheFolderVanishes();
    // The same course as with the full disk, but the cause must select a different text.
    const auto stopped = juce::String::fromUTF8 ("Vellora Pro – Aufnahme angehalten: Ordner nicht erreichbar");
    EXPECT_TRUE (test::runMessagesUntil ([&] { return tray.tooltip == stopped; }, 5000)) << tray.tooltip;

    ui::setLanguage ("en");
    icon->retranslate();
    EXPECT_EQ (tray.tooltip, juce::String::fromUTF8 ("Vellora Pro – recording stopped: folder unreachable"));
    ui::setLanguage ("de");

    EXPECT_TRUE (engine->takeRecordingFailure().isNotEmpty());
    EXPECT_TRUE (test::runMessagesUntil ([&] { return tray.tooltip == juce::String::fromUTF8 ("Vellora Pro – Verarbeitung aktiv"); }, 5000))
        << tray.tooltip;
}

} // namespace vlp
