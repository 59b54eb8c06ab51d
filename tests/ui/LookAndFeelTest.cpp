/*
 * Draws real controls through the look-and-feel into images and compares single pixels or whole
 * pictures with the colours of the theme. The probe points are worked out from the geometry of the
 * drawing code, so moving a thumb, an arc or an outline there means recalculating the numbers
 * here. Language tests draw or measure the same German text in both languages and compare it with
 * its English counterpart. The last tests cover controls too small to draw and the blink timer of
 * the text cursor.
 */
#include "UiTestSupport.h"

#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/VelloraLookAndFeel.h"

#include <cmath>

namespace vlp::ui
{
using namespace vlp::ui::test;

namespace
{
    class LookAndFeelTest : public InterfaceTest
    {
    };

    /** The darkest and the brightest pixel inside an area, by perceived brightness. */
    std::pair<juce::Colour, juce::Colour> darkestAndBrightest (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Each search starts at the opposite extreme, so a darker or brighter pixel replaces it.
        // An empty area returns these starting values, white as the darkest and black as the
        // brightest.
        auto darkest = juce::Colours::white, brightest = juce::Colours::black;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getPerceivedBrightness() < darkest.getPerceivedBrightness())
                    darkest = c;
                if (c.getPerceivedBrightness() > brightest.getPerceivedBrightness())
                    brightest = c;
            }
        return { darkest, brightest };
    }

    juce::Point<int> onArc (juce::Point<float> centre, float radius, float angle)
    {
        // Angles are in radians, clockwise from the top, as the slider's rotary parameters are.
        // The cosine is subtracted because y grows downwards: about (50, 50) with radius 43, angle
        // 0 gives (50, 7) and a quarter turn gives (93, 50).
        return { juce::roundToInt (centre.x + radius * std::sin (angle)), juce::roundToInt (centre.y - radius * std::cos (angle)) };
    }
} // namespace

TEST_F (LookAndFeelTest, ToggleSwitchPutsItsThumbAtTheStateAndFadesWhenDisabled)
{
    juce::ToggleButton toggle ("Aktiv");
    toggle.setBounds (0, 0, 200, 30);
    const auto background = Theme::card;

    // Track top 30 / 2 - 9 = 6; thumb diameter 14 at y 8, so its centre row is 15; x 20 (on) or 4 (off).
    const juce::Point<int> onThumb { 27, 15 }, offThumb { 11, 15 };

    // The thumb covers x 4 to 18 when off and 20 to 34 when on, so each point is its centre in one
    // state and bare track in the other. Probing both points shows where the thumb is and which
    // colour the track has.
    auto off = render (toggle, background);
    EXPECT_TRUE (colourIs (off.getPixelAt (offThumb.x, offThumb.y), juce::Colours::white));
    EXPECT_TRUE (colourIs (off.getPixelAt (onThumb.x, onThumb.y), Theme::border));

    toggle.setToggleState (true, juce::dontSendNotification);
    auto on = render (toggle, background);
    savePngForInspection (on, "toggle-on");
    EXPECT_TRUE (colourIs (on.getPixelAt (onThumb.x, onThumb.y), juce::Colours::white));
    EXPECT_TRUE (colourIs (on.getPixelAt (offThumb.x, offThumb.y), Theme::accent));

    // The switch stays on while disabled, so the thumb is still expected on the right, but the
    // track takes the border colour instead of the accent.
    toggle.setEnabled (false);
    auto disabled = render (toggle, background);
    // Both parts are drawn half transparent, one upon the other. The expected thumb colour must
    // therefore be mixed over the track's result, not over the card.
    const auto track = over (Theme::border.withAlpha ((juce::uint8) 0x80), background);
    EXPECT_TRUE (colourIs (disabled.getPixelAt (offThumb.x, offThumb.y), track));
    EXPECT_TRUE (colourIs (disabled.getPixelAt (onThumb.x, onThumb.y), over (juce::Colours::white.withAlpha ((juce::uint8) 0x80), track)));
}

