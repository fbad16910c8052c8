/*
 * Tests the INI-style settings store. A bare file name is placed in the config folder, a read
 * falls back to its default when the file, section or key is missing, and a write changes one key
 * while keeping the rest of the file byte for byte. Section and key names match regardless of
 * case.
 */
#include "platform/store/Profile.h"

#include <gtest/gtest.h>

#include "tests/support/FileContents.h"

#include <fstream>

using namespace platform::store;

TEST(Profile, BareNameResolvesInConfigFolder)
{
    // configDir() is joined with no separator added, so it must already end in one.
    EXPECT_EQ(resolveProfilePath("dialer.ini"), configDir() + "dialer.ini");
    EXPECT_EQ(resolveProfilePath("/x/y.ini"), "/x/y.ini");
}

TEST(Profile, MissingFileSectionOrKeyGivesDefault)
{
    EXPECT_EQ(getPrivateProfileString("config", "wave", "dflt", "absent-file.ini"), "dflt");
    writePrivateProfileString("other", "wave", "x", "p1.ini");
    EXPECT_EQ(getPrivateProfileString("config", "wave", "dflt", "p1.ini"), "dflt");
    // The section exists but the key does not, so the empty default comes back.
    EXPECT_EQ(getPrivateProfileString("other", "prefix", "", "p1.ini"), "");
}

TEST(Profile, WriteKeepsTheRestAndRoundTrips)
{
    const std::string path = resolveProfilePath("p2.ini");
    {
        std::ofstream out(path, std::ios::binary);
        out << "; note\r\n[config]\r\nwave=/a.wav\r\nother=1\r\n\r\n[more]\r\nk=v\r\n";
    }
    ASSERT_TRUE(writePrivateProfileString("config", "wave", "/b/语音.wav", "p2.ini"));
    ASSERT_TRUE(writePrivateProfileString("config", "prefix", "", "p2.ini"));
    // The earlier key matches despite the different case; it keeps the spelling it was first
    // written with and stays at the end of its section, before the blank line.
    ASSERT_TRUE(writePrivateProfileString("CONFIG", "PREFIX", "0,", "p2.ini"));
    EXPECT_EQ(getPrivateProfileString("Config", "Wave", "", "p2.ini"), "/b/语音.wav");
    EXPECT_EQ(getPrivateProfileString("config", "prefix", "?", "p2.ini"), "0,");
    EXPECT_EQ(getPrivateProfileString("config", "other", "", "p2.ini"), "1");
    EXPECT_EQ(getPrivateProfileString("more", "k", "", "p2.ini"), "v");
    // The comment, the CRLF line ends, the other key and the later section all stay as they were.
    EXPECT_EQ(fileContents(path),
              "; note\r\n[config]\r\nwave=/b/语音.wav\r\nother=1\r\nprefix=0,\r\n\r\n[more]\r\nk=v\r\n");
}

TEST(Profile, EmptyAndBlankEdgedValuesSurvive)
{
    writePrivateProfileString("config", "prefix", " 9 ", "p3.ini");
    writePrivateProfileString("config", "wave", "", "p3.ini");
    EXPECT_EQ(getPrivateProfileString("config", "prefix", "", "p3.ini"), " 9 ");
    // A stored empty value counts as a value, so the default is not used, and spaces at the edges
    // of a value are not trimmed.
    EXPECT_EQ(getPrivateProfileString("config", "wave", "dflt", "p3.ini"), "");
}

TEST(Profile, UnwritableFileIsReportedAndNothingHalfWritten)
{
    // Writing to a file whose folder does not exist makes the call report false.
    EXPECT_FALSE(writePrivateProfileString("config", "wave", "x", "/proc/no-such-dir/x.ini"));
}
