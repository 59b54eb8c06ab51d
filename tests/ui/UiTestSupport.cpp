/*
 * Prepares the process for interface tests and gives them tools to draw components into images,
 * measure the pixels and make up mouse input. A global environment starts the framework once for
 * the whole run, before the first test. Within that, InterfaceTest builds a ScopedInterfaceSetup
 * for each test, which sets theme, language and default look-and-feel and resets them afterwards.
 * The image helpers build on each other: render() supplies the picture, closeTo() decides whether
 * a pixel matches, and the counting functions rest on it.
 */
#include "UiTestSupport.h"

#include "support/TemporaryHome.h"

#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/VelloraLookAndFeel.h"

#include <cstdlib>
#include <dlfcn.h>

namespace vlp::ui::test
{
namespace
{
    /** The framework ignores X protocol errors in an application but leaves Xlib's default handler, which ends the
        process, in any other program. A bare X server without a window manager lacks some window-type atoms, so
        an undecorated window (a popup menu) would end the test run: ignore the errors as the application does. */
    void ignoreXErrorsAsTheApplicationDoes()
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        // RTLD_NOLOAD gives a handle only if the library is already in the process, so this must
        // run after the framework has loaded X. Otherwise the handle is null and nothing is
        // changed.
        if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        {
            // The lambda captures nothing and so converts to a plain function pointer. Plain void
            // pointers stand in for Xlib's own types, which spares its headers.
            if (auto* set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
                set ([] (void*, void*) { return 0; });
            // Gives back only the reference taken by dlopen above; the library stays loaded
            // through the framework's own.
            dlclose (x11);
        }
    }

    /** A real X server (started by the test command), the framework's message thread and a home folder of the
        run's own, for every test of this suite. */
    class GuiEnvironment : public vlp::test::TemporaryHome
    {
    public:
        void SetUp() override
        {
            // The home folder comes first, so the framework already starts inside it.
            TemporaryHome::SetUp();
            gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            juce::Desktop::getInstance(); // loads the X library
            ignoreXErrorsAsTheApplicationDoes();
        }

        void TearDown() override
        {
            // Reverse order of SetUp: the framework shuts down while the home folder still exists.
            gui.reset();
            TemporaryHome::TearDown();
        }

    private:
        // Held by pointer because this object is created before main() runs, while the framework
        // may start only in SetUp and has to end in TearDown.
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    };

    // The initialiser of this variable does the registration before main(). GoogleTest takes
    // ownership of the object, so it is not deleted here.
    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment());
} // namespace

// Wraps greedily, word by word, and returns -1 when a single word is wider than the line. With
// width 100, a blank of 5 and words of 60, 30 and 50, the first two make 95 and fit; the third
// would reach 150, so the result is 2.
int linesNeeded (const juce::Font& font, const juce::String& text, float width)
{
    int lines = 0;
    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        // Counted before looking at the words, so an empty paragraph still takes up a line.
        ++lines;
        float run = 0.0f;
        for (const auto& word : juce::StringArray::fromTokens (paragraph, " ", {}))
        {
            // Blanks in a row produce empty tokens; skipping them makes several blanks as wide as
            // one.
            if (word.isEmpty())
                continue;
            const auto wordWidth = font.getStringWidthFloat (word);
            // Half a pixel of slack keeps rounding in the font's widths from forcing a break.
            if (wordWidth > width + 0.5f)
                return -1;
            const auto withWord = run > 0.0f ? run + font.getStringWidthFloat (" ") + wordWidth : wordWidth;
            if (withWord > width + 0.5f)
            {
                ++lines;
                run = wordWidth;
            }
            else
            {
                run = withWord;
            }
        }
    }
    return lines;
}

juce::Image render (juce::Component& component, juce::Colour background)
{
    // An image without width or height would be invalid, so a component that has no size yet gets
    // one pixel.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    // Filled before painting, so translucent parts blend with a known colour that tests can work
    // out with over().
    g.fillAll (background);
    // False keeps the component's own alpha in effect. Children are painted too, and no window is
    // needed.
    component.paintEntireComponent (g, false);
    return image;
}

