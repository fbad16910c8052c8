#include "platform/shellapi/NotifyArea.h"

#include "platform/loop/VirtualLoop.h"
#include "tests/support/FakeTrayDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace sh = platform::shellapi;

namespace {

// The service's watch is the only timer these tests leave running.
bool watching()
{
    const auto left = platform::leftovers();
    return std::any_of(left.begin(), left.end(),
                       [](const std::string& line) { return line.find("timer") != std::string::npos; });
}

}  // namespace

TEST(NotificationArea, WatchesOnlyWhileAnIconWaitsOrIsShownAndAnnouncesTheArea)
{
    platform::VirtualLoop loop;
    FakeTrayDesktop desktop;
    int notices = 0;
    const auto window = [&](bool topLevel) {
        return platform::createTarget(
            [&](std::uint32_t code, std::uintptr_t, std::intptr_t) -> std::intptr_t {
                notices += code == sh::NotificationAreaCreatedMessage;
                return 0;
            },
            topLevel);
    };
    const platform::TargetId top = window(true);
    sh::NOTIFYICONDATA d;
    d.cbSize = sh::NotifyIconDataSize;
    d.hWnd = top;
    d.uFlags = sh::NIF_MESSAGE | sh::NIF_TIP;
    d.uCallbackMessage = platform::WM_USER + 1;

    EXPECT_TRUE(sh::Shell_NotifyIcon(sh::NIM_ADD, &d));
    EXPECT_TRUE(watching());  // the area may go away under a shown icon
    EXPECT_TRUE(sh::Shell_NotifyIcon(sh::NIM_DELETE, &d));
    EXPECT_FALSE(watching());

    desktop->available = false;
    EXPECT_FALSE(sh::Shell_NotifyIcon(sh::NIM_MODIFY, &d));
    EXPECT_FALSE(watching());  // nothing waits for an area
    EXPECT_FALSE(sh::Shell_NotifyIcon(sh::NIM_ADD, &d));
    EXPECT_TRUE(watching());
    EXPECT_FALSE(sh::Shell_NotifyIcon(sh::NIM_DELETE, &d));
    EXPECT_FALSE(watching());  // given up before the area came

    // A waiting icon whose window is gone is no reason to go on watching.
    d.hWnd = window(false);
    EXPECT_FALSE(sh::Shell_NotifyIcon(sh::NIM_ADD, &d));
    platform::destroyTarget(d.hWnd);
    loop.advance(sh::AreaWaitPollMs);
    EXPECT_FALSE(watching());

    // The area appears while one waits: announced once, to top-level
    // targets, and the watch ends until an icon is shown again.
    d.hWnd = top;
    EXPECT_FALSE(sh::Shell_NotifyIcon(sh::NIM_ADD, &d));
    loop.advance(5 * sh::AreaWaitPollMs);
    desktop.startTray();
    loop.advance(sh::AreaWaitPollMs);
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(watching());
    EXPECT_TRUE(desktop->icons.empty());  // adding again is the owner's part

    platform::destroyTarget(top);
}
