/*
 * Checks the cut of a long log and the opening of the logger on real files in a temporary folder
 * that each test gets anew. The tests write raw bytes, let trimLogFile() or openLog() work on the
 * file and compare what is there afterwards. For the long log the expected rest is worked out
 * separately, line by line. The last test puts pipes, a folder and links at the log's name and
 * catches stderr to see what is said about them.
 */
#include "app/AppLog.h"

#include <gtest/gtest.h>
#include "support/PipeRescue.h"
#include "support/TempFolder.h"

#include <cstdio>

#include <sys/stat.h>

namespace vlp
{

namespace
{
    class AppLogTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            folder = vlp::test::makeTempFolder ("vlp-log");
            folder.createDirectory();
            log = folder.getChildFile ("vellora.log");
        }

        void TearDown() override { folder.deleteRecursively(); }

        void write (const std::string& bytes) { log.replaceWithData (bytes.data(), bytes.size()); }

        // Reads bytes and not text, so that zero bytes and CRLF line ends reach the comparison
        // unchanged.
        std::string read() const
        {
            juce::MemoryBlock block;
            log.loadFileAsData (block);
            return std::string (static_cast<const char*> (block.getData()), block.getSize());
        }

        /** The lines that start inside the last maxBytes, computed line by line. */
        static std::string expectedTail (const std::string& text, size_t maxBytes)
        {
            // The text must be at least maxBytes long, because the subtraction is unsigned and
            // would wrap.
            const size_t tailStart = text.size() - maxBytes;
            size_t lineStart = 0;
            // For "aaaa\nbb\ncc\n" (11 bytes) and a limit of 6 the tail starts at 5, where the
            // second line starts too, so that line stays. With a limit of 5 the tail starts at 6,
            // and the next line start is "cc" at 8.
            while (lineStart < text.size() && lineStart < tailStart)
            {
                const auto end = text.find ('\n', lineStart);
                if (end == std::string::npos)
                    return {};
                lineStart = end + 1;
            }
            return text.substr (lineStart);
        }

        juce::File folder, log;
    };

    /** What the code writes to stderr while it lives goes into a file instead. */
    class StderrCapture
    {
    public:
        explicit StderrCapture (const juce::File& fileToUse) : file (fileToUse)
        {
            // Text still buffered belongs to the old stderr and must go out before the descriptor
            // changes.
            std::fflush (stderr);
            saved = ::dup (STDERR_FILENO);
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2 (fd, STDERR_FILENO);
            ::close (fd);
        }

        ~StderrCapture() { restore(); }

        /** Puts stderr back; what was written. */
        juce::String restore()
        {
            // Takes effect once: saved is -1 afterwards, so the destructor changes nothing after
            // an explicit restore().
            if (saved >= 0)
            {
                std::fflush (stderr);
                ::dup2 (saved, STDERR_FILENO);
                ::close (saved);
                saved = -1;
            }
            return file.loadFileAsString();
        }

    private:
        juce::File file;
        int saved = -1;
    };
} // namespace

TEST_F (AppLogTest, CutsALongLogToTheWholeLinesOfItsLastBytes)
{
    std::string text;
    for (int i = 0; text.size() < 700000; ++i)
        text += "Zeile " + std::to_string (i) + std::string ((size_t) (i % 97), 'x') + "\r\n";
    write (text);

    ASSERT_TRUE (trimLogFile (log, kMaxInitialLogBytes));
    const auto kept = read();

    EXPECT_LE (kept.size(), (size_t) kMaxInitialLogBytes);
    EXPECT_EQ (kept, expectedTail (text, (size_t) kMaxInitialLogBytes));
    EXPECT_EQ (kept.rfind ("Zeile ", 0), 0u) << "starts at a line";
}

