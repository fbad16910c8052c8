/*
 * A loop driver whose clock is only a counter: sleeps and idle waits move it forward instead of
 * blocking, so tests run in virtual time. The constructor resets the loop and installs the driver,
 * keeping the one it replaced; the destructor reads the leftovers, resets the loop, restores that
 * driver and then reports. step, advance and the header's runUntil alternate message dispatch with
 * a wait bounded by their end time.
 */
#include "platform/loop/VirtualLoop.h"

#include <cstdio>
#include <stdexcept>

namespace platform {

class VirtualLoop::Driver final : public LoopDriver {
public:
    std::uint64_t now() override { return m_now; }
    // The observer sees the clock as it was before this sleep moves it.
    void sleep(std::uint32_t ms) override
    {
        if (m_onSleep)
            m_onSleep(ms);
        m_now += ms;
        m_slept += ms;
    }
    // A deadline already passed leaves the clock where it is, so virtual time never goes back.
    void waitUntil(std::uint64_t deadline) override
    {
        // Nothing outside the loop can post: an endless idle wait is a deadlock.
        if (deadline == UINT64_MAX)
            throw std::logic_error("virtual loop waits forever: nothing is pending and no timer is set");
        if (deadline > m_now)
            m_now = deadline;
    }
    void run() override { throw std::logic_error("the virtual loop is driven by the test, not run"); }

    std::uint64_t m_now = 1'000'000;  // not zero, so tick arithmetic is exercised
    std::uint64_t m_slept = 0;
    std::function<void(std::uint32_t)> m_onSleep;
};

namespace {

// Shared by every instance; an empty handler means the report goes to standard error.
VirtualLoop::LeftoverHandler& leftoverHandler()
{
    static VirtualLoop::LeftoverHandler handler;
    return handler;
}

}  // namespace

void VirtualLoop::setLeftoverHandler(LeftoverHandler handler) { leftoverHandler() = std::move(handler); }

VirtualLoop::VirtualLoop()
{
    resetLoop();
    auto d = std::make_unique<Driver>();
    m_driver = d.get();
    m_previous = setDriver(std::move(d));
}

VirtualLoop::~VirtualLoop()
{
    // Read before the reset and before the replaced driver comes back, so the report covers what
    // this loop left.
    const auto left = leftovers();
    resetLoop();
    setDriver(std::move(m_previous));
    if (left.empty())
        return;
    if (auto& handler = leftoverHandler()) {
        handler(left);
        return;
    }
    for (const auto& line : left)
        std::fprintf(stderr, "left on the loop: %s\n", line.c_str());
}

std::uint64_t VirtualLoop::now() const { return m_driver->m_now; }
std::uint64_t VirtualLoop::sleptMs() const { return m_driver->m_slept; }
void VirtualLoop::onSleep(std::function<void(std::uint32_t)> observer) { m_driver->m_onSleep = std::move(observer); }

void VirtualLoop::runUntilIdle() { processMessages(); }

void VirtualLoop::step(std::uint64_t limit)
{
    processMessages();
    if (hasPending())
        return;
    // A limit already passed gives a zero wait; the clamp keeps the wait within 32 bits, e.g.
    // 5'000'000'000 ms ahead waits 4'294'967'294 ms.
    const std::uint64_t timeout = limit > now() ? limit - now() : 0;
    waitMessage(static_cast<std::uint32_t>(std::min<std::uint64_t>(timeout, 0xFFFFFFFEu)));
    processMessages();
}

void VirtualLoop::advance(std::uint64_t ms)
{
    // end is fixed before dispatching, so handlers cannot move it; the final dispatch runs what
    // fell due exactly at end.
    const std::uint64_t end = now() + ms;
    processMessages();
    while (now() < end)
        step(end);
    processMessages();
}

}  // namespace platform
