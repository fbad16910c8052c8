// The notification-area (tray) service. An icon is known by its message
// target and an identifier; it carries a picture, a tooltip and a callback
// message, which the service posts to the target (wParam: the identifier,
// lParam: the mouse action) whenever the operator uses the icon.
//
// The desktop side is a TrayDesktop: by default Qt's tray icon (the
// StatusNotifierItem host or the X11 tray, whichever the desktop has), in
// tests a scripted fake. Nothing above this service asks which one it is.
//
// A notification area can start after the program, or go away and come
// back (a panel restarting). The service keeps an eye on it while an icon
// waits for it or is shown, and when it (re)appears broadcasts
// NotificationAreaCreatedMessage to every top-level target: the icons of an
// area that went away are gone, and whoever wants one shown adds it again.
#pragma once

#include "platform/loop/Loop.h"

#include <QIcon>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform::shellapi {

// Operations.
constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;
// Which fields of the record are valid.
constexpr std::uint32_t NIF_MESSAGE = 1;
constexpr std::uint32_t NIF_ICON = 2;
constexpr std::uint32_t NIF_TIP = 4;

// Mouse actions carried by the callback message, and the empty message.
constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr std::uint32_t WM_MBUTTONUP = 0x0208;

// Broadcast when a notification area appears, or comes back after it went
// away. Above the private message numbers of any target, so it can reach
// all of them.
constexpr std::uint32_t NotificationAreaCreatedMessage = 0xC0A5;
// How often the service asks the desktop whether the area is there: while
// an icon waits for it, and, more rarely, while icons are shown (the
// desktop says nothing when its area goes away).
constexpr std::uint32_t AreaWaitPollMs = 1000;
constexpr std::uint32_t AreaShownPollMs = 5000;

// Size of the record in its classic form; other sizes are refused.
constexpr std::uint32_t NotifyIconDataSize = 88;
constexpr std::size_t TipCapacity = 64;  // bytes, the terminating zero included

// The icon record. The tooltip is GB18030 text ending in a zero byte.
struct NOTIFYICONDATA {
    std::uint32_t cbSize = 0;
    TargetId hWnd = 0;
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    std::uint32_t uCallbackMessage = 0;
    const QIcon* hIcon = nullptr;  // the service copies the picture
    char szTip[TipCapacity] = {};
};

// Adds, changes or removes an icon. False when the desktop has no
// notification area, when adding an icon that is there already, when
// changing or removing one that is not, or for a malformed record. An add
// refused for want of an area makes the service watch for one.
bool Shell_NotifyIcon(std::uint32_t message, const NOTIFYICONDATA* data);

// Whether the desktop has a notification area now.
bool notificationAreaAvailable();

// Where the mouse cursor is, in screen coordinates.
QPoint cursorPos();
// The modifier keys held now.
struct KeyState {
    bool shift = false, ctrl = false, alt = false;
};
KeyState keyState();
// Gives the keyboard focus to a message target's window, or to the
// program's own window.
void setForegroundWindow(TargetId target);
void bringApplicationToFront();

// An icon as the desktop shows it.
struct TrayIcon {
    TargetId target = 0;
    std::uint32_t id = 0;
    std::uint32_t callbackMessage = 0;
    QIcon icon;
    QString tip;
};

// The desktop's side of the service.
class TrayDesktop {
public:
    virtual ~TrayDesktop() = default;
    virtual bool available() = 0;
    virtual void show(const TrayIcon& icon) = 0;  // new, or changed
    virtual void remove(TargetId target, std::uint32_t id) = 0;
    virtual QPoint cursorPos() = 0;
    virtual KeyState keyState() = 0;
    virtual void setForeground(TargetId target) = 0;
    virtual void bringApplicationToFront() = 0;
};

// Installs the desktop side; returns the previous one. With none installed
// Qt's tray is used. Removing the desktop forgets every icon and stops
// watching for its area.
std::unique_ptr<TrayDesktop> setTrayDesktop(std::unique_ptr<TrayDesktop> desktop);
// The desktop reports the operator's use of an icon: the callback message
// is posted to the icon's target. Unknown icons are ignored.
void trayIconAction(TargetId target, std::uint32_t id, std::uint32_t mouseAction);

// Qt's tray as a desktop side (the program's default).
std::unique_ptr<TrayDesktop> makeQtTrayDesktop();

}  // namespace platform::shellapi
