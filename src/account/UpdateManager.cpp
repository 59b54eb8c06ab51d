/*
 * Looks for a newer release, downloads and verifies it, and hands it to a separate updater program
 * before the application quits. One state value drives the steps: a check fills in the offer,
 * download() needs that offer, and installUpdate() needs a download whose digest and manifest file
 * are in place. Network and hashing work runs as jobs on a pool, which get copies of what they
 * need and post their outcome back to the message thread, where the members are changed. Two
 * guards drop late reports: the shared alive flag once the manager is gone, and the download
 * number once a newer download has begun.
 */
#include "account/UpdateManager.h"

#include "account/HttpRequest.h"
#include "account/ReleaseFile.h"
#include "account/UpdateOffer.h"
#include "platform/SystemFolders.h"

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawn is given it so that the updater
// inherits this process's environment.
extern char** environ;

namespace vlp::account
{

namespace
{
// 21,600,000 ms, well within the int that startTimer takes.
constexpr int kCheckIntervalMs = 6 * 60 * 60 * 1000;
// Applies to the signed-out check only; a signed-in one goes through authorisedRequest, which is
// given no timeout here.
constexpr int kCheckTimeoutMs = 15000;
constexpr int kStopJobsMs = 10000;        // what the destructor waits at most; aborted jobs end within ~50 ms
constexpr int kProgressStepMs = 100;      // the least time between two progress reports
constexpr size_t kMaxManifestFileBytes = 65536;

// For literals with umlauts, dashes or ellipses: juce::String's plain const char* constructor is
// meant for ASCII, so such text has to be named as UTF-8.
juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** Posts a report to the message thread; it runs only while the manager lives. */
template <typename Report>
void post (UpdateManager* owner, const std::shared_ptr<std::atomic<bool>>& alive, Report report)
{
    // The flag is captured as a shared_ptr, so it can still be read after the manager is
    // destroyed, and owner is touched only after that test. This relies on the manager being
    // destroyed on the message thread: on another thread it could vanish between the test and the
    // call.
    juce::MessageManager::callAsync ([owner, alive, report = std::move (report)]() mutable
                                     {
                                         if (alive->load())
                                             report (*owner);
                                     });
}
} // namespace

/** One piece of work on the pool: a check, a download or a verification. */
class UpdateManager::Job : public juce::ThreadPoolJob
{
public:
    explicit Job (std::function<void()> work) : juce::ThreadPoolJob ("update"), body (std::move (work)) {}

    JobStatus runJob() override
    {
        // Each job runs its body once; jobHasFinished keeps the pool from scheduling it again.
        body();
        return jobHasFinished;
    }

private:
    std::function<void()> body;
};

juce::String UpdateManager::noVerifiedUpdateError() { return text ("Kein geprüftes Update bereit."); }

juce::String UpdateManager::updaterMissingError()
{
    return text ("vellora-updater fehlt – bitte den Installer manuell von der Website laden.");
}

juce::String UpdateManager::updaterNotAFileError()
{
    return text ("vellora-updater ist keine gewöhnliche Datei – bitte den Installer manuell von der Website laden.");
}

juce::String UpdateManager::updaterNotPreparedError() { return "Updater konnte nicht vorbereitet werden."; }

juce::String UpdateManager::updaterNotStartedError() { return "Updater konnte nicht gestartet werden."; }

UpdateManager::UpdateManager (AccountManager& accountManager) : UpdateManager (accountManager, Setup {}) {}

UpdateManager::UpdateManager (AccountManager& accountManager, Setup setupToUse)
    : account (accountManager), setup (std::move (setupToUse))
{
    // Fields left empty in the setup get the running process's own values, so a caller can name
    // another program file or process id.
    if (setup.programFile == juce::File())
        setup.programFile = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (setup.processId == 0)
        setup.processId = (int)::getpid();

    // Comes before the first check is scheduled, so nothing this instance downloads can be swept
    // away. It also means that a download never survives into the next start; it has to be fetched
    // again.
    removeLeftovers();
    startTimer (setup.firstCheckDelayMs);
}

UpdateManager::~UpdateManager()
{
    // The order matters: without the timer no new check starts, with the flag cleared reports
    // already queued do nothing, and only then are the jobs aborted while the members they belong
    // to still exist.
    stopTimer();
    alive->store (false);
    // A running check or download is aborted (the request layer looks every 50 ms), not waited for.
    pool.removeAllJobs (true, kStopJobsMs);
}

juce::File UpdateManager::updatesFolder()
{
    // Creates the folder on every call, so callers can use the path without testing for it.
    auto folder = SystemFolders::getCurrent().getLocalAppDataFolder().getChildFile ("Vellora Pro").getChildFile ("updates");
    folder.createDirectory();
    return folder;
}

void UpdateManager::removeLeftovers()
{
    for (const auto& entry : updatesFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                             juce::File::FollowSymlinks::no))
    {
        // Only the log and the backup outlive a start. Links are not followed, so a link in the
        // folder is removed itself and what it points to stays.
        const auto name = entry.getFileName();
        if (name != "updater.log" && name != "backup")
            entry.deleteRecursively (false);
    }
}

