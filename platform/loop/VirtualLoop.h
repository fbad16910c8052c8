// The deterministic loop for tests and benchmarks. While an instance lives it
// is the installed driver: time moves only through advance(), sleep(), or an
// idle wait, which jumps to the next due timer (or its own deadline).
#pragma once

#include "platform/loop/Loop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class VirtualLoop {
public:
    VirtualLoop();
    ~VirtualLoop();
    VirtualLoop(const VirtualLoop&) = delete;
    VirtualLoop& operator=(const VirtualLoop&) = delete;

    std::uint64_t now() const;
    // Moves the clock forward by ms, dispatching every message and timer on
    // the way in deadline order; nothing due later than now()+ms fires.
    void advance(std::uint64_t ms);
    // Dispatches everything pending now, without moving the clock.
    void runUntilIdle();
    // Advances to the next due timer at most `limitMs` ahead, repeatedly,
    // until pred() holds. Returns false when the limit was reached first.
    template <class Pred>
    bool runUntil(Pred pred, std::uint64_t limitMs = 3'600'000)
    {
        const auto end = now() + limitMs;
        runUntilIdle();
        while (!pred()) {
            if (now() >= end)
                return false;
            step(end);
        }
        return true;
    }
    // Total virtual time slept through Sleep() calls.
    std::uint64_t sleptMs() const;
    // Called at every Sleep(), before the clock moves, so a test can look at
    // the screen while the thread is blocked.
    void onSleep(std::function<void(std::uint32_t ms)> observer);

    // Receives what is still registered when a loop is destroyed (see
    // platform::leftovers()); the test runner turns it into a failure.
    // Without a handler the report goes to standard error.
    using LeftoverHandler = std::function<void(const std::vector<std::string>& leftovers)>;
    static void setLeftoverHandler(LeftoverHandler handler);

private:
    void step(std::uint64_t limit);
    class Driver;
    Driver* m_driver;
    std::unique_ptr<LoopDriver> m_previous;
};

}  // namespace platform
