#include "app/PageHarness.h"

#include "audio/PipeWireDeviceType.h"
#include "platform/XdgAutostart.h"
#include "support/TempFolder.h"
#include "ui/Translation.h"
#include "ui/UiTestSupport.h"
#include "ui/VisibleText.h"
#include "ui/MainComponent.h"
#include "ui/pages/SettingsPage.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>

namespace vlp::test
{
namespace
{
    using ui::SettingsPage;

    juce::String de (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    /**
        The settings page on two scripted device types besides the fixture's own ("Zweit", listed first, with the
        same devices, and one without a name), with the application's rebuild stood in for: a requested rebuild is
        counted and, posted like the application's, deletes the page.
    */
    class SettingsPageTest : public PageFixture
    {
    protected:
        void SetUp() override
        {
            auto& second = addType ("Zweit");
            addDevice (second, kMic, true);
            addDevice (second, kCable, false);
            addType ("");
            if (withPipeWire)
            {
                auto& pipeWire = addType (PipeWireDeviceType::kTypeName);
                addDevice (pipeWire, kMic, true);
                addDevice (pipeWire, kCable, false);
            }
            PageFixture::SetUp();

            previousRebuild = ui::requestUiRebuild;
            ui::requestUiRebuild = [this]
            {
                ++rebuilds;
                juce::MessageManager::callAsync ([this] { page.reset(); });
            };
        }

        void TearDown() override
        {
            page.reset();
            dispatchPendingMessages();
            for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
                if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
                    delete box;
            dispatchPendingMessages();
            ui::requestUiRebuild = previousRebuild;
            PageFixture::TearDown();
        }

        SettingsPage& makePage()
        {
            page = std::make_unique<SettingsPage> (*state);
            showAlone (*page, 1074);
            return *page;
        }

        template <typename T>
        T& child (const juce::String& text)
        {
            auto* found = findChild<T> (page->content, text);
            if (found == nullptr)
                throw std::runtime_error ("no such child");
            return *found;
        }

        /** The colour picker's box, once open. */
        static juce::CallOutBox* pickerBox()
        {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
                    return box;
            return nullptr;
        }

        /** Closes the picker's box as a click beside it does; the box deletes the picker later. */
        static void closePicker (juce::CallOutBox& box)
        {
            box.dismiss();
            dispatchPendingMessages();
        }

        juce::String accent() { return state->getSettings().getValue ("accentColour"); }

        int opens() const
        {
            int total = 0;
            for (auto& type : types)
                total += type.script->opens;
            return total;
        }

        std::unique_ptr<SettingsPage> page;
        std::function<void()> previousRebuild;
        int rebuilds = 0;
        bool withPipeWire = false; // a scripted type named as the PipeWire one, listed last
    };

    class SettingsPageOnPipeWireTest : public SettingsPageTest
    {
    protected:
        SettingsPageOnPipeWireTest() { withPipeWire = true; }
    };
} // namespace

//==============================================================================
// Building the page

TEST_F (SettingsPageTest, BuildingThePageShowsTheStoredChoicesAndLeavesTheSettingsFileByteIdentical)
{
    auto& settings = state->getSettings();
    settings.setValue ("uiMode", 2);
    settings.setValue ("theme", "system");
    settings.setValue ("accentColour", "#0EA5A4");
    settings.setValue ("closeToTray", false);
    ASSERT_EQ (state->saveSettingsNow(), "");
    const auto before = bytesOf (settingsFile());
    ASSERT_GT (before.getSize(), 0u);

    makePage();
    EXPECT_EQ (page->modeCombo.getSelectedId(), 3);
    EXPECT_EQ (page->languageCombo.getSelectedId(), 1);
    EXPECT_EQ (page->themeCombo.getSelectedId(), 3);
    EXPECT_EQ (page->themeCombo.getItemText (2), "Wie das System (automatisch)");
    EXPECT_FALSE (page->closeToTrayToggle.getToggleState());
    ASSERT_EQ (page->swatches.size(), 8u);
    for (size_t i = 0; i < page->swatches.size(); ++i)
        EXPECT_EQ (page->swatches[i]->selected, i == 2) << i;
    EXPECT_EQ (page->aboutLabel.getText(), de ("Vellora Pro 1.1.1  ·  JUCE 7.0.5  ·  Audio wird nur lokal auf diesem PC verarbeitet"));

    // Nothing was written, nothing is waiting to be written, nothing was reopened or rebuilt.
    state->timerCallback();
    EXPECT_FALSE (settings.needsToBeSaved());
    EXPECT_EQ (state->saveSettingsNow(), "");
    EXPECT_EQ (bytesOf (settingsFile()), before);
    dispatchPendingMessages();
    EXPECT_EQ (rebuilds, 0);
    EXPECT_NE (page, nullptr);
}

//==============================================================================
// Accent colour

TEST_F (SettingsPageTest, AnAccentChoiceIsStoredThenOneRebuildDeletesThePage)
{
    enum class Do
    {
        swatch,
        standard,
        pickAndClose,
        closeUntouched
    };
    const struct
    {
        const char* name;
        Do action;
        const char* stored; // nullptr: the accent in use, as "#RRGGBB"
    } cases[] = {
        { "the first swatch", Do::swatch, "#6D4AFF" },
        { "\"Standard\"", Do::standard, "" },
        { "a custom colour in the picker", Do::pickAndClose, "#123456" },
        { "the picker closed untouched", Do::closeUntouched, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        state->getSettings().setValue ("accentColour", "#E0336E");
        rebuilds = 0;
        makePage();
        const auto inUse = "#" + ui::Theme::accent.toDisplayString (false);

        switch (c.action)
        {
            case Do::swatch: click (*page->swatches.front()); break;
            case Do::standard: click (child<juce::TextButton> ("Standard")); break;
            case Do::pickAndClose:
            case Do::closeUntouched:
            {
                click (child<juce::TextButton> (de ("Eigene Farbe …")));
                auto* box = pickerBox();
                ASSERT_NE (box, nullptr);
                auto* selector = findChild<juce::ColourSelector> (*box);
                ASSERT_NE (selector, nullptr);
                EXPECT_EQ (selector->getCurrentColour(), ui::Theme::accent);
                EXPECT_EQ (selector->getWidth(), 300);
                EXPECT_EQ (selector->getHeight(), 280);
                if (c.action == Do::pickAndClose)
                    selector->setCurrentColour (juce::Colour (0xff123456));
                box->dismiss();
                break;
            }
        }

        // Posted: the handler has returned before anything is stored or rebuilt.
        EXPECT_EQ (accent(), "#E0336E");
        EXPECT_NE (page, nullptr);

        ASSERT_TRUE (runMessagesUntil ([this] { return page == nullptr && pickerBox() == nullptr; }));
        dispatchPendingMessages();
        EXPECT_EQ (accent(), c.stored != nullptr ? juce::String (c.stored) : inUse);
        EXPECT_EQ (rebuilds, 1);
    }
}

TEST_F (SettingsPageTest, AChoiceThatArrivesAfterThePageWasDeletedIsStillStored)
{
    // Two swatches clicked in one batch of events: the rebuild deletes the page before the second choice runs.
    makePage();
    click (*page->swatches[0]);
    click (*page->swatches[1]);
    page.reset();
    dispatchPendingMessages();
    EXPECT_EQ (accent(), "#2F7CF6") << "the later choice wins";
    EXPECT_EQ (rebuilds, 2);

    // The picker closed after its page (and window) went away.
    rebuilds = 0;
    makePage();
    click (child<juce::TextButton> (de ("Eigene Farbe …")));
    auto* box = pickerBox();
    ASSERT_NE (box, nullptr);
    findChild<juce::ColourSelector> (*box)->setCurrentColour (juce::Colour (0xffabcdef));
    page.reset();
    closePicker (*box);
    ASSERT_TRUE (runMessagesUntil ([] { return pickerBox() == nullptr; }));
    dispatchPendingMessages();
    EXPECT_EQ (accent(), "#ABCDEF");
    EXPECT_EQ (rebuilds, 1);
}

TEST_F (SettingsPageTest, OnlyTheSelectedSwatchHasItsRingInTheTextColourAtItsEdgeAndTheMouseAddsAThinOne)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        ui::setTheme (dark, ui::Theme::transparent);
        state->getSettings().setValue ("accentColour", "#16A34A"); // the fourth swatch
        makePage();

        const auto image = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);
        for (size_t i = 0; i < page->swatches.size(); ++i)
        {
            SCOPED_TRACE ((int) i);
            const auto& swatch = *page->swatches[i];
            const auto area = page->getLocalArea (&swatch, swatch.getLocalBounds());
            EXPECT_EQ (area.getWidth(), 34);
            EXPECT_EQ (area.getHeight(), 34);

            // Inside the ring (1.5 px in, 2.5 px thick): the middle of the top edge and of the left edge.
            for (const auto& at : { juce::Point<int> (area.getCentreX(), area.getY() + 1),
                                    juce::Point<int> (area.getX() + 1, area.getCentreY()) })
            {
                const auto pixel = image.getPixelAt (at.x, at.y);
                const auto expected = i == 3 ? ui::Theme::text : ui::Theme::card;
                EXPECT_LE (std::abs (pixel.getRed() - expected.getRed()), 24) << pixel.toDisplayString (true);
                EXPECT_LE (std::abs (pixel.getGreen() - expected.getGreen()), 24) << pixel.toDisplayString (true);
                EXPECT_LE (std::abs (pixel.getBlue() - expected.getBlue()), 24) << pixel.toDisplayString (true);
            }

            // The swatch's own colour fills its middle.
            EXPECT_EQ (image.getPixelAt (area.getCentreX(), area.getCentreY()).getARGB(), swatch.colour);
        }

