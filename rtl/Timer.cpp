/*
 * TTimer arms a RepeatingTimer that calls OnTimer, and re-arms it through Update whenever Enabled
 * or Interval actually changes. The constructor arms it with the defaults, and an interval of 0
 * leaves it stopped.
 */
#include "rtl/Timer.h"

TTimer::TTimer(TComponent* owner) : TComponent(owner) { Update(); }

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    Update();
}

void TTimer::SetInterval(std::uint32_t ms)
{
    if (ms == m_interval)
        return;
    m_interval = ms;
    Update();
}

void TTimer::Update()
{
    // Re-arming restarts the interval, as enabling a stopped timer does.
    m_timer.stop();
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval, [this] {
            if (OnTimer)
                OnTimer(this);
        });
}
