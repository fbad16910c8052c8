// The loop on Qt's event loop: posted messages and due timers are delivered
// by Qt's own dispatching, also inside nested Qt loops.
#include "platform/loop/Loop.h"
#include "platform/loop/QtLoopDriver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class QtLoop : public ::testing::Test {
protected:
    QtLoop()
    {
        platform::resetLoop();
        platform::installQtLoopDriver();
    }
    ~QtLoop() override
    {
        platform::resetLoop();
        platform::setDriver(nullptr);
    }
    // Lets Qt dispatch until `done` holds; bounded, never sleeps.
    template <class Pred>
    static bool pumpQt(Pred done)
    {
        for (int i = 0; i < 1000 && !done(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return done();
    }
};

}  // namespace

TEST_F(QtLoop, PostedMessagesArriveThroughQtsDispatching)
{
    std::vector<std::uint32_t> seen;
    const auto target = platform::createTarget([&](std::uint32_t code, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        seen.push_back(code);
        return 0;
    });
    platform::postMessage(target, 1);
    platform::postMessage(target, 2);
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(pumpQt([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(QtLoop, MessagesKeepFlowingInsideANestedQtLoop)
{
    // As inside a modal dialog: Qt runs its own loop, ours goes on in it.
    QEventLoop nested;
    bool fired = false;
    platform::startTimer(
        0,
        [&] {
            fired = true;
            nested.quit();
        },
        false);
    QTimer::singleShot(5000, &nested, &QEventLoop::quit);  // a bound, not a measurement
    nested.exec();
    EXPECT_TRUE(fired);
}

TEST_F(QtLoop, AWaitReturnsOnceSomethingIsPosted)
{
    bool delivered = false;
    const auto target = platform::createTarget([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        delivered = true;
        return 0;
    });
    platform::postMessage(target, 7);
    EXPECT_TRUE(platform::waitMessage(60000));  // pending already: no blocking
    platform::processMessages();
    EXPECT_TRUE(delivered);
}

TEST_F(QtLoop, AWatchedDescriptorWakesAWaitAndIsServed)
{
    int fd[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0);
    std::string got;
    platform::watchFd(fd[0], platform::FdReadable, [&](unsigned) {
        char buf[16];
        for (ssize_t n; (n = ::read(fd[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
    });
    ASSERT_EQ(::write(fd[1], "RING", 4), 4);
    EXPECT_TRUE(platform::waitMessage(60000));  // ready already: no blocking
    ASSERT_TRUE(pumpQt([&] { return got == "RING"; }));
    ::close(fd[0]);
    ::close(fd[1]);
}
