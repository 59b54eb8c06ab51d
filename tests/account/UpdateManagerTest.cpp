// The update manager against the test service: check replies, the state guards, downloads that fail in every
// way the network can make them fail, the signed manifest written beside the release, the clean-up at start and
// the destructor's abort.

#include "account/ReleaseFile.h"
#include "account/UpdateFixture.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace vlp;
using namespace vlp::test;
using account::UpdateManager;

namespace
{
// These texts are compared whole with the status text or with what installUpdate() returns. They
// go through fromUTF8 because the plain const char* constructor of juce::String is meant for
// ASCII.
const auto kNotAllowed = juce::String::fromUTF8 ("Der Server hat ein unzulässiges Update angeboten – ignoriert.");
const auto kSignature = juce::String::fromUTF8 (
    "Update-Signatur ungültig – das Paket stammt nicht vom offiziellen Herausgeber.");
// Shared by the failures of the transfer itself; a wrong size and a wrong checksum have texts of
// their own.
const auto kDownloadFailed = juce::String::fromUTF8 ("Download fehlgeschlagen. Bitte später erneut versuchen.");

using UpdateManagerTest = UpdateFixture;
} // namespace

// All cases run in order on one manager, so the offered version carries over from case to case.
// The accepted offers move it from 1.2.0 to 1.2.1 and down to 1.0.9, and the replies after that
// must leave it at 1.0.9. A case that is moved or added among them changes what the later ones
// expect.
TEST_F (UpdateManagerTest, CheckRepliesLeadToTheirStateAndText)
{
    createUpdates();
    // The running version is 1.1.1. This list names it, so the older 1.0.9 is allowed as a
    // rollback; the later case lists 1.1.0 alone and its 1.0.8 is refused.
    const auto rollbackFrom = std::string (",\"rollback_from\":[\"1.1.0\",\"1.1.1\"]");

    struct Case
    {
        const char* what;
        juce::var reply;
        int state;
        juce::String text;
        // What the manager holds after the reply, which for a refused offer is the version
        // accepted before it and not the one in the reply.
        juce::String offered;
    };
    // The bad signature is made by a different publisher over the very same manifest text, so the
    // signer is all that differs. The malformed releases expect the signature text too, while an
    // array in place of the reply object counts as no update.
    const Case cases[] = {
        { "no update", jsonObject ({ { "update", false } }), UpdateManager::upToDate, "Vellora Pro ist aktuell (1.1.1).", {} },
        { "a newer version", offer (manifestFor ("1.2.0")), UpdateManager::available,
          juce::String::fromUTF8 ("Neue Version 1.2.0 verfügbar"), "1.2.0" },
        { "a critical one", offer (manifestFor ("1.2.1"), {}, {}, true), UpdateManager::available,
          juce::String::fromUTF8 ("Neue Version 1.2.1 verfügbar – wichtiges Sicherheitsupdate"), "1.2.1" },
        { "a rollback from this version", offer (manifestFor ("1.0.9", rollbackFrom), {}, "rollback"),
          UpdateManager::available, juce::String::fromUTF8 ("Korrekturversion 1.0.9 verfügbar"), "1.0.9" },
        { "a rollback from other versions", offer (manifestFor ("1.0.8", ",\"rollback_from\":[\"1.1.0\"]"), {}, "rollback"),
          UpdateManager::failed, kNotAllowed, "1.0.9" },
        { "not newer", offer (manifestFor ("1.1.1")), UpdateManager::failed, kNotAllowed, "1.0.9" },
        { "a beta without beta access", offer (manifestFor ("1.3.0-beta.1", {}, "beta")), UpdateManager::failed,
          kNotAllowed, "1.0.9" },
        { "a bad signature", offer (manifestFor ("1.4.0"), Publisher (9).sign (manifestFor ("1.4.0"))),
          UpdateManager::failed, kSignature, "1.0.9" },
        { "a manifest that is an object", jsonObject ({ { "update", true }, { "release", jsonObject ({ { "manifest", jsonObject ({}) } }) } }),
          UpdateManager::failed, kSignature, "1.0.9" },
        { "a release that is a text", jsonObject ({ { "update", true }, { "release", "1.9.0" } }), UpdateManager::failed,
          kSignature, "1.0.9" },
        { "a body that is an array", juce::var (juce::Array<juce::var> { true }), UpdateManager::upToDate,
          "Vellora Pro ist aktuell (1.1.1).", "1.0.9" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A check that never ends stops the whole test here, since the later cases build on the
        // state this one leaves.
        ASSERT_TRUE (checkWith (c.reply));
        EXPECT_EQ (updates->getState(), c.state);
        EXPECT_EQ (updates->getStatusText(), c.text);
        EXPECT_EQ (updates->getOfferedVersion(), c.offered);
    }

    const auto calls = service.callsOf ("/api/v1/updates/check");
    ASSERT_FALSE (calls.isEmpty());
    // The logged path keeps its query, so this also pins the order of the parameters and the
    // stable channel that is asked for without beta access.
    EXPECT_EQ (calls[0]["path"].toString(),
               "/api/v1/updates/check?version=1.1.1&device=" + manager->getDeviceId() + "&channel=stable");
    // The replies after the accepted 1.0.9 brought no acceptable release, and its notes are still
    // there.
    EXPECT_EQ (updates->getReleaseNotes(), "Schnellere Kalibrierung.");
}

// The test calls timerCallback() itself, so no real interval has to pass. The checks on the timer
// interval show what the running timer would do.
TEST_F (UpdateManagerTest, TheTimerChecksEverySixHoursButNotWhileAnUpdateIsUnderWay)
{
    createUpdates();
    EXPECT_EQ (updates->getTimerInterval(), 60 * 60 * 1000); // the fixture's first delay (the program's: 20 s)
    serveReply (jsonObject ({ { "update", false } }));
    updates->timerCallback();
    // The first tick has already moved the interval from one hour to 21,600,000 ms before its
    // check has ended.
    EXPECT_EQ (updates->getTimerInterval(), 6 * 60 * 60 * 1000);
    // waitWhile() returns as soon as the state is a different one, so it relies on the tick having
    // entered the checking state before it returned.
    ASSERT_TRUE (waitWhile (UpdateManager::checking));
    EXPECT_EQ (updates->getState(), UpdateManager::upToDate);
    EXPECT_EQ (service.callsOf ("/api/v1/updates/check").size(), 1);

    // In state 2 and 4 a tick asks nothing.
    ASSERT_TRUE (checkWith (offer (manifestFor ("1.2.0"))));
    updates->timerCallback();
    EXPECT_EQ (updates->getState(), UpdateManager::available);
    ASSERT_TRUE (reachReady());
    // Counted after reachReady(), which makes a check of its own; the tick that follows must add
    // none.
    const auto calls = service.callsOf ("/api/v1/updates/check").size();
    updates->timerCallback();
    EXPECT_EQ (updates->getState(), UpdateManager::readyToInstall);
    EXPECT_EQ (service.callsOf ("/api/v1/updates/check").size(), calls);
}

TEST_F (UpdateManagerTest, ASignedInCheckGoesWithTheAccountsToken)
{
    // The account manager has to exist and be signed in first: createUpdates() makes one only when
    // there is none, and so takes over this signed-in one.
    createManager();
    signInAsAnna();
    createUpdates();
    ASSERT_TRUE (checkWith (offer (manifestFor ("1.2.0"))));
    EXPECT_EQ (updates->getState(), UpdateManager::available);
    const auto calls = service.callsOf ("/api/v1/updates/check");
    ASSERT_EQ (calls.size(), 1);
    EXPECT_TRUE (calls[0]["headers"]["Authorization"].toString().startsWith ("Bearer "));
}

// Permission bits do not stop root, so as root the folder would stay writable and the refusal
// could not be seen.
TEST_F (UpdateManagerTest, AProgramFolderTheUserCannotWriteIsFoundBeforeQuitting)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write everywhere";
    // The updater is put in place while the folder can still be written. Without it
    // installUpdate() would refuse with the text for a missing updater instead.
    installUpdater();
    createUpdates();
    ASSERT_TRUE (reachReady());
    ASSERT_EQ (::chmod (programFolder.getFullPathName().toRawUTF8(), 0555), 0);
    // An EXPECT and not an ASSERT, so that the permissions below are restored even on a mismatch;
    // the files in the folder could not be deleted otherwise.
    EXPECT_EQ (updates->installUpdate(), UpdateManager::updaterNotPreparedError());
    ::chmod (programFolder.getFullPathName().toRawUTF8(), 0755);
    // The verified download is not given up, so the user can try again once the folder is
    // writable.
    EXPECT_EQ (updates->getState(), UpdateManager::readyToInstall);
    EXPECT_EQ (quitRequests, 0);
}