        // Under the mouse an unselected swatch shows the thin muted ring, the selected one keeps its own.
        for (const size_t i : { (size_t) 0, (size_t) 3 })
        {
            auto& swatch = *page->swatches[i];
            juce::Image alone (juce::Image::ARGB, swatch.getWidth(), swatch.getHeight(), true);
            {
                juce::Graphics g (alone);
                swatch.paintButton (g, true, false);
            }
            const auto pixel = alone.getPixelAt (swatch.getWidth() / 2, 1);
            const auto expected = i == 3 ? ui::Theme::text : ui::Theme::textMuted;
            EXPECT_LE (std::abs (pixel.getRed() - expected.getRed()), 24) << i << " " << pixel.toDisplayString (true);
            EXPECT_LE (std::abs (pixel.getBlue() - expected.getBlue()), 24) << i << " " << pixel.toDisplayString (true);
            EXPECT_GE (pixel.getAlpha(), 200) << i;
        }
        page.reset();
    }
    ui::initTheme();
}

TEST_F (SettingsPageTest, ASwatchOfLittleContrastHasAnEdgeInItsOwnColourNotARingThatLooksLikeAState)
{
    // With no accent stored no swatch is selected, and without a mouse none is under it: a swatch that hardly stands
    // out from the card gets an edge that reads against it (3:1), in its own colour, so that in a picture of the page
    // it never looks selected or hovered.
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        ui::setTheme (dark, ui::Theme::transparent);
        state->getSettings().removeValue ("accentColour");
        makePage();

        const auto image = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);
        int withEdge = 0;
        for (const auto& swatch : page->swatches)
        {
            const auto colour = juce::Colour (swatch->colour);
            if (ui::contrastRatio (colour, ui::Theme::card) >= SettingsPage::Swatch::kMinimumSwatchContrast)
                continue;
            ++withEdge;
            SCOPED_TRACE (colour.toDisplayString (false).toStdString());
            const auto area = page->getLocalArea (swatch.get(), swatch->getLocalBounds());

            // The edge lies just inside the circle (3 px in): the middle of its top and of its left side.
            for (const auto& at : { juce::Point<int> (area.getCentreX(), area.getY() + 3),
                                    juce::Point<int> (area.getX() + 3, area.getCentreY()) })
            {
                const auto edge = image.getPixelAt (at.x, at.y);
                EXPECT_GE (ui::contrastRatio (edge, ui::Theme::card), 2.9f) << edge.toDisplayString (false);
                if (colour.getSaturation() > 0.6f && colour.getBrightness() > 0.3f) // a colour, not near-black
                {
                    EXPECT_LT (ui::test::hueDistance (edge.getHue(), colour.getHue()), 0.05f) << edge.toDisplayString (false);
                    EXPECT_GT (edge.getSaturation(), 0.4f) << edge.toDisplayString (false);
                }
            }

            // Outside the circle, where a selection or the mouse would draw their ring, only the card.
            EXPECT_TRUE (ui::test::colourIs (image.getPixelAt (area.getCentreX(), area.getY() + 1), ui::Theme::card, 8));
        }
        EXPECT_GT (withEdge, 0) << "amber on the light card, violet and near-black on the dark one";
        page.reset();
    }
    ui::initTheme();
}

