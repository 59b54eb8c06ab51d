// What a start does to the desktop's autostart entry, on the real entry file in a folder of the test's own.

#include "app/VelloraApplication.h"
#include "platform/XdgAutostart.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vlp
{
namespace
{
    // Each value stands both for the entry file before a start and for the one expected after it;
    // entryText() turns it into the file's text.
    enum class Entry
    {
        none,       // no entry file
        current,    // an entry that starts this program
        moved,      // an entry that starts the program from where it was installed before
        hiddenMoved // an entry from before, switched off by the desktop ("Hidden=true")
    };

    struct Row
    {
        const char* what;
        bool settingsFileExisted;  // false: a true first start
        bool appliedKeyInSettings; // "autostartDefaultApplied" read as true
        Entry before;
        bool enabledAfter;
        Entry after;
    };

    // An absent entry turns into a present one only in the first row, the true first start. A
    // moved entry is rewritten for the current program, but one that the desktop switched off
    // keeps even its old path.
    const Row rows[] = {
        { "a true first start switches autostart on", false, false, Entry::none, true, Entry::current },
        { "the user removed the entry: it stays removed", true, true, Entry::none, false, Entry::none },
        { "a damaged settings file is no first start", true, false, Entry::none, false, Entry::none },
        { "a moved program: the entry follows it", true, true, Entry::moved, true, Entry::current },
        { "an entry the desktop switched off reads off and stays", true, true, Entry::hiddenMoved, false, Entry::hiddenMoved },
        { "an entry for this program stays as it is", true, true, Entry::current, true, Entry::current },
    };

    class AutostartAtStartTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            folder = test::makeTempFolder ("vlp-autostart");
            // An unset variable and an empty one are different, so the old value is optional and
            // TearDown can restore either.
            if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
                oldConfigHome = old;
            ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            if (oldConfigHome)
                ::setenv ("XDG_CONFIG_HOME", oldConfigHome->c_str(), 1);
            else
                ::unsetenv ("XDG_CONFIG_HOME");
            folder.deleteRecursively();
        }

        juce::String entryText (Entry entry) const
        {
            switch (entry)
            {
                case Entry::none: return {};
                case Entry::current: return XdgAutostart::makeEntry (program);
                case Entry::moved: return XdgAutostart::makeEntry (oldProgram);
                case Entry::hiddenMoved: return XdgAutostart::makeEntry (oldProgram) + "Hidden=true\n";
            }
            return {};
        }

        juce::File folder;
        std::optional<std::string> oldConfigHome;
        // Only the paths matter: the test puts no program at either of them.
        const juce::File program { "/opt/Vellora Pro/bin/vellora-pro" };
        const juce::File oldProgram { "/home/anna/build/Vellora Pro" };
    };
} // namespace

TEST_F (AutostartAtStartTest, TheEntryAfterAStartFollowsTheTable)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto entryFile = XdgAutostart::entryFile();
        // The rows share one folder, so the entry left by the row before has to go first.
        entryFile.deleteFile();
        if (row.before != Entry::none)
        {
            ASSERT_TRUE (entryFile.getParentDirectory().createDirectory());
            // JUCE would write CRLF line ends by default. With plain line feeds the file holds
            // exactly what entryText() gives, which rows with an unchanged entry are compared
            // against below.
            ASSERT_TRUE (entryFile.replaceWithText (entryText (row.before), false, false, "\n"));
        }

        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile settings (folder.getChildFile ("settings.xml"), options);
        if (row.appliedKeyInSettings)
            settings.setValue ("autostartDefaultApplied", true);

        XdgAutostart autostart (program);
        // The rows say whether the settings file existed, while the call takes whether this is a
        // first start, which is the opposite.
        VelloraApplication::applyAutostartAtStart (! row.settingsFileExisted, settings, autostart);

        EXPECT_EQ (autostart.isEnabled(), row.enabledAfter);
        // A missing file counts as empty text, which is what entryText() gives for Entry::none.
        // The text is compared as well as isEnabled(), since a hidden entry reads as off although
        // its file is still there.
        EXPECT_EQ (entryFile.existsAsFile() ? entryFile.loadFileAsString() : juce::String(), entryText (row.after));
        EXPECT_TRUE (settings.getBoolValue ("autostartDefaultApplied", false)) << "decided once, at this start";
    }
}

TEST (XdgAutostartHidden, OnlyHiddenTrueInTheEntrysOwnGroupSwitchesItOff)
{
    struct Case
    {
        const char* text;
        bool hidden;
    };
    // The key has to be exactly Hidden, in the [Desktop Entry] group, with or without blanks
    // around the equals sign. X-Hidden merely ends in it, the Name line has it in its value, and
    // the one under [Desktop Action x] belongs to another group.
    const Case cases[] = {
        { "[Desktop Entry]\nType=Application\nHidden=true\n", true },
        { "[Desktop Entry]\nHidden = true\n", true },
        { "[Desktop Entry]\nHidden=false\n", false },
        { "[Desktop Entry]\nX-Hidden=true\n", false },
        { "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n", false },
        { "[Desktop Entry]\nName=Hidden=true\n", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (XdgAutostart::isHidden (c.text), c.hidden) << c.text;
}

} // namespace vlp
