#pragma once

#include <csignal>
#include <sys/resource.h>

namespace vlp::test
{

/** Files may grow to at most `bytes` while it lives: a full disk as the write calls see it (root included, since
    the limit is the process's own and not the file system's). */
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        oldHandler = std::signal (SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of killing us
        rlimit limit { bytes, previous.rlim_max };
        ::setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, oldHandler);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

    rlimit previous {};
    void (*oldHandler) (int) = SIG_DFL;
};

} // namespace vlp::test
