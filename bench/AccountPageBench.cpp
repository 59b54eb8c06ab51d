// The account page on the message thread: one view update with its layout (it runs at every step of an update's
// download progress) and one paint of the page at 1320 px width into an image.

#include "StateRig.h"
#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "ui/MainComponent.h"
#include "ui/VelloraLookAndFeel.h"
#include "ui/pages/AccountPage.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kAccountPage = 11;

/** The account page as the main window builds it, on account services that talk to no one. */
struct AccountPageRig
{
    AccountPageRig()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        rig.state->getSettings().setValue ("serverUrl", "http://127.0.0.1:9");
        accountManager = std::make_unique<vlp::account::AccountManager> (rig.state->getSettings(), rig.folders.root);
        cloudSync = std::make_unique<vlp::account::CloudSync> (*accountManager, *rig.state);
        updateManager = std::make_unique<vlp::account::UpdateManager> (*accountManager);
        main = std::make_unique<vlp::ui::MainComponent> (*rig.state, *accountManager, *cloudSync, *updateManager);
        main->stopTimer();
        main->showPage (kAccountPage);
        page = dynamic_cast<vlp::ui::AccountPage*> (main->getPage (kAccountPage));
    }

    ~AccountPageRig()
    {
        main.reset();
        updateManager.reset();
        cloudSync.reset();
        accountManager.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    vlp::bench::StateRig rig;
    vlp::ui::VelloraLookAndFeel lookAndFeel;
    std::unique_ptr<vlp::account::AccountManager> accountManager;
    std::unique_ptr<vlp::account::CloudSync> cloudSync;
    std::unique_ptr<vlp::account::UpdateManager> updateManager;
    std::unique_ptr<vlp::ui::MainComponent> main;
    vlp::ui::AccountPage* page = nullptr;
};

/** Arg 0: the sign-in form as it stands (a download's progress step changes nothing else); arg 1: the code field
    comes and goes at every update, so that the account card and every card below it move. */
void BM_AccountPageUpdateView (benchmark::State& state)
{
    AccountPageRig rig;
    if (rig.page == nullptr)
    {
        state.SkipWithError ("the main window builds no account page");
        return;
    }
    rig.page->setSize (1320 - 237, 860 - 57); // the page area of the window's first size
    const vlp::account::HttpResponse codeAsked { 401, juce::JSON::parse ("{\"code\": \"mfa_required\"}"), {} };
    const vlp::account::HttpResponse signedIn { 200, {}, {} };
    bool withCode = false;

    for (auto _ : state)
    {
        if (state.range (0) == 1)
        {
            withCode = ! withCode;
            rig.page->onSignInResult (withCode ? codeAsked : signedIn);
        }
        rig.page->updateView();
    }
}
BENCHMARK (BM_AccountPageUpdateView)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

void BM_AccountPagePaint (benchmark::State& state)
{
    AccountPageRig rig;
    if (rig.page == nullptr)
    {
        state.SkipWithError ("the main window builds no account page");
        return;
    }
    rig.page->setSize (1320, 860);
    juce::Image image (juce::Image::ARGB, rig.page->getWidth(), rig.page->getHeight(), true);
    {
        // The first paint of a process finds the fonts and renders the glyphs; the window's later paints do not.
        juce::Graphics g (image);
        rig.page->paintEntireComponent (g, false);
    }

    for (auto _ : state)
    {
        juce::Graphics g (image);
        rig.page->paintEntireComponent (g, false);
    }
}
BENCHMARK (BM_AccountPagePaint)->Unit (benchmark::kMillisecond);

} // namespace