TEST_F (AppLogTest, EdgeCasesOfTheCut)
{
    struct Case
    {
        const char* what;
        std::string text;
        juce::int64 maxBytes;
        std::string expected;
    };

    // The text with zero bytes needs its length of 9, or the string would end at the first zero.
    // Its last 6 bytes start at 3, and the first line start from there is 6, which leaves "cd\n".
    const Case cases[] = {
        { "short enough: untouched", "a\nb\n", 4, "a\nb\n" },
        { "a line that starts exactly at the cut stays", "aaaa\nbb\ncc\n", 6, "bb\ncc\n" },
        { "a line cut in the middle goes", "aaaa\nbb\ncc\n", 5, "cc\n" },
        { "zero bytes inside the log do not stop the cut", std::string ("ab\0\0\0\ncd\n", 9), 6, "cd\n" },
        { "no line starts in the tail: nothing whole is left", "0123456789", 4, "" },
        { "a last line without its line end is kept whole", "aaaa\nbbbbb", 6, "bbbbb" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        write (c.text);
        EXPECT_TRUE (trimLogFile (log, c.maxBytes));
        EXPECT_EQ (read(), c.expected);
    }
}

TEST_F (AppLogTest, OpensTheLoggerWithItsBannerAfterTheCut)
{
    write (std::string (600000, 'x') + "\nletzte Zeile vor dem Start\n");

    {
        // The block closes the logger before the file is read.
        auto logger = openLog (log, "Vellora Pro 1.1.1");
        logger->logMessage ("Start: Linux");
    }

    const auto text = juce::String (read());
    EXPECT_TRUE (text.startsWith ("letzte Zeile vor dem Start\n"));
    EXPECT_TRUE (text.contains ("Vellora Pro 1.1.1"));
    EXPECT_TRUE (text.contains ("Log started: "));
    EXPECT_TRUE (text.trimEnd().endsWith ("Start: Linux"));
    // The one long line is dropped whole, so of more than 600000 bytes only the last line, the
    // banner and the message are left.
    EXPECT_LT (log.getSize(), 1000);
}

TEST_F (AppLogTest, ALogInAFolderThatDoesNotExistYetIsCreated)
{
    const auto nested = folder.getChildFile ("Vellora Pro").getChildFile ("vellora.log");
    auto logger = openLog (nested, "Vellora Pro 1.1.1");
    // The logger is still open when the file is read, so the message must have been written out by
    // then.
    logger->logMessage ("Beenden");
    EXPECT_TRUE (nested.loadFileAsString().contains ("Beenden"));
}

TEST_F (AppLogTest, SomethingElseThanAFileAtTheLogsNameIsSkippedAtOnceWithALineOnStderr)
{
    const auto elsewhere = folder.getChildFile ("anderswo");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto pipeElsewhere = elsewhere.getChildFile ("rohr");
    ASSERT_EQ (::mkfifo (pipeElsewhere.getFullPathName().toRawUTF8(), 0600), 0);
    const auto fileElsewhere = elsewhere.getChildFile ("protokoll.txt");

    const struct
    {
        const char* what;
        std::function<void()> make;
        bool skipped;
    } cases[] = {
        { "a pipe", [this] { ASSERT_EQ (::mkfifo (log.getFullPathName().toRawUTF8(), 0600), 0); }, true },
        { "a link to a pipe", [&] { ASSERT_TRUE (pipeElsewhere.createSymbolicLink (log, true)); }, true },
        { "a folder", [this] { ASSERT_TRUE (log.createDirectory()); }, true },
        { "a link to a file (logged there as before)", [&] { ASSERT_TRUE (fileElsewhere.createSymbolicLink (log, true)); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.make();
        // The opening could get stuck at either place: at the pipe behind a link or at a pipe
        // under the log's own name.
        const test::PipeRescue rescue (pipeElsewhere);
        const test::PipeRescue rescueAtTheName (log);
        StderrCapture capture (folder.getChildFile ("stderr.txt"));
        auto logger = openLog (log, "Vellora Pro 1.1.1");
        // stderr is put back right after the opening, so what is captured is what openLog() said.
        const auto said = capture.restore();
        EXPECT_FALSE (rescue.wasNeeded() || rescueAtTheName.wasNeeded()) << "the start waited on the pipe";

        if (c.skipped)
        {
            EXPECT_EQ (logger, nullptr);
            EXPECT_EQ (said, juce::String::fromUTF8 ("Protokoll übersprungen: ") + log.getFullPathName()
                                 + juce::String::fromUTF8 (" ist keine gewöhnliche Datei.\n"));
        }
        else
        {
            ASSERT_NE (logger, nullptr);
            logger->logMessage ("Beenden");
            EXPECT_TRUE (fileElsewhere.loadFileAsString().contains ("Beenden"));
            EXPECT_TRUE (said.isEmpty()) << said;
        }
        logger.reset();
        // Frees the name for the next case. unlink() takes pipes and links, leaving a link's
        // target alone, but fails on a folder, which rmdir() then removes.
        ASSERT_EQ (::unlink (log.getFullPathName().toRawUTF8()) == 0 || ::rmdir (log.getFullPathName().toRawUTF8()) == 0, true);
    }
}

} // namespace vlp
