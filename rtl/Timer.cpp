#include "rtl/Timer.h"

TTimer::TTimer(TComponent* owner) : TComponent(owner) { Update(); }

TTimer::~TTimer() { platform::stopTimer(m_timer); }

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
    platform::stopTimer(m_timer);
    m_timer = 0;
    if (m_enabled && m_interval > 0)
        m_timer = platform::startTimer(m_interval, [this] {
            if (OnTimer)
                OnTimer(this);
        });
}