TEST_F (UpdateManagerTest, FailedChecksAreQuietOnlyWhenAutomatic)
{
    createUpdates();
    // A fault normally serves one call. With times set to 2 the automatic check and the user's
    // check meet the same 503, and the different end states come from who asked.
    service.fault ("/api/v1/updates/check", "status", { { "status", 503 }, { "times", 2 } });

    updates->timerCallback(); // the automatic check
    ASSERT_TRUE (waitWhile (UpdateManager::checking));
    EXPECT_EQ (updates->getState(), UpdateManager::idle);
    EXPECT_TRUE (updates->getStatusText().isNotEmpty());

    updates->checkNow (true);
    ASSERT_TRUE (waitWhile (UpdateManager::checking));
    EXPECT_EQ (updates->getState(), UpdateManager::failed);
    EXPECT_TRUE (updates->getStatusText().isNotEmpty());
}

TEST_F (UpdateManagerTest, StateGuardsKeepChecksAndInstallsInTheirStates)
{
    // Without a key: the user is told, the timer does nothing and nothing is asked.
    createUpdates ({});
    updates->timerCallback();
    EXPECT_EQ (updates->getState(), UpdateManager::idle);
    // The refusal is complete when checkNow() returns, so nothing is waited for before the state
    // is read.
    updates->checkNow (true);
    EXPECT_EQ (updates->getState(), UpdateManager::failed);
    EXPECT_EQ (updates->getStatusText(),
               juce::String::fromUTF8 ("In diesem Build ist kein Update-Schlüssel hinterlegt (Entwicklungsversion)."));
    EXPECT_TRUE (service.callsOf ("/api/v1/updates/check").isEmpty());

    // Replaces the manager without a key by one that has the test key and starts again from idle.
    createUpdates();
    EXPECT_EQ (updates->installUpdate(), UpdateManager::noVerifiedUpdateError());
    updates->download(); // nothing accepted: nothing happens
    EXPECT_EQ (updates->getState(), UpdateManager::idle);

    // A check while one runs starts no second one.
    service.fault ("/api/v1/updates/check", "hold");
    // The fault holds the first request, so the second call and the tick arrive while the state is
    // still checking. The service is released before the wait, which would otherwise depend on the
    // request giving up.
    updates->checkNow (true);
    updates->checkNow (true);
    updates->timerCallback();
    service.release();
    ASSERT_TRUE (waitWhile (UpdateManager::checking));
    // The manager without a key asked nothing, so the one call counted over the whole test so far
    // is the first checkNow().
    EXPECT_EQ (service.callsOf ("/api/v1/updates/check").size(), 1);

    // State 2: installing refuses and changes nothing.
    ASSERT_TRUE (checkWith (offer (manifestFor ("1.2.0"))));
    ASSERT_EQ (updates->getState(), UpdateManager::available);
    // An offer that was accepted but not downloaded gives the same refusal as no offer at all.
    EXPECT_EQ (updates->installUpdate(), UpdateManager::noVerifiedUpdateError());
    EXPECT_EQ (updates->getState(), UpdateManager::available);
    EXPECT_EQ (quitRequests, 0);
}