//==============================================================================
// Language, theme and mode

TEST_F (SettingsPageTest, EnglishIsStoredAndOneRebuildDeletesThePageAfterTheHandler)
{
    makePage();
    page->languageCombo.onChange = [this, handler = page->languageCombo.onChange]
    {
        handler();
        // Still inside the handler: the page and its combo are whole.
        EXPECT_NE (page, nullptr);
        EXPECT_EQ (page->languageCombo.getSelectedId(), 2);
    };
    choose (page->languageCombo, 2);
    EXPECT_EQ (state->getSettings().getValue ("language"), "en");
    EXPECT_TRUE (ui::isEnglish());
    EXPECT_EQ (rebuilds, 0) << "the rebuild is posted";

    dispatchPendingMessages();
    EXPECT_EQ (rebuilds, 1);
    EXPECT_EQ (page, nullptr);
    ui::setLanguage ("de");
}

TEST_F (SettingsPageTest, ThemeAndModeAreStoredAndOnlyTheThemeRebuilds)
{
    const struct
    {
        int id;
        const char* theme;
    } themes[] = { { 2, "dark" }, { 3, "system" }, { 1, "light" } };

    for (const auto& t : themes)
    {
        SCOPED_TRACE (t.theme);
        rebuilds = 0;
        makePage();
        choose (page->themeCombo, t.id);
        EXPECT_EQ (state->getTheme(), t.theme);
        EXPECT_EQ (rebuilds, 0);
        dispatchPendingMessages();
        EXPECT_EQ (rebuilds, 1);
    }

    RecordingListener listener;
    state->addListener (&listener);
    rebuilds = 0;
    makePage();
    choose (page->modeCombo, 2);
    EXPECT_EQ (state->getSettings().getIntValue ("uiMode", 0), 1);
    EXPECT_EQ (listener.settings, 1);

    // A change from elsewhere (the header's mode switch) reselects the combo without sending anything.
    state->setUiMode (2);
    EXPECT_EQ (page->modeCombo.getSelectedId(), 3);
    EXPECT_EQ (listener.settings, 2);
    dispatchPendingMessages();
    EXPECT_EQ (rebuilds, 0);
    state->removeListener (&listener);
}

