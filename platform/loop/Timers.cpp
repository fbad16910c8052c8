/*
 * Starts and stops loop timers for owner objects. Each start stops the running timer first, so one
 * object holds at most one timer id. A TimerSet keeps its timers in a std::list, whose iterators
 * stay valid, so each callback erases exactly its own entry before it runs.
 */
#include "platform/loop/Timers.h"

namespace platform {

void OneShotTimer::start(std::uint32_t delayMs, TimerCallback callback, Origin origin)
{
    stop();
    m_timer = startTimer(
        delayMs,
        [this, callback = std::move(callback)] {
            m_timer = 0;  // before the callback, which may destroy this timer
            callback();
        },
        false, origin);
}

void RepeatingTimer::start(std::uint32_t intervalMs, TimerCallback callback, Origin origin)
{
    stop();
    m_timer = startTimer(intervalMs, std::move(callback), true, origin);
}

void TimerSet::start(std::uint32_t delayMs, TimerCallback callback, Origin origin)
{
    const auto it = m_timers.emplace(m_timers.end());
    it->start(
        delayMs,
        [this, it, callback = std::move(callback)] {
            m_timers.erase(it);  // fired: nothing left to stop
            callback();
        },
        origin);
}

void OwnedTimer::stop()
{
    if (m_timer)
        stopTimer(std::exchange(m_timer, 0));
}

}  // namespace platform
