#include "platform/shellapi/ShellExecute.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::shellapi;

TEST(ShellExecute, HandsTheAddressOverExactlyOrRefusesIt)
{
    std::vector<ShellRequest> seen;
    // The hook records each request and returns 42, which lies in ShellExecute's success range of
    // values above 32.
    setShellExecuteHook([&](const ShellRequest& r) {
        seen.push_back(r);
        return 42;
    });
    struct Case {
        std::string address;
        bool accepted;
    };
    // The refused cases are the empty address, anything starting with '-' that an opener could
    // take as an option, and any address holding a control character such as newline, tab, NUL,
    // DEL or escape.
    const Case cases[] = {
        {"http://www.ostrel.example", true},
        {"mailto:support@ostrel.example", true},
        {"http://www.ostrel.example/产品 页?a=1&b=$(id)", true},  // no shell: nothing in it is special
        {"", false},
        {"-", false},
        {"--help", false},
        {"-a http://www.ostrel.example", false},
        {"http://www.ostrel.example\n--help", false},
        {"http://www.ostrel.example\t", false},
        {std::string("http://a\0b", 10), false},
        {"http://www.ostrel.example\x7f", false},
        {"http://www.ostrel.example\x1b[2J", false},
    };
    for (const Case& c : cases) {
        seen.clear();
        const int result = ShellExecute(nullptr, "open", c.address, "", "", SW_SHOWNORMAL);
        if (c.accepted) {
            EXPECT_GT(result, 32) << c.address;
            ASSERT_EQ(seen.size(), 1u) << c.address;
            EXPECT_EQ(seen[0].file, c.address);
            EXPECT_EQ(seen[0].verb, "open");
            EXPECT_EQ(seen[0].show, SW_SHOWNORMAL);
        } else {
            // A refused address returns at most 32 and never reaches the hook.
            EXPECT_LE(result, 32) << c.address;
            EXPECT_TRUE(seen.empty()) << c.address;
        }
    }
    // Removes the hook so that later tests launch for real.
    setShellExecuteHook(nullptr);
}

// A stand-in opener on PATH that reports its arguments and then stays until
// the test releases it (at most 5 s): ShellExecute must return while it runs.
TEST(ShellExecute, StartsTheOpenerWithoutAShellAndDoesNotWaitForIt)
{
    const std::string dir = std::string(std::getenv("KAVENO_TEST_DIR")) + "/opener";
    // create_directories returns true only when it actually creates the folder, so this test needs
    // a fresh test directory.
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    const std::string ready = dir + "/ready", go = dir + "/go";
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    {
        // The script keeps the go pipe open on descriptor 3 so that opening it does not block. It
        // then writes its argument count and its arguments one per line, reports on the ready
        // pipe, and waits up to 5 s for a line on go before writing finished.
        std::ofstream script(dir + "/xdg-open");
        script << "#!/bin/sh\n"
               << "exec 3<>'" << go << "'\n"
               << "printf '%s\\n' \"$#\" \"$@\" > '" << dir << "/args'\n"
               << "echo started > '" << ready << "'\n"
               << "timeout 5 sh -c 'read x <&3'\n"
               << "echo done > '" << dir << "/finished'\n";
    }
    ::chmod((dir + "/xdg-open").c_str(), 0755);
    const int readyFd = ::open(ready.c_str(), O_RDWR);  // the opener's report never blocks it
    ASSERT_GE(readyFd, 0);

    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    // A space, a semicolon and $( ) would split the address or run a command if a shell read it.
    const std::string address = "http://www.ostrel.example/a b;$(touch " + dir + "/pwned)";
    const int result = ShellExecute(nullptr, "open", address, "", "", SW_SHOWNORMAL);
    ::setenv("PATH", oldPath.c_str(), 1);

    EXPECT_GT(result, 32);
    // This is checked right after the call returns: the opener cannot have written finished before
    // it is released below, unless its 5 s wait runs out.
    EXPECT_FALSE(std::filesystem::exists(dir + "/finished")) << "ShellExecute waited for the opener";

    pollfd p{readyFd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the opener never started";
    char buf[16] = {};
    EXPECT_GT(::read(readyFd, buf, sizeof buf), 0);
    std::ifstream args(dir + "/args");
    std::stringstream ss;
    ss << args.rdbuf();
    // The opener must have received exactly one argument, the address byte for byte.
    EXPECT_EQ(ss.str(), "1\n" + address + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));

    const int goFd = ::open(go.c_str(), O_RDWR);  // release the opener
    ASSERT_GE(goFd, 0);
    // A line on go ends the opener's wait, so it does not stay for its full 5 s.
    EXPECT_EQ(::write(goFd, "x\n", 2), 2);
    ::close(goFd);
    ::close(readyFd);
}