//==============================================================================
// Audio engine

TEST_F (SettingsPageTest, AudioCombosFollowTheEngineAndEachChoiceReopensOnce)
{
    openDevices (48000.0);

    // What one reopen of the devices costs in opens; a rate outside the list.
    int before = opens();
    state->setAudioSetup (22050.0, 256);
    const int oneReopen = opens() - before;
    ASSERT_GT (oneReopen, 0);
    makePage();

    // Ids are positions in the type list: the type without a name adds no item but keeps its id.
    ASSERT_EQ (page->typeCombo.getNumItems(), 2);
    EXPECT_EQ (page->typeCombo.getItemId (0), 1);
    EXPECT_EQ (page->typeCombo.getItemText (0), "Zweit");
    EXPECT_EQ (page->typeCombo.getItemId (1), 3);
    EXPECT_EQ (page->typeCombo.getItemText (1), "Test");
    EXPECT_EQ (page->typeCombo.getText(), engine->getDeviceTypeName());
    EXPECT_EQ (page->rateCombo.getSelectedId(), 0);
    EXPECT_EQ (page->bufferCombo.getSelectedId(), 256);
    EXPECT_EQ (page->bufferCombo.getText(), "256 Samples (5,3 ms bei 48 kHz)");

    auto& settings = state->getSettings();
    const auto written = [&settings]
    { return settings.getValue ("sampleRate") + "/" + settings.getValue ("bufferSize") + "/" + settings.getValue ("deviceType"); };
    const auto start = written();

    // Without a rate, a buffer choice does nothing.
    before = opens();
    choose (page->bufferCombo, 512);
    EXPECT_EQ (written(), start);
    EXPECT_EQ (opens(), before);

    // A rate choice writes both and reopens the devices once.
    choose (page->rateCombo, 48000);
    EXPECT_EQ (settings.getDoubleValue ("sampleRate"), 48000.0);
    EXPECT_EQ (settings.getIntValue ("bufferSize"), 512);
    EXPECT_EQ (opens(), before + oneReopen);
    EXPECT_EQ (engine->getWantedSampleRate(), 48000.0);
    EXPECT_EQ (engine->getWantedBufferSize(), 512);

    // Re-picking what is selected sends nothing.
    before = opens();
    const auto afterRate = written();
    choose (page->rateCombo, 48000);
    choose (page->bufferCombo, 512);
    choose (page->typeCombo, page->typeCombo.getSelectedId());
    EXPECT_EQ (written(), afterRate);
    EXPECT_EQ (opens(), before);

    // Another type: stored, the devices reopened on it once, the combos refilled.
    const auto firstName = engine->getDeviceTypeName();
    const auto otherId = page->typeCombo.getSelectedId() == 1 ? 3 : 1;
    const auto otherName = otherId == 1 ? "Zweit" : "Test";
    choose (page->typeCombo, otherId);
    const int choiceOpens = opens() - before;
    EXPECT_EQ (settings.getValue ("deviceType"), otherName);
    EXPECT_EQ (engine->getDeviceTypeName(), otherName);
    EXPECT_EQ (page->typeCombo.getSelectedId(), otherId);
    EXPECT_EQ (page->typeCombo.getNumItems(), 2);

    // The choice cost what one change of type through the state costs (the way back).
    before = opens();
    state->setDeviceType (firstName);
    EXPECT_EQ (choiceOpens, opens() - before);
    EXPECT_GT (choiceOpens, 0);
    dispatchPendingMessages();
    EXPECT_EQ (rebuilds, 0);
}

