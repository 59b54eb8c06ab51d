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
    juce::String getRefusal() const override { return refusal; }
    bool handOver (const juce::StringArray& arguments) override;
    void startListening (Handler handler) override;
    void stopListening() override;

    juce::File getLockFile() const { return folder.getChildFile (name + ".lock"); }
    juce::File getSocketFile() const { return folder.getChildFile (name + ".socket"); }

    /** The folder for the two files: $XDG_RUNTIME_DIR when it is an absolute path to a folder, else
        "vellora-pro-<uid>" in /tmp (sharedTemp; created with mode 0700, narrowed to 0700 when it is ours). Empty, with `problem`
        set to a German text, when that folder is not a real folder of this user (another user may have made it). */
    static juce::File findRuntimeFolder (juce::String* problem = nullptr,
                                         const juce::File& sharedTemp = juce::File ("/tmp"));

    /** An instance that refuses every claim with this text (no usable folder). */
    static std::unique_ptr<LocalSocketInstance> refusing (const juce::String& why);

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
    juce::String refusal; // why the claim is refused; empty unless it is
    int lockFd = -1;
    int listenFd = -1;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (LocalSocketInstance)
};

} // namespace vlp
