#include "account/UpdateManager.h"

#include "platform/SystemFolders.h"

#include <unistd.h>

namespace vlp::account
{

namespace
{
constexpr int kCheckIntervalMs = 6 * 60 * 60 * 1000;
} // namespace

juce::String UpdateManager::noVerifiedUpdateError() { return juce::String::fromUTF8 ("Kein geprüftes Update bereit."); }

juce::String UpdateManager::updaterMissingError()
{
    return juce::String::fromUTF8 ("vellora-updater fehlt – bitte den Installer manuell von der Website laden.");
}

juce::String UpdateManager::updaterNotPreparedError() { return "Updater konnte nicht vorbereitet werden."; }

juce::String UpdateManager::updaterNotStartedError() { return "Updater konnte nicht gestartet werden."; }

UpdateManager::UpdateManager (AccountManager& accountManager) : UpdateManager (accountManager, Setup {}) {}

UpdateManager::UpdateManager (AccountManager& accountManager, Setup setupToUse)
    : account (accountManager), setup (std::move (setupToUse))
{
    if (setup.programFile == juce::File())
        setup.programFile = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (setup.processId == 0)
        setup.processId = (int)::getpid();
    startTimer (setup.firstCheckDelayMs);
}

UpdateManager::~UpdateManager()
{
    stopTimer();
    alive->store (false);
    pool.removeAllJobs (true, 10000);
}

juce::File UpdateManager::updatesFolder()
{
    auto folder = SystemFolders::getCurrent().getLocalAppDataFolder().getChildFile ("Vellora Pro").getChildFile ("updates");
    folder.createDirectory();
    return folder;
}

void UpdateManager::setState (int newState, const juce::String& text)
{
    state = newState;
    statusText = text;
    notifyListeners();
}

void UpdateManager::notifyListeners()
{
    listeners.call ([] (Listener& l) { l.updateStateChanged(); });
}

void UpdateManager::timerCallback()
{
    startTimer (kCheckIntervalMs);
    if (state == idle || state == failed || state == upToDate)
        checkNow (false);
}

void UpdateManager::checkNow (bool userInitiated)
{
    if (setup.publicKey.isEmpty())
    {
        if (userInitiated)
            setState (failed, juce::String::fromUTF8 ("In diesem Build ist kein Update-Schlüssel hinterlegt "
                                                      "(Entwicklungsversion)."));
        return;
    }
}

void UpdateManager::download() {}

juce::String UpdateManager::installUpdate()
{
    return noVerifiedUpdateError();
}

} // namespace vlp::account
