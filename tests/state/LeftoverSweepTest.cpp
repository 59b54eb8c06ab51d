#include "AppStateFixture.h"

#include "state/LeftoverSweep.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vlp::test
{
namespace
{
    /** Sets a file's modification time to `secondsFromNow` seconds from now (negative: in the past). */
    void age (const juce::File& file, int secondsFromNow)
    {
        timeval now {};
        ::gettimeofday (&now, nullptr);
        const timeval times[2] = { { now.tv_sec + secondsFromNow, 0 }, { now.tv_sec + secondsFromNow, 0 } };
        ASSERT_EQ (::utimes (file.getFullPathName().toRawUTF8(), times), 0);
    }

    /** A file of a few bytes, changed an hour ago. */
    juce::File oldFile (const juce::File& folder, const juce::String& name)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("x")) << name;
        age (file, -3600);
        return file;
    }
} // namespace

TEST (LeftoverSweepNames, OnlyTheExactNamesOfTheProgramsOwnTemporariesCount)
{
    const LeftoverSweep::Place ownFolder { {}, { ".wav", ".flac", ".mp3", ".vlpreset" }, {} };
    const LeftoverSweep::Place userFolder { {}, {}, { "VelloraPro-Sicherung.json", "lied.wav", "Lied.MP3", "device-id" } };
    const struct
    {
        const char* name;
        bool inOwnFolder, inUserFolder;
    } cases[] = {
        // The framework's hidden temporary file: "_temp", up to eight lower-case hex digits, the target's extension.
        { ".long_kill_temp4cbc22f0.wav", true, false },
        { ".lied_tempffffffff.wav", true, true },
        { ".lied_temp0.wav", true, true },
        { ".Kill Preset_temp1a2b3c.vlpreset", true, false },
        { ".lied_temp4cbc22f0.FLAC", true, false },
        { ".VelloraPro-Sicherung_temp7d.json", false, true },
        { ".device-id_temp9", false, true },
        { ".my_temp_song_temp12ab.wav", true, false },
        // ... with the number the framework adds when the name was taken.
        { ".lied_temp4cbc22f0(2).wav", true, true },
        { ".lied_tempab2.wav", true, true },
        // The MP3 export's own temporary file.
        { ".lied.tmp-4cbc22f0.mp3", true, false },
        { ".Lied.tmp-1f.MP3", true, true },
        // Look-alikes of the user's: not hidden, no or too many or upper-case hex digits, another extension or
        // separator, something after the extension, another target's name, a number not in the framework's form.
        { "lied_temp4cbc22f0.wav", false, false },
        { ".lied_temp.wav", false, false },
        { ".lied_temp123456789.wav", false, false },
        { ".lied_temp4CBC22F0.wav", false, false },
        { ".lied_tempxyz.wav", false, false },
        { ".lied_temp4cbc22f0.txt", false, false },
        { ".lied_temp4cbc22f0.wav.bak", false, false },
        { ".lied-temp4cbc22f0.wav", false, false },
        { ".lied_temp4cbc22f0 (2).wav", false, false },
        { ".lied_temp4cbc22f0_3.wav", false, false },
        { ".lied_temp4cbc22f0()", false, false },
        { "._temp4cbc22f0.wav", false, false },
        { ".lied.tmp-4cbc22f0.wav", false, false },
        { ".lied.tmp-.mp3", false, false },
        { ".lied.tmp-4cbc22f0(2).mp3", false, false },
        { ".andere_temp4cbc22f0.wav", true, false },
        { ".lied_temp4cbc22f0.json", false, false },
        { ".wav", false, false },
        { ".", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (LeftoverSweep::isOwnTemporary (juce::String::fromUTF8 (c.name), ownFolder), c.inOwnFolder);
        EXPECT_EQ (LeftoverSweep::isOwnTemporary (juce::String::fromUTF8 (c.name), userFolder), c.inUserFolder);
    }
}

TEST (LeftoverSweepFolder, RemovesOnlyOwnTemporariesOlderThanTheStartAndNeverThroughALink)
{
    const auto root = makeTempFolder ("vlp-sweep");
    const auto folder = root.getChildFile ("Aufnahmen");
    ASSERT_TRUE (folder.createDirectory());
    const LeftoverSweep::Place place { folder, { ".wav" }, {} };

    const auto left = oldFile (folder, ".Aufnahme_temp4cbc22f0.wav");
    const auto users = oldFile (folder, "Aufnahme_temp4cbc22f0.wav");
    const auto newer = oldFile (folder, ".Aufnahme_temp1.wav");
    age (newer, 3600); // written after the start (a clock running late, or a write of this run)
    const auto elsewhere = oldFile (root, "ziel.wav");
    const auto link = folder.getChildFile (".Link_temp2.wav");
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto subfolder = folder.getChildFile (".Ordner_temp3.wav");
    ASSERT_TRUE (subfolder.createDirectory());
    // A name that is no UTF-8 is none of the program's (and is never read as text): a Latin-1 byte, or a character
    // in an overlong form, a surrogate half or beyond U+10FFFF, each in the stem or the extension.
    std::vector<std::string> notUtf8;
    for (const char* name : { ".Aufnahme\xff_temp4.wav", ".Aufnahme_temp4.w\xc1\x9cv", ".Auf\xc1\x9cnahme_temp4.wav",
                              ".Aufnahme_temp4.w\xe0\x80\xaev", ".Aufnahme\xed\xa0\x80_temp4.wav",
                              ".Aufnahme_temp4.w\xf4\x90\x80\x80v" })
    {
        notUtf8.push_back (folder.getFullPathName().toStdString() + "/" + name);
        const int fd = ::open (notUtf8.back().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE (fd, 0);
        ::close (fd);
        const timeval past[2] = { { 1000000, 0 }, { 1000000, 0 } };
        ASSERT_EQ (::utimes (notUtf8.back().c_str(), past), 0);
    }

    EXPECT_EQ (LeftoverSweep::sweep (place, LeftoverSweep::nowNs()), 1);
    EXPECT_FALSE (left.exists());
    for (const auto& kept : { users, newer, elsewhere, link, subfolder })
        EXPECT_TRUE (kept.exists() || kept.isSymbolicLink()) << kept.getFileName();
    EXPECT_TRUE (link.isSymbolicLink());
    for (const auto& name : notUtf8)
        EXPECT_EQ (::access (name.c_str(), F_OK), 0) << name;

    // A stop asked for before the walk removes nothing; a folder that is gone cannot be read.
    const auto another = oldFile (folder, ".Noch_temp5.wav");
    const std::atomic<bool> stop { true };
    EXPECT_EQ (LeftoverSweep::sweep (place, LeftoverSweep::nowNs(), &stop), 0);
    EXPECT_TRUE (another.exists());
    EXPECT_EQ (LeftoverSweep::sweep ({ root.getChildFile ("fehlt"), { ".wav" }, {} }, LeftoverSweep::nowNs()), -1);
    root.deleteRecursively();
}

class LeftoverSweepStart : public AppStateFixture
{
protected:
    juce::File presets() const { return folders.roaming.getChildFile ("Vellora Pro").getChildFile ("Presets"); }
    juce::File recordings() const { return folders.documents.getChildFile ("Vellora Pro Aufnahmen"); }
};

TEST_F (LeftoverSweepStart, TheStartRemovesWhatKilledWritesLeftInEveryFolderTheProgramWritesTo)
{
    const auto exportFolder = folders.root.getChildFile ("Exporte");
    const auto presetExportFolder = folders.root.getChildFile ("Weitergabe");
    for (const auto& folder : { presets(), recordings(), folders.documents, exportFolder, presetExportFolder })
        ASSERT_TRUE (folder.createDirectory());

    // The files written to the user's folders were remembered by the run that was killed.
    juce::Array<juce::var> written { exportFolder.getChildFile ("long_kill.wav").getFullPathName(),
                                     exportFolder.getChildFile ("lied.mp3").getFullPathName(),
                                     presetExportFolder.getChildFile ("Mein Klang.vlpreset").getFullPathName() };
    writeSettings ({ { "exportFiles", juce::JSON::toString (juce::var (written), true) } });

    const juce::Array<juce::File> left {
        oldFile (presets(), ".Kill Preset_temp7f3a9c21.vlpreset"),
        oldFile (presets(), ".Restored_temp1(2).vlpreset"),
        oldFile (recordings(), ".Aufnahme_2026_export_temp4cbc22f0.wav"),
        oldFile (recordings(), ".Aufnahme_2026_export.tmp-9e.mp3"),
        oldFile (recordings(), ".lied_tempabc.flac"),
        oldFile (folders.documents, ".VelloraPro-Sicherung_temp5d2e.json"),
        oldFile (exportFolder, ".long_kill_temp4cbc22f0.wav"),
        oldFile (exportFolder, ".lied.tmp-4cbc22f0.mp3"),
        oldFile (presetExportFolder, ".Mein Klang_tempa1.vlpreset"),
        oldFile (folders.roaming.getChildFile ("Vellora Pro"), ".cloud_sync_state_temp42.json"),
    };
    const juce::Array<juce::File> kept {
        oldFile (presets(), "Kill Preset.vlpreset"),
        oldFile (presets(), ".Mein Preset_temp.vlpreset"),
        oldFile (presets(), "Kill Preset_temp7f3a9c21.vlpreset"),
        oldFile (recordings(), ".notizen_temp4cbc22f0.txt"),
        oldFile (recordings(), ".Aufnahme_tempXYZ.wav"),
        oldFile (folders.documents, ".bericht_temp5d2e.json"),                  // another program's, beside the backup
        oldFile (exportFolder, ".anderes_temp4cbc22f0.wav"),                    // no file the program wrote there
        oldFile (exportFolder, ".long_kill_temp4cbc22f0.wav.teil"),
        oldFile (folders.root, ".long_kill_temp4cbc22f0.wav"),                  // a folder the program never wrote to
    };
    const auto newer = oldFile (recordings(), ".Aufnahme_2026_export_temp77.wav");
    age (newer, 3600);

    createState();
    state->waitForLeftoverSweep();

    for (const auto& file : left)
        EXPECT_FALSE (file.exists()) << file.getFullPathName();
    for (const auto& file : kept)
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_TRUE (newer.existsAsFile()) << "a temporary newer than the start belongs to a write of this run";
}

TEST_F (LeftoverSweepStart, WrittenFilesAreRememberedAtOnceTheNewestFirstAndOnlyTheLastFew)
{
    createState();
    const auto folder = folders.root.getChildFile ("Weitergabe");

    // On disk in the settings at once, before the next tick: the write that follows may be killed.
    state->rememberExportFile (folder.getChildFile ("a.vlpreset"));
    const auto onDisk = juce::JSON::parse (readSettingOnDisk ("exportFiles"));
    ASSERT_TRUE (onDisk.isArray());
    EXPECT_EQ (onDisk[0].toString(), folder.getChildFile ("a.vlpreset").getFullPathName());

    for (int i = 0; i < AppState::kMaxRememberedExports + 2; ++i)
        state->rememberExportFile (folder.getChildFile ("export" + juce::String (i) + ".wav"));
    state->rememberExportFile (folder.getChildFile ("export3.wav")); // again: moves to the front, kept once

    const auto remembered = state->getRememberedExportFiles();
    ASSERT_EQ (remembered.size(), AppState::kMaxRememberedExports);
    EXPECT_EQ (remembered[0], folder.getChildFile ("export3.wav").getFullPathName());
    EXPECT_EQ (remembered[1], folder.getChildFile ("export9.wav").getFullPathName());
    EXPECT_FALSE (remembered.contains (folder.getChildFile ("a.vlpreset").getFullPathName()));
    EXPECT_EQ (remembered.indexOf (folder.getChildFile ("export3.wav").getFullPathName(), false, 1), -1) << "kept once";
}

} // namespace vlp::test