TEST_F (UpdateManagerTest, ARejectedOfferNeverReplacesTheAcceptedOne)
{
    createUpdates();
    const auto accepted = manifestFor ("1.2.0");
    // Only the file of 1.2.0 is served here, so a download that ends ready to install cannot have
    // gone to the rejected 1.3.0.
    serveFile (fileOf (accepted), release);
    ASSERT_TRUE (checkWith (offer (accepted)));
    ASSERT_EQ (updates->getState(), UpdateManager::available);

    // A later offer whose signature fails: state 5, but the download is still the accepted release.
    const auto rejected = manifestFor ("1.3.0");
    ASSERT_TRUE (checkWith (offer (rejected, Publisher (9).sign (rejected))));
    ASSERT_EQ (updates->getState(), UpdateManager::failed);
    EXPECT_EQ (updates->getOfferedVersion(), "1.2.0");

    // Started from the failed state: download() goes by the accepted offer that is still held, not
    // by the outcome of the last check.
    updates->download();
    ASSERT_TRUE (waitWhile (UpdateManager::downloading));
    ASSERT_EQ (updates->getState(), UpdateManager::readyToInstall) << updates->getStatusText();
    EXPECT_EQ (updates->getStatusText(), "Update 1.2.0 ist bereit zur Installation.");

    const auto manifestFile = updates->getDownloadedFile().getSiblingFile ("vellora-pro-1.2.0.bin.vlpmanifest");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (manifestFile.loadFileAsData (bytes));
    // The offer was signed in an earlier call, so comparing whole files relies on the publisher
    // giving the same signature for the same text each time.
    EXPECT_EQ (bytes.toString().toStdString(), account::ReleaseFile::formatManifestFile (accepted, publisher.sign (accepted)));
}

