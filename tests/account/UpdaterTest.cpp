// End to end: check, download and hand-off to the real updater (built with the tests' key), which replaces a
// stand-in program in a folder of the test and starts it again; and the updater's refusals, each of which
// leaves the old program in place and starts it with "--update-failed".

#include "account/UpdateFixture.h"
#include "updater/Updater.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <thread>

using namespace vlp;
using namespace vlp::test;
using account::UpdateManager;

namespace
{
// Holds one downloaded and verified release for tests that then damage it. The members are empty
// until prepareRelease() has run, so a test calls it before it reads any of them.
class UpdaterTest : public UpdateFixture
{
protected:
    /** The updater beside the program, and a verified release of 1.2.0 with its manifest as the updater gets them. */
    void prepareRelease()
    {
        installUpdater();
        createUpdates();
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, which stops them before they use empty paths.
        ASSERT_TRUE (reachReady ("1.2.0"));
        installer = updates->getDownloadedFile();
        manifestFile = juce::File (installer.getFullPathName() + ".vlpmanifest");
        goodManifest = manifestFile.loadFileAsString();
    }

    juce::File installer, manifestFile;
    juce::String goodManifest;
};

/** Runs the updater itself with the four options; its exit code. */
int runUpdater (const juce::String& installer, const juce::String& manifest, int pid, const juce::File& app)
{
    juce::ChildProcess process;
    const juce::StringArray arguments { VLP_TEST_UPDATER, "--installer", installer, "--manifest", manifest,
                                        "--pid", juce::String (pid), "--app", app.getFullPathName() };
    // Stream flags of 0 mean that no output is captured, so the updater cannot stall on a full
    // pipe that nobody reads. A failed start gives -1, which differs from both exit codes the
    // callers expect (0 and 1).
    if (! process.start (arguments, 0))
        return -1;
    process.waitForProcessToFinish (60000);
    return (int)process.getExitCode();
}
} // namespace

TEST_F (UpdaterTest, APipeAtTheUpdatersNameIsRefusedAtOnceAndOneAtItsCopysNameIsReplaced)
{
    // installUpdater() is left out here, which keeps the updater's name free for the pipe.
    createUpdates();
    ASSERT_TRUE (reachReady ("1.2.0"));
    const auto updater = programFolder.getChildFile ("vellora-updater");
    const auto runner = UpdateManager::updatesFolder().getChildFile ("vellora-updater-run");

    // A pipe in place of the updater: refused with its own text, the offer still ready, nothing started.
    ASSERT_EQ (::mkfifo (updater.getFullPathName().toRawUTF8(), 0700), 0);
    {
        const PipeRescue rescue (updater);
        EXPECT_EQ (updates->installUpdate(), UpdateManager::updaterNotAFileError());
        EXPECT_FALSE (rescue.wasNeeded()) << "the install waited on the pipe";
    }
    // The refusal must cost nothing: the same object stays ready, and the second half of the test
    // installs from it without another download.
    EXPECT_EQ (updates->getState(), UpdateManager::readyToInstall);
    EXPECT_EQ (quitRequests, 0);
    EXPECT_FALSE (runner.exists());

    // The real updater, and a pipe left where its copy goes: the copy replaces the pipe and the update runs.
    ASSERT_TRUE (updater.deleteFile());
    installUpdater();
    // mkfifo fails on a name that is taken. It can succeed here because the refused attempt above
    // left no copy behind.
    ASSERT_EQ (::mkfifo (runner.getFullPathName().toRawUTF8(), 0700), 0);
    {
        const PipeRescue rescue (runner);
        EXPECT_EQ (updates->installUpdate(), "");
        EXPECT_FALSE (rescue.wasNeeded()) << "the copy waited on the pipe";
    }
    EXPECT_EQ (quitRequests, 1);
    // The updater is a process of its own and works on after installUpdate() has returned, so the
    // test polls for the log of the started program.
    ASSERT_TRUE (runMessagesUntil ([this] { return ranLog().isNotEmpty(); }, 30000)) << "the program was not started";
    EXPECT_EQ (ranLog(), "new --updated");
}