void savePngForInspection (const juce::Image& image, const juce::String& name)
{
    const auto* folder = std::getenv ("VLP_UI_PNG_DIR");
    // Without the variable, or with an empty one, no file is written.
    if (folder == nullptr || *folder == 0)
        return;

    const auto file = juce::File (folder).getChildFile (name + ".png");
    // An output stream on an existing file would continue at its end, so the old picture has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

// Each channel, alpha included, is compared on its own and the limit is inclusive: with tolerance
// 2, 100 matches 102 but not 103.
bool closeTo (juce::Colour actual, juce::Colour expected, int tolerance)
{
    return std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
        && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
        && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance
        && std::abs ((int) actual.getAlpha() - (int) expected.getAlpha()) <= tolerance;
}

juce::Colour over (juce::Colour top, juce::Colour background)
{
    // overlaidWith() takes the upper colour as its argument, hence the swapped order.
    return background.overlaidWith (top);
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += closeTo (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;

    return count;
}

int countPixelsNot (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background, int tolerance)
{
    // Clipped here as well, since the size of the area enters the result. Pixels beyond the image
    // would otherwise count as different from the background.
    area = area.getIntersection (image.getBounds());
    return area.getWidth() * area.getHeight() - countPixels (image, area, background, tolerance);
}

// Each palette comes once with Theme::transparent as accent and once with each swatch, so n
// swatches give 2 * (n + 1) pairs.
std::vector<std::pair<bool, juce::Colour>> everyPaletteAndAccent()
{
    std::vector<std::pair<bool, juce::Colour>> combinations;
    for (const bool dark : { false, true })
    {
        combinations.emplace_back (dark, Theme::transparent);
        for (const auto accent : accentSwatches())
            combinations.emplace_back (dark, accent);
    }
    return combinations;
}

float bestContrast (const juce::Image& image, juce::Rectangle<int> area, juce::Colour against)
{
    // Equal colours have a ratio of 1, the lowest there is, and an area outside the image returns
    // it too. Taking the maximum finds the solid core of a thin stroke, whose smoothed edges have
    // less contrast.
    float best = 1.0f;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, contrastRatio (image.getPixelAt (x, y), against));
    return best;
}

int inkedColumns (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    int columns = 0;
    // The area is not clipped here because countPixelsNot() does so for each column; one outside
    // the image counts 0. A column adds 1 however many of its pixels are inked.
    for (int x = area.getX(); x < area.getRight(); ++x)
        columns += countPixelsNot (image, { x, area.getY(), 1, area.getHeight() }, background, 24) > 0 ? 1 : 0;
    return columns;
}

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position)
{
    return mouseAt (component, position, juce::ModifierKeys::leftButtonModifier);
}

// Describes a single press without a drag: the position and time of the press equal those of the
// event. The position is relative to the component, and the event is only built, not delivered.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             position,
             now,
             1,
             false };
}

::testing::AssertionResult colourIs (juce::Colour actual, juce::Colour expected, int tolerance)
{
    if (closeTo (actual, expected, tolerance))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not "
                                         << expected.toDisplayString (true);
}

float hueDistance (float a, float b)
{
    const auto d = std::abs (a - b);
    return juce::jmin (d, 1.0f - d);
}

// The vertical amount comes first in the parameters. With the three flags off, it reads as a plain
// wheel with notches, neither smooth nor coasting.
juce::MouseWheelDetails wheelBy (float deltaY, float deltaX)
{
    juce::MouseWheelDetails wheel;
    wheel.deltaX = deltaX;
    wheel.deltaY = deltaY;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    return wheel;
}

ScopedInterfaceSetup::ScopedInterfaceSetup()
{
    initTheme();
    setLanguage ("de");
    lookAndFeel = std::make_unique<VelloraLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
}

ScopedInterfaceSetup::~ScopedInterfaceSetup()
{
    // The framework keeps only a pointer to the default and does not own it, so it must be
    // withdrawn before the object is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel.reset();
    // Repeats the starting state, in case the test switched the language or the theme.
    setLanguage ("de");
    initTheme();
}

void InterfaceTest::SetUp()
{
    setup = std::make_unique<ScopedInterfaceSetup>();
    // A borrowed pointer for the tests' convenience; the setup remains the owner.
    lookAndFeel = setup->lookAndFeel.get();
}

void InterfaceTest::TearDown()
{
    // Cleared first so that it never points to a look-and-feel that is already gone.
    lookAndFeel = nullptr;
    setup.reset();
}

} // namespace vlp::ui::test