TEST_F (UpdateManagerTest, AManifestWithLineBreaksIsWrittenExactlyAndStillVerifies)
{
    createUpdates();
    auto manifest = manifestFor ("1.2.0");
    // The breaks stand between JSON tokens, where whitespace is allowed: one before the size
    // field, one straight after the opening brace. They go in before offer() signs, so the
    // signature covers them, and a file written with changed line ends would no longer verify.
    manifest.insert (manifest.find (",\"size\""), "\n");
    manifest.insert (1, "\r\n");
    serveFile (fileOf (manifest), release);
    ASSERT_TRUE (checkWith (offer (manifest)));
    ASSERT_EQ (updates->getState(), UpdateManager::available) << updates->getStatusText();
    updates->download();
    ASSERT_TRUE (waitWhile (UpdateManager::downloading));
    ASSERT_EQ (updates->getState(), UpdateManager::readyToInstall) << updates->getStatusText();

    std::string bytes, text, signature;
    const auto manifestFile = updates->getDownloadedFile().getFullPathName() + ".vlpmanifest";
    ASSERT_TRUE (account::ReleaseFile::readSmallFile (manifestFile.toStdString(), 65536, bytes));
    ASSERT_TRUE (account::ReleaseFile::parseManifestFile (bytes, text, signature));
    // Compared with the manifest as it was offered, so a CR LF turned into LF, or the reverse,
    // would show here.
    EXPECT_EQ (text, manifest);
    account::UpdateManifest parsed;
    // verifyUpdateManifest() reports a problem as text; the empty text means that the manifest
    // read back from disk still verifies.
    EXPECT_EQ (account::verifyUpdateManifest (text, signature, VLP_TEST_UPDATE_KEY, parsed), "");
}

