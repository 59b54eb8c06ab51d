/*
 * Checks the autostart entry that is written for a desktop session: where it lies, that switching
 * it on or off twice does no harm, and that unusual program paths survive the quoting. The fixture
 * points XDG_CONFIG_HOME at a temporary folder, so the user's own autostart folder stays
 * untouched. Entries are judged by two independent readers, the parser below and the
 * desktop-file-validate tool.
 */
#include "platform/XdgAutostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include "support/TempFolder.h"

namespace vlp
{

namespace
{
    /** Reads an Exec value the way a desktop session does, independently of the writer: first the escapes of a
        string value, then the split into arguments with double quotes and backslash escapes inside them, then
        "%%" as a literal percent sign. Returns the arguments, or nothing when the value breaks the rules. */
    std::optional<std::vector<std::string>> parseExec (const std::string& value)
    {
        // The escapes of the string value have to go first, because the quoting rules apply to the
        // result. A dollar sign written as "\\$HOME" becomes "\$HOME" here and $HOME in the next
        // pass.
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i)
        {
            if (value[i] != '\\')
            {
                unescaped += value[i];
                continue;
            }
            // A backslash as the last character escapes nothing and makes the value invalid.
            if (++i == value.size())
                return std::nullopt;
            switch (value[i])
            {
                case 's': unescaped += ' '; break;
                case 'n': unescaped += '\n'; break;
                case 't': unescaped += '\t'; break;
                case 'r': unescaped += '\r'; break;
                case '\\': unescaped += '\\'; break;
                default: return std::nullopt;
            }
        }

        std::vector<std::string> arguments;
        std::string current;
        // Tells an empty quoted argument from no argument: "" counts as one, while two spaces in a
        // row add none.
        bool inArgument = false;
        for (size_t i = 0; i < unescaped.size(); ++i)
        {
            const char c = unescaped[i];
            if (c == ' ')
            {
                if (inArgument)
                    arguments.push_back (current);
                current.clear();
                inArgument = false;
            }
            else if (c == '"')
            {
                // A quote opens or continues an argument without ending it, so a"b c"d is read as
                // the single argument ab cd.
                inArgument = true;
                // Starts behind the opening quote and stops on the closing one, which the outer
                // loop then steps over.
                for (++i;; ++i)
                {
                    if (i == unescaped.size())
                        return std::nullopt; // unterminated quote
                    if (unescaped[i] == '"')
                        break;
                    if (unescaped[i] == '\\')
                    {
                        // Inside quotes a backslash may only stand before a double quote, a
                        // backtick, a dollar sign or another backslash.
                        if (++i == unescaped.size() || std::string ("\"`$\\").find (unescaped[i]) == std::string::npos)
                            return std::nullopt;
                    }
                    current += unescaped[i];
                }
            }
            else
            {
                // Reserved characters must be quoted.
                if (std::string ("\t\n'\\><~|&;$*?#()`").find (c) != std::string::npos)
                    return std::nullopt;
                inArgument = true;
                current += c;
            }
        }
        // The last argument has no space behind it that would have stored it.
        if (inArgument)
            arguments.push_back (current);

        // Percent signs come last, once the arguments are separated: 100%% becomes 100%, and a
        // lone % rejects the whole value.
        for (auto& argument : arguments)
        {
            std::string out;
            for (size_t i = 0; i < argument.size(); ++i)
            {
                if (argument[i] == '%')
                {
                    if (i + 1 == argument.size() || argument[i + 1] != '%')
                        return std::nullopt; // a field code would be expanded
                    // Skips the first of the two signs, so the line below adds the second.
                    ++i;
                }
                out += argument[i];
            }
            argument = out;
        }
        return arguments;
    }

    // Cuts at the first equals sign only, so later ones stay in the value. An entry without an
    // Exec line gives an empty string, which parses to no arguments and fails the comparison.
    juce::String execLineOf (const juce::String& entry)
    {
        for (const auto& line : juce::StringArray::fromLines (entry))
            if (line.startsWith ("Exec="))
                return line.fromFirstOccurrenceOf ("=", false, false);
        return {};
    }

    /** desktop-file-validate's verdict: empty when it accepts the file, else its complaints. */
    juce::String validate (const juce::File& file)
    {
        juce::ChildProcess process;
        // A missing tool gives a non-empty text too, so the test fails instead of passing
        // unchecked.
        if (! process.start (juce::StringArray { "desktop-file-validate", file.getFullPathName() }))
            return "desktop-file-validate cannot run (package desktop-file-utils)";
        // Reading comes before waiting, since a child that fills the pipe would otherwise block
        // while nobody empties it.
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (10000);
        // Warnings alone are accepted: only a non-zero exit code or the word error counts as
        // failure.
        return process.getExitCode() == 0 && ! output.contains ("error") ? juce::String() : "failed: " + output;
    }