TEST_F (SettingsPageOnPipeWireTest, TheBufferChoiceIsDisabledWithAReadableLineWhyAndTheStoredSizeStays)
{
    // The smallest window gives the page this width; then the fixture's usual one.
    const int smallestWidth = ui::MainComponent::kMinimumWidth - ui::MainComponent::kSidebarWidth - 1 - ui::Page::kScrollBarThickness;
    const int widths[] = { smallestWidth, 1074 };
    const struct
    {
        const char* language;
        juce::String hint;
    } languages[] = {
        { "de", de ("Gilt nicht für PipeWire: dort bestimmt der Soundserver die Puffergröße.") },
        { "en", "Does not apply to PipeWire: there the sound server sets the buffer size." },
    };

    const auto typeId = [this] (const juce::String& name)
    {
        for (int i = 0; i < page->typeCombo.getNumItems(); ++i)
            if (page->typeCombo.getItemText (i) == name)
                return page->typeCombo.getItemId (i);
        return 0;
    };

    openDevices (48000.0);
    auto& settings = state->getSettings();
    state->setAudioSetup (48000.0, 512);
    state->setDeviceType ("Test");
    ASSERT_EQ (engine->getDeviceTypeName(), "Test");

    for (const auto& l : languages)
        for (const int width : widths)
        {
            SCOPED_TRACE (juce::String (l.language) + " " + juce::String (width));
            ui::setLanguage (l.language);

            // Another type offers the choice; the page's own switch to PipeWire takes it away.
            page = std::make_unique<SettingsPage> (*state);
            showAlone (*page, width);
            EXPECT_TRUE (page->bufferCombo.isEnabled());
            EXPECT_FALSE (page->bufferHintLabel.isVisible());
            choose (page->typeCombo, typeId (PipeWireDeviceType::kTypeName));
            ASSERT_EQ (engine->getDeviceTypeName(), PipeWireDeviceType::kTypeName);
            EXPECT_FALSE (page->bufferCombo.isEnabled());
            ASSERT_TRUE (page->bufferHintLabel.isVisible());
            EXPECT_EQ (page->bufferCombo.getSelectedId(), 512) << "the stored size still shows";
            EXPECT_EQ (settings.getIntValue ("bufferSize"), 512);

            // As drawn: the line in the language, whole beside the combo and readable on the card; the combo's
            // size dimmed beside the rate combo above it.
            const auto image = ui::test::render (*page, ui::Theme::background);
            ui::test::savePngForInspection (image, "settings-pipewire-" + juce::String (l.language) + "-" + juce::String (width));
            const auto& hint = page->bufferHintLabel;
            EXPECT_EQ (ui::tr (hint.getText()), l.hint);
            const auto hintArea = page->getLocalArea (&hint, hint.getLocalBounds());
            const auto comboArea = page->getLocalArea (&page->bufferCombo, page->bufferCombo.getLocalBounds());
            const auto rateArea = page->getLocalArea (&page->rateCombo, page->rateCombo.getLocalBounds());
            EXPECT_EQ (hintArea.getY(), comboArea.getY());
            EXPECT_GT (hintArea.getX(), comboArea.getRight());
            const auto lines = ui::test::linesNeeded (hint.getFont(), l.hint, (float) hintArea.getWidth());
            EXPECT_GE (lines, 1);
            EXPECT_LE ((float) lines * hint.getFont().getHeight(), (float) hintArea.getHeight());
            EXPECT_GT (ui::test::inkedColumns (image, hintArea, ui::Theme::card), hintArea.getWidth() / 3);
            EXPECT_GE (ui::test::bestContrast (image, hintArea, ui::Theme::card), 4.5f);
            const auto comboText = [&image] (juce::Rectangle<int> area)
            { return ui::test::bestContrast (image, area.withTrimmedRight (40), ui::Theme::controlFill); };
            EXPECT_LT (comboText (comboArea), comboText (rateArea) * 0.7f);

            // A rate choice keeps the stored size; back on another type the choice returns, the line goes.
            choose (page->rateCombo, 44100);
            EXPECT_EQ (settings.getDoubleValue ("sampleRate"), 44100.0);
            EXPECT_EQ (settings.getIntValue ("bufferSize"), 512);
            choose (page->rateCombo, 48000);
            choose (page->typeCombo, typeId ("Test"));
            EXPECT_TRUE (page->bufferCombo.isEnabled());
            EXPECT_FALSE (page->bufferHintLabel.isVisible());
            EXPECT_EQ (page->bufferCombo.getSelectedId(), 512);
        }
    ui::setLanguage ("de");
}

