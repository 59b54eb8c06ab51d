/*
 * Checks that the number computed from a preset folder changes with each file added, replaced,
 * renamed or removed and stays equal while nothing changes, and then that the cache built on this
 * number reads the preset list again only after it moved. The changes run in order on one folder,
 * each starting from the files the one before left behind.
 */
#include "AppStateFixture.h"

#include "state/PresetFile.h"
#include "state/PresetListCache.h"

namespace vlp::test
{

TEST_F (AppStateFixture, ThePresetFolderSignatureMovesWithEveryChangeOfItsFilesAndOnlyThen)
{
    createState();
    const auto folder = PresetFile::getFolder();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("Eins.vlpreset").replaceWithText ("{}"));

    struct Change
    {
        const char* what;
        std::function<bool()> apply;
    };
    const Change changes[] = {
        { "a file added", [&] { return folder.getChildFile ("Zwei.vlpreset").replaceWithText ("{}"); } },
        { "a file replaced through a temporary file",
          [&] {
              // The move puts a new file under a name that exists already, so the folder's names
              // are the same before and after and cannot give the change away.
              const auto temporary = folder.getChildFile (".Zwei.vlpreset.tmp");
              return temporary.replaceWithText ("{\"x\":1}") && temporary.moveFileTo (folder.getChildFile ("Zwei.vlpreset"));
          } },
        { "a file renamed", [&] { return folder.getChildFile ("Zwei.vlpreset").moveFileTo (folder.getChildFile ("Drei.vlpreset")); } },
        { "a file removed", [&] { return folder.getChildFile ("Drei.vlpreset").deleteFile(); } },
    };

    // Each change right after the one before, within the coarse clock of the folder's own times.
    auto before = PresetListCache::folderSignature (folder);
    EXPECT_NE (before, 0u);
    EXPECT_EQ (PresetListCache::folderSignature (folder), before); // nothing changed
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        ASSERT_TRUE (change.apply());
        const auto after = PresetListCache::folderSignature (folder);
        EXPECT_NE (after, before);
        EXPECT_EQ (PresetListCache::folderSignature (folder), after);
        before = after;
    }

    // The cache reads the list only when the signature moved; a missing folder lists the factory presets.
    PresetListCache cache (*state);
    // Only Eins.vlpreset is left, as Zwei became Drei and was removed: 12 factory presets and 1
    // file make 13.
    EXPECT_EQ (cache.get().size(), 13);
    EXPECT_EQ (cache.get().size(), 13);
    EXPECT_EQ (cache.getReadCount(), 1);
    ASSERT_TRUE (folder.deleteRecursively());
    // 0 stands for a missing folder, hence the check above that an existing one gives another
    // value.
    EXPECT_EQ (PresetListCache::folderSignature (folder), 0u);
    EXPECT_EQ (cache.get().size(), 12);
    EXPECT_EQ (cache.getReadCount(), 2);
}

} // namespace vlp::test
