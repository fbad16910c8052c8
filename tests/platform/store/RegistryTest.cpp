// The registry file: what is written reads back byte for byte, a change keeps
// what another process wrote meanwhile, and the file is replaced whole.
#include "platform/loop/VirtualLoop.h"
#include "platform/store/Registry.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace platform::store;
namespace fs = std::filesystem;

namespace {

const char* const KeyPath = "SOFTWARE\\Brassveil\\ZADI\\TAPI";

// Every case starts without a registry file, whatever ran before it.
struct Registry : ::testing::Test {
    platform::VirtualLoop loop;
    void SetUp() override { fs::remove(registryPath()); }
};

}  // namespace

TEST_F(Registry, NamesAndValuesOfAnyBytesReadBackAndNamesIgnoreCase)
{
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"$00000001", "/home/u/提示.wav"},
        {"a=b", "x=y"},
        {"[section]", "[not a key]"},
        {"100%", "%41 stays %41"},
        {"lines", std::string("one\r\ntwo\nthree\x01", 15)},
        {"empty", ""},
    };
    RegistryKey key(KeyPath);
    for (const auto& c : cases)
        ASSERT_TRUE(key.writeString(c.name, c.value)) << c.name;

    RegistryKey other("software\\BRASSVEIL\\zadi\\tapi");
    EXPECT_TRUE(other.exists());
    EXPECT_EQ(other.valueNames().size(), std::size(cases));
    for (const auto& c : cases) {
        std::string v = "unset";
        EXPECT_TRUE(other.readString(c.name, v)) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }
    std::string v;
    EXPECT_TRUE(other.readString("LINES", v));
    EXPECT_TRUE(other.deleteValue("A=B"));
    EXPECT_FALSE(key.readString("a=b", v));
    EXPECT_FALSE(key.deleteValue("a=b"));  // nothing left to delete
    EXPECT_FALSE(RegistryKey("SOFTWARE\\Other").exists());
}

TEST_F(Registry, ChangeKeepsWhatAnotherProcessWroteMeanwhile)
{
    RegistryKey key(KeyPath);
    ASSERT_TRUE(key.writeString("mine", "1"));

    // Another copy of the program rewrites the file after this one last read it.
    const std::string theirs = "[SOFTWARE\\Brassveil\\ZADI\\TAPI]\nmine=1\ntheirs=2\n\n[SOFTWARE\\Else]\nx=3\n\n";
    {
        std::ofstream(registryPath(), std::ios::binary | std::ios::trunc) << theirs;
    }

    ASSERT_TRUE(key.writeString("mine", "4"));
    std::string v;
    EXPECT_TRUE(key.readString("theirs", v));
    EXPECT_EQ(v, "2");
    EXPECT_TRUE(RegistryKey("SOFTWARE\\Else").readString("x", v));
    EXPECT_EQ(v, "3");
    EXPECT_TRUE(key.readString("mine", v));
    EXPECT_EQ(v, "4");
}

TEST_F(Registry, FileIsReplacedWholeAndNoTemporaryFileStays)
{
    RegistryKey key(KeyPath);
    ASSERT_TRUE(key.writeString("a", "old"));
    const std::string before = fileContents(registryPath());

    // A reader that opened the file before the change still sees the old
    // text entire: the change is a new file put in its place, not a rewrite.
    const int reader = ::open(registryPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(key.writeString("b", std::string(10000, 'n')));
    std::string seen(before.size() + 1, '\0');
    const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
    ::close(reader);
    ASSERT_GE(n, 0);
    seen.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(seen, before);

    for (const auto& entry : fs::directory_iterator(fs::path(registryPath()).parent_path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".tmp", 0), std::string::npos) << entry.path();
    std::string v;
    EXPECT_TRUE(key.readString("a", v));
    EXPECT_EQ(v, "old");
}
