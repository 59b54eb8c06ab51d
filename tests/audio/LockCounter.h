#pragma once

#include <cstddef>

namespace vlp::test
{

/**
    Counts the blocking mutex locks (pthread_mutex_lock, which std::mutex and juce::CriticalSection
    use) taken on the calling thread while it lives. The audio test binary interposes the call.
*/
class ScopedLockCounter
{
public:
    ScopedLockCounter();
    ~ScopedLockCounter();

    std::size_t count() const;

    ScopedLockCounter (const ScopedLockCounter&) = delete;
    ScopedLockCounter& operator= (const ScopedLockCounter&) = delete;

private:
    std::size_t startCount = 0;
    bool wasCounting = false;
};

} // namespace vlp::test