TEST_F (LookAndFeelTest, ButtonTextKeepsContrastWithItsBackground)
{
    struct Case
    {
        const char* what;
        juce::uint32 background, text;
        bool expectDarkText;
    };
    // In both rows the caption colour is close to the fill, so the look has to replace it: 0xf4 on
    // 0xe6 needs dark text, 0x34 on 0x20 needs white.
    const Case cases[] = {
        { "both light: the palette's text", 0xffe6e6e6, 0xfff4f4f4, true },
        { "both dark: white", 0xff202020, 0xff343434, false },
    };

    for (const auto& c : cases)
    {
        juce::TextButton button ("MMMM");
        button.setBounds (0, 0, 120, 32);
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (c.background));
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (c.text));

        const auto image = render (button, juce::Colour (c.background));
        // The area spans x 30 to 89 and y 8 to 23, well inside the 120 by 32 button, so the
        // outline and corners stay out. Smoothed letter edges lie between text and fill, which is
        // why the extreme pixel stands for the text colour.
        const auto [darkest, brightest] = darkestAndBrightest (image, { 30, 8, 60, 16 });

        if (c.expectDarkText)
            EXPECT_TRUE (colourIs (darkest, Theme::text, 30)) << c.what;
        else
            EXPECT_TRUE (colourIs (brightest, juce::Colours::white, 30)) << c.what;
    }

    // Enough contrast: the button's own text colour stays.
    juce::TextButton plain ("MMMM");
    plain.setBounds (0, 0, 120, 32);
    plain.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffe6e6e6));
    plain.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff0000c0));
    const auto image = render (plain, juce::Colour (0xffe6e6e6));
    // Counts pixels near the button's own blue instead of looking for an extreme. More than 20 of
    // them show that the caption kept its colour, and the tolerance of 40 lets in slightly blended
    // ones.
    EXPECT_GT (countPixels (image, { 30, 8, 60, 16 }, juce::Colour (0xff0000c0), 40), 20);
}

TEST_F (LookAndFeelTest, ToggledButtonHasAnOutlineBrighterThanItsFill)
{
    // The empty caption keeps the middle of the button free of letters, so the pixel at (50, 15)
    // is pure fill.
    juce::TextButton button ("");
    button.setBounds (0, 0, 100, 30);
    const auto background = Theme::background;

    auto untoggled = render (button, background);
    EXPECT_TRUE (colourIs (untoggled.getPixelAt (50, 0), Theme::border, 10));

    button.setToggleState (true, juce::dontSendNotification);
    auto toggled = render (button, background);
    // Row 0 is the top edge, where the outline runs. Its tolerance is wider than the fill's
    // because the line may blend with what lies beside it.
    const auto fill = toggled.getPixelAt (50, 15), outline = toggled.getPixelAt (50, 0);
    EXPECT_TRUE (colourIs (fill, Theme::accent));
    EXPECT_TRUE (colourIs (outline, Theme::accent.brighter (0.3f), 10));
    EXPECT_GT (outline.getPerceivedBrightness(), fill.getPerceivedBrightness());
}

TEST_F (LookAndFeelTest, RotaryValueArcStartsAtZeroWhenTheRangeSpansZero)
{
    struct Case
    {
        const char* what;
        double min, max, value;
        double filledFrom, filledTo; // values between which the arc is filled (equal: nothing)
    };
    const Case cases[] = {
        { "centred range at zero: no arc", -24.0, 24.0, 0.0, 0.0, 0.0 },
        { "centred range above zero: towards the end", -24.0, 24.0, 6.0, 0.0, 6.0 },
        { "centred range below zero: towards the start", -24.0, 24.0, -6.0, -6.0, 0.0 },
        { "positive range: from the start", 0.0, 100.0, 30.0, 0.0, 30.0 },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // An interval of 0 leaves the value continuous, so it isn't snapped to a step before it is
        // drawn.
        slider.setRange (c.min, c.max, 0.0);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.setBounds (0, 0, 100, 100);

        const auto image = render (slider, Theme::card);
        savePngForInspection (image, juce::String ("rotary-") + juce::String (c.value));

        // Bounds reduced by 4: radius 46 about (50, 50); the arcs run on radius 46 - 3.
        const juce::Point<float> centre { 50.0f, 50.0f };
        const auto radius = 43.0f;
        const auto params = slider.getRotaryParameters();
        // Turns a value into its angle the way the slider does, through its share of the range: 6
        // in -24 to 24 is (6 + 24) / 48 = 0.625 of the way from start to end.
        auto angleOf = [&] (double v)
        {
            return params.startAngleRadians
                 + (float) slider.valueToProportionOfLength (v) * (params.endAngleRadians - params.startAngleRadians);
        };

        // Walks the whole range in fortieths, 1.2 per step for -24 to 24, so the unfilled parts on
        // both sides of the arc are probed as well.
        for (double v = c.min; v <= c.max; v += (c.max - c.min) / 40.0)
        {
            // Equal ends make this false for each value, so the case at zero expects no filled
            // point at all.
            const bool inside = v > c.filledFrom + 1e-9 && v < c.filledTo - 1e-9;
            // Points at the ends of the arc and up to a twentieth of the range beyond them are not
            // judged, as the line's end may reach over them. With the arc from 0 to 6 in -24 to
            // 24, the bare track is checked below -2.4 and above 8.4.
            const bool clearlyOutside = v < c.filledFrom - (c.max - c.min) / 20.0 || v > c.filledTo + (c.max - c.min) / 20.0;
            const auto p = onArc (centre, radius, angleOf (v));
            const auto pixel = image.getPixelAt (p.x, p.y);

            if (inside)
            {
                EXPECT_TRUE (colourIs (pixel, Theme::accent, 12)) << c.what << " at " << v;
            }
            else if (clearlyOutside)
            {
                EXPECT_TRUE (colourIs (pixel, Theme::border, 12)) << c.what << " at " << v;
            }
        }
    }
}

