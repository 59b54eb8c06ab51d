/*
 * Checks where settings, data and documents are placed on Linux, by changing the XDG variables and
 * the user-dirs.dirs file and asking for the folders again. Parsing of that file is tested
 * separately on plain text with a fixed home, so those cases touch no disk. The last test covers
 * the exchange of the current SystemFolders for a fake.
 */
#include "platform/LinuxSystemFolders.h"
#include "support/FakeSystemFolders.h"
#include "support/ScopedEnv.h"
#include "support/TemporaryHome.h"

#include <cstdlib>
#include <optional>
#include "support/TempFolder.h"

namespace vlp::test
{
namespace
{
// Registered while static objects are initialised, so it is in place before the first test runs.
// GoogleTest takes ownership of the object; the pointer exists only to make the call happen.
[[maybe_unused]] auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome());

} // namespace

TEST (LinuxSystemFolders, BaseFoldersFollowTheXdgVariables)
{
    const auto home = juce::File ("~");
    // nullopt stands for a variable that is not set, "" for one that is set but empty; both lead
    // to the defaults under the home folder.
    const struct
    {
        const char* what;
        std::optional<juce::String> configHome, dataHome;
        juce::File roaming, local;
    } cases[] = {
        {"unset", std::nullopt, std::nullopt, home.getChildFile (".config"), home.getChildFile (".local/share")},
        {"set", "/srv/cfg", "/srv/data", juce::File ("/srv/cfg"), juce::File ("/srv/data")},
        {"empty", "", "", home.getChildFile (".config"), home.getChildFile (".local/share")},
        {"relative (ignored by the XDG rules)", "cfg", "data", home.getChildFile (".config"),
         home.getChildFile (".local/share")},
    };

    LinuxSystemFolders folders;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Declared inside the loop, so both settings last for one case only.
        ScopedEnv config ("XDG_CONFIG_HOME", c.configHome), data ("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ (folders.getRoamingAppDataFolder(), c.roaming);
        EXPECT_EQ (folders.getLocalAppDataFolder(), c.local);
    }

    ScopedEnv config ("XDG_CONFIG_HOME", juce::String ("/srv/cfg"));
    EXPECT_EQ (getAppDataFolder(), juce::File ("/srv/cfg/Vellora Pro"));
    EXPECT_TRUE (home.getFullPathName().isNotEmpty());
}

TEST (LinuxSystemFolders, DocumentsComeFromTheUserDirsFile)
{
    const juce::File home ("/home/test");
    // An empty File means that the text names no usable folder. "$HOME" is replaced by the home
    // passed in: of the lines "$HOME/A" and "$HOME/B" the second wins and gives /home/test/B.
    const struct
    {
        const char* what;
        const char* text;
        juce::File expected;
    } cases[] = {
        {"German desktop", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         juce::File ("/home/test/Dokumente")},
        {"absolute path", "XDG_DOCUMENTS_DIR=\"/data/docs\"", juce::File ("/data/docs")},
        {"umlaut and blank", "XDG_DOCUMENTS_DIR=\"$HOME/Meine D\xc3\xb6kumente\"",
         juce::File (juce::String::fromUTF8 ("/home/test/Meine D\xc3\xb6kumente"))},
        {"disabled (set to home)", "XDG_DOCUMENTS_DIR=\"$HOME/\"", juce::File()},
        {"missing", "XDG_MUSIC_DIR=\"$HOME/Musik\"", juce::File()},
        {"a tilde is no path", "XDG_DOCUMENTS_DIR=\"~/Docs\"", juce::File()},
        {"commented out", "# XDG_DOCUMENTS_DIR=\"$HOME/Alt\"", juce::File()},
        {"the last line counts", "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"",
         juce::File ("/home/test/B")},
    };

    for (const auto& c : cases)
        EXPECT_EQ (LinuxSystemFolders::parseDocumentsDir (juce::String::fromUTF8 (c.text), home), c.expected) << c.what;
}

TEST (LinuxSystemFolders, DocumentsFallBackToHomeDocuments)
{
    const auto root = vlp::test::makeTempFolder ("vlp-xdg");
    ASSERT_TRUE (root.createDirectory());
    // The user-dirs.dirs file is looked up in this folder, so the test decides whether it exists.
    ScopedEnv config ("XDG_CONFIG_HOME", root.getFullPathName());

    LinuxSystemFolders folders;
    EXPECT_EQ (folders.getDocumentsFolder(), juce::File ("~").getChildFile ("Documents"));

    root.getChildFile ("user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // The same object now gives another answer, so the file has to be read at each call and not
    // remembered from the first.
    EXPECT_EQ (folders.getDocumentsFolder(), juce::File ("~").getChildFile ("Dokumente"));
    root.deleteRecursively();
}

TEST (SystemFolders, AFakeReplacesTheSystemFoldersWhileItLives)
{
    // Asked before the fake exists, to have the system's own answer for the comparison after the
    // block.
    const auto systemRoaming = SystemFolders::getCurrent().getRoamingAppDataFolder();
    {
        FakeSystemFolders fake;
        EXPECT_EQ (getAppDataFolder(), fake.roaming.getChildFile ("Vellora Pro"));
    }
    EXPECT_EQ (SystemFolders::getCurrent().getRoamingAppDataFolder(), systemRoaming);
}

} // namespace vlp::test
