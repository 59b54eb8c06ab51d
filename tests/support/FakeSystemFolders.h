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

} // namespace vlp::test
