/*
 * Tests the loop's timers on a VirtualLoop, whose virtual clock moves only when advance or
 * runUntilIdle is called, so every deadline is checked to the millisecond. Each test makes its
 * loop first and then starts timers without handing the loop to them. The cases cover restarting,
 * stopping and destroying a timer, including from inside its own callback, as well as deleteSoon
 * and a set of one-shot timers.
 */
#include "platform/loop/Timers.h"
#include "platform/loop/VirtualLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace platform;

TEST(OneShotTimer, FiresOnceOnItsDeadlineAndRestartMovesIt)
{
    VirtualLoop loop;
    OneShotTimer timer;
    int fired = 0;
    timer.start(5000, [&] { ++fired; });
    loop.advance(3000);
    // Started at time 3000, the new deadline is 3000 + 5000 = 8000, so the advance to 7999 below
    // must not fire it and the next millisecond must.
    timer.start(5000, [&] { fired += 10; });  // restart: the first callback is gone
    loop.advance(4999);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer.isRunning());
    loop.advance(1);
    EXPECT_EQ(fired, 10);
    EXPECT_FALSE(timer.isRunning());
    // Once fired, a one-shot timer stays idle, so a further minute adds nothing.
    loop.advance(60000);
    EXPECT_EQ(fired, 10);
}

TEST(OneShotTimer, DestroyedOrStoppedTimerNeverFires)
{
    VirtualLoop loop;
    int fired = 0;
    {
        OneShotTimer gone;
        // The timer is destroyed before its 10 ms pass, and that alone must cancel it.
        gone.start(10, [&] { ++fired; });
    }
    OneShotTimer stopped;
    stopped.start(10, [&] { ++fired; });
    stopped.stop();
    loop.advance(1000);
    EXPECT_EQ(fired, 0);
}

TEST(OneShotTimer, CallbackMayDestroyItsOwnTimer)
{
    VirtualLoop loop;
    auto timer = std::make_unique<OneShotTimer>();
    bool fired = false;
    timer->start(10, [&] {
        // The timer is destroyed from inside its own callback; the flag set after the reset shows
        // the callback still runs to its end.
        timer.reset();
        fired = true;
    });
    loop.advance(10);
    EXPECT_TRUE(fired);
}

TEST(RepeatingTimer, FiresEveryIntervalUntilDestroyed)
{
    VirtualLoop loop;
    int fired = 0;
    std::optional<RepeatingTimer> timer(std::in_place);
    timer->start(1000, [&] { ++fired; });
    loop.advance(999);
    EXPECT_EQ(fired, 0);
    // The clock now stands at 999 + 2001 = 3000, so the ticks due at 1000, 2000 and 3000 have all
    // fired.
    loop.advance(2001);
    EXPECT_EQ(fired, 3);
    timer.reset();
    loop.advance(10000);
    EXPECT_EQ(fired, 3);
}

TEST(DeleteSoon, DestroysAfterTheCurrentHandlerReturns)
{
    VirtualLoop loop;
    struct Flag {
        bool& destroyed;
        ~Flag() { destroyed = true; }
    };
    bool destroyed = false;
    // The object must survive this call and be destroyed only when the loop runs its queued work.
    deleteSoon(std::unique_ptr<Flag>(new Flag{destroyed}));
    EXPECT_FALSE(destroyed);
    loop.runUntilIdle();
    EXPECT_TRUE(destroyed);
}

TEST(TimerSet, EachFiresOnceAndClearingOrDestroyingStopsTheRest)
{
    VirtualLoop loop;
    std::string fired;
    {
        TimerSet set;
        set.start(10, [&] { fired += 'a'; });
        set.start(20, [&] { fired += 'b'; });
        set.start(20, [&] { fired += 'c'; });
        set.start(30, [&] { fired += 'x'; });
        // At time 20 the timer at 10 and both timers at 20 have fired, the two at 20 in the order
        // they were started. The one at 30 still waits, so the set is not empty.
        loop.advance(20);
        EXPECT_EQ(fired, "abc");
        EXPECT_FALSE(set.empty());
        set.clear();
        EXPECT_TRUE(set.empty());
        // Started at time 20, these fall due at 25 and 70. The advance to 25 fires only d, and
        // leaving the scope destroys the set before y can fire.
        set.start(5, [&] { fired += 'd'; });
        set.start(50, [&] { fired += 'y'; });
        loop.advance(5);
    }
    loop.advance(1000);
    EXPECT_EQ(fired, "abcd");
}

TEST(TimerSet, CallbackMayClearOrDestroyItsSet)
{
    VirtualLoop loop;
    auto set = std::make_unique<TimerSet>();
    int fired = 0;
    // The first timer due at 10 counts once, clears the set and starts one due at 15. That timer
    // counts again and destroys the set, so the total is 2 and neither +100 callback runs.
    set->start(10, [&] {
        ++fired;
        set->clear();  // the timer at 10 as well as the one at 20
        set->start(5, [&] {
            ++fired;
            set.reset();
        });
    });
    set->start(10, [&] { fired += 100; });
    set->start(20, [&] { fired += 100; });
    loop.advance(1000);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(set, nullptr);
}
