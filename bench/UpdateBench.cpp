// Signed updates: hashing a 100 MB release in the 64 KiB reads the verification uses (compare with `sha256sum` on
// the same file), and the longest the message thread waits for one of its messages while the update manager
// checks, downloads 20 MB over loopback HTTPS and verifies them.

#include "account/AccountManager.h"
#include "account/ReleaseFile.h"
#include "account/Sha256.h"
#include "account/TestService.h"
#include "account/UpdateManager.h"
#include "account/UpdatePublisher.h"
#include "support/FakeSystemFolders.h"
#include "support/MessagePump.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vlp;

/** A release file of the given size in the temporary folder, made once per size. */
juce::File releaseOf (int64_t bytes)
{
    // The size is part of the name, so the 100 MB and 20 MB releases sit side by side and a later
    // run finds both again.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vlp-bench-release-" + juce::String (bytes) + ".bin");
    // Only the length decides whether the file is reused: one cut short by an aborted run differs
    // in size and is written again.
    if (file.getSize() != bytes)
    {
        juce::FileOutputStream out (file);
        // A FileOutputStream on an existing file starts at its end; without the rewind and the
        // truncation the new bytes would follow the old ones and the size would never match.
        out.setPosition (0);
        out.truncate();
        // The fixed seed gives the same bytes, and so the same digest, whenever the file is made
        // again.
        juce::Random random (7);
        juce::HeapBlock<char> block (65536);
        for (int64_t written = 0; written < bytes; written += 65536)
        {
            for (int i = 0; i < 65536; ++i)
                block[i] = (char)random.nextInt (256);
            // The last block is cut to what is left: 100000 bytes would be written as 65536 and
            // then 34464.
            out.write (block, (size_t)juce::jmin ((int64_t)65536, bytes - written));
        }
    }
    return file;
}

// Hashes the whole file from memory in one call, which gives the expected digest independently of
// ReleaseFile::check.
std::string digestOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return account::sha256Hex (bytes.getData(), bytes.getSize());
}

/** Size and SHA-256 of a 100 MB release, as the verification reads it. */
void BM_CheckRelease100MB (benchmark::State& state)
{
    const auto file = releaseOf (100 * 1024 * 1024);
    // Taken before the loop, so this extra read and hash are not timed.
    const auto digest = digestOf (file);
    for (auto _ : state)
    {
        const auto error = account::ReleaseFile::check (file.getFullPathName().toStdString(), file.getSize(), digest);
        if (! error.empty())
            return state.SkipWithError ("the release did not verify");
    }
    state.SetBytesProcessed (state.iterations() * file.getSize());
}
BENCHMARK (BM_CheckRelease100MB)->Unit (benchmark::kMillisecond)->Iterations (5);

/** Check, download and verification of a 20 MB release; the counter is the longest gap between two turns of the
    message loop, in ms. */
void BM_UpdateMessageThreadStall (benchmark::State& state)
{
    // Makes this thread the message thread before anything below can post to it or start a timer.
    juce::MessageManager::getInstance();
    test::FakeSystemFolders folders;
    // Static, so a repeated run of this function reuses the server already started.
    static test::TestService service;
    if (! service.isRunning())
        return state.SkipWithError ("the test service did not start");

    juce::PropertiesFile::Options options;
    // A negative delay turns off the delayed save, which would otherwise write the file from a
    // timer inside the measured message loop.
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (folders.root.getChildFile ("bench.settings"), options);
    settings.setValue ("serverUrl", service.baseUrl());
    account::AccountManager accountManager (settings, folders.root.getChildFile ("konto"));

    const auto release = releaseOf (20 * 1024 * 1024);
    juce::MemoryBlock bytes;
    release.loadFileAsData (bytes);
    // The upload is text: 20971520 bytes become 27962028 base64 characters. It is done before the
    // loop and stays out of the measured gaps.
    service.control ("/_test/file", test::jsonObject ({ { "name", "vellora-pro-1.2.0.bin" },
                                                        { "base64", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()) } }));
    const std::string manifest = "{\"product\":\"VelloraPro\",\"version\":\"1.2.0\",\"channel\":\"stable\",\"file\":"
                                 "\"vellora-pro-1.2.0.bin\",\"sha256\":\"" + digestOf (release) + "\",\"size\":"
                               + std::to_string (bytes.getSize()) + "}";
    const test::Publisher publisher;
    // The manifest travels as a string, not as a nested object, because the signature covers its
    // exact bytes; writing it out anew could change spacing or key order.
    const auto release_ = test::jsonObject ({ { "manifest", juce::String (manifest) },
                                              { "signature", juce::String (publisher.sign (manifest)) },
                                              { "download_url", service.baseUrl() + "/downloads/vellora-pro-1.2.0.bin" } });
    service.control ("/_test/update", test::jsonObject ({ { "reply", test::jsonObject ({ { "update", true }, { "release", release_ } }) } }));

    double longestMs = 0;
    for (auto _ : state)
    {
        account::UpdateManager::Setup setup;
        setup.publicKey = publisher.key();
        // One hour, so that the manager's own first check stays out of the run and checkNow below
        // starts the only one.
        setup.firstCheckDelayMs = 60 * 60 * 1000;
        account::UpdateManager updates (accountManager, setup);

        // Set before checkNow, so the time that call itself holds the thread counts towards the
        // first gap.
        auto last = juce::Time::getMillisecondCounterHiRes();
        const auto turn = [&]
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            longestMs = std::max (longestMs, now - last);
            last = now;
        };
        const auto runUntil = [&] (auto condition)
        {
            while (! condition())
            {
                // Returns at once when the queue is empty. Each dispatched message closes a gap of
                // its own, so two handlers of 5 ms count as 5, not 10.
                while (juce::dispatchNextMessageOnSystemQueue (true))
                    turn();
                turn();
                juce::Thread::sleep (1);
                // Restarts the clock after the sleep, so the idle millisecond is not taken for a
                // stall.
                last = juce::Time::getMillisecondCounterHiRes();
            }
        };

        updates.checkNow (true);
        runUntil ([&] { return updates.getState() != account::UpdateManager::checking; });
        updates.download();
        runUntil ([&] { return updates.getState() != account::UpdateManager::downloading; });
        // Reached only when the download has also passed verification; any other state ends the
        // benchmark with the manager's status text.
        if (updates.getState() != account::UpdateManager::readyToInstall)
            return state.SkipWithError (updates.getStatusText().toRawUTF8());
    }
    // The maximum over all iterations, not a mean: one slow message in one of the three sets it.
    state.counters["longest_stall_ms"] = longestMs;
}
BENCHMARK (BM_UpdateMessageThreadStall)->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace
