#include "updater/Updater.h"

#include "account/ReleaseFile.h"
#include "account/UpdateManifest.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace vlp::updater
{

namespace fs = std::filesystem;

namespace
{
constexpr int kPollMs = 50;
constexpr size_t kMaxManifestFileBytes = 65536;

/** Appends one time-stamped line to "updater.log". Only a regular file is written: whatever else lies at the
    name (a pipe that nobody reads, a device, a link) is left alone and the updater goes on without a log. */
class Log
{
public:
    explicit Log (const fs::path& file)
        : fd (::open (file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        struct stat info {};
        if (fd >= 0 && (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode)))
        {
            ::close (fd);
            fd = -1;
        }
    }

    ~Log()
    {
        if (fd >= 0)
            ::close (fd);
    }

    void write (const std::string& line)
    {
        char stamp[32] = {};
        const auto now = std::time (nullptr);
        std::tm local {};
        localtime_r (&now, &local);
        std::strftime (stamp, sizeof (stamp), "%Y-%m-%d %H:%M:%S", &local);
        const auto text = std::string (stamp) + "  " + line + "\n";
        for (size_t written = 0; fd >= 0 && written < text.size();)
        {
            const auto put = ::write (fd, text.data() + written, text.size() - written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            written += (size_t)put;
        }
    }

private:
    int fd = -1;
};

bool processHasEnded (int pid)
{
    if (pid <= 0)
        return true;
    if (::kill (pid, 0) != 0 && errno == ESRCH)
        return true;

    // A process that has ended but was not yet reaped by its parent counts as ended.
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string content;
    std::getline (stat, content);
    const auto close = content.rfind (')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

/** The per-user instance lock of the program: the same place the program claims it (its runtime folder). */
fs::path instanceLockFile()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/'
                                                                && fs::is_directory (runtime))
        return fs::path (runtime) / "vellora-pro.lock";
    return fs::path ("/tmp") / ("vellora-pro-" + std::to_string (::getuid())) / "vellora-pro.lock";
}

bool instanceLockIsFree()
{
    const int fd = ::open (instanceLockFile().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true; // no lock file: nobody holds it
    // Anything but a regular file is no lock that a program could hold: the program's start says what is wrong.
    struct stat info {};
    const bool free = ::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    ::close (fd); // releases the probe's own lock at once
    return free;
}

template <typename Condition>
bool waitFor (Condition condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (kPollMs));
    }
    return true;
}

/** Starts the program detached with the one option; true when it started. */
bool startProgram (const std::string& program, const char* option)
{
    std::vector<char*> argv { const_cast<char*> (program.c_str()), const_cast<char*> (option), nullptr };
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int result = posix_spawn (&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    return result == 0;
}

/** The release file, open for reading from the moment it is named until it is copied. */
class OpenRelease
{
public:
    /** Opened at once whatever lies at the path: only a regular file is kept (never a link, pipe or device). */
    explicit OpenRelease (const std::string& path) : fd (account::ReleaseFile::openRegularFile (path)) {}
    ~OpenRelease()
    {
        if (fd >= 0)
            ::close (fd);
    }

    /** A regular file was opened. */
    bool isFile() const { return fd >= 0; }

    const int fd;
};

/** The checks of the manifest before anything is touched; empty when its release may replace the program. */
std::string verifyManifest (const Arguments& arguments, const std::string& publicKey, account::UpdateManifest& manifest)
{
    std::string bytes, manifestText, signature;
    if (! account::ReleaseFile::readSmallFile (arguments.manifest, kMaxManifestFileBytes, bytes)
        || ! account::ReleaseFile::parseManifestFile (bytes, manifestText, signature))
        return "manifest file unreadable or malformed";

    if (const auto error = account::verifyUpdateManifest (manifestText, signature, publicKey, manifest); ! error.empty())
        return "manifest refused: " + error;

    if (fs::path (arguments.installer).filename().string() != manifest.file)
        return "release file name differs from the manifest";

    return {};
}

/** Puts the release in place of the program, keeping the old one in the backup folder. The release is read
    through the descriptor opened before the checks, and its size and checksum are checked on exactly the bytes
    that are staged: a file put in its place meanwhile is never installed. */
std::string replaceProgram (const Arguments& arguments, const OpenRelease& release,
                            const account::UpdateManifest& manifest, const fs::path& backupFolder)
{
    const fs::path program (arguments.app);
    const auto staged = program.parent_path() / ("." + program.filename().string() + ".new");
    std::error_code error;

    fs::create_directories (backupFolder, error);
    if (error || ! fs::copy_file (program, backupFolder / program.filename(), fs::copy_options::overwrite_existing, error))
        return "backup of the old program failed: " + error.message();

    // Staged in the program's own folder, so that the last step is one rename on one file system.
    fs::remove (staged, error);
    const int out = ::open (staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (out < 0)
        return std::string ("copy of the release failed: ") + std::strerror (errno);

    auto refused = account::ReleaseFile::checkAndCopy (release.fd, out, manifest.size, manifest.sha256);
    // Written through before the rename: a crash right after leaves the old or the new program, never half of one.
    if (refused.empty() && (::fchmod (out, 0755) != 0 || ::fsync (out) != 0))
        refused = "release could not be made executable";
    ::close (out);

    if (! refused.empty())
    {
        fs::remove (staged, error);
        return "release file refused: " + refused;
    }

    if (std::rename (staged.c_str(), program.c_str()) != 0)
    {
        const auto reason = std::string ("rename failed: ") + std::strerror (errno);
        fs::remove (staged, error);
        return reason;
    }
    return {};
}
} // namespace

bool parseArguments (const std::vector<std::string>& arguments, Arguments& out)
{
    Arguments parsed;
    bool havePid = false;
    for (size_t i = 0; i + 1 < arguments.size(); i += 2)
    {
        const auto& option = arguments[i];
        const auto& value = arguments[i + 1];
        if (option == "--installer")
            parsed.installer = value;
        else if (option == "--manifest")
            parsed.manifest = value;
        else if (option == "--app")
            parsed.app = value;
        else if (option == "--pid")
        {
            char* end = nullptr;
            errno = 0;
            const long pid = std::strtol (value.c_str(), &end, 10);
            if (errno != 0 || end == value.c_str() || *end != 0 || pid <= 0 || pid > 0x7fffffff)
                return false;
            parsed.pid = (int)pid;
            havePid = true;
        }
        else
            return false;
    }

    if (arguments.size() % 2 != 0 || ! havePid || parsed.installer.empty() || parsed.manifest.empty() || parsed.app.empty())
        return false;
    out = parsed;
    return true;
}

int run (const Arguments& arguments, const std::string& publicKeyBase64, const std::function<void()>& beforeCopy)
{
    // The release lies in "updates/<version>/<file>": the updates folder is two levels up.
    const auto updates = fs::path (arguments.installer).parent_path().parent_path();
    Log log (updates / "updater.log");
    log.write ("update of " + arguments.app + " with " + arguments.installer);

    const auto fail = [&] (const std::string& reason)
    {
        log.write ("failed: " + reason + "; the old program starts again");
        if (! startProgram (arguments.app, "--update-failed"))
            log.write ("the old program could not be started");
        return 1;
    };

    if (! waitFor ([&] { return processHasEnded (arguments.pid); }, kWaitForExitMs))
        return fail ("process " + std::to_string (arguments.pid) + " did not end");

    // The new program must win the instance lock: while the old one holds it, a start would only hand its
    // arguments over.
    if (! waitFor (instanceLockIsFree, kWaitForExitMs))
        return fail ("the instance lock stayed taken");

    // Opened once: the file checked is the file copied, whatever is put under its name meanwhile.
    const OpenRelease release (arguments.installer);
    if (! release.isFile())
        return fail ("release file refused: not a readable file");

    account::UpdateManifest manifest;
    if (const auto error = verifyManifest (arguments, publicKeyBase64, manifest); ! error.empty())
        return fail (error);

    if (beforeCopy)
        beforeCopy();

    if (const auto error = replaceProgram (arguments, release, manifest, updates / "backup"); ! error.empty())
        return fail (error);

    log.write ("replaced; the new program starts");
    if (! startProgram (arguments.app, "--updated"))
    {
        log.write ("the new program could not be started");
        return 1;
    }
    return 0;
}

} // namespace vlp::updater
