// A scripted desktop for the notification-area service: records what the
// service asks of it, plays the operator's mouse actions on an icon, and
// tells where the cursor is and which keys are held; its notification area
// can go away and come back. Installed for the lifetime of the object.
#pragma once

#include "platform/shellapi/NotifyArea.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class FakeTrayDesktop {
public:
    struct State {
        bool available = true;
        bool failShow = false;  // the desktop raises while showing an icon
        QPoint cursor{640, 780};
        platform::shellapi::KeyState keys;
        std::vector<std::string> calls;  // "show 7 tip", "remove 7", "foreground 7", "application front"
        std::map<std::pair<platform::TargetId, std::uint32_t>, platform::shellapi::TrayIcon> icons;
    };

    FakeTrayDesktop() : m_previous(platform::shellapi::setTrayDesktop(std::make_unique<Desktop>(m_state))) {}
    ~FakeTrayDesktop() { platform::shellapi::setTrayDesktop(std::move(m_previous)); }
    FakeTrayDesktop(const FakeTrayDesktop&) = delete;
    FakeTrayDesktop& operator=(const FakeTrayDesktop&) = delete;

    State* operator->() { return &m_state; }
    State& state() { return m_state; }

    // The tray process ends (or crashes): the area is gone, and its icons
    // with it. Started again, it is an empty area.
    void stopTray()
    {
        m_state.available = false;
        m_state.icons.clear();
    }
    void startTray() { m_state.available = true; }

    // The operator's mouse actions on an icon, in order.
    void use(platform::TargetId target, std::uint32_t id, std::initializer_list<std::uint32_t> actions)
    {
        for (std::uint32_t a : actions)
            platform::shellapi::trayIconAction(target, id, a);
    }

private:
    class Desktop : public platform::shellapi::TrayDesktop {
    public:
        explicit Desktop(State& s) : m_s(s) {}
        bool available() override { return m_s.available; }
        void show(const platform::shellapi::TrayIcon& icon) override
        {
            if (m_s.failShow)
                throw std::runtime_error("the desktop's tray went away");
            m_s.calls.push_back("show " + std::to_string(icon.id) + " " + icon.tip.toStdString());
            m_s.icons[{icon.target, icon.id}] = icon;
        }
        void remove(platform::TargetId target, std::uint32_t id) override
        {
            m_s.calls.push_back("remove " + std::to_string(id));
            m_s.icons.erase({target, id});
        }
        QPoint cursorPos() override { return m_s.cursor; }
        platform::shellapi::KeyState keyState() override { return m_s.keys; }
        void setForeground(platform::TargetId) override { m_s.calls.push_back("foreground"); }
        void bringApplicationToFront() override { m_s.calls.push_back("application front"); }

    private:
        State& m_s;
    };

    State m_state;
    std::unique_ptr<platform::shellapi::TrayDesktop> m_previous;
};
