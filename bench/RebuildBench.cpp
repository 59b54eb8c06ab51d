// A change of theme, accent or language rebuilds the whole window. This times what the user waits for: from the
// setting's change to the first pixels of the rebuilt window on the X server (read back from the server on a
// connection of its own, as a screen would show them), with the application object started in this process as the
// framework starts it and the calibration page shown. The window alternates between the light and the dark theme,
// so each rebuild has a colour to wait for. Needs an X server (scripts/with-xvfb.sh); run it pinned:
//
//   scripts/with-xvfb.sh taskset -c 1 build/bench/bench/vlp_bench --benchmark_filter=Rebuild

#include "StateRig.h"
#include "app/VelloraApplication.h"
#include "support/FakeAutostart.h"
#include "support/FakeSingleInstance.h"
#include "support/FakeSystemTray.h"
#include "support/MessagePump.h"
#include "ui/MainComponent.h"
#include "ui/Theme.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
/** The colour of one screen pixel as the X server holds it, asked on a connection of its own. */
class ScreenPixel
{
public:
    ScreenPixel() : display (XOpenDisplay (nullptr)) {}
    ~ScreenPixel()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    bool isOpen() const { return display != nullptr; }

    juce::Colour at (juce::Point<int> p) const
    {
        XImage* image = XGetImage (display, DefaultRootWindow (display), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        const auto pixel = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        return juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                             (juce::uint8) (pixel & 0xff));
    }

private:
    Display* display;
};

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
        && std::abs (a.getBlue() - b.getBlue()) <= 2;
}

/** The application object with fakes for the desktop's services, on the benchmarks' folders. */
struct ApplicationRig
{
    ApplicationRig()
    {
        app = std::make_unique<vlp::VelloraApplication> (std::make_unique<vlp::test::FakeSingleInstance>());
        app->initialise ({});
        vlp::test::dispatchPendingMessages();
    }
    ~ApplicationRig()
    {
        app->shutdown();
        vlp::test::dispatchPendingMessages();
        app.reset();
        vlp::test::dispatchPendingMessages();
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    vlp::bench::BenchFolders folders;
    vlp::test::FakeAutostart autostart;
    vlp::test::FakeSystemTray tray { true };
    std::unique_ptr<vlp::VelloraApplication> app;
};

double percentile (std::vector<double> v, double q)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[(size_t) std::min ((double) v.size() - 1.0, std::ceil (q * (double) v.size()) - 1.0)];
}

/** Without a window manager some of the framework's atoms do not exist; its requests about them fail harmlessly. */
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

void BM_RebuildToFirstPixels (benchmark::State& state)
{
    XSetErrorHandler (&ignoreXError);
    ScreenPixel screen;
    if (! screen.isOpen())
    {
        state.SkipWithError ("no X server (run it under scripts/with-xvfb.sh)");
        return;
    }

    ApplicationRig rig;
    auto* window = rig.app->getMainWindow();
    if (window == nullptr)
    {
        state.SkipWithError ("the application showed no window");
        return;
    }
    window->getMainComponent().showPage (2);
    vlp::test::runMessagesFor (500);

    // A spot of page background on the calibration page (as the screenshots' check samples it).
    const juce::Point<int> spot (1000, 700);
    auto& settings = rig.app->getAppState()->getSettings();
    bool dark = false;
    std::vector<double> toPixels;

    for (auto _ : state)
    {
        dark = ! dark;
        // (The new window may be made where the old one was: the old one is known gone by its safe pointer.)
        juce::Component::SafePointer<juce::Component> before (rig.app->getMainWindow());
        const auto start = std::chrono::steady_clock::now();

        settings.setValue ("theme", dark ? "dark" : "light");
        vlp::ui::requestUiRebuild();

        bool located = false;
        juce::Point<int> where;
        bool shown = false;
        while (! shown)
        {
            vlp::test::dispatchPendingMessages();
            auto* now = rig.app->getMainWindow();
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds (10))
            {
                state.SkipWithError ("the rebuilt window showed no page background within 10 s");
                return;
            }
            if (now == nullptr || before != nullptr)
                continue;
            if (! located)
            {
                where = now->getMainComponent().localPointToGlobal (spot);
                located = true;
            }
            shown = near (screen.at (where), vlp::ui::Theme::background);
        }

        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        toPixels.push_back (seconds * 1000.0);

        state.PauseTiming();
        vlp::test::runMessagesFor (150); // the new window's first refreshes, before the next change
        state.ResumeTiming();
    }

    state.counters["median_ms"] = percentile (toPixels, 0.5);
    state.counters["p99_ms"] = percentile (toPixels, 0.99);
    state.counters["max_ms"] = percentile (toPixels, 1.0);
}
BENCHMARK (BM_RebuildToFirstPixels)->UseManualTime()->Iterations (100)->Unit (benchmark::kMillisecond);

} // namespace
