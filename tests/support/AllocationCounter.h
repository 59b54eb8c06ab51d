#pragma once

#include <cstddef>

namespace vlp::test
{

/**
    Counts the heap allocations made on the calling thread while it lives. The test binaries
    replace the global operator new, so every allocation, from any library, is seen.
*/
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    /** Allocations on this thread since construction. */
    std::size_t count() const;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    std::size_t startCount = 0;
    bool wasCounting = false;
};

} // namespace vlp::test
