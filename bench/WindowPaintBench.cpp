// The window's repaint path on the message thread: an opaque picture (the spectrum's) put into the window's picture
// through the framework's drawImage and copied row by row; and one picture of an opaque window drawn and sent to the
// X server by the framework's own step (which clears every area first) and by the program's. The window benchmarks
// need an X server (scripts/with-xvfb.sh); run them pinned:
//
//   scripts/with-xvfb.sh taskset -c 1 build/release/bench/vlp_bench --benchmark_filter='Picture|WindowStep'

// The framework's X11 classes (its display connection) are visible only with this switch, before anything includes
// the module; Xlib's header defines names such as None and Bool as macros, so the benchmark's header comes first.
#include <benchmark/benchmark.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/PictureCopy.h"
#include "platform/WindowRedraw.h"
#include "support/MessagePump.h"

namespace
{
constexpr int kWindowWidth = 1320, kWindowHeight = 860;
constexpr int kPictureWidth = 1200, kPictureHeight = 400;

/** What a refresh of the spectrum redraws: the rows its curves crossed, in 16 strips, and the picture's place. */
juce::RectangleList<int> curveRows()
{
    juce::RectangleList<int> rows;
    for (int s = 0; s < 16; ++s)
        rows.add ({ 60 + s * kPictureWidth / 16, 200 + 20 * (s % 5), kPictureWidth / 16, 120 + 10 * (s % 3) });
    return rows;
}

juce::Image opaquePicture()
{
    juce::Image picture (juce::Image::ARGB, kPictureWidth, kPictureHeight, false, juce::SoftwareImageType());
    juce::Graphics g (picture);
    g.setGradientFill (juce::ColourGradient (juce::Colours::darkblue, 0.0f, 0.0f, juce::Colours::orange,
                                             (float) kPictureWidth, (float) kPictureHeight, false));
    g.fillAll();
    return picture;
}

/** The picture put into a window-sized target within the curve rows, each way. */
template <typename Put>
void putPicture (benchmark::State& state, Put&& put)
{
    const auto picture = opaquePicture();
    juce::Image target (juce::Image::ARGB, kWindowWidth, kWindowHeight, true, juce::SoftwareImageType());
    const auto rows = curveRows();
    for (auto _ : state)
    {
        juce::LowLevelGraphicsSoftwareRenderer context (target, {}, rows);
        juce::Graphics g (context);
        g.setOrigin ({ 60, 200 }); // the plot's place in the window
        put (g, picture);
        benchmark::ClobberMemory();
    }
}

void BM_PictureDrawImageInCurveRows (benchmark::State& state)
{
    putPicture (state,
                [] (juce::Graphics& g, const juce::Image& picture)
                {
                    // As the plot drew it before: one image draw per strip it redraws.
                    for (const auto& r : curveRows())
                    {
                        const auto strip = r - juce::Point<int> (60, 200);
                        g.drawImage (picture, strip.getX(), strip.getY(), strip.getWidth(), strip.getHeight(),
                                     strip.getX(), strip.getY(), strip.getWidth(), strip.getHeight());
                    }
                });
}
BENCHMARK (BM_PictureDrawImageInCurveRows)->Unit (benchmark::kMicrosecond);

void BM_PictureCopyRowsInCurveRows (benchmark::State& state)
{
    putPicture (state, [] (juce::Graphics& g, const juce::Image& picture)
                { vlp::copyOpaquePicture (g, picture, picture.getBounds()); });
}
BENCHMARK (BM_PictureCopyRowsInCurveRows)->Unit (benchmark::kMicrosecond);

/** An opaque window at the main window's size whose content fills itself, as the main component does. */
struct OpaqueWindow final : juce::Component
{
    OpaqueWindow()
    {
        setOpaque (true);
        setBounds (0, 0, kWindowWidth, kWindowHeight);
        addToDesktop (0);
        setVisible (true);
    }
    ~OpaqueWindow() override { removeFromDesktop(); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
};

/** The atoms a window manager makes, made before the framework looks them up (before main) as on a desktop: on a
    bare X server they do not exist, and the framework would name them as none in its requests. The connection stays
    open: an X server that loses its last client forgets them. */
const struct WindowManagerAtoms
{
    WindowManagerAtoms() : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
            for (const auto* name : { "WM_STATE", "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
                                      "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                XInternAtom (display, name, False);
    }
    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    ::Display* display;
} atomKeeper;

/** One picture of the window within the curve rows, drawn and sent to the X server by the step given; the X
    server's report that it copied it is taken in before the next. */
template <typename Step>
void drawWindow (benchmark::State& state, Step&& step)
{
    if (atomKeeper.display == nullptr)
    {
        state.SkipWithError ("needs an X server (scripts/with-xvfb.sh)");
        return;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs an X server (scripts/with-xvfb.sh)");
        return;
    }
    OpaqueWindow window;
    auto& peer = *window.getPeer();
    vlp::test::runMessagesFor (300); // mapped and first drawn
    const auto rows = curveRows();
    for (auto _ : state)
    {
        for (const auto& r : rows)
            window.repaint (r);
        step (peer);
        state.PauseTiming();
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            juce::X11Symbols::getInstance()->xSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
        }
        vlp::drawPendingRepaints (peer); // nothing left to draw: takes in the X server's report of the copy
        state.ResumeTiming();
    }
}

void BM_WindowStepFrameworksClearingFirst (benchmark::State& state)
{
    drawWindow (state, [] (juce::ComponentPeer& peer) { peer.performAnyPendingRepaintsNow(); });
}
BENCHMARK (BM_WindowStepFrameworksClearingFirst)->Unit (benchmark::kMicrosecond);

void BM_WindowStepOwnOpaqueUncleared (benchmark::State& state)
{
    drawWindow (state, [] (juce::ComponentPeer& peer) { vlp::drawPendingRepaints (peer); });
}
BENCHMARK (BM_WindowStepOwnOpaqueUncleared)->Unit (benchmark::kMicrosecond);

} // namespace
