#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vlp::ui::test
{

/** Draws a component with its children into a fresh image, first filled with the given colour. */
juce::Image render (juce::Component& component, juce::Colour background = juce::Colours::transparentBlack);

/** The lines a text needs when the framework fits it into the width word by word; -1 when a single word is
    wider than the width, so that it would be broken inside the word. */
int linesNeeded (const juce::Font& font, const juce::String& text, float width);

/** Writes the image as PNG into the folder named by VLP_UI_PNG_DIR, when that is set (for looking at renders). */
void savePngForInspection (const juce::Image& image, const juce::String& name);

/** True when every channel of the two colours differs by at most the tolerance. */
bool closeTo (juce::Colour actual, juce::Colour expected, int tolerance = 6);

/** The colour a translucent colour shows over an opaque background. */
juce::Colour over (juce::Colour top, juce::Colour background);

/** How far apart two hues (0..1, wrapping at 1) are: 0 to 0.5. */
float hueDistance (float a, float b);

/** Counts the pixels inside the area whose colour is close to the given one. */
int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 6);

/** Counts the pixels inside the area that differ from the given background. */
int countPixelsNot (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background, int tolerance = 6);

/** Both palettes (false light, true dark), each with its own accent (transparent) and with every accent the
    settings offer. */
std::vector<std::pair<bool, juce::Colour>> everyPaletteAndAccent();

/** The highest contrast ratio any pixel of the area has against the colour: for a text, its glyphs' cores. */
float bestContrast (const juce::Image& image, juce::Rectangle<int> area, juce::Colour against);

/** How many columns of the area hold a pixel that is clearly not the background: the width a text takes. */
int inkedColumns (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background);

/** A mouse event at a position on a component, as the framework would deliver it (left button unless told). */
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position);
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers);

/** One notch of a vertical mouse wheel. */
juce::MouseWheelDetails wheelBy (float deltaY, float deltaX = 0.0f);

/** Compares colours within a tolerance and names both on failure. */
::testing::AssertionResult colourIs (juce::Colour actual, juce::Colour expected, int tolerance = 6);

/** The application's look-and-feel and the light palette in German while it lives; for fixtures that cannot
    derive from InterfaceTest. */
class ScopedInterfaceSetup
{
public:
    ScopedInterfaceSetup();
    ~ScopedInterfaceSetup();

    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
};

/** Waits until the X server has done every request the framework sent it for the window so far (the window mapped,
    say) and the events it answered with (the window's first exposure) are handled and drawn: a window just put on
    the screen gets no repaint after this that nobody in the program asked for. A round trip on the framework's own
    connection instead of a pause, which a busy machine outlasts. False when nothing was left to draw in time.
    Message thread. */
bool waitUntilTheServerCaughtUp (juce::ComponentPeer& peer, int timeoutMs = 10000);

/** Put on a component with setCachedComponentImage: records the areas the component asks to be redrawn, in its own
    coordinates, and draws nothing. The component owns it; take it off again with setCachedComponentImage (nullptr). */
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        wholeComponent = true;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    juce::RectangleList<int> areas;
    bool wholeComponent = false;
};

/** Installs the application's look-and-feel and the light palette in German for the life of a test. */
class InterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<ScopedInterfaceSetup> setup;
    juce::LookAndFeel* lookAndFeel = nullptr; // the installed one
};

} // namespace vlp::ui::test