TEST_F (SettingsPageOnPipeWireTest, ARateChoiceOnPipeWireKeepsAStoredSizeTheListDoesNotOffer)
{
    openDevices (48000.0);
    state->setDeviceType (PipeWireDeviceType::kTypeName);
    state->setAudioSetup (48000.0, 2048);
    makePage();
    EXPECT_EQ (page->bufferCombo.getSelectedId(), 0);

    choose (page->rateCombo, 44100);
    EXPECT_EQ (state->getSettings().getDoubleValue ("sampleRate"), 44100.0);
    EXPECT_EQ (state->getSettings().getIntValue ("bufferSize"), 2048);
    EXPECT_EQ (engine->getWantedSampleRate(), 44100.0);
    EXPECT_EQ (engine->getWantedBufferSize(), 2048);
}

TEST_F (SettingsPageTest, InEnglishTheBackupChooserOffersAnEnglishNameAndLabelsItsFieldInEnglish)
{
    const struct
    {
        const char* language;
        juce::String fileName, label;  // offered and shown
        juce::StringArray absent;      // never shown
    } cases[] = {
        { "de", "VelloraPro-Sicherung.json", "Datei:", { "file:", "File:", "VelloraPro-Backup.json" } },
        { "en", "VelloraPro-Backup.json", "File:", { "file:", "Datei:", "VelloraPro-Sicherung.json" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.language);
        ui::setLanguage (c.language);
        makePage();
        click (child<juce::TextButton> ("Sicherung erstellen ..."));
        auto* request = dialogs.last (ui::DialogRequest::Kind::saveFile);
        ASSERT_NE (request, nullptr);
        EXPECT_EQ (request->initialFile, folders.documents.getChildFile (c.fileName));

        // The framework's chooser, as a desktop without a chooser of its own shows it.
        juce::WildcardFileFilter filter (request->patterns, "*", {});
        juce::FileBrowserComponent browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                            request->initialFile, &filter, nullptr);
        juce::FileChooserDialogBox box (ui::tr (request->title), {}, browser, false, juce::Colours::white);
        box.centreWithSize (700, 500);
        const auto texts = ui::test::collectVisibleTexts (box);
        EXPECT_TRUE (texts.contains (c.fileName)) << texts.joinIntoString (" | ");
        EXPECT_TRUE (texts.contains (c.label)) << texts.joinIntoString (" | ");
        for (const auto& text : c.absent)
            EXPECT_FALSE (texts.contains (text)) << text << " in " << texts.joinIntoString (" | ");

        dialogs.cancelAll();
        dialogs.requests.clear();
        page.reset();
    }
    ui::setLanguage ("de");
}

