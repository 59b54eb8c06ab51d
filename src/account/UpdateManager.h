#pragma once

#include "account/AccountManager.h"
#include "account/UpdateManifest.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vlp::account
{

/** The updater program of ours that replaces the program; it lies beside the running executable. */
inline constexpr const char* kUpdaterName = "vellora-updater";

/** The copy of the updater that is started, directly in the updates folder. */
inline constexpr const char* kUpdaterRunName = "vellora-updater-run";

/** The ending of the signed manifest written beside a downloaded release file. */
inline constexpr const char* kManifestFileEnding = ".vlpmanifest";

/**
    Signed self-updates: asks the web service for an offer every six hours (first 20 s after start) and when the
    user asks, verifies the offer's signed manifest, downloads the release file on the pool's worker with the
    request layer (deadline, stall limit, abort, redirects only to allowed addresses, never more bytes than the
    manifest names), checks its size and SHA-256, writes the signed manifest beside it and hands both to our own
    updater program, after which the application quits.

    Everything public runs on the message thread; listeners are told there. The check, the download and the
    hashing run on the manager's one pool thread and report through the framework's asynchronous call; a report
    that arrives after the manager is gone is dropped.
*/
class UpdateManager : public juce::Timer
{
public:
    /** The states of an update, as the interface reads them. */
    enum State
    {
        idle = 0,           // nothing running; also after a failed automatic check
        checking = 1,
        available = 2,      // an accepted offer waits for its download
        downloading = 3,    // downloading, then verifying
        readyToInstall = 4, // verified, manifest written
        failed = 5,
        upToDate = 6
    };

    /** Told on the message thread at every state change and every download progress step. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void updateStateChanged() = 0;
    };

    /** What the manager works with; the defaults are the running program's. Tests put in their own. */
    struct Setup
    {
        /** The Ed25519 key of the manifests (standard Base64); empty switches updates off. */
        juce::String publicKey = updatePublicKey;

        /** The program the updater replaces and starts again; default the running executable. The updater is
            looked for beside it. */
        juce::File programFile;

        /** The process the updater waits for; default this one. */
        int processId = 0;

        /** Asks the application to quit after the hand-off; default the running application's quit request. */
        std::function<void()> quit;

        /** The first automatic check after construction; later ones every six hours. */
        int firstCheckDelayMs = 20000;

        /** A download that moves fewer than 256 bytes a second for this long ends as failed. */
        int downloadStallSeconds = 30;
    };

    explicit UpdateManager (AccountManager& accountManager);
    UpdateManager (AccountManager& accountManager, Setup setup);

    /** Stops the timer and aborts a running check, download or verification at once; nothing is reported after. */
    ~UpdateManager() override;

    /** Starts a check (userInitiated: the user asked; then a failure shows as state 5, else as state 0). Nothing
        happens while a check or download runs. */
    void checkNow (bool userInitiated);

    /** Starts the download of the accepted offer (state 2, or state 5 after an accepted offer). */
    void download();

    /** Hands the verified release file to the updater and asks the application to quit. Returns an empty text on
        success, else a German error text (see the error texts below). */
    juce::String installUpdate();

    int getState() const noexcept { return state; }
    juce::String getStatusText() const { return statusText; }
    juce::String getReleaseNotes() const { return releaseNotes; }
    bool isCritical() const noexcept { return critical; }
    float getProgress() const noexcept { return progress; }

    /** The version of the accepted offer; empty when none was accepted. */
    juce::String getOfferedVersion() const { return juce::String::fromUTF8 (manifest.version.c_str()); }

    /** Whether this build has an update key, so that checks can run at all. */
    bool isEnabled() const noexcept { return setup.publicKey.isNotEmpty(); }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** The automatic check: restarts the timer with six hours, checks in states 0, 5 and 6. */
    void timerCallback() override;

    /** The folder of downloads, the started updater copy, "updater.log" and "backup"; created when asked for. */
    static juce::File updatesFolder();

    /** The downloaded release file of the current offer (empty before a download). */
    juce::File getDownloadedFile() const { return downloadedFile; }

    /** installUpdate's texts that the interface may want to tell apart. */
    static juce::String noVerifiedUpdateError();   ///< "Kein geprüftes Update bereit."
    static juce::String updaterMissingError();     ///< "vellora-updater fehlt – bitte den Installer manuell …"
    static juce::String updaterNotAFileError();    ///< "vellora-updater ist keine gewöhnliche Datei – …"
    static juce::String updaterNotPreparedError(); ///< "Updater konnte nicht vorbereitet werden."
    static juce::String updaterNotStartedError();  ///< "Updater konnte nicht gestartet werden."

private:
    class Job;

    void setState (int newState, const juce::String& text);
    void notifyListeners();
    void onCheckReply (const HttpResponse& reply, bool beta, bool userInitiated);
    void onProgress (float fraction);
    void onDownloadFinished (const juce::String& error, uint64_t downloadNumber);
    void onDownloadVerified (const juce::String& error, uint64_t downloadNumber);
    juce::String verifyDownload (const juce::File& file) const;
    void removeLeftovers();

    AccountManager& account;
    Setup setup;

    int state = idle;
    juce::String statusText;
    juce::String releaseNotes;
    juce::String downloadUrl;
    juce::String manifestText;  // the accepted offer's signed bytes, exactly as received
    juce::String signatureText; // its Base64 signature
    UpdateManifest manifest;    // the accepted offer's fields
    bool critical = false;
    bool isRollback = false;
    float progress = 0.0f;
    juce::File downloadedFile;
    uint64_t downloadNumber = 0; // the current download; older reports are dropped
    bool handedOff = false;      // the updater runs: no second one is started

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::ListenerList<Listener> listeners;
    juce::ThreadPool pool { 1 };

    JUCE_DECLARE_NON_COPYABLE (UpdateManager)
};

/** The state numbers by the name the rest of the program uses. */
using UpdateState = UpdateManager::State;

} // namespace vlp::account
