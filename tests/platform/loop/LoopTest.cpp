/*
 * Checks the virtual event loop on a simulated clock: timers by deadline, posted and broadcast
 * messages to targets, waits and sleeps that move the clock, exceptions routed to an error
 * handler, and watches on real file descriptors. Each test holds a VirtualLoop for its whole run
 * and destroys any targets it created before the loop goes out of scope. The descriptor tests use
 * a nonblocking local socket pair, so bytes written to one end can be read at the other at once.
 * They check that a ready descriptor is served before the clock jumps to the next timer.
 */
#include "platform/loop/VirtualLoop.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;

TEST(VirtualLoop, TimerFiresOnItsDeadlineNotAMillisecondEarly)
{
    VirtualLoop loop;
    int fired = 0;
    // Passing false makes a one-shot timer, due 8000 after the start; 7999 plus 1 lands exactly on
    // it.
    startTimer(
        8000, [&] { ++fired; }, false);
    loop.advance(7999);
    EXPECT_EQ(fired, 0);
    loop.advance(1);
    EXPECT_EQ(fired, 1);
    loop.advance(100000);
    EXPECT_EQ(fired, 1);  // one-shot
}

TEST(VirtualLoop, TimersFireInDeadlineOrderTiesInOrderSet)
{
    VirtualLoop loop;
    std::string order;
    startTimer(
        30, [&] { order += 'c'; }, false);
    startTimer(
        10, [&] { order += 'a'; }, false);
    startTimer(
        10, [&] { order += 'b'; }, false);
    // The two timers due at 10 fire in the order they were started, then the one at 30.
    loop.advance(30);
    EXPECT_EQ(order, "abc");
}

TEST(VirtualLoop, RepeatingTimerAndWindowTimer)
{
    VirtualLoop loop;
    std::vector<std::uintptr_t> ticks;
    const TargetId t = createTarget([&](std::uint32_t code, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
        if (code == WM_TIMER)
            ticks.push_back(w);
        return 0;
    });
    // Repeats every 1000 as WM_TIMER with id 7 in w, so 3500 yields exactly three ticks.
    setTimer(t, 7, 1000);
    loop.advance(3500);
    EXPECT_EQ(ticks, (std::vector<std::uintptr_t>{7, 7, 7}));
    killTimer(t, 7);
    loop.advance(5000);
    EXPECT_EQ(ticks.size(), 3u);
    destroyTarget(t);
}

TEST(VirtualLoop, PostedMessagesKeepOrderAndSkipDestroyedTargets)
{
    VirtualLoop loop;
    std::vector<std::uint32_t> seen;
    auto h = [&](std::uint32_t code, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        seen.push_back(code);
        return 0;
    };
    const TargetId a = createTarget(h), b = createTarget(h);
    postMessage(a, 1);
    postMessage(b, 2);
    postMessage(a, 3);
    // Message 2, already queued for b, is dropped at dispatch, and later posts to b are refused.
    destroyTarget(b);
    EXPECT_FALSE(postMessage(b, 4));
    EXPECT_TRUE(seen.empty());  // posting never dispatches
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3}));
    destroyTarget(a);
}

TEST(VirtualLoop, BroadcastReachesTopLevelTargetsOnly)
{
    VirtualLoop loop;
    int top = 0, inner = 0;
    const TargetId a =
        createTarget([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return ++top; }, true);
    const TargetId b =
        createTarget([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return ++inner; }, false);
    // Only a, created with true, counts the broadcast.
    broadcastMessage(0x7EB5, 4, 2);
    loop.runUntilIdle();
    EXPECT_EQ(top, 1);
    EXPECT_EQ(inner, 0);
    destroyTarget(a);
    destroyTarget(b);
}

TEST(VirtualLoop, IdleWaitJumpsToNextTimerOrDeadline)
{
    VirtualLoop loop;
    const auto start = loop.now();
    bool fired = false;
    startTimer(
        5000, [&] { fired = true; }, false);
    // A wait loop as the device's waits run it: dispatch, test, wait.
    while (!fired) {
        processMessages();
        if (!fired)
            waitMessage(30000);
    }
    // The first wait stopped at the timer's 5000 deadline, not at its 30000 bound. The next wait
    // finds nothing and spends the full 30000.
    EXPECT_EQ(loop.now() - start, 5000u);
    EXPECT_FALSE(waitMessage(30000));
    EXPECT_EQ(loop.now() - start, 35000u);
}

TEST(VirtualLoop, SleepMovesTheClockWithoutDispatching)
{
    VirtualLoop loop;
    int fired = 0;
    startTimer(
        100, [&] { ++fired; }, false);
    // The clock passes the 100 deadline without dispatching, and the timer fires on the next
    // runUntilIdle.
    sleepMs(2000);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(loop.sleptMs(), 2000u);
    loop.runUntilIdle();
    EXPECT_EQ(fired, 1);
}