//==============================================================================
// Start with the session

TEST_F (SettingsPageTest, TheAutostartToggleFollowsAndWritesTheDesktopEntry)
{
    const auto config = makeTempFolder ("vlp-xdg-config");
    ::setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    const auto entry = config.getChildFile ("autostart").getChildFile ("vellora-pro.desktop");
    ASSERT_EQ (XdgAutostart::entryFile(), entry);

    makePage();
    auto& toggle = child<juce::ToggleButton> ("Beim Anmelden starten (im Tray)");
    EXPECT_FALSE (toggle.getToggleState());

    click (toggle);
    ASSERT_TRUE (entry.existsAsFile());
    EXPECT_TRUE (entry.loadFileAsString().contains ("--minimized"));

    makePage();
    EXPECT_TRUE (child<juce::ToggleButton> ("Beim Anmelden starten (im Tray)").getToggleState());
    click (child<juce::ToggleButton> ("Beim Anmelden starten (im Tray)"));
    EXPECT_FALSE (entry.exists());

    // An entry the desktop switched off reads as off.
    ASSERT_TRUE (entry.getParentDirectory().createDirectory());
    ASSERT_TRUE (entry.replaceWithText ("[Desktop Entry]\nType=Application\nExec=vellora --minimized\nHidden=true\n"));
    makePage();
    EXPECT_FALSE (child<juce::ToggleButton> ("Beim Anmelden starten (im Tray)").getToggleState());

    // Closing to the tray is a setting of its own.
    click (child<juce::ToggleButton> (de ("Beim Schließen im Hintergrund weiterlaufen")));
    EXPECT_FALSE (state->getSettings().getBoolValue ("closeToTray", true));

    ::unsetenv ("XDG_CONFIG_HOME");
    config.deleteRecursively();
}

//==============================================================================
// Backup, restore and folders

