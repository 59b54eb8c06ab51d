// The main function of every test binary: GoogleTest's, plus a watch on each test's running time. A test that
// runs far longer than any test here needs is stuck; the watch prints the stack of every thread of the process
// and aborts, so that the test command shows where it hangs instead of only that CTest's time ran out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dirent.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

// Present in the sanitizer builds: a symbolised stack of the calling thread.
extern "C" void __sanitizer_print_stack_trace() __attribute__ ((weak));

namespace
{

constexpr int kDefaultLimitSeconds = 240;

std::atomic<long long> testStartMs{0}; // 0 while no test runs
char testName[512] = {};
std::atomic<int> stackPrinted{0};

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

int limitSeconds()
{
    if (const char* text = std::getenv ("VLP_TEST_HANG_SECONDS"))
        if (const int seconds = std::atoi (text); seconds > 0)
            return seconds;
    return kDefaultLimitSeconds;
}

void printOwnStack (int)
{
    if (__sanitizer_print_stack_trace != nullptr)
    {
        __sanitizer_print_stack_trace();
    }
    else
    {
        void* frames[64];
        backtrace_symbols_fd (frames, backtrace (frames, 64), STDERR_FILENO);
    }
    stackPrinted.store (1);
}

std::string threadName (const char* tid)
{
    const auto path = std::string ("/proc/self/task/") + tid + "/comm";
    std::string name;
    if (auto* file = std::fopen (path.c_str(), "r"))
    {
        char buffer[64] = {};
        if (std::fgets (buffer, sizeof (buffer), file) != nullptr)
            name = buffer;
        std::fclose (file);
    }
    while (! name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

/** Prints every other thread's stack, one after the other (each thread prints its own in a signal handler). */
void printAllStacks()
{
    std::signal (SIGUSR2, printOwnStack);
    const auto self = (long)::syscall (SYS_gettid);

    DIR* tasks = ::opendir ("/proc/self/task");
    if (tasks == nullptr)
        return;

    while (auto* entry = ::readdir (tasks))
    {
        if (entry->d_name[0] == '.' || std::atol (entry->d_name) == self)
            continue;

        std::fprintf (stderr, "\n--- thread %s (%s) ---\n", entry->d_name, threadName (entry->d_name).c_str());
        std::fflush (stderr);
        stackPrinted.store (0);
        if (::syscall (SYS_tgkill, ::getpid(), std::atoi (entry->d_name), SIGUSR2) != 0)
            continue;
        for (int waited = 0; waited < 200 && stackPrinted.load() == 0; ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ::closedir (tasks);
}

// The limit is read on the main thread before the watch starts: tests set environment variables, and a getenv
// on this thread at the same time can read a freed environment.
void watch (int limit)
{
    const long long limitMs = limit * 1000LL;
    for (;;)
    {
        std::this_thread::sleep_for (std::chrono::seconds (1));
        const auto started = testStartMs.load();
        if (started == 0 || nowMs() - started < limitMs)
            continue;

        std::fprintf (stderr, "\n*** %s has been running for over %d s: it hangs. The stacks of its threads:\n",
                      testName, limit);
        printAllStacks();
        std::fflush (stderr);
        std::abort();
    }
}

class RunningTimeWatch : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo& info) override
    {
        std::snprintf (testName, sizeof (testName), "%s.%s", info.test_suite_name(), info.name());
        testStartMs.store (nowMs());
    }

    void OnTestEnd (const ::testing::TestInfo&) override { testStartMs.store (0); }
};

} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new RunningTimeWatch());
    std::thread (watch, limitSeconds()).detach();
    return RUN_ALL_TESTS();
}