void UpdateManager::setState (int newState, const juce::String& newText)
{
    // Both values are set before the listeners are called, so a listener that reads them sees a
    // matching pair.
    state = newState;
    statusText = newText;
    notifyListeners();
}

void UpdateManager::notifyListeners()
{
    listeners.call ([] (Listener& l) { l.updateStateChanged(); });
}

void UpdateManager::timerCallback()
{
    // Replaces the short first delay with the regular interval; later calls just restart the same
    // one.
    startTimer (kCheckIntervalMs);
    // An offer waiting for the user or a finished download is left as it is by the background
    // check; a failed state is tried again.
    if (state == idle || state == failed || state == upToDate)
        checkNow (false);
}

// Check -------------------------------------------------------------------------------------------------------

void UpdateManager::checkNow (bool userInitiated)
{
    // Without a key no manifest signature could be verified, so no request is sent. The timer's
    // check stays silent about it, and only a user who asked gets the message.
    if (setup.publicKey.isEmpty())
    {
        if (userInitiated)
            setState (failed, text ("In diesem Build ist kein Update-Schlüssel hinterlegt (Entwicklungsversion)."));
        return;
    }

    // A reply arriving during a download would replace the manifest that the download is verified
    // against.
    if (state == checking || state == downloading)
        return;

    setState (checking, text ("Suche nach Updates …"));

    const auto& profile = account.getProfile();
    // Only a real boolean counts: a profile holding the text "true" or the number 1 stays on the
    // stable channel, as does a missing profile.
    const auto betaFlag = profile.isObject() ? profile["beta_tester"] : juce::var();
    const bool beta = betaFlag.isBool() ? (bool)betaFlag : false;

    const auto path = juce::String ("/api/v1/updates/check?version=") + kAppVersion + "&device=" + account.getDeviceId()
                    + "&channel=" + (beta ? "beta" : "stable");
    // Address and sign-in are read here, before the job is queued, so the job works on one
    // consistent picture even if the user signs out meanwhile.
    const auto base = account.serverBaseUrl();
    const bool signedIn = account.isSignedIn();

    auto* accountManager = &account;
    // The job uses this only to pass it on to post, but it calls the account manager directly,
    // which therefore has to outlive the pool's jobs. The closing true makes the pool delete the
    // job.
    pool.addJob (new Job ([this, owner = alive, accountManager, path, base, signedIn, beta, userInitiated]
                          {
                              const auto reply = signedIn ? accountManager->authorisedRequest ("GET", path, {})
                                                          : performHttpRequest ("GET", base + path, {}, {}, kCheckTimeoutMs);
                              post (this, owner, [reply, beta, userInitiated] (UpdateManager& manager)
                                    { manager.onCheckReply (reply, beta, userInitiated); });
                          }),
                 true);
}