TEST(VirtualLoop, EndlessIdleWaitIsReportedNotHung)
{
    VirtualLoop loop;
    // An endless wait with nothing pending and no timer throws instead of hanging the test.
    EXPECT_THROW(waitMessage(Infinite), std::logic_error);
}

TEST(VirtualLoop, EscapingExceptionGoesToTheErrorHandler)
{
    VirtualLoop loop;
    std::string shown;
    // Exceptions escaping a message handler and a timer callback both reach this handler, in the
    // order they run.
    setErrorHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            shown = ex.what();
        }
    });
    const TargetId t = createTarget(
        [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { throw std::runtime_error("boom"); });
    postMessage(t, 1);
    startTimer(
        10, [] { throw std::runtime_error("tick"); }, false);
    loop.runUntilIdle();
    EXPECT_EQ(shown, "boom");
    loop.advance(10);
    EXPECT_EQ(shown, "tick");
    destroyTarget(t);
    setErrorHandler(nullptr);
}

namespace {

// Both ends of a local stream socket: what one end writes, the other can
// read at once, so the virtual loop sees it without waiting.
struct SocketPair {
    int fd[2] = {-1, -1};
    // SOCK_NONBLOCK makes a read on an empty end return at once instead of blocking, which drain
    // relies on to stop.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
    // Closes only descriptors still open. A test that closes an end itself sets it to -1 so it is
    // not closed twice.
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
};

// Reads in chunks of up to 64 bytes until read returns 0 or -1. On the nonblocking socket, an
// empty buffer ends the loop; for example, "AT\r" comes back from one read of 3 bytes.
std::string drain(int fd)
{
    std::string got;
    char buf[64];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

}  // namespace

TEST(VirtualLoop, ReadyDescriptorIsServedBeforeTimeJumps)
{
    VirtualLoop loop;
    SocketPair s;
    std::string got;
    std::uint64_t readAt = 0;
    // Drains everything available on each call and records the virtual time at which it read.
    const WatchId w = watchFd(s.fd[0], FdReadable, [&](unsigned events) {
        EXPECT_EQ(events, unsigned(FdReadable));
        got += drain(s.fd[0]);
        readAt = loop.now();
    });
    const std::uint64_t start = loop.now();
    startTimer(
        5000, [&] { ASSERT_EQ(::write(s.fd[1], "late", 4), 4); }, false);
    ASSERT_EQ(::write(s.fd[1], "AT\r", 3), 3);
    // The data is already waiting, so runUntil serves the watch before considering any jump to the
    // timer at 5000.
    EXPECT_TRUE(loop.runUntil([&] { return got == "AT\r"; }));
    EXPECT_EQ(readAt, start);  // no time passed while data waited
    EXPECT_TRUE(loop.runUntil([&] { return got == "AT\rlate"; }));
    EXPECT_EQ(readAt, start + 5000);

    // After unwatchFd, the written "x" stays unread in the socket and advancing the clock delivers
    // nothing.
    unwatchFd(w);
    ASSERT_EQ(::write(s.fd[1], "x", 1), 1);
    loop.advance(10);
    EXPECT_EQ(got, "AT\rlate");  // a removed watch hears nothing
}

TEST(VirtualLoop, WritableWatchAndHangUp)
{
    VirtualLoop loop;
    SocketPair s;
    int writable = 0;
    // A socket end with free buffer space stays writable, so this watch is ready on every pass,
    // yet one runUntilIdle must call it only once.
    const WatchId w = watchFd(s.fd[0], FdWritable, [&](unsigned events) {
        EXPECT_EQ(events, unsigned(FdWritable));
        ++writable;
    });
    loop.runUntilIdle();
    EXPECT_EQ(writable, 1);  // once per pass, never a spin inside one
    bool hungUp = false;
    ::close(s.fd[1]);
    s.fd[1] = -1;
    // The writable watch is removed first so it cannot fire during the hang-up run, as the final
    // check confirms.
    unwatchFd(w);
    WatchId reader = 0;
    // Once the peer is closed, the read end turns readable and read returns 0. reader is declared
    // before it is assigned so the callback can capture it and remove its own watch.
    reader = watchFd(s.fd[0], FdReadable, [&](unsigned) {
        char c;
        hungUp = ::read(s.fd[0], &c, 1) == 0;
        unwatchFd(reader);  // the callback removes its own watch at end of file
    });
    EXPECT_TRUE(loop.runUntil([&] { return hungUp; }, 10));
    EXPECT_EQ(writable, 1);
}
