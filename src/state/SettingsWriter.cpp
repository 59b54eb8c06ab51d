/*
 * Runs a background thread that writes the newest submitted snapshot to the target file. The
 * counters submitted, taken and finished, guarded by lock, carry the state: submit raises the
 * first, run copies it to the others as it takes and finishes a snapshot, and flush waits until
 * the first and last agree.
 */
#include "state/SettingsWriter.h"

#include "state/SafeFile.h"
#include "state/SettingsFileText.h"

namespace vlp
{

SettingsWriter::SettingsWriter (juce::File file) : target (std::move (file)), thread ([this] { run(); })
{
}

SettingsWriter::~SettingsWriter()
{
    flush();
    {
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        const std::lock_guard<std::mutex> guard (lock);
        quitting = true;
    }
    wake.notify_one();
    thread.join();
}

void SettingsWriter::submit (const juce::StringArray& keys, const juce::StringArray& values)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        pendingKeys = keys;
        pendingValues = values;
        ++submitted;
    }
    wake.notify_one();
}

juce::String SettingsWriter::flush()
{
    std::unique_lock<std::mutex> guard (lock);
    written.wait (guard, [this] { return finished == submitted; });
    return lastError;
}

juce::String SettingsWriter::getLastError() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return lastError;
}

bool SettingsWriter::isBusy() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return finished != submitted;
}

void SettingsWriter::run()
{
    for (;;)
    {
        juce::StringArray keys, values;
        uint64_t number = 0;
        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [this] { return quitting || taken != submitted; });
            if (taken == submitted)
                return; // quitting with nothing left

            keys.swapWith (pendingKeys);
            values.swapWith (pendingValues);
            // submitted may grow during the write, so the number is kept. If 2 and 3 arrive while
            // 1 is being written, the next turn takes 3 and 2 is skipped.
            number = taken = submitted;
        }

        const auto text = SettingsFileText::write (keys, values);
        auto error = SafeFile::replaceContent (target, text.data(), text.size());

        {
            const std::lock_guard<std::mutex> guard (lock);
            lastError = std::move (error);
            // A failed write counts as finished too, otherwise flush would wait forever.
            finished = number;
        }
        written.notify_all();
    }
}

} // namespace vlp