void UpdateManager::onCheckReply (const HttpResponse& reply, bool beta, bool userInitiated)
{
    auto offer = evaluateUpdateReply (reply, beta, userInitiated, setup.publicKey.toStdString());

    // Only an accepted offer replaces the one kept: a rejected release never reaches the download or its
    // ".vlpmanifest".
    if (offer.accepted)
    {
        // Stored before setState below, because listeners may read the offer as soon as they are
        // notified. A refused reply leaves the earlier offer in place, which download() can still
        // use from the failed state.
        manifest = offer.manifest;
        manifestText = offer.manifestText;
        signatureText = offer.signatureText;
        releaseNotes = offer.notes;
        critical = offer.critical;
        downloadUrl = offer.downloadUrl;
        isRollback = offer.isRollback;
    }

    setState (offer.state, offer.text);
}

// Download ----------------------------------------------------------------------------------------------------

void UpdateManager::download()
{
    // The second case is the retry: after a broken download or a failed check the state is failed,
    // but the offer accepted earlier is still held.
    if (! (state == available || (state == failed && getOfferedVersion().isNotEmpty())))
        return;

    // Tested before the disk is touched, so a refused address leaves existing files alone.
    if (! isAllowedServerAddress (downloadUrl))
    {
        setState (failed, "Unsichere Download-Adresse.");
        return;
    }

    const auto folder = updatesFolder().getChildFile (juce::String::fromUTF8 (manifest.version.c_str()));
    // Clears what an earlier attempt at the same version left, so the new download starts in an
    // empty folder.
    folder.deleteRecursively();
    if (! folder.createDirectory())
    {
        setState (failed, "Download konnte nicht gestartet werden.");
        return;
    }

    downloadedFile = folder.getChildFile (juce::String::fromUTF8 (manifest.file.c_str()));
    progress = 0.0f;
    // Every later report of this download carries this number. If download 2 has begun, a late
    // report of download 1 no longer matches and is ignored.
    const auto number = ++downloadNumber;
    setState (downloading, text ("Lade Update herunter …"));

    DownloadLimits limits;
    // The size in the manifest caps the transfer, so a server cannot fill the disk with more than
    // the release is said to hold.
    limits.maxBytes = manifest.size;
    limits.stallSeconds = setup.downloadStallSeconds;

    pool.addJob (new Job ([this, owner = alive, url = downloadUrl, file = downloadedFile, limits, number]
                          {
                              double lastReportMs = 0;
                              const auto report = [&] (int64_t written, int64_t total)
                              {
                                  const auto now = juce::Time::getMillisecondCounterHiRes();
                                  // Within 100 ms of the last report another is dropped unless the
                                  // transfer is complete. With a total of 1000, a report of 400
                                  // bytes after 50 ms is skipped, while one of 1000 bytes after 60
                                  // ms is posted.
                                  if (now - lastReportMs < kProgressStepMs && written < total)
                                      return;
                                  lastReportMs = now;
                                  // When the server names no total, the manifest's size stands in:
                                  // 25 MB written of a 100 MB release gives 0.25. With neither
                                  // known the fraction stays 0 instead of dividing by zero.
                                  const auto whole = total > 0 ? total : limits.maxBytes;
                                  const auto fraction = whole > 0 ? (float)((double)written / (double)whole) : 0.0f;
                                  post (this, owner, [fraction, number] (UpdateManager& manager)
                                        {
                                            if (number == manager.downloadNumber)
                                                manager.onProgress (fraction);
                                        });
                              };

                              const auto result = downloadToFile (url, file, limits, report);
                              // Only success or failure crosses to the message thread; the word
                              // "failed" is a mere non-empty marker, and the user sees the fixed
                              // text set in onDownloadFinished.
                              const bool ok = result.ok();
                              post (this, owner, [ok, number] (UpdateManager& manager)
                                    { manager.onDownloadFinished (ok ? juce::String() : "failed", number); });
                          }),
                 true);
}

void UpdateManager::onProgress (float fraction)
{
    // The total comes from the server and may be smaller than what was written, so the fraction
    // can exceed 1.
    progress = juce::jlimit (0.0f, 1.0f, fraction);
    notifyListeners();
}

