#pragma once

#include "account/AccountFixture.h"
#include "account/Sha256.h"
#include "account/UpdateManager.h"
#include "account/UpdatePublisher.h"
#include "support/PipeRescue.h"
#include "support/TempFolder.h"

#include <sys/wait.h>
#include <spawn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace vlp::test
{

/** Records what the update manager tells its listeners. */
struct UpdateRecorder : account::UpdateManager::Listener
{
    explicit UpdateRecorder (account::UpdateManager*& managerToWatch) : watched (managerToWatch) {}
    void updateStateChanged() override
    {
        ++calls;
        states.push_back (watched->getState());
        progress.push_back (watched->getProgress());
    }
    account::UpdateManager*& watched;
    int calls = 0;
    std::vector<int> states;
    std::vector<float> progress;
};

/**
    The update manager against the test service with a key of the test's own: a stand-in program in a folder of
    the test (a shell script that notes how it was started) with the tests' updater beside it, offers signed by
    the seeded publisher, release files served by the service.
*/
class UpdateFixture : public AccountFixture
{
protected:
    static constexpr int kReleaseBytes = 150 * 1024;

    void SetUp() override
    {
        AccountFixture::SetUp();
        programFolder = folders.root.getChildFile ("programm");
        programFolder.createDirectory();
        program = programFolder.getChildFile ("Vellora Pro");
        ASSERT_TRUE (writeText (program, standIn ("old")));
        program.setExecutePermission (true);

        // The instance lock the updater waits for lies in a runtime folder of the test's own.
        runtimeFolder = folders.root.getChildFile ("laufzeit");
        runtimeFolder.createDirectory();
        previousRuntime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", "\x01");
        ::setenv ("XDG_RUNTIME_DIR", runtimeFolder.getFullPathName().toRawUTF8(), 1);

        release = standIn ("new").toStdString();
    }

    void TearDown() override
    {
        updates.reset();
        AccountFixture::TearDown();
        if (previousRuntime == "\x01")
            ::unsetenv ("XDG_RUNTIME_DIR");
        else
            ::setenv ("XDG_RUNTIME_DIR", previousRuntime.toRawUTF8(), 1);
    }

    /** A program of kReleaseBytes that appends "<name> <arguments>" to "ran.txt" beside itself. */
    static juce::String standIn (const juce::String& name)
    {
        auto script = "#!/bin/sh\necho \"" + name + " $*\" >> \"$(dirname \"$0\")/ran.txt\"\n#";
        return script + juce::String::repeatedString ("x", kReleaseBytes - script.getNumBytesAsUTF8() - 1) + "\n";
    }

    /** Writes the text as it is (the framework's default would turn line feeds into CR LF). */
    static bool writeText (const juce::File& file, const juce::String& text)
    {
        return file.replaceWithText (text, false, false, nullptr);
    }

    /** What the stand-ins noted so far. */
    juce::String ranLog() const { return programFolder.getChildFile ("ran.txt").loadFileAsString().trim(); }

    void installUpdater() { ASSERT_TRUE (juce::File (VLP_TEST_UPDATER).copyFileTo (programFolder.getChildFile ("vellora-updater"))); }

    /** The pid of a process that has ended and was reaped: the updater needs not wait for it. */
    static int endedProcessId()
    {
        pid_t child = 0;
        const char* argv[] = { "/bin/true", nullptr };
        if (posix_spawn (&child, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ) != 0)
            return 0;
        int status = 0;
        ::waitpid (child, &status, 0);
        return (int)child;
    }

    account::UpdateManager& createUpdates (const juce::String& key = VLP_TEST_UPDATE_KEY)
    {
        if (manager == nullptr)
            createManager();
        account::UpdateManager::Setup setup;
        setup.publicKey = key;
        setup.programFile = program;
        setup.processId = endedProcessId();
        setup.quit = [this] { ++quitRequests; };
        setup.firstCheckDelayMs = 60 * 60 * 1000;
        setup.downloadStallSeconds = 2;
        updates = std::make_unique<account::UpdateManager> (*manager, setup);
        watched = updates.get();
        updates->addListener (&recorder);
        return *updates;
    }

    /** A compact manifest for the release; fields as written, without commas. */
    std::string manifestFor (const std::string& version, const std::string& extra = {}, const std::string& channel = "stable")
    {
        return "{\"product\":\"VelloraPro\",\"version\":\"" + version + "\",\"channel\":\"" + channel
             + "\",\"file\":\"vellora-pro-" + version + ".bin\",\"sha256\":\"" + releaseDigest()
             + "\",\"released\":\"2026-12-01\",\"size\":" + std::to_string (release.size()) + extra + "}";
    }

    std::string releaseDigest() const { return account::sha256Hex (release.data(), release.size()); }

    /** A check reply with the manifest signed by the publisher (or the given signature). */
    juce::var offer (const std::string& manifest, std::optional<std::string> signature = {}, const juce::String& kind = {},
                     bool critical = false, juce::String url = {})
    {
        if (url.isEmpty())
            url = service.baseUrl() + "/downloads/" + fileOf (manifest);
        auto releaseObject = jsonObject ({ { "manifest", juce::String::fromUTF8 (manifest.c_str()) },
                                           { "signature", juce::String (signature.value_or (publisher.sign (manifest))) },
                                           { "notes", juce::String::fromUTF8 ("Schnellere Kalibrierung.") },
                                           { "critical", critical },
                                           { "download_url", url } });
        auto reply = jsonObject ({ { "update", true }, { "release", releaseObject } });
        if (kind.isNotEmpty())
            reply.getDynamicObject()->setProperty ("kind", kind);
        return reply;
    }

    static std::string fileOf (const std::string& manifest)
    {
        const auto start = manifest.find ("\"file\":\"") + 8;
        return manifest.substr (start, manifest.find ('"', start) - start);
    }

    void serveReply (const juce::var& reply) { service.control ("/_test/update", jsonObject ({ { "reply", reply } })); }

    void serveFile (const std::string& name, const std::string& bytes)
    {
        service.control ("/_test/file", jsonObject ({ { "name", juce::String (name) },
                                                      { "base64", juce::Base64::toBase64 (bytes.data(), bytes.size()) } }));
    }

    /** Serves the offer and the release, checks as the user and waits for the end of the check. */
    bool checkWith (const juce::var& reply)
    {
        serveReply (reply);
        updates->checkNow (true);
        return waitWhile (account::UpdateManager::checking);
    }

    bool waitWhile (int state, int timeoutMs = 30000)
    {
        return runMessagesUntil ([this, state] { return updates->getState() != state; }, timeoutMs);
    }

    /** Check, download and verification of the release with the given version; true when ready to install. */
    bool reachReady (const std::string& version = "1.2.0")
    {
        const auto manifest = manifestFor (version);
        serveFile (fileOf (manifest), release);
        if (! checkWith (offer (manifest)) || updates->getState() != account::UpdateManager::available)
            return false;
        updates->download();
        return waitWhile (account::UpdateManager::downloading) && updates->getState() == account::UpdateManager::readyToInstall;
    }

    Publisher publisher;
    juce::File programFolder, program, runtimeFolder;
    juce::String previousRuntime;
    std::string release; // the new program's bytes
    account::UpdateManager* watched = nullptr;
    UpdateRecorder recorder { watched };
    std::unique_ptr<account::UpdateManager> updates;
    int quitRequests = 0;
};

} // namespace vlp::test