TEST_F (SettingsPageTest, BackupAndRestoreRunThroughTheChoosersAndFailuresShowTheWarningIcon)
{
    using Kind = ui::DialogRequest::Kind;
    const auto folder = makeTempFolder ("vlp-settings-backup");
    const auto good = folder.getChildFile ("sicherung.json");
    const auto notABackup = folder.getChildFile ("kaputt.json");
    ASSERT_TRUE (notABackup.replaceWithText ("{\"format\": \"etwas anderes\"}"));
    const auto blocker = folder.getChildFile ("eine Datei");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    const struct
    {
        const char* name;
        bool save;
        juce::File file; // none: cancelled
        ui::MessageKind kind;
        const char* title; // nullptr: no message
        juce::String text;
    } cases[] = {
        { "save", true, good, ui::MessageKind::information, "Sicherung", "Sicherung gespeichert." },
        { "save below a file", true, blocker.getChildFile ("x.json"), ui::MessageKind::warning, "Sicherung",
          "Sicherung fehlgeschlagen." },
        { "save into a folder that does not exist", true, folder.getChildFile ("weg").getChildFile ("x.json"),
          ui::MessageKind::warning, "Sicherung", "Sicherung fehlgeschlagen." },
        { "save cancelled", true, {}, ui::MessageKind::information, nullptr, {} },
        { "restore", false, good, ui::MessageKind::information, "Wiederherstellen", "Sicherung wiederhergestellt." },
        { "restore a file that is no backup", false, notABackup, ui::MessageKind::warning, "Wiederherstellen",
          de ("Keine gültige Sicherungsdatei.") },
        { "restore cancelled", false, {}, ui::MessageKind::information, nullptr, {} },
    };

    state->getSettings().setValue ("theme", "dark");
    makePage();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        messages.clear();
        click (child<juce::TextButton> (c.save ? "Sicherung erstellen ..." : "Sicherung wiederherstellen ..."));
        auto* request = dialogs.last (c.save ? Kind::saveFile : Kind::openFile);
        ASSERT_NE (request, nullptr);
        EXPECT_EQ (request->patterns, "*.json");
        if (c.save)
        {
            EXPECT_EQ (request->title, "Sicherung speichern");
            EXPECT_EQ (request->initialFile, folders.documents.getChildFile ("VelloraPro-Sicherung.json"));
        }
        else
        {
            EXPECT_EQ (request->title, "Sicherung wiederherstellen");
            EXPECT_EQ (request->initialFile, juce::File());
        }
        EXPECT_NE (page->fileChooser, nullptr);

        const auto rebuildsBefore = rebuilds;
        DialogRecorder::answer (*request, c.file == juce::File() ? 0 : 1, {}, c.file);
        dialogs.requests.clear();

        // A restore runs beside the window, its progress on the page; the outcome comes when it is done.
        if (! c.save && c.file != juce::File())
        {
            EXPECT_TRUE (state->isRestoring());
            EXPECT_FALSE (child<juce::TextButton> ("Sicherung wiederherstellen ...").isEnabled());
            EXPECT_TRUE (runMessagesUntil ([this] { return ! messages.empty(); }, 60000));
        }

        if (c.title == nullptr)
        {
            EXPECT_TRUE (messages.empty());
            continue;
        }
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].kind, c.kind);
        EXPECT_EQ (messages[0].title, c.title);
        EXPECT_EQ (messages[0].text, c.text);

        // Only a restore that took something over rebuilds the window, as a change of theme does.
        const bool applied = ! c.save && c.kind == ui::MessageKind::information;
        EXPECT_EQ (rebuilds - rebuildsBefore, applied ? 1 : 0);
        dispatchPendingMessages();
        if (page == nullptr)
            makePage();
    }

    EXPECT_FALSE (folder.getChildFile ("weg").exists()) << "the missing folder is not made";

    // The restore took the backup's settings.
    EXPECT_EQ (state->getTheme(), "dark");
    EXPECT_EQ (page->themeCombo.getSelectedId(), 2);
    EXPECT_TRUE (page->restoreBackupButton.isEnabled());

    // An answer that arrives after the page is gone does nothing.
    click (child<juce::TextButton> ("Sicherung erstellen ..."));
    auto* late = dialogs.last (Kind::saveFile);
    ASSERT_NE (late, nullptr);
    page.reset();
    messages.clear();
    DialogRecorder::answer (*late, 1, {}, folder.getChildFile ("spaet.json"));
    EXPECT_TRUE (messages.empty());
    EXPECT_FALSE (folder.getChildFile ("spaet.json").exists());
    folder.deleteRecursively();
}

TEST_F (SettingsPageTest, TheFolderButtonsOpenTheLogAndDataFoldersOnTheDesktop)
{
    makePage();

    // Without a file logger the log button does nothing.
    click (child<juce::TextButton> (de ("Protokollordner öffnen")));
    EXPECT_TRUE (opener.opened.isEmpty());

    const auto logFolder = makeTempFolder ("vlp-log");
    {
        juce::FileLogger logger (logFolder.getChildFile ("vellora.log"), "Test");
        juce::Logger::setCurrentLogger (&logger);
        click (child<juce::TextButton> (de ("Protokollordner öffnen")));
        juce::Logger::setCurrentLogger (&log);
    }
    EXPECT_EQ (opener.opened, juce::StringArray { logFolder.getFullPathName() });

    // The data folder is made when missing, then opened.
    opener.opened.clear();
    click (child<juce::TextButton> (de ("Datenordner öffnen")));
    EXPECT_TRUE (getAppDataFolder().isDirectory());
    EXPECT_EQ (opener.opened, juce::StringArray { getAppDataFolder().getFullPathName() });
    logFolder.deleteRecursively();
}

} // namespace vlp::test
