#include "LockCounter.h"

#include <atomic>

#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local bool countingOnThisThread = false;
thread_local std::size_t locksOnThisThread = 0;

using LockFunction = int (*) (pthread_mutex_t*);

std::atomic<LockFunction> resolved{nullptr}; // no guarded static: its guard could lock

LockFunction realLock()
{
    auto f = resolved.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        resolved.store (f, std::memory_order_release);
    }
    return f;
}
} // namespace

// Interposes the C library's lock for this test binary: counts, then locks as usual.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (countingOnThisThread)
        ++locksOnThisThread;

    return realLock() (mutex);
}

namespace vlp::test
{

ScopedLockCounter::ScopedLockCounter() : startCount (locksOnThisThread), wasCounting (countingOnThisThread)
{
    countingOnThisThread = true;
}

ScopedLockCounter::~ScopedLockCounter()
{
    countingOnThisThread = wasCounting;
}

std::size_t ScopedLockCounter::count() const
{
    return locksOnThisThread - startCount;
}

} // namespace vlp::test