TEST_F (UpdateManagerTest, DownloadsThatFailOrDoNotMatchAreNeverKept)
{
    createUpdates();
    const auto manifest = manifestFor ("1.2.0");
    const auto name = fileOf (manifest);
    const auto path = "/downloads/" + juce::String (name);
    auto otherBytes = release;
    otherBytes[100] = '!';

    struct Case
    {
        const char* what;
        // Runs after the check has accepted the offer, so the fault or the changed file meets the
        // download and not the check.
        std::function<void()> arrange;
        juce::String text;
    };
    // The short file has 153,599 of the announced 153,600 bytes and fails on its size. The slow
    // and endless replies must end by the manager's own limits, of which the fixture sets the
    // stall time to 2 seconds.
    const Case cases[] = {
        { "404", [&] { service.fault (path, "status", { { "status", 404 } }); }, kDownloadFailed },
        { "one byte short", [&] { serveFile (name, release.substr (1)); },
          juce::String::fromUTF8 ("Dateigröße stimmt nicht – Download beschädigt oder manipuliert.") },
        { "same size, other bytes", [&] { serveFile (name, otherBytes); },
          juce::String::fromUTF8 ("Prüfsumme stimmt nicht – Update wurde verworfen.") },
        { "redirect to a plain foreign address", [&] { service.fault (path, "redirect", { { "location", "http://evil.example/x.bin" } }); },
          kDownloadFailed },
        { "cut halfway", [&] { service.fault (path, "cut"); }, kDownloadFailed },
        { "trickle", [&] { service.fault (path, "trickle", { { "length", (int)release.size() }, { "interval_ms", 400 } }); },
          kDownloadFailed },
        { "endless", [&] { service.fault (path, "endless"); }, kDownloadFailed },
        { "announces more than the manifest", [&] { service.fault (path, "trickle", { { "interval_ms", 10 } }); },
          kDownloadFailed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An earlier case may have replaced the file under this name, so the intact release is
        // served again.
        serveFile (name, release);
        ASSERT_TRUE (checkWith (offer (manifest)));
        c.arrange();
        float largestProgress = 0.0f;
        updates->download();
        ASSERT_TRUE (runMessagesUntil ([&]
                                       {
                                           // Progress is sampled at each poll, also the one that
                                           // sees the download end, so that a value above 1 can be
                                           // caught while surplus bytes arrive.
                                           largestProgress = std::max (largestProgress, updates->getProgress());
                                           return updates->getState() != UpdateManager::downloading;
                                       },
                                       30000));
        EXPECT_EQ (updates->getState(), UpdateManager::failed);
        EXPECT_EQ (updates->getStatusText(), c.text);
        EXPECT_FALSE (updates->getDownloadedFile().exists());
        EXPECT_LE (largestProgress, 1.0f);
        // Clears the calls and faults of this case, so that none of them reaches the next one.
        service.reset();
    }

    // A redirect within the allowed addresses is followed.
    serveFile (name, release);
    ASSERT_TRUE (checkWith (offer (manifest)));
    // The redirect leads back to the same path. The fault is used up by the first request, so the
    // second one gets the file and no loop arises.
    service.fault (path, "redirect", { { "location", service.baseUrl() + path } });
    updates->download();
    ASSERT_TRUE (waitWhile (UpdateManager::downloading));
    EXPECT_EQ (updates->getState(), UpdateManager::readyToInstall) << updates->getStatusText();
}

// The address is not part of the signed manifest. These offers therefore verify like the one
// before, and it is download() that has to turn the address down.
TEST_F (UpdateManagerTest, AnUnsafeAddressIsRefusedBeforeAnythingIsDeleted)
{
    createUpdates();
    ASSERT_TRUE (reachReady ("1.2.0"));
    const auto downloaded = updates->getDownloadedFile();

    // Plain http to a foreign host, a foreign host whose name merely begins with localhost, and a
    // loopback address with a scheme that is not allowed.
    for (const char* address : { "http://example.org/x.bin", "http://localhost.evil.example/x.bin", "ftp://127.0.0.1/x.bin" })
    {
        SCOPED_TRACE (address);
        ASSERT_TRUE (checkWith (offer (manifestFor ("1.2.0"), {}, {}, false, address)));
        updates->download();
        // Read without a wait, since the refusal has to be complete when download() returns. The
        // release fetched before must still be on disk, which shows that the address is judged
        // before the folder is emptied.
        EXPECT_EQ (updates->getState(), UpdateManager::failed);
        EXPECT_EQ (updates->getStatusText(), "Unsichere Download-Adresse.");
        EXPECT_TRUE (downloaded.existsAsFile());
    }

    // A new download of the same version starts from an empty version folder.
    const auto stray = downloaded.getSiblingFile ("stray.bin");
    ASSERT_TRUE (stray.create());
    ASSERT_TRUE (checkWith (offer (manifestFor ("1.2.0"))));
    updates->download();
    // The folder is emptied within the download() call itself, before any message has run.
    EXPECT_FALSE (stray.exists());
    ASSERT_TRUE (waitWhile (UpdateManager::downloading));
    EXPECT_EQ (updates->getState(), UpdateManager::readyToInstall);
}

TEST_F (UpdateManagerTest, ADownloadReportsProgressAndNeverStallsTheMessageThread)
{
    createUpdates();
    const auto manifest = manifestFor ("1.2.0");
    serveFile (fileOf (manifest), release);
    ASSERT_TRUE (checkWith (offer (manifest)));

    // The server holds the download; a probe timer on the message thread must keep ticking meanwhile.
    struct Probe : juce::Timer
    {
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            // The first tick has no earlier one to measure from; last is 0 until then.
            if (last > 0)
                longestGapMs = std::max (longestGapMs, now - last);
            last = now;
        }
        double last = 0, longestGapMs = 0;
    } probe;
    probe.startTimer (10);

    service.fault ("/downloads/" + juce::String (fileOf (manifest)), "hold");
    updates->download();
    // The hold is shorter than the fixture's stall limit of 2 seconds, so the download is still
    // alive when the service lets go.
    runMessagesFor (1500);
    EXPECT_EQ (updates->getState(), UpdateManager::downloading);
    service.release();
    ASSERT_TRUE (waitWhile (UpdateManager::downloading));
    probe.stopTimer();

    EXPECT_EQ (updates->getState(), UpdateManager::readyToInstall);
    // Ticks are due every 10 ms. The bound leaves room for a busy machine and for the blocking
    // control calls that this test makes on the same thread.
    EXPECT_LT (probe.longestGapMs, 500.0) << "the message thread stalled";
    ASSERT_FALSE (recorder.progress.empty());
    // The recorder has listened since createUpdates(), so its list also holds what was reported
    // during the check. The values may repeat but must never fall, and the last one is 1.
    EXPECT_TRUE (std::is_sorted (recorder.progress.begin(), recorder.progress.end()));
    EXPECT_FLOAT_EQ (recorder.progress.back(), 1.0f);
}

