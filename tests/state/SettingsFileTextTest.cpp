/*
 * Checks how SettingsFileText turns settings text into keys and values and back, with
 * juce::PropertiesFile as the reference in both directions. Texts go through parseText, and the
 * tests look at three parts of the result: the values read, the damaged flag and the fault
 * message. Damaged input must still yield the values that stood before the fault, while unusual
 * but acceptable input must raise no fault. The last test goes through read instead, because
 * refusing by size and treating an absent file as undamaged need a real path on disk.
 */
#include "state/SettingsFileText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace vlp::test
{
namespace
{
SettingsFileText::Content parseText (const std::string& text)
{
    // Pointer and length are passed rather than a C string, so zero bytes in the random noise
    // reach the parser instead of ending the text early.
    return SettingsFileText::parse (text.data(), text.size());
}

/** The framework's own file of these values, as earlier versions of the program left it. */
std::string frameworkFile (const std::map<juce::String, juce::String>& values)
{
    const auto file = juce::File::createTempFile (".settings");
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // A negative delay turns off the framework's timed saving, so the file is written by the
        // explicit save below.
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile properties (file, options);
        for (auto& [key, value] : values)
            properties.setValue (key, value);
        EXPECT_TRUE (properties.save());
    }
    // Read only after the block above has ended: the PropertiesFile is destroyed by then and
    // cannot write the file again once it is deleted.
    const auto text = file.loadFileAsString().toStdString();
    file.deleteFile();
    return text;
}

// The root and the VALUE element are levels too, so the text is depth + 2 elements deep: nested
// (1) gives PROPERTIES, VALUE, a.
std::string nested (int depth)
{
    std::string text = "<PROPERTIES><VALUE name=\"tief\">";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</VALUE></PROPERTIES>";
}
} // namespace

TEST (SettingsFileText, ReadsWhatItWritesAndWhatTheFrameworkWrote)
{
    const std::map<juce::String, juce::String> values {
        { "state", R"({"params": {"a": 1.0}, "preset": "Natürlich & <klar>", "modified": true})" },
        { "windowState", "fs0 10 20 1320 860" },
        { juce::String::fromUTF8 ("schlüssel \"mit\" Zeichen"), juce::String::fromUTF8 ("Zeile 1\nZeile 2\tTab 'x' €") },
        { "leer", "" },
        { "xmlWert", "<EINS a=\"1\"><ZWEI/></EINS>" }, // a value that reads as XML stays the same text
    };

    juce::StringArray keys, texts;
    for (auto& [key, value] : values)
    {
        keys.add (key);
        texts.add (value);
    }

    const auto own = parseText (SettingsFileText::write (keys, texts));
    EXPECT_FALSE (own.damaged) << own.fault;
    EXPECT_EQ (own.values, values);

    // The framework reads our file the same way, and we read the framework's (which puts XML values in elements).
    const auto file = juce::File::createTempFile (".settings");
    ASSERT_TRUE (file.replaceWithText (juce::String::fromUTF8 (SettingsFileText::write (keys, texts).c_str())));
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    {
        juce::PropertiesFile framework (file, options);
        // The fallback "fehlt" tells a lost key from "leer", whose stored value really is empty.
        for (auto& [key, value] : values)
            EXPECT_EQ (framework.getValue (key, "fehlt"), value) << key;
    }
    file.deleteFile();

    const auto theirs = parseText (frameworkFile (values));
    EXPECT_FALSE (theirs.damaged) << theirs.fault;
    for (auto& [key, value] : values)
    {
        ASSERT_EQ (theirs.values.count (key), 1u) << key;
        // The framework keeps this value as a child element, so its spacing may differ from the
        // original string. Parsing both sides and printing them the same way compares the XML and
        // not its layout.
        if (key == "xmlWert")
            EXPECT_EQ (juce::parseXML (theirs.values.at (key))->toString(), juce::parseXML (value)->toString());
        else
            EXPECT_EQ (theirs.values.at (key), value) << key;
    }
}

