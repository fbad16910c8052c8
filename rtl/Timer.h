// The timer component: fires OnTimer every Interval ms while Enabled, on the
// message loop (so tests drive it with virtual time).
#pragma once

#include "platform/loop/Timers.h"
#include "rtl/Component.h"
#include "rtl/Events.h"

#include <cstdint>

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);
    std::uint32_t Interval() const { return m_interval; }
    void SetInterval(std::uint32_t ms);

    TNotifyEvent OnTimer;

private:
    void Update();
    bool m_enabled = true;
    std::uint32_t m_interval = 1000;
    platform::RepeatingTimer m_timer;
};
