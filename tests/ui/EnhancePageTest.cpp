/*
 * Drives the enhance page from outside and reads back what its controls show. The tests change the
 * stored parameters, the macros, the microphone's rate or the engine's meters, then compare label
 * text, colours, button states, combo ids and bounds with literal values. Parameter changes reach
 * the page without further help, while meter values show only after refresh() is called by hand.
 * The rate comes from the engine, so a microphone has to be opened before a test can expect one of
 * the AI texts.
 */
#include "ChainPagesFixture.h"

#include "ui/Theme.h"
#include "ui/pages/EnhancePage.h"

namespace vlp::ui
{
namespace
{
    // The texts hold umlauts, middle dots and dashes, which juce::String would not read as UTF-8
    // from a plain char pointer.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    const juce::String off = utf8 ("Aus: keine Rauschunterdrückung, keine zusätzliche Latenz.");
    const juce::String ai1 = utf8 ("KI · Leicht: entfernt Geräusche, lässt etwas Raumklang drin. Zusätzliche Latenz ca. 20 ms.");
    const juce::String ai2 = utf8 ("KI · Ausgeglichen: entfernt Tastatur, Lüfter und Hintergrund; Pausen ohne Sprache werden "
                                   "zusätzlich um 30 dB abgesenkt. Zusätzliche Latenz ca. 20 ms.");
    const juce::String ai3 = utf8 ("KI · Stark: maximale Unterdrückung – KI + klassischer Filter, Pausen komplett stumm. Kann "
                                   "sehr leise Silben und Atmer dämpfen. Zusätzliche Latenz ca. 31 ms.");
    const juce::String classic = utf8 ("Klassisch: zusätzliche Latenz ca. 10,7 ms.");
    const juce::String classicStrong = utf8 ("Klassisch · Stark: bis -42 dB, kann die Stimme leicht \"wässrig\" klingen lassen.");
    // The trailing space matters: the expected text is this note joined directly to a classic
    // filter text.
    const juce::String note = utf8 ("Hinweis: Das Mikrofon läuft nicht mit 48 kHz – die KI ist nicht verfügbar, es wird der "
                                    "klassische Filter verwendet (Einstellungen > Abtastrate 48000 Hz). ");
} // namespace

class EnhancePageTest : public test::ChainPagesFixture
{
protected:
    /** The microphone opened (again) at the rate, odd ones included; the engine then reports it. */
    void runMicrophoneAt (double rate)
    {
        openDevices (rate);
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_EQ (engine->getInputSampleRate(), rate);
    }
};

// What the status line says runs, by strength, engine and the microphone's rate: the AI only within 1 Hz of 48 kHz,
// and not before a microphone ever ran. Warning colour for the strongest level and for an AI that cannot run.
TEST_F (EnhancePageTest, TheStatusLineSaysWhatRunsAtTheMicrophonesRate)
{
    // Rows at rate 0 come first because they need an engine that has not yet run a microphone. No
    // row repeats the engine and level of the row before it, so each update carries a real change.
    // The limit itself counts as outside: 47999.5 is 0.5 Hz off and still runs the AI, 47999.0 is
    // exactly 1 Hz off and falls back to the classic filter.
    const struct
    {
        double rate; // 0: no microphone has run yet
        // Engine 1 is the AI and 0 the classic filter; level 0 is off and also the index of the
        // first strength button.
        int engineChoice, level;
        juce::String text;
        // Colour and note are separate: with the AI chosen at an unusable rate, level 0 shows the
        // plain off text without the note, yet still in the warning colour.
        bool warning;
    } cases[] = {
        { 0.0, 1, 1, note + classic, true },
        { 0.0, 1, 0, off, true },
        { 0.0, 0, 0, off, false },
        { 0.0, 0, 3, classicStrong, true },
        { 48000.0, 1, 0, off, false },
        { 48000.0, 1, 1, ai1, false },
        { 48000.0, 1, 2, ai2, false },
        { 48000.0, 1, 3, ai3, true },
        { 48000.0, 0, 2, classic, false },
        { 48000.0, 0, 0, off, false },
        { 47999.5, 1, 2, ai2, false },
        { 47999.5, 1, 3, ai3, true },
        { 47999.0, 1, 2, note + classic, true },
        { 47999.0, 1, 1, note + classic, true },
        { 44100.0, 1, 2, note + classic, true },
        { 44100.0, 1, 3, note + classicStrong, true },
        { 44100.0, 1, 0, off, true },
        { 44100.0, 0, 1, classic, false },
        { 44100.0, 0, 2, classic, false },
        { 44100.0, 0, 3, classicStrong, true },
    };

    // One page serves all rows, so the later ones test updating a live page, not just building
    // one.
    auto page = makePage<EnhancePage>();
    double rate = 0.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, engine " + juce::String (c.engineChoice) + ", level "
                      + juce::String (c.level));
        // Devices are reopened only when the rate changes; starting from 0.0 leaves them closed
        // for the first rows.
        if (c.rate != rate)
        {
            runMicrophoneAt (c.rate);
            rate = c.rate;
        }
        // Stops the test if opening failed in the helper, and confirms that the engine reports 0
        // before the first microphone.
        ASSERT_EQ (engine->getInputSampleRate(), c.rate);

