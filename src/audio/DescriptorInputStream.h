#pragma once

#include <juce_core/juce_core.h>

namespace vlp
{

/**
    A file read with pread at the stream's own position through a descriptor of its own: a read past the file's end
    gives fewer bytes (never a fault, as a mapping would), the length is the open file's as it is now (another
    program may shorten it meanwhile), and the open file outlives its name. Any one thread at a time.
*/
class DescriptorInputStream final : public juce::InputStream
{
public:
    /** Opens the file for reading; check isOpen. */
    explicit DescriptorInputStream (const juce::File& file);
    ~DescriptorInputStream() override;

    bool isOpen() const noexcept { return fd >= 0; }

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destination, int bytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    int fd = -1;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (DescriptorInputStream)
};

} // namespace vlp