void UpdateManager::onDownloadFinished (const juce::String& error, uint64_t number)
{
    if (number != downloadNumber)
        return;

    if (error.isNotEmpty())
    {
        downloadedFile.deleteFile();
        setState (failed, text ("Download fehlgeschlagen. Bitte später erneut versuchen."));
        return;
    }

    progress = 1.0f;
    // The state stays downloading while the digest is computed, which keeps checkNow and
    // download() from changing the manifest or the file underneath it.
    setState (downloading, text ("Prüfe Signatur und Prüfsumme …"));

    // The size and digest are copied: nothing else reads the manifest on the pool thread.
    pool.addJob (new Job ([this, owner = alive, file = downloadedFile, size = manifest.size, sha256 = manifest.sha256,
                           number]
                          {
                              // Hashing a whole release takes time, hence the pool thread. An
                              // empty text means that size and digest match.
                              const auto error = ReleaseFile::check (file.getFullPathName().toStdString(), size, sha256);
                              post (this, owner, [error, number] (UpdateManager& manager)
                                    { manager.onDownloadVerified (juce::String::fromUTF8 (error.c_str()), number); });
                          }),
                 true);
}

// The same check as the pool job's, but on the calling thread: installUpdate repeats it right
// before the hand-off, as the file may have changed since the download.
juce::String UpdateManager::verifyDownload (const juce::File& file) const
{
    return juce::String::fromUTF8 (
        ReleaseFile::check (file.getFullPathName().toStdString(), manifest.size, manifest.sha256).c_str());
}

void UpdateManager::onDownloadVerified (const juce::String& error, uint64_t number)
{
    if (number != downloadNumber)
        return;

    if (error.isNotEmpty())
    {
        downloadedFile.deleteFile();
        setState (failed, error);
        return;
    }

    // The signed bytes exactly as received: a line feed inside the manifest stays a line feed.
    const auto bytes = ReleaseFile::formatManifestFile (manifestText.toStdString(), signatureText.toStdString());
    // The ending is appended to the full file name, and installUpdate builds the name the same
    // way; the two must stay alike.
    const auto manifestFile = downloadedFile.getSiblingFile (downloadedFile.getFileName() + kManifestFileEnding);
    // Written to a temporary file first and then moved into place, so a full disk or a crash
    // leaves no half-written manifest under the final name.
    juce::TemporaryFile temporary (manifestFile);
    const bool written = temporary.getFile().replaceWithData (bytes.data(), bytes.size())
                      && temporary.overwriteTargetFileWithTemporary();
    if (! written)
    {
        // A release file without its manifest cannot be installed, so both go and the user can
        // start the download again.
        downloadedFile.deleteFile();
        setState (failed, text ("Update konnte nicht gespeichert werden."));
        return;
    }

    setState (readyToInstall, "Update " + getOfferedVersion() + " ist bereit zur Installation.");
}

// Hand-off ----------------------------------------------------------------------------------------------------