        state->updateParams ([&] (ChainParams& p) { p.noise.engine = c.engineChoice; p.noise.level = c.level; });

        EXPECT_EQ (page->statusLabel.getText(), c.text);
        EXPECT_EQ (page->statusLabel.findColour (juce::Label::textColourId), c.warning ? Theme::warning : Theme::textSecondary);
        // Combo ids start at 1 because 0 means no selection in JUCE, so stored engine 0 becomes id
        // 2.
        EXPECT_EQ (page->engineCombo.getSelectedId(), c.engineChoice == 1 ? 1 : 2);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (page->strengthButtons[(size_t) i]->getToggleState(), i == c.level) << "button " << i;
    }
}

// The buttons show the strength the chain runs: a noise macro that raises it leaves the next strength lit, and the
// text follows the lit one; the engine combo shows the stored choice.
TEST_F (EnhancePageTest, StrengthButtonsAndTextFollowTheEffectiveLevel)
{
    runMicrophoneAt (48000.0);
    auto page = makePage<EnhancePage>();

    // Changes a copy of the current macros, so that the others keep their values.
    auto macros = state->getParams().macros;
    macros.noise = 75.0f; // one step stronger
    state->setMacros (macros);

    // The click stores level 1, the macro lifts it to 2, and so button 2 lights instead of the one
    // clicked.
    vlp::test::click (*page->strengthButtons[1]);

    EXPECT_EQ (state->getParams().noise.level, 1);
    EXPECT_EQ (state->getEffectiveParams().noise.level, 2);
    EXPECT_FALSE (page->strengthButtons[1]->getToggleState());
    EXPECT_TRUE (page->strengthButtons[2]->getToggleState());
    EXPECT_EQ (page->statusLabel.getText(), ai2);

    // Clicking never toggles a button by itself: the page sets them.
    vlp::test::click (*page->strengthButtons[2]);
    // Stored 2 becomes effective 3, so the button just clicked goes dark.
    EXPECT_EQ (state->getParams().noise.level, 2);
    EXPECT_TRUE (page->strengthButtons[3]->getToggleState());
    EXPECT_FALSE (page->strengthButtons[2]->getToggleState());
}

TEST_F (EnhancePageTest, ControlsWithOwnRulesShowTheStoredValues)
{
    auto page = makePage<EnhancePage>();

    // The combo splits at 55 Hz, which itself counts as 60 Hz. The expected ids alternate, so a
    // combo that stayed put would fail.
    const struct
    {
        float mains;
        int id;
    } mains[] = { { 55.0f, 2 }, { 54.9f, 1 }, { 60.0f, 2 }, { 50.0f, 1 } };
    for (const auto& m : mains)
    {
        SCOPED_TRACE (m.mains);
        state->updateParams ([&] (ChainParams& p) { p.hum.baseFreq = m.mains; });
        EXPECT_EQ (page->mainsCombo.getSelectedId(), m.id);
        EXPECT_EQ (page->mainsCombo.getText(), m.id == 2 ? "60 Hz (Nordamerika)" : "50 Hz (Europa)");
    }

    for (int harmonics : { 1, 4, 6 })
    {
        state->updateParams ([&] (ChainParams& p) { p.hum.harmonics = harmonics; });
        EXPECT_EQ (page->harmonicsKnob.slider.getValue(), harmonics);
    }

    // An engine combo without a choice edits nothing.
    vlp::test::RecordingListener listener;
    state->addListener (&listener);
    // The synchronous notification runs the page's handler before the call returns, so the count
    // below is already final.
    page->engineCombo.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (listener.params, 0);
    // The listener is a local and must be unregistered before it goes out of scope.
    state->removeListener (&listener);
}