TEST_F (UpdateManagerTest, TheDestructorAbortsARunningCheckOrDownloadAtOnce)
{
    for (const bool duringDownload : { false, true })
    {
        SCOPED_TRACE (duringDownload ? "download" : "check");
        createUpdates();
        const auto manifest = manifestFor ("1.2.0");
        serveFile (fileOf (manifest), release);
        if (duringDownload)
        {
            // The check has to finish undisturbed before the download can be held, so the fault is
            // armed only after it.
            ASSERT_TRUE (checkWith (offer (manifest)));
            service.fault ("/downloads/" + juce::String (fileOf (manifest)), "hold");
            updates->download();
        }
        else
        {
            service.fault ("/api/v1/updates/check", "hold");
            updates->checkNow (true);
        }
        // Gives the request time to reach the service and be held there, so that the manager is
        // destroyed in the middle of it.
        runMessagesFor (300);

        const int callsBefore = recorder.calls;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Destroyed before the service is released; a released request would end by itself and the
        // short time would prove nothing.
        updates.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
        service.release();
        // Lets messages that were already queued run, so that a late call to the listener would
        // still be counted.
        runMessagesFor (300);
        EXPECT_EQ (recorder.calls, callsBefore) << "a listener was told after the manager had gone";
        service.reset();
    }
}

TEST_F (UpdateManagerTest, StartRemovesLeftoversButKeepsTheLogAndBackup)
{
    // The leftovers are laid out before the manager exists because its start does the cleaning.
    // create() also makes the parent folders.
    const auto folder = UpdateManager::updatesFolder();
    folder.getChildFile ("1.0.0").getChildFile ("vellora-pro-1.0.0.bin").create();
    folder.getChildFile ("vellora-updater-run").create();
    folder.getChildFile ("old.bin").create();
    folder.getChildFile ("updater.log").replaceWithText ("earlier");
    folder.getChildFile ("backup").getChildFile ("Vellora Pro").create();

    createUpdates();

    juce::StringArray left;
    // Lists the top level only, which is why the file inside the backup folder is checked on its
    // own below.
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        left.add (entry.getFileName());
    // The order of a directory listing is not defined, so the names are sorted before they are
    // compared as one text.
    left.sort (false);
    EXPECT_EQ (left.joinIntoString (","), "backup,updater.log");
    EXPECT_TRUE (folder.getChildFile ("backup").getChildFile ("Vellora Pro").existsAsFile());
}