TEST_F (UpdaterTest, AVerifiedUpdateReplacesTheProgramAndStartsItWithUpdated)
{
    installUpdater();
    createUpdates();

    ASSERT_TRUE (reachReady ("1.2.0"));
    EXPECT_FALSE (recorder.progress.empty());
    EXPECT_EQ (updates->installUpdate(), "");
    EXPECT_EQ (quitRequests, 1);

    // A second confirmation starts no second updater.
    EXPECT_EQ (updates->installUpdate(), "");
    EXPECT_EQ (quitRequests, 1);

    ASSERT_TRUE (runMessagesUntil ([this] { return ranLog().isNotEmpty(); }, 30000)) << "the program was not started";
    runMessagesFor (300);
    EXPECT_EQ (ranLog(), "new --updated");
    EXPECT_TRUE (program.loadFileAsString().toStdString() == release) << "the program was not replaced";
    const auto backup = UpdateManager::updatesFolder().getChildFile ("backup").getChildFile (program.getFileName());
    EXPECT_TRUE (backup.loadFileAsString() == standIn ("old")) << "the old program was not kept";

    const auto log = UpdateManager::updatesFolder().getChildFile ("updater.log").loadFileAsString();
    // The two searches agree when the text occurs once. After a second run the last match would
    // lie further on than the first.
    EXPECT_EQ (log.indexOf ("update of"), log.lastIndexOf ("update of")) << "a second updater ran";
    EXPECT_TRUE (log.contains ("replaced")) << log;
}

