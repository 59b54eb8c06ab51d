#pragma once

#include "platform/SystemFolders.h"
#include "TempFolder.h"

namespace vlp::test
{

/**
    Folders of a test: everything below one fresh temporary folder, installed as the program's folders for
    the fake's lifetime and deleted with it.
*/
class FakeSystemFolders : public SystemFolders
{
public:
    FakeSystemFolders()
        : root (vlp::test::makeTempFolder ("vlp-folders"))
    {
        root.createDirectory();
        roaming = root.getChildFile ("config");
        local = root.getChildFile ("share");
        documents = root.getChildFile ("Dokumente");
        SystemFolders::setCurrent (this);
    }

    ~FakeSystemFolders() override
    {
        SystemFolders::setCurrent (nullptr);
        root.deleteRecursively();
    }

    juce::File getRoamingAppDataFolder() const override { return roaming; }
    juce::File getLocalAppDataFolder() const override { return local; }
    juce::File getDocumentsFolder() const override { return documents; }

    juce::File root;
    juce::File roaming, local, documents;

    JUCE_DECLARE_NON_COPYABLE (FakeSystemFolders)
};

/**
    The folders of a parent test, as a child process it started sees them: the same layout below the root the parent
    names, installed for the object's lifetime and left as they are (the parent owns and deletes them).
*/
class ChildSystemFolders : public SystemFolders
{
public:
    explicit ChildSystemFolders (const juce::File& rootFolder) : root (rootFolder) { SystemFolders::setCurrent (this); }
    ~ChildSystemFolders() override { SystemFolders::setCurrent (nullptr); }

    juce::File getRoamingAppDataFolder() const override { return root.getChildFile ("config"); }
    juce::File getLocalAppDataFolder() const override { return root.getChildFile ("share"); }
    juce::File getDocumentsFolder() const override { return root.getChildFile ("Dokumente"); }

    juce::File root;

    JUCE_DECLARE_NON_COPYABLE (ChildSystemFolders)
};

} // namespace vlp::test
