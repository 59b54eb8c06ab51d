// The devices and the virtual microphone page on the message thread: their 41 ms refreshes and a paint of each
// at the main window's size. The virtual microphone's refresh runs against a private PulseAudio server with the cable
// made, so that every fifteenth refresh asks a live server for its default microphone.

#include "StateRig.h"
#include "support/PrivateSoundServer.h"

#include "audio/PulseAudioDeviceType.h"
#include "platform/PulseDefaultMicrophone.h"
#include "platform/VirtualCable.h"
#include "ui/Theme.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/DevicesPage.h"
#include "ui/pages/VirtualMicPage.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr int kWidth = 1320, kHeight = 860;

/** A state rig with the application's look and one page of type P at the main window's size. */
template <typename P>
struct PageRig
{
    PageRig()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        page = std::make_unique<P> (*rig.state);
        page->setSize (kWidth, kHeight);
        page->setVisible (true);
        page->refresh();
    }

    ~PageRig()
    {
        page.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    std::unique_ptr<P> page;
};

template <typename P>
void paintPage (benchmark::State& state)
{
    PageRig<P> r;
    juce::Image image (juce::Image::ARGB, kWidth, kHeight, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (vlp::ui::Theme::background);
        r.page->paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}
} // namespace

// One refresh of the devices page: meter, status, device and monitoring texts.
void BM_DevicesRefresh (benchmark::State& state)
{
    PageRig<vlp::ui::DevicesPage> r;
    for (auto _ : state)
    {
        r.page->refresh();
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_DevicesRefresh)->Unit (benchmark::kMicrosecond);

void BM_DevicesPaint (benchmark::State& state)
{
    paintPage<vlp::ui::DevicesPage> (state);
}
BENCHMARK (BM_DevicesPaint)->Unit (benchmark::kMillisecond);

void BM_VirtualMicPaint (benchmark::State& state)
{
    paintPage<vlp::ui::VirtualMicPage> (state);
}
BENCHMARK (BM_VirtualMicPaint)->Unit (benchmark::kMillisecond);

// Refreshes of the virtual microphone page on a live sound server with the cable made and connected, in runs of
// fifteen: one of them asks the server for its default microphone. The figure is the mean of a refresh; the
// counter the longest single refresh (the one that asks).
void BM_VirtualMicRefreshOnServer (benchmark::State& state)
{
    vlp::PrivateSoundServer server;
    if (server.getStartError().isNotEmpty())
    {
        state.SkipWithError ("no private PulseAudio server");
        return;
    }
    server.addSink ("mic_feed", "Mic Feed");
    server.addRemappedMonitor ("usb_mic", "mic_feed", "USB Mikrofon");
    server.pactl ({ "set-default-source", "usb_mic" });
    if (vlp::VirtualCable::create().isNotEmpty())
    {
        state.SkipWithError ("no cable");
        return;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    vlp::bench::BenchFolders folders;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    vlp::PulseDefaultMicrophone microphone; // the program's own budget
    vlp::DefaultMicrophone::setCurrent (&microphone);
    {
        vlp::AudioEngine engine;
        engine.stopTimer();
        engine.setDeviceType (vlp::PulseAudioDeviceType::kTypeName);
        vlp::AppState appState (engine);
        appState.stopTimer();
        appState.setInputDevice ("USB Mikrofon");
        appState.connectVirtualCable();

        vlp::ui::VirtualMicPage page (appState);
        page.setSize (kWidth, kHeight);
        // The kept connection answers once it is up.
        for (int i = 0; i < 100 && appState.getDefaultMicName().isEmpty(); ++i)
            juce::Thread::sleep (20);

        double longestMs = 0.0, totalMs = 0.0;
        int refreshes = 0;
        for (auto _ : state)
        {
            for (int i = 0; i < 15; ++i)
            {
                const auto start = std::chrono::steady_clock::now();
                page.refresh();
                const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
                longestMs = std::max (longestMs, ms);
                totalMs += ms;
                ++refreshes;
            }
        }
        state.counters["meanRefreshMs"] = totalMs / juce::jmax (1, refreshes);
        state.counters["longestRefreshMs"] = longestMs;
        state.counters["label"] = page.defaultMicLabel.getText().isNotEmpty() ? 1 : 0;
    }
    vlp::DefaultMicrophone::setCurrent (nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_VirtualMicRefreshOnServer)->Unit (benchmark::kMillisecond)->UseRealTime();
