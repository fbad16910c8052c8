// The notification area through Qt's tray icon. Qt reports clicks, not
// button presses and releases; each click becomes the press and release
// that the callback message carries.
#include "platform/shellapi/NotifyArea.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace platform::shellapi {
namespace {

struct Activation {
    QSystemTrayIcon::ActivationReason reason;
    std::vector<std::uint32_t> actions;
};

// A double click arrives after the click of its first press, so the pair
// reads as press, release, double click, release.
const Activation Activations[] = {
    {QSystemTrayIcon::Trigger, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
    {QSystemTrayIcon::DoubleClick, {WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
    {QSystemTrayIcon::Context, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
    {QSystemTrayIcon::MiddleClick, {WM_MBUTTONDOWN, WM_MBUTTONUP}},
};

class QtTrayDesktop final : public TrayDesktop {
public:
    bool available() override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void show(const TrayIcon& icon) override
    {
        auto& tray = m_icons[{icon.target, icon.id}];
        if (!tray) {
            tray = std::make_unique<QSystemTrayIcon>();
            const TargetId target = icon.target;
            const std::uint32_t id = icon.id;
            // The icon is the connection's context: removing it (or this
            // desktop) disconnects the handler before anything it names goes.
            QObject::connect(tray.get(), &QSystemTrayIcon::activated, tray.get(),
                             [target, id](QSystemTrayIcon::ActivationReason reason) {
                                 for (const Activation& a : Activations)
                                     if (a.reason == reason)
                                         for (std::uint32_t action : a.actions)
                                             trayIconAction(target, id, action);
                             });
        }
        tray->setIcon(icon.icon);
        tray->setToolTip(icon.tip);
        tray->show();
    }

    void remove(TargetId target, std::uint32_t id) override { m_icons.erase({target, id}); }

    QPoint cursorPos() override { return QCursor::pos(); }

    KeyState keyState() override
    {
        const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
        return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier)};
    }

    // A message target has no window on screen, and Qt activates the
    // program itself when it opens a menu or shows a window.
    void setForeground(TargetId) override {}
    void bringApplicationToFront() override {}

private:
    // The desktop owns its Qt icons; none has a Qt parent.
    std::map<std::pair<TargetId, std::uint32_t>, std::unique_ptr<QSystemTrayIcon>> m_icons;
};

}  // namespace

std::unique_ptr<TrayDesktop> makeQtTrayDesktop() { return std::make_unique<QtTrayDesktop>(); }

}  // namespace platform::shellapi
