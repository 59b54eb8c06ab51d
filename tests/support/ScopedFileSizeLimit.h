#pragma once

#include <csignal>
#include <sys/resource.h>

namespace vlp::test
{

/** Files may grow to at most `bytes` while it lives: a full disk as the write calls see it (root included, on
    every thread of the process). The write then fails with EFBIG instead of ending the process. */
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit { bytes, previous.rlim_max };
        ::setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, oldHandler);
    }

    rlimit previous {};
    void (*oldHandler) (int) = SIG_DFL;
};

} // namespace vlp::test