juce::String UpdateManager::installUpdate()
{
    // A second click gets the empty text that means success, and no second updater is started.
    if (handedOff)
        return {}; // the updater runs already and the application is quitting

    if (state != readyToInstall)
        return noVerifiedUpdateError();

    // The files again, as they are now: the release file and the signed manifest beside it.
    auto error = verifyDownload (downloadedFile);
    if (error.isEmpty())
    {
        const auto manifestFile = downloadedFile.getSiblingFile (downloadedFile.getFileName() + kManifestFileEnding);
        std::string bytes, writtenManifest, writtenSignature;
        UpdateManifest check;
        // Each step needs the one before: a bounded read, the split into manifest and signature,
        // the signature check, then the comparison with the offer. The last is needed because a
        // signature proves only origin: a validly signed manifest of version 1.1 beside a download
        // of 1.2 would verify, but its version differs and it is refused.
        if (! ReleaseFile::readSmallFile (manifestFile.getFullPathName().toStdString(), kMaxManifestFileBytes, bytes)
            || ! ReleaseFile::parseManifestFile (bytes, writtenManifest, writtenSignature))
            error = text ("Update-Manifest fehlt oder ist beschädigt.");
        else if (const auto verified = verifyUpdateManifest (writtenManifest, writtenSignature,
                                                             setup.publicKey.toStdString(), check);
                 ! verified.empty())
            error = juce::String::fromUTF8 (verified.c_str());
        else if (check.version != manifest.version || check.file != manifest.file || check.sha256 != manifest.sha256
                 || check.size != manifest.size)
            error = text ("Update-Manifest fehlt oder ist beschädigt.");
    }

    if (error.isNotEmpty())
    {
        // A bad file ends the ready state, so it has to be downloaded again. The failures further
        // down return their text without changing the state, so the user can mend the cause and
        // try again with the same download.
        setState (failed, error);
        return error;
    }

    const auto program = setup.programFile;
    const auto updater = program.getSiblingFile (kUpdaterName);
    if (! updater.existsAsFile())
        return updaterMissingError();

    // The updater replaces the program by a rename in its folder: a folder the user cannot write is found now,
    // while the program still runs.
    const auto programFolder = program.getParentDirectory();
    // A rename depends on write permission for the folder, not for the file; the program file is
    // tested as well, and either refusal ends the hand-off before anything is copied.
    if (::access (programFolder.getFullPathName().toRawUTF8(), W_OK) != 0
        || ::access (program.getFullPathName().toRawUTF8(), W_OK) != 0)
        return updaterNotPreparedError();

    // The updater is read without waiting on what lies at its name: a pipe there would wait for a writer for
    // ever. Its copy is made anew (a pipe that appears at the copy's name meanwhile is never opened).
    bool notAFile = false;
    const int source = ReleaseFile::openRegularFile (updater.getFullPathName().toStdString(), &notAFile, true);
    if (source < 0)
        return notAFile ? updaterNotAFileError() : updaterNotPreparedError();

    const auto runner = updatesFolder().getChildFile (kUpdaterRunName);
    const auto runnerPath = runner.getFullPathName().toStdString();
    bool copied = false;
    // The copy is attempted only once nothing lies at its name: the old one was removed or there
    // was none. Any other unlink error leaves copied false.
    if (::unlink (runnerPath.c_str()) == 0 || errno == ENOENT)
    {
        // O_EXCL makes the open fail if something has appeared at the name since the unlink, and
        // O_CLOEXEC keeps the descriptor out of any spawned program.
        const int target = ::open (runnerPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (target >= 0)
        {
            copied = ReleaseFile::copyAll (source, target);
            // The close stands first so that it runs even after a failed copy. Its own error
            // counts too, since a write failure may surface only there.
            copied = ::close (target) == 0 && copied;
        }
    }
    ::close (source);
    // The mode given to open is reduced by the umask: with 0177, 0700 would become 0600 and the
    // copy could not be executed. chmod is not subject to it.
    if (! copied || ::chmod (runnerPath.c_str(), 0700) != 0)
        return updaterNotPreparedError();

    const auto manifestFile = downloadedFile.getSiblingFile (downloadedFile.getFileName() + kManifestFileEnding);
    const std::vector<std::string> arguments {
        runner.getFullPathName().toStdString(),   "--installer", downloadedFile.getFullPathName().toStdString(),
        "--manifest", manifestFile.getFullPathName().toStdString(), "--pid",
        std::to_string (setup.processId),         "--app",       program.getFullPathName().toStdString()
    };
    // These pointers lead into the strings of arguments, which must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    // The argument list has no count; the null pointer marks its end.
    argv.push_back (nullptr);

    // Its own session: the updater outlives this process and is no part of its terminal's job control.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    // Returns the error number itself rather than -1 with errno. No shell is involved, so spaces
    // in the paths need no quoting.
    const int started = posix_spawn (&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    if (started != 0)
        return updaterNotStartedError();

    // Set before quitting is requested, so a call to installUpdate during shutdown finds the
    // hand-off done.
    handedOff = true;
    juce::Logger::writeToLog ("Update " + getOfferedVersion() + text (" wird installiert – Anwendung beendet sich."));

    // A quit function in the setup replaces the application's own shutdown; without one, JUCE's
    // regular quit request is used, if an application object exists.
    if (setup.quit)
        setup.quit();
    else if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
    return {};
}

} // namespace vlp::account
