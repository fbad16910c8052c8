/*
 * Checks the virtual event loop, which runs timers, posted and broadcast messages and waits on a
 * simulated clock that only the test moves forward. Each test first builds a VirtualLoop on the
 * stack, and the free loop functions called afterwards act on it. Time moves only through advance,
 * waits and sleeps, so deadlines can be checked to the exact millisecond.
 */
#include "platform/loop/VirtualLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;

TEST(VirtualLoop, TimerFiresOnItsDeadlineNotAMillisecondEarly)
{
    VirtualLoop loop;
    int fired = 0;
    // Passing false makes a one-shot timer. Advancing 7999 and then 1 lands exactly on its 8000
    // deadline.
    startTimer(8000, [&] { ++fired; }, false);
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
    startTimer(30, [&] { order += 'c'; }, false);
    startTimer(10, [&] { order += 'a'; }, false);
    startTimer(10, [&] { order += 'b'; }, false);
    // Two timers share deadline 10 and fire in the order they were started, both before the one
    // due at 30.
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
    // Repeats every 1000 and arrives as WM_TIMER with the timer id 7 in w, so 3500 gives ticks at
    // 1000, 2000 and 3000.
    setTimer(t, 7, 1000);
    loop.advance(3500);
    EXPECT_EQ(ticks, (std::vector<std::uintptr_t>{7, 7, 7}));
    killTimer(t, 7);
    loop.advance(5000);
    EXPECT_EQ(ticks.size(), 3u);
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
    // b's queued message 2 is dropped at dispatch, and posting to the destroyed b returns false.
    destroyTarget(b);
    EXPECT_FALSE(postMessage(b, 4));
    EXPECT_TRUE(seen.empty());  // posting never dispatches
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3}));
}

TEST(VirtualLoop, BroadcastReachesTopLevelTargetsOnly)
{
    VirtualLoop loop;
    int top = 0, inner = 0;
    createTarget([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return ++top; }, true);
    createTarget([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return ++inner; }, false);
    // Only the target created with true receives the broadcast.
    broadcastMessage(0x7EB5, 4, 2);
    loop.runUntilIdle();
    EXPECT_EQ(top, 1);
    EXPECT_EQ(inner, 0);
}

TEST(VirtualLoop, IdleWaitJumpsToNextTimerOrDeadline)
{
    VirtualLoop loop;
    const auto start = loop.now();
    bool fired = false;
    startTimer(5000, [&] { fired = true; }, false);
    // A wait loop as the device's waits run it: dispatch, test, wait.
    while (!fired) {
        processMessages();
        if (!fired)
            waitMessage(30000);
    }
    // With nothing pending, the wait jumped to the timer at 5000 rather than its 30000 bound. The
    // next wait has nothing left to wake it, so it runs the full 30000 and returns false.
    EXPECT_EQ(loop.now() - start, 5000u);
    EXPECT_FALSE(waitMessage(30000));
    EXPECT_EQ(loop.now() - start, 35000u);
}

TEST(VirtualLoop, SleepMovesTheClockWithoutDispatching)
{
    VirtualLoop loop;
    int fired = 0;
    startTimer(100, [&] { ++fired; }, false);
    // The clock passes the timer's 100 deadline but fires nothing; the overdue timer runs at the
    // next dispatch.
    sleepMs(2000);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(loop.sleptMs(), 2000u);
    loop.runUntilIdle();
    EXPECT_EQ(fired, 1);
}

TEST(VirtualLoop, EndlessIdleWaitIsReportedNotHung)
{
    VirtualLoop loop;
    // With nothing pending and no timer set, an endless wait throws instead of blocking the test.
    EXPECT_THROW(waitMessage(Infinite), std::logic_error);
}

TEST(VirtualLoop, EscapingExceptionGoesToTheErrorHandler)
{
    VirtualLoop loop;
    std::string shown;
    // The handler receives exceptions from both message handlers and timer callbacks. It is reset
    // to null at the end, so it no longer captures shown after the test.
    setErrorHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            shown = ex.what();
        }
    });
    const TargetId t = createTarget([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        throw std::runtime_error("boom");
    });
    postMessage(t, 1);
    startTimer(10, [] { throw std::runtime_error("tick"); }, false);
    loop.runUntilIdle();
    EXPECT_EQ(shown, "boom");
    loop.advance(10);
    EXPECT_EQ(shown, "tick");
    setErrorHandler(nullptr);
}
