/*
 * Checks that a component owns, notifies and destroys its children, and that a timer fires by a
 * virtual loop's clock. Each Probe writes its insert and remove notices, its Loaded calls and its
 * destruction into the log that g_log points at, so a test can compare the exact order. A test
 * must point g_log at its own log before it makes any Probe. The timer test moves time only
 * through the loop's advance calls.
 */
#include "platform/loop/VirtualLoop.h"
#include "rtl/Component.h"
#include "rtl/Timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every Probe writes through this pointer without checking it, so it must name a live log while
// any Probe exists.
std::vector<std::string>* g_log;

class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::string name) : TComponent(owner) { Name = std::move(name); }
    ~Probe() override { g_log->push_back("~" + Name); }
    void Notification(TComponent* c, TOperation op) override
    {
        // A line reads like "a-b" when component b leaves the owner that a shares with it, and
        // uses "+" for an insert.
        g_log->push_back(Name + (op == TOperation::opInsert ? "+" : "-") + c->Name);
    }
    void Loaded() override
    {
        // Notes whether the loading flag is still set when Loaded runs, then passes on to the base
        // class.
        g_log->push_back(Name + " loaded" + (IsLoading() ? " (loading)" : ""));
        TComponent::Loaded();
    }
};

}  // namespace

TEST(Component, OwnerNotifiesSiblingsAndDestroysOwnedLastFirst)
{
    std::vector<std::string> log;
    g_log = &log;
    auto* owner = new Probe(nullptr, "owner");
    new Probe(owner, "a");
    // The name is set after construction, so the insert notice carries an empty name.
    auto* b = new Probe(owner, "b");
    EXPECT_EQ(owner->ComponentCount(), 2);
    owner->BeginLoading();
    EXPECT_TRUE(b->IsLoading());
    owner->EndLoading();
    EXPECT_FALSE(b->IsLoading());
    // Drops the construction and loading entries, so only the order of destruction is compared.
    log.clear();
    delete owner;
    // The owner's own destructor body has run by then; its siblings still hear of each removal.
    EXPECT_EQ(log, (std::vector<std::string>{"~owner", "a-b", "~b", "~a"}));
}

TEST(Timer, FiresEveryIntervalWhileEnabled)
{
    platform::VirtualLoop loop;
    TTimer timer(nullptr);
    timer.SetEnabled(false);
    timer.SetInterval(8000);
    int fired = 0;
    timer.OnTimer = [&](void*) { ++fired; };
    // While the timer is disabled, 20000 units pass without a firing.
    loop.advance(20000);
    EXPECT_EQ(fired, 0);
    timer.SetEnabled(true);
    // The count starts on enabling: 7999 is one short of the 8000 interval, and the next single
    // unit fires it.
    loop.advance(7999);
    EXPECT_EQ(fired, 0);
    loop.advance(1);
    EXPECT_EQ(fired, 1);
    timer.OnTimer = [&](void*) {
        ++fired;
        timer.SetEnabled(false);
    };
    // The handler disables the timer inside its own call, so the later 30000 units add no firings
    // and the total stays at 2.
    loop.advance(8000);
    loop.advance(30000);
    EXPECT_EQ(fired, 2);
}