TEST_F (EnhancePageTest, TheReductionMeterFollowsTheSuppressor)
{
    auto page = makePage<EnhancePage>();
    auto& meters = engine->getMeters();

    meters.noiseReductionDb = -12.0f;
    page->refresh();
    EXPECT_FLOAT_EQ (page->reductionMeter.gainReductionDb, -12.0f);
    EXPECT_FALSE (page->analyser.processedDb.empty()) << "the spectrum is fed";

    // A drop in reduction is shown gradually: one refresh keeps 65 % of the last value, so -12 dB
    // becomes -7.8 dB, not 0.
    meters.noiseReductionDb = 0.0f;
    page->refresh();
    EXPECT_NEAR (page->reductionMeter.gainReductionDb, -12.0f * 0.65f, 1e-4);
}

TEST_F (EnhancePageTest, LaysOutNoiseSectionsStatusAndSpectrum)
{
    auto page = makePage<EnhancePage>();
    const int w = 1320;
    const int height = page->layoutContent (w);

    // 1320 less a 20 px margin on both sides leaves 1280. Bounds of controls inside a section
    // count from that section's corner.
    EXPECT_EQ (page->noiseSection.getBounds(), juce::Rectangle<int> (20, 20, 1280, 260));
    // The meter is 44 px wide, or as wide as its caption needs ("Absenkung" does not fit in 44 px).
    const int meterWidth = page->reductionMeter.getWidth();
    EXPECT_GE (meterWidth, 44);
    EXPECT_LE (meterWidth, 80);
    // Right edge 16 px inside the section, bottom 12 px above its end at 248, where the status
    // label ends too.
    EXPECT_EQ (page->reductionMeter.getBounds(), juce::Rectangle<int> (1280 - 16 - meterWidth, 78, meterWidth, 260 - 78 - 12));
    EXPECT_EQ (page->engineCombo.getBounds(), juce::Rectangle<int> (16, 78, 520, 30));
    EXPECT_EQ (page->strengthButtons[0]->getBounds(), juce::Rectangle<int> (16, 116, 140, 36));
    // Buttons repeat every 148 px, 140 wide plus a gap of 8, so the fourth starts at 460.
    EXPECT_EQ (page->strengthButtons[3]->getBounds(), juce::Rectangle<int> (16 + 3 * 148, 116, 140, 36));
    EXPECT_EQ (page->statusLabel.getBounds(), juce::Rectangle<int> (16, 160, 1248 - meterWidth - 20, 248 - 160));

    EXPECT_EQ (page->humSection.getY(), 296);
    EXPECT_EQ (page->enhancerSection.getY(), 296);
    // The taller of the two sections side by side decides where the next row starts.
    const int statusY = juce::jmax (page->humSection.getBottom(), page->enhancerSection.getBottom()) + 16;
    EXPECT_EQ (page->statusSection.getBounds(), juce::Rectangle<int> (20, statusY, 1280, 180));
    EXPECT_EQ (page->infoLabel.getBounds(), juce::Rectangle<int> (16, 40, 1248, 128));
    EXPECT_EQ (page->spectrumView.getBounds(), juce::Rectangle<int> (20, statusY + 196, 1280, 220));
    EXPECT_EQ (height, statusY + 196 + 220 + 20);
}

TEST_F (EnhancePageTest, TheNoteIsDrawnInTheWarningColourAt44100HzWithTheAiChosen)
{
    runMicrophoneAt (44100.0);
    state->updateParams ([] (ChainParams& p) { p.noise.engine = 1; p.noise.level = 2; });
    auto page = makePage<EnhancePage>();

    const auto image = test::render (*page, Theme::background);
    test::savePngForInspection (image, "enhance-page");

    // Moves the label's bounds from the noise section into the coordinates of the rendered
    // picture.
    const auto label = page->statusLabel.getBoundsInParent() + page->noiseSection.getPosition();
    // The wide tolerance lets softened glyph edges count as present; the narrow one below keeps
    // blended pixels from passing as the other colour.
    EXPECT_GT (test::countPixels (image, label, Theme::warning, 40), 30);
    EXPECT_EQ (test::countPixels (image, label, Theme::textSecondary, 10), 0);

    state->updateParams ([] (ChainParams& p) { p.noise.engine = 0; });
    const auto after = test::render (*page, Theme::background);
    EXPECT_EQ (test::countPixels (after, label, Theme::warning, 10), 0);
    EXPECT_GT (test::countPixels (after, label, Theme::textSecondary, 40), 30);
}

} // namespace vlp::ui
