// Timers that belong to their owner: a member OneShotTimer or RepeatingTimer
// cancels itself when it is destroyed or started again, so no timer id is
// kept and stopped by hand and no callback reaches a destroyed object.
// A TimerSet holds any number of one-shot timers for one owner.
// deleteSoon() destroys an object from the loop once the current handler
// has returned (for objects that may still be on the call stack).
#pragma once

#include "platform/loop/Loop.h"

#include <cstdint>
#include <list>
#include <memory>
#include <utility>

namespace platform {

// What both kinds share: the id of the running timer, stopped on destruction.
class OwnedTimer {
public:
    OwnedTimer() = default;
    ~OwnedTimer() { stop(); }
    OwnedTimer(const OwnedTimer&) = delete;
    OwnedTimer& operator=(const OwnedTimer&) = delete;

    void stop();
    bool isRunning() const { return m_timer != 0; }

protected:
    TimerId m_timer = 0;
};

class OneShotTimer : public OwnedTimer {
public:
    // Runs `callback` once after `delayMs`; a running timer is restarted.
    // The callback may destroy this timer.
    void start(std::uint32_t delayMs, TimerCallback callback, Origin origin = Origin::current());
};

class RepeatingTimer : public OwnedTimer {
public:
    // Runs `callback` every `intervalMs` until stopped; a running timer is
    // restarted with the new interval.
    void start(std::uint32_t intervalMs, TimerCallback callback, Origin origin = Origin::current());
};

// One-shot timers of one owner, as many as are waiting: each is forgotten
// once it has fired, and those still waiting stop when the set is cleared
// or destroyed.
class TimerSet {
public:
    TimerSet() = default;
    ~TimerSet() = default;  // each timer stops itself
    TimerSet(const TimerSet&) = delete;
    TimerSet& operator=(const TimerSet&) = delete;

    // Runs `callback` once after `delayMs`. The callback may clear or
    // destroy the set.
    void start(std::uint32_t delayMs, TimerCallback callback, Origin origin = Origin::current());
    void clear() { m_timers.clear(); }
    bool empty() const { return m_timers.empty(); }

private:
    std::list<OneShotTimer> m_timers;
};

// Destroys `object` on the loop after the current handler returns. An
// object still waiting when the loop is reset is destroyed then.
template <class T>
void deleteSoon(std::unique_ptr<T> object, Origin origin = Origin::current())
{
    if (!object)
        return;
    std::shared_ptr<T> held = std::move(object);
    startTimer(
        0, [held]() mutable { held.reset(); }, false, origin);
}

}  // namespace platform