TEST_F (UpdaterTest, TheUpdaterRefusesWhatChangedAfterVerificationAndStartsTheOldProgram)
{
    ASSERT_NO_FATAL_FAILURE (prepareRelease());

    struct Case
    {
        const char* what;
        std::function<void()> change;
    };
    // Every case starts from a release that passed the checks of the download and then breaks one
    // thing, so a refusal can only come from the updater checking again by itself.
    const Case cases[] = {
        { "a byte of the release", [&] { writeText (installer, standIn ("bad")); } },
        { "a byte of the manifest", [&] { writeText (manifestFile, goodManifest.replace ("1.2.0\"", "1.2.9\"")); } },
        { "the manifest missing", [&] { manifestFile.deleteFile(); } },
        { "a manifest for another key", [&] {
              // This manifest is correctly signed, but by the key pair whose seed starts at 9. The
              // updater knows the key of the seed that starts at 1, so a valid signature alone is
              // not enough.
              const auto manifest = manifestFor ("1.2.0");
              writeText (manifestFile, manifest + "\r\n" + Publisher (9).sign (manifest) + "\r\n");
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each round starts from the good pair, so that only its own change can cause the refusal.
        // The log goes too, or the previous round's start would satisfy the wait below.
        installer.replaceWithData (release.data(), release.size());
        writeText (manifestFile, goodManifest);
        programFolder.getChildFile ("ran.txt").deleteFile();
        c.change();

        EXPECT_EQ (runUpdater (installer.getFullPathName(), manifestFile.getFullPathName(), endedProcessId(), program), 1);
        ASSERT_TRUE (runMessagesUntil ([this] { return ranLog().isNotEmpty(); }, 20000));
        EXPECT_EQ (ranLog(), "old --update-failed");
        EXPECT_TRUE (program.loadFileAsString() == standIn ("old")) << "the program was changed";
    }
}

TEST_F (UpdaterTest, APipeInPlaceOfItsFilesNeverHoldsTheUpdaterAndAProgramAlwaysStarts)
{
    ASSERT_NO_FATAL_FAILURE (prepareRelease());
    const auto log = UpdateManager::updatesFolder().getChildFile ("updater.log");
    const auto lock = runtimeFolder.getChildFile ("vellora-pro.lock");

    struct Case
    {
        const char* what;
        juce::File pipe;
        int exitCode;
        const char* started; // how the program was started again
    };
    const Case cases[] = {
        { "the release", installer, 1, "old --update-failed" },
        { "the manifest", manifestFile, 1, "old --update-failed" },
        { "its log (it goes on without one)", log, 0, "new --updated" },
        { "the instance lock (no program can hold it)", lock, 0, "new --updated" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The last two cases replace the program, so the old one is written back each time. It
        // needs the execute permission because a refusal starts it.
        ASSERT_TRUE (writeText (program, standIn ("old")) && program.setExecutePermission (true));
        installer.replaceWithData (release.data(), release.size());
        writeText (manifestFile, goodManifest);
        log.deleteFile();
        lock.deleteFile();
        programFolder.getChildFile ("ran.txt").deleteFile();
        // The name must be free for mkfifo. Deleting a file that is not there counts as success,
        // as for the log and the lock removed above.
        ASSERT_TRUE (c.pipe.deleteFile());
        ASSERT_EQ (::mkfifo (c.pipe.getFullPathName().toRawUTF8(), 0600), 0);

        const PipeRescue rescue (c.pipe);
        EXPECT_EQ (runUpdater (installer.getFullPathName(), manifestFile.getFullPathName(), endedProcessId(), program), c.exitCode);
        EXPECT_FALSE (rescue.wasNeeded()) << "the updater waited on the pipe";
        ASSERT_TRUE (runMessagesUntil ([this] { return ranLog().isNotEmpty(); }, 20000)) << "no program was started";
        EXPECT_EQ (ranLog(), c.started);
        c.pipe.deleteFile();
    }
}

TEST_F (UpdaterTest, AReleaseChangedBetweenItsChecksAndItsCopyIsNeverInstalled)
{
    // No updater is installed: this test calls updater::run() in its own process, which lets it
    // pass in a change for the moment between check and copy.
    createUpdates();
    ASSERT_TRUE (reachReady ("1.2.0"));
    const auto installer = updates->getDownloadedFile();
    const auto manifestFile = installer.getFullPathName() + ".vlpmanifest";
    const auto other = standIn ("other");
    // With equal lengths the rewrite below covers the release completely and keeps its size, so
    // the size cannot give the change away.
    ASSERT_EQ (other.getNumBytesAsUTF8(), release.size());

    struct Case
    {
        const char* what;
        std::function<void()> change; // runs after the checks, before the copy
        int exitCode;
        const char* ran;
        bool replaced;
    };
    // Renaming puts a different file at the name and leaves the bytes of the checked one alone, so
    // the update goes through with the checked bytes. Writing in place alters the checked file
    // itself, so the update is refused. In neither case may the program become the other file.
    const Case cases[] = {
        { "another file renamed over the release", [&] {
              const auto swapped = installer.getSiblingFile ("swapped.bin");
              writeText (swapped, other);
              ASSERT_TRUE (swapped.moveFileTo (installer));
          },
          0, "new --updated", true },
        { "the release rewritten in place", [&] {
              const int fd = ::open (installer.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
              ASSERT_GE (fd, 0);
              EXPECT_EQ (::write (fd, other.toRawUTF8(), release.size()), (ssize_t)release.size());
              ::close (fd);
          },
          1, "old --update-failed", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        installer.deleteFile();
        ASSERT_TRUE (installer.replaceWithData (release.data(), release.size()));
        ASSERT_TRUE (writeText (program, standIn ("old")));
        program.setExecutePermission (true);
        programFolder.getChildFile ("ran.txt").deleteFile();

        updater::Arguments arguments { installer.getFullPathName().toStdString(), manifestFile.toStdString(),
                                       endedProcessId(), program.getFullPathName().toStdString() };
        EXPECT_EQ (updater::run (arguments, VLP_TEST_UPDATE_KEY, c.change), c.exitCode);
        ASSERT_TRUE (runMessagesUntil ([this] { return ranLog().isNotEmpty(); }, 20000));
        EXPECT_EQ (ranLog(), c.ran);
        EXPECT_TRUE (program.loadFileAsString().toStdString() == (c.replaced ? release : standIn ("old").toStdString()))
            << "the file put in the release's place was installed";
    }
}

TEST_F (UpdaterTest, TheUpdaterWaitsForTheInstanceLockBeforeReplacing)
{
    installUpdater();
    createUpdates();
    ASSERT_TRUE (reachReady ("1.2.0"));
    const auto installer = updates->getDownloadedFile();

    // The old program still holds its lock for a moment after its process id is gone.
    const auto lockFile = runtimeFolder.getChildFile ("vellora-pro.lock");
    // Without O_CLOEXEC the updater started below could inherit this descriptor and keep the lock
    // alive after the thread has closed it.
    const int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
    // A flock() lock belongs to the open file, so closing its only descriptor releases it after
    // 1.2 seconds.
    std::thread holder ([fd] { std::this_thread::sleep_for (std::chrono::milliseconds (1200)); ::close (fd); });

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (runUpdater (installer.getFullPathName(), installer.getFullPathName() + ".vlpmanifest", endedProcessId(), program), 0);
    // The limit is below 1200 ms because the holder's sleep may begin before the clock is read.
    // The process id passed in has already ended, so the delay comes from the lock.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    // Reached even after a failed check, since the two above are EXPECTs. A thread destroyed
    // without a join would end the whole test program.
    holder.join();
    ASSERT_TRUE (runMessagesUntil ([this] { return ranLog().isNotEmpty(); }, 20000));
    EXPECT_EQ (ranLog(), "new --updated");
}

TEST_F (UpdaterTest, TheUpdaterWaitsForTheOldProcessToEnd)
{
    installUpdater();
    createUpdates();
    ASSERT_TRUE (reachReady ("1.2.0"));
    const auto installer = updates->getDownloadedFile();

    pid_t sleeper = 0;
    const char* argv[] = { "/bin/sleep", "1.2", nullptr };
    ASSERT_EQ (posix_spawn (&sleeper, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    // An ended child keeps its process id until its parent waits for it. The thread collects it at
    // once, so the id disappears while the updater is watching it. Waiting for this one id leaves
    // the updater's own exit status to runUpdater().
    std::thread reaper ([sleeper] { int status = 0; ::waitpid (sleeper, &status, 0); });

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (runUpdater (installer.getFullPathName(), installer.getFullPathName() + ".vlpmanifest", (int)sleeper, program), 0);
    // The test takes no instance lock here, so the delay comes from waiting for the process.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    reaper.join();
    ASSERT_TRUE (runMessagesUntil ([this] { return ranLog().isNotEmpty(); }, 20000));
    EXPECT_EQ (ranLog(), "new --updated");
}

TEST_F (UpdaterTest, TheUpdaterRefusesIncompleteArguments)
{
    // Three ways to be unusable: options missing, a process id that is not a number, and a last
    // option without its value.
    for (const auto& arguments : { juce::StringArray { "--installer", "a" },
                                   juce::StringArray { "--installer", "a", "--manifest", "b", "--pid", "x", "--app", "c" },
                                   juce::StringArray { "--installer", "a", "--manifest", "b", "--pid", "1", "--app" } })
    {
        juce::ChildProcess process;
        auto all = arguments;
        all.insert (0, VLP_TEST_UPDATER);
        ASSERT_TRUE (process.start (all, 0));
        process.waitForProcessToFinish (10000);
        EXPECT_EQ (process.getExitCode(), 2u) << arguments.joinIntoString (" ").toStdString();
    }
    EXPECT_TRUE (ranLog().isEmpty());
}