TEST_F (LookAndFeelTest, DisabledRotaryShowsItsValueMuted)
{
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setRange (0.0, 100.0, 0.0);
    // At the maximum the value arc covers the whole track, so a point half a radian after the
    // start lies on it. Its colour must be the muted one, not the accent of an enabled slider.
    slider.setValue (100.0, juce::dontSendNotification);
    slider.setBounds (0, 0, 100, 100);
    slider.setEnabled (false);

    const auto image = render (slider, Theme::card);
    const auto angle = slider.getRotaryParameters().startAngleRadians + 0.5f;
    const auto p = onArc ({ 50.0f, 50.0f }, 43.0f, angle);
    EXPECT_TRUE (colourIs (image.getPixelAt (p.x, p.y), Theme::textMuted, 12));
}

TEST_F (LookAndFeelTest, ReadOnlyLabelsShowTheTranslationAndEditableOnesTheirText)
{
    // Makes and draws a new label on each call, so the picture shows the language that is current
    // at that moment.
    auto labelImage = [] (const juce::String& text, bool editable)
    {
        juce::Label label ({}, text);
        label.setEditable (editable);
        label.setFont (uiFont (14.0f));
        label.setBounds (0, 0, 160, 24);
        return render (label, Theme::card);
    };
    auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        // Takes the size from the first picture alone; both must be equally large, as those from
        // labelImage are.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    const auto germanSave = labelImage ("Speichern", false);
    const auto englishSave = labelImage ("Save", false);
    // If the two words gave the same picture, the comparisons below would hold whatever the label
    // showed.
    ASSERT_FALSE (same (germanSave, englishSave));

    setLanguage ("en");
    EXPECT_TRUE (same (labelImage ("Speichern", false), englishSave));
    // Editable text belongs to the user: even in English it must match the German picture,
    // although the same word has a translation.
    EXPECT_TRUE (same (labelImage ("Speichern", true), germanSave));
}

TEST_F (LookAndFeelTest, MenusAndTooltipsAreSizedForTheTranslatedText)
{
    juce::LookAndFeel_V4 plain;
    const auto german = juce::String::fromUTF8 ("Mikrofon stummschalten (Strg+M)");
    const juce::String english ("Mute microphone (Ctrl+M)");

    setLanguage ("en");
    int width = 0, height = 0, expectedWidth = 0, expectedHeight = 0;
    // Passes the German text while English is on; the size must come from its translation. The
    // reference below measures the English wording directly, with German on so that it is taken as
    // it stands.
    lookAndFeel->getIdealPopupMenuItemSize (german, false, 24, width, height);

    // The plain look measures with its own font; ours with uiFont 14: compare against ours measuring English.
    setLanguage ("de");
    lookAndFeel->getIdealPopupMenuItemSize (english, false, 24, expectedWidth, expectedHeight);
    EXPECT_EQ (width, expectedWidth);
    EXPECT_EQ (height, expectedHeight);

    int germanWidth = 0;
    lookAndFeel->getIdealPopupMenuItemSize (german, false, 24, germanWidth, height);
    // Shows that the two wordings differ in width; otherwise the equality above would prove
    // nothing. The call overwrites height, which has already been compared by then.
    EXPECT_GT (germanWidth, width);

    setLanguage ("en");
    const auto tip = lookAndFeel->getTooltipBounds (german, { 100, 100 }, { 0, 0, 2000, 2000 });
    setLanguage ("de");
    const auto englishTip = lookAndFeel->getTooltipBounds (english, { 100, 100 }, { 0, 0, 2000, 2000 });
    // Compares whole rectangles, so the position must agree as well as the size. Both calls use
    // the same point and the same area.
    EXPECT_EQ (tip, englishTip);
}

