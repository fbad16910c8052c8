// Settings and registry files that are not what they should be: devices in
// their place, huge or unreadable files, a lock another process keeps.
#include "platform/loop/VirtualLoop.h"
#include "platform/store/Profile.h"
#include "platform/store/Registry.h"
#include "tests/support/FileContents.h"
#include "tests/support/WithoutFileOverride.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::store;
namespace fs = std::filesystem;

namespace {

// The key that both registry lambdas below use.
const char* const KeyPath = "SOFTWARE\\Brassveil\\ZADI\\TAPI";

// The two stores, seen through one shape: a file, a read and a write.
struct StoreKind {
    // name labels the trace output, and path gives the file that the store uses.
    const char* name;
    std::function<std::string()> path;
    std::function<std::string()> read;  // "" when nothing could be read
    std::function<bool()> write;
};

// The settings read looks up wave in the config section, and the registry read looks up $00000001.
// The registry read ignores readString's result and returns its string, which stays empty when
// nothing was found.
const StoreKind Stores[] = {
    {"settings", [] { return resolveProfilePath("store-test.ini"); },
     [] { return getPrivateProfileString("config", "wave", "", "store-test.ini"); },
     [] { return writePrivateProfileString("config", "prefix", "0,", "store-test.ini"); }},
    {"registry", [] { return registryPath(); },
     [] {
         std::string v;
         RegistryKey(KeyPath).readString("$00000001", v);
         return v;
     },
     [] { return RegistryKey(KeyPath).writeString("$00000002", "7"); }},
};

// Both texts hold /a.wav where the matching read looks, so a readable file makes read return
// /a.wav.
const char* const SettingsText = "[config]\r\nwave=/a.wav\r\nother=1\r\n";
const char* const RegistryText = "[SOFTWARE\\Brassveil\\ZADI\\TAPI]\n$00000001=/a.wav\n\n";

// Makes the parent folders, removes whatever stands at path, then lets make put the case's object
// there.
void replaceWith(const std::string& path, const std::function<void(const std::string&)>& make)
{
    fs::create_directories(fs::path(path).parent_path());
    fs::remove(path);
    make(path);
}

}  // namespace

TEST(StoreFiles, OnlyRegularFilesOfSaneSizeAreReadAndNoneIsWrittenOver)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to /dev/full", [](const std::string& p) { fs::create_symlink("/dev/full", p); }},
        {"named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const std::string& p) { fs::create_directory(p); }},
        {"100 MB file",
         [](const std::string& p) {
             std::ofstream(p) << "[config]\nwave=/a.wav\n";
             // 100u << 20 is 104857600 bytes. The text at its start is valid, so only the file's
             // size can make the store refuse it.
             fs::resize_file(p, 100u << 20);
         }},
    };
    // For each store and each case, nothing is read, the write fails, and the object at the path
    // keeps its type, so a link or pipe is not replaced by a regular file.
    for (const StoreKind& store : Stores)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(store.name) + ": " + c.what);
            const std::string path = store.path();
            replaceWith(path, c.make);
            const auto typeBefore = fs::symlink_status(path).type();
            EXPECT_EQ(store.read(), "");
            EXPECT_FALSE(store.write());
            EXPECT_EQ(fs::symlink_status(path).type(), typeBefore);
            std::error_code ec;
            // remove_all with an error code does not throw when removal fails, so one leftover
            // cannot stop the loop.
            fs::remove_all(path, ec);
        }
}

TEST(StoreFiles, UnreadableFileIsKeptNotReplaced)
{
    for (const StoreKind& store : Stores) {
        SCOPED_TRACE(store.name);
        const std::string path = store.path();
        const std::string text = std::string(store.name) == "settings" ? SettingsText : RegistryText;
        replaceWith(path, [&](const std::string& p) { std::ofstream(p, std::ios::binary) << text; });
        // The file is read first while it is readable, so the later empty read can only come from
        // its permissions.
        ASSERT_EQ(store.read(), "/a.wav");
        ::chmod(path.c_str(), 0);
        {
            WithoutFileOverride asOperator;
            EXPECT_EQ(store.read(), "");
            errno = 0;
            // The write must fail rather than replace a file it could not read; for the settings
            // store, errno must also say that permission was denied.
            EXPECT_FALSE(store.write());
            if (std::string(store.name) == "settings") {
                EXPECT_EQ(errno, EACCES);
            }
        }
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mode is still 0, which shows the file was not replaced with a new one.
        EXPECT_EQ(st.st_mode & 07777, 0u);
        ::chmod(path.c_str(), 0600);
        // With its permissions restored, the file still holds its original text.
        EXPECT_EQ(fileContents(path), text);
        fs::remove(path);
    }
}

TEST(StoreFiles, RegistryLockHeldElsewhereIsWaitedForABoundedTime)
{
    platform::VirtualLoop loop;
    RegistryKey key(KeyPath);
    ASSERT_TRUE(key.writeString("$00000001", "1"));
    const std::string before = fileContents(registryPath());

    // Another process keeps the lock (a second open file description stands in for it).
    const int other = ::open((registryPath() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    // An exclusive flock taken through another open file description blocks this process as well.
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const auto start = loop.now();
    EXPECT_FALSE(key.writeString("$00000002", "2"));
    // The write gives up after exactly RegistryLockWaitMs of virtual time.
    EXPECT_EQ(loop.now() - start, RegistryLockWaitMs);
    // The next change does not wait all over again.
    EXPECT_FALSE(key.deleteValue("$00000001"));
    // The second failed change adds no virtual time at all.
    EXPECT_EQ(loop.now() - start, RegistryLockWaitMs);
    std::string v;
    // Reading works without the lock and still finds the old value, and the file is unchanged.
    EXPECT_TRUE(key.readString("$00000001", v));
    EXPECT_EQ(fileContents(registryPath()), before);

    ::flock(other, LOCK_UN);
    ::close(other);
    // Once the lock is released, both changes go through.
    EXPECT_TRUE(key.writeString("$00000002", "2"));
    EXPECT_TRUE(key.deleteValue("$00000001"));
}