TEST (SettingsFileText, ADamagedFileGivesWhatCouldBeReadBeforeTheFault)
{
    const std::string whole = frameworkFile ({ { "theme", "dark" }, { "uiMode", "2" }, { "windowState", "fs0 1 2 3 4" },
                                               { "zzz", "letzter Wert" } });
    // The 8 characters cover name="zz, so the cut falls inside the last entry's key and neither
    // "zz" nor "zzz" may turn up. This relies on "zzz" sorting last in the map, which puts the
    // other three entries in front of the cut.
    const auto cutAt = whole.find ("name=\"zzz\"") + 8;

    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    juce::Random random (4711);
    std::string noise (4096, '\0');
    for (auto& c : noise)
        c = (char) random.nextInt (256);

    struct Case
    {
        const char* what;
        std::string text;
        juce::StringArray kept; // keys that must be read
    };
    // What is kept depends on where the fault lies: entries completed before it count, even if the
    // root is never closed or garbage follows it. 1114112 is 0x110000, one above the highest
    // Unicode code point, and the byte c3 needs a continuation byte, which 28 is not.
    const Case cases[] = {
        { "empty file", "", {} },
        { "random bytes", noise, {} },
        { "a JSON array", "[1, 2, 3]", {} },
        { "another root element", "<EINSTELLUNGEN><VALUE name=\"a\" val=\"1\"/></EINSTELLUNGEN>", {} },
        { "cut inside the last value", whole.substr (0, cutAt), { "theme", "uiMode", "windowState" } },
        { "cut before the end tag", whole.substr (0, whole.find ("</PROPERTIES>")), { "theme", "uiMode", "windowState", "zzz" } },
        { "nested 50000 deep", nested (50000), {} },
        { "nested one level too deep", nested (SettingsFileText::kMaxDepth - 1), {} },
        { "a document type (could pull in other files)",
          "<!DOCTYPE PROPERTIES SYSTEM \"/etc/passwd\"><PROPERTIES><VALUE name=\"a\" val=\"1\"/></PROPERTIES>", {} },
        { "an entity of its own", "<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"b\" val=\"&xxe;\"/></PROPERTIES>", { "a" } },
        { "a character reference out of range", "<PROPERTIES><VALUE name=\"a\" val=\"&#1114112;\"/></PROPERTIES>", {} },
        { "invalid UTF-8 in a value", "<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"b\" val=\"\xc3\x28\"/></PROPERTIES>", { "a" } },
        { "bytes after the root", whole + "garbage", { "theme", "uiMode", "windowState", "zzz" } },
        { "an unclosed comment", "<PROPERTIES><!-- <VALUE name=\"a\" val=\"1\"/></PROPERTIES>", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto content = parseText (c.text);
        EXPECT_TRUE (content.damaged);
        EXPECT_NE (content.fault, "");
        // Equal counts together with the look-ups below prove that exactly the listed keys were
        // read, with nothing from behind the fault.
        EXPECT_EQ ((int) content.values.size(), c.kept.size());
        for (const auto& key : c.kept)
            EXPECT_EQ (content.values.count (key), 1u) << key;
    }

    // Nested as deep as allowed still reads.
    const auto deepest = parseText (nested (SettingsFileText::kMaxDepth - 2));
    // kMaxDepth - 2 inner elements plus the two outer ones reach exactly kMaxDepth. The case above
    // with kMaxDepth - 1 is one level more, so the two pin the limit from both sides.
    EXPECT_FALSE (deepest.damaged) << deepest.fault;
    EXPECT_EQ (deepest.values.count ("tief"), 1u);
}

TEST (SettingsFileText, ReadsWhatTheFrameworkAlsoAccepts)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::map<juce::String, juce::String> values;
    };
    // The expected maps are complete, so a skipped element must leave no entry. In the reference
    // case &#228; is ä and &#x20AC; is €, which covers decimal, hexadecimal and named forms in one
    // value.
    const Case cases[] = {
        { "a later duplicate wins", "<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"a\" val=\"2\"/></PROPERTIES>", { { "a", "2" } } },
        { "no name is skipped", "<PROPERTIES><VALUE val=\"1\"/><VALUE name=\"\" val=\"2\"/></PROPERTIES>", {} },
        { "no val is empty", "<PROPERTIES><VALUE name=\"a\"/></PROPERTIES>", { { "a", "" } } },
        { "other elements are skipped", "<PROPERTIES><X><Y/></X><VALUE name='a' val='&lt;&#228;&#x20AC;&apos;'/></PROPERTIES>",
          { { "a", juce::String::fromUTF8 ("<ä€'") } } },
        { "byte-order mark, header and comments", "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- c -->\n<PROPERTIES>\n"
                                                  "  <!-- d --><VALUE name=\"a\" val=\"1\"></VALUE>\n</PROPERTIES>\n<!-- e -->\n",
          { { "a", "1" } } },
        { "an empty root", "<PROPERTIES/>", {} },
        { "a child element holding text and elements (the framework's writer crashes on it)",
          "<PROPERTIES><VALUE name=\"a\"><X>t<Y/></X></VALUE></PROPERTIES>", { { "a", "<X>t<Y/></X>" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto content = parseText (c.text);
        EXPECT_FALSE (content.damaged) << content.fault;
        EXPECT_EQ (content.values, c.values);
    }
}

TEST (SettingsFileText, AFileLargerThanTheCapIsRefusedUnread)
{
    const auto file = juce::File::createTempFile (".settings");
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        // The stream buffers its output, so the block must end and flush it before the file is
        // stretched by truncate.
        out << "<PROPERTIES>";
    }
    // A sparse file of 50 MB: refused by its size, so it costs no reading.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 50 * 1024 * 1024), 0);

    const auto content = SettingsFileText::read (file);
    EXPECT_TRUE (content.damaged);
    EXPECT_TRUE (content.values.empty());
    file.deleteFile();

    // The file has just been deleted. A missing file is the normal state of a first start, so it
    // gives no values but does not count as damaged.
    const auto missing = SettingsFileText::read (file);
    EXPECT_FALSE (missing.damaged);
    EXPECT_TRUE (missing.values.empty());
}

} // namespace vlp::test