TEST_F (LookAndFeelTest, ZeroSizedControlsDrawNothingAndNeverFail)
{
    juce::Slider rotary (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    juce::Slider linear (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    juce::TextButton button ("Speichern");
    juce::ToggleButton toggle ("Aktiv");
    juce::ComboBox combo;
    juce::Label label ({}, "Stumm");

    // The list's type is spelled out because the pointers have different types, from which the
    // loop could not deduce a common one.
    for (auto* component : std::initializer_list<juce::Component*> { &rotary, &linear, &button, &toggle, &combo, &label })
        for (const auto size : { juce::Rectangle<int> (0, 0, 0, 0), juce::Rectangle<int> (0, 0, 1, 1),
                                 juce::Rectangle<int> (0, 0, 6, 3) })
        {
            component->setBounds (size);
            render (*component); // the sanitizers catch NaN conversions and invalid geometry
        }

    // Taking 4 px from each side of 6 leaves no room for the arc, so the dial must draw nothing.
    // With a tolerance of 0, a single faint pixel would fail the test.
    rotary.setBounds (0, 0, 6, 6);
    const auto tiny = render (rotary);
    EXPECT_EQ (countPixelsNot (tiny, tiny.getBounds(), juce::Colours::transparentBlack, 0), 0);
}

} // namespace vlp::ui

namespace vlp::ui
{
TEST_F (LookAndFeelTest, ATextCursorBlinksOnlyWhileItsEditorHasTheKeyboardFocus)
{
    // Declared before the editor so that it is destroyed after it; the editor and its caret use
    // this look while they live.
    VelloraLookAndFeel look;
    juce::TextEditor editor;
    editor.setLookAndFeel (&look);
    editor.setBounds (0, 0, 200, 30);
    editor.setText ("Vellora");

    // The caret's blink timer is a private base of the framework's caret.
    const auto blinks = [] (juce::CaretComponent& caret) { return ((juce::Timer&) caret).isTimerRunning(); };

    struct Case
    {
        const char* what;
        // Null stands for a caret that belongs to no editor and has no focus to wait for. The
        // editor here is never put into a window, so it cannot gain the keyboard focus.
        juce::Component* owner;
        bool blinking;
    };
    const Case cases[] = {
        { "a caret without an editor", nullptr, true },
        { "the caret of an editor without the focus", &editor, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::unique_ptr<juce::CaretComponent> caret (look.createCaretComponent (c.owner));
        // The framework's caret starts its timer when it is placed, so the blinking can be judged
        // only after this call.
        caret->setCaretPosition ({ 5, 5, 2, 16 });
        EXPECT_EQ (blinks (*caret), c.blinking);
    }

    // The editor's own caret, placed while it has no focus, sleeps too.
    editor.setCaretPosition (3);
    // Searches at each depth, as the editor keeps its caret inside a scrolled view and not as a
    // direct child. It is a std::function because the lambda has to call itself by name.
    std::function<juce::CaretComponent* (juce::Component&)> findCaret = [&] (juce::Component& parent) -> juce::CaretComponent*
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* caret = dynamic_cast<juce::CaretComponent*> (child))
                return caret;
            if (auto* found = findCaret (*child))
                return found;
        }
        return nullptr;
    };
    auto* caret = findCaret (editor);
    ASSERT_NE (caret, nullptr);
    EXPECT_FALSE (blinks (*caret));
    // Detaches the editor first: the framework requires that no component still refers to a
    // look-and-feel when that is destroyed.
    editor.setLookAndFeel (nullptr);
}
} // namespace vlp::ui