    class XdgAutostartTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (configHome.createDirectory());
            // The value is copied because the pointer from getenv need not survive the setenv
            // below.
            if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
                oldConfigHome = old;
            ::setenv ("XDG_CONFIG_HOME", configHome.getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            if (oldConfigHome)
                ::setenv ("XDG_CONFIG_HOME", oldConfigHome->c_str(), 1);
            else
                ::unsetenv ("XDG_CONFIG_HOME");
            configHome.deleteRecursively();
        }

        juce::File configHome = vlp::test::makeTempFolder ("vlp-config");
        // Empty means that the variable was not set, which differs from set to an empty text;
        // TearDown has to restore the right one of the two.
        std::optional<std::string> oldConfigHome;
    };
} // namespace

TEST_F (XdgAutostartTest, OnOnOffOffLeavesOneEntryAndThenNone)
{
    const auto entry = configHome.getChildFile ("autostart/vellora-pro.desktop");
    EXPECT_EQ (XdgAutostart::entryFile(), entry) << "the configuration folder of the environment is used";

    XdgAutostart autostart (juce::File ("/opt/Vellora Pro/vellora-pro"));
    EXPECT_FALSE (autostart.isEnabled());

    autostart.setEnabled (true);
    autostart.setEnabled (true);
    EXPECT_TRUE (autostart.isEnabled());
    // Hidden files are left out of this count and looked for separately below, where a leftover
    // temporary file would show.
    EXPECT_EQ (entry.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                 | juce::File::ignoreHiddenFiles, "*"),
               1);
    EXPECT_EQ (entry.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0)
        << "no temporary file is left behind";
    EXPECT_EQ (entry.loadFileAsString(), XdgAutostart::makeEntry (juce::File ("/opt/Vellora Pro/vellora-pro")));
    EXPECT_EQ (validate (entry), "");

    autostart.setEnabled (false);
    EXPECT_FALSE (autostart.isEnabled());
    // Switching off without an entry must be harmless as well.
    autostart.setEnabled (false);
    EXPECT_FALSE (autostart.isEnabled());
    EXPECT_FALSE (entry.exists());
}

TEST_F (XdgAutostartTest, WithoutAConfigurationFolderInTheEnvironmentTheHomeFolderIsUsed)
{
    // An empty or relative value has to be ignored in favour of .config in the home folder. The
    // test only asks for the path and writes nothing there; TearDown puts the variable back.
    for (const char* value : { "", "relative/folder" })
    {
        ::setenv ("XDG_CONFIG_HOME", value, 1);
        EXPECT_EQ (XdgAutostart::entryFile(), juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                  .getChildFile (".config/autostart/vellora-pro.desktop"))
            << "XDG_CONFIG_HOME=\"" << value << "\" is not an absolute path";
    }
}

// Sends each path through makeEntry and back through the parser, which must return exactly two
// arguments, the unchanged path and --minimized. A space that was not quoted would give more, and
// the lone percent signs in 100%/%f %u would be rejected if they were not doubled.
TEST_F (XdgAutostartTest, ProgramPathsWithSpecialCharactersSurviveTheExecRules)
{
    const char* paths[] = {
        "/opt/vellora/vellora-pro",
        "/home/anna/Meine Programme/Vellora Pro/vellora-pro",
        "/home/anna/$HOME/vellora",
        "/home/anna/\"zitiert\"/vellora",
        "/home/anna/100%/%f %u/vellora",
        "/home/anna/back\\slash/`tick`/vellora",
        "/home/anna/tab\there/semi;colon & (paren)/vellora",
        "/home/j\xc3\xbcrgen/Stra\xc3\x9f" "e/vellora",
    };
    for (const auto* path : paths)
    {
        // The last path has bytes outside ASCII, which a juce::String must be told to read as
        // UTF-8.
        const auto program = juce::File (juce::String::fromUTF8 (path));
        const auto entryText = XdgAutostart::makeEntry (program);
        const auto parsed = parseExec (execLineOf (entryText).toStdString());
        ASSERT_TRUE (parsed.has_value()) << path << "\n" << entryText;
        EXPECT_EQ (*parsed, (std::vector<std::string> { program.getFullPathName().toStdString(), "--minimized" }))
            << path;

        // Writes over the same entry on each pass, so the external tool judges the file as it
        // really lands on disk.
        XdgAutostart (program).setEnabled (true);
        EXPECT_EQ (validate (XdgAutostart::entryFile()), "") << path << "\n" << entryText;
    }
}

} // namespace vlp
