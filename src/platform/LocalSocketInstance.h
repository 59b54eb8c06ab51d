#pragma once

#include "SingleInstance.h"

#include <atomic>

namespace vlp
{

/**
    The single instance through two files in a folder only the user can reach: "<name>.lock", held with an
    exclusive flock for the life of the running program (the kernel drops it when the process dies, so a crash
    leaves no stale claim), and "<name>.socket", a local stream socket on which the running program accepts later
    starts. A later start sends its arguments, each followed by a zero byte, and waits for one byte of
    confirmation. Only connections of the same user are read; a message is at most kMaxMessageBytes long.
*/
class LocalSocketInstance final : public SingleInstance
{
public:
    LocalSocketInstance (juce::File folder, juce::String name);
    ~LocalSocketInstance() override;

    bool claim() override;
    bool handOver (const juce::StringArray& arguments) override;
    void startListening (Handler handler) override;
    void stopListening() override;

    juce::File getLockFile() const { return folder.getChildFile (name + ".lock"); }
    juce::File getSocketFile() const { return folder.getChildFile (name + ".socket"); }

    /** The folder for the two files: $XDG_RUNTIME_DIR when it is an absolute path, else "/tmp/vellora-pro-<uid>"
        (created with mode 0700; refused when it is not a folder of this user that only this user can reach).
        Empty when neither can be used. */
    static juce::File findRuntimeFolder();

    /** The arguments as sent: each one's UTF-8 bytes and a zero byte. */
    static juce::MemoryBlock encodeArguments (const juce::StringArray& arguments);

    /** The reverse: the texts between zero bytes; a piece that is not valid UTF-8 is left out, a last piece
        without its zero byte counts too. */
    static juce::StringArray decodeArguments (const void* data, size_t size);

    static constexpr size_t kMaxMessageBytes = 65536;
    static constexpr int kHandOverTimeoutMs = 3000;

private:
    class Listener;

    juce::File folder;
    juce::String name;
    int lockFd = -1;
    int listenFd = -1;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (LocalSocketInstance)
};

} // namespace vlp