TEST_F (UpdateManagerTest, InstallRefusesAChangedReleaseAMissingUpdaterAndTellsWhy)
{
    createUpdates();
    ASSERT_TRUE (reachReady());

    // No updater beside the program: state unchanged, the user is told to fetch the installer.
    EXPECT_EQ (updates->installUpdate(), UpdateManager::updaterMissingError());
    EXPECT_EQ (updates->getState(), UpdateManager::readyToInstall);

    // A release changed on disk after verification: state 5 with the checksum text; nothing started.
    installUpdater();
    auto changed = release;
    // Byte 10 is the first letter of echo, right after the ten bytes of the first script line. The
    // size stays the same, so installUpdate() has to compute the checksum again to notice.
    changed[10] = '#';
    ASSERT_TRUE (updates->getDownloadedFile().replaceWithData (changed.data(), changed.size()));
    EXPECT_EQ (updates->installUpdate(), juce::String::fromUTF8 ("Prüfsumme stimmt nicht – Update wurde verworfen."));
    EXPECT_EQ (updates->getState(), UpdateManager::failed);
    EXPECT_EQ (quitRequests, 0);

    // A manifest file changed after verification: refused as well.
    ASSERT_TRUE (reachReady ("1.2.1"));
    const auto manifestFile = updates->getDownloadedFile().getFullPathName() + ".vlpmanifest";
    auto text = juce::File (manifestFile).loadFileAsString();
    // The new date is as long as the old one and the text is written without converting line ends,
    // so the date inside the signed text is all that changes.
    ASSERT_TRUE (juce::File (manifestFile).replaceWithText (text.replace ("2026-12-01", "2026-12-02"), false, false, nullptr));
    EXPECT_EQ (updates->installUpdate(), kSignature);
    EXPECT_EQ (updates->getState(), UpdateManager::failed);
    EXPECT_EQ (quitRequests, 0);
}

TEST_F (UpdateManagerTest, APipeOrLinkInPlaceOfTheReleaseOrItsManifestIsRefusedAtOnce)
{
    createUpdates();
    const auto notAFile = juce::String::fromUTF8 ("Heruntergeladene Datei ist keine gewöhnliche Datei – Update wurde verworfen.");
    const auto noManifest = juce::String::fromUTF8 ("Update-Manifest fehlt oder ist beschädigt.");

    // Each case swaps one of the two files for something that is not a regular file; the other one
    // stays as downloaded.
    struct Case
    {
        const char* what;
        bool manifest; // the manifest file, else the release file
        bool pipe;     // a pipe, else a link to an intact copy
        juce::String expected;
    };
    const Case cases[] = {
        { "a pipe at the release", false, true, notAFile },
        { "a link at the release", false, false, notAFile },
        { "a pipe at the manifest", true, true, noManifest },
        { "a link at the manifest", true, false, noManifest },
    };

    int version = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a release of its own, 1.3.0 to 1.3.3, so nothing left in an earlier
        // version's folder plays a part.
        ASSERT_TRUE (reachReady ("1.3." + std::to_string (version++)));
        const auto release = updates->getDownloadedFile();
        const auto target = c.manifest ? release.getSiblingFile (release.getFileName() + ".vlpmanifest") : release;
        // The link will lead to this copy, whose content would pass the checks. A refusal can then
        // come only from its being a link.
        const auto intact = target.getSiblingFile ("intakt");
        ASSERT_TRUE (target.copyFileTo (intact));
        // The name has to be free, since mkfifo and symlink fail on one that exists.
        ASSERT_TRUE (target.deleteFile());
        if (c.pipe)
            ASSERT_EQ (::mkfifo (target.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_EQ (::symlink (intact.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()), 0);

        // Refused on the spot: "Installieren & neu starten" never waits for a writer that will not come.
        const PipeRescue rescue (target);
        EXPECT_EQ (updates->installUpdate(), c.expected);
        // Opening a pipe for reading normally blocks until a writer opens it, which would freeze
        // the message thread in installUpdate().
        EXPECT_FALSE (rescue.wasNeeded()) << "the window waited on the pipe";
        EXPECT_EQ (updates->getState(), UpdateManager::failed);
        EXPECT_EQ (updates->getStatusText(), c.expected);
        EXPECT_EQ (quitRequests, 0);
    }
}
