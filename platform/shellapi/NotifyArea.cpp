#include "platform/shellapi/NotifyArea.h"

#include <QStringDecoder>

#include <cstring>
#include <map>
#include <utility>

namespace platform::shellapi {
namespace {

using Key = std::pair<TargetId, std::uint32_t>;

struct Service {
    std::unique_ptr<TrayDesktop> desktop;
    std::map<Key, TrayIcon> icons;

    TrayDesktop& side()
    {
        if (!desktop)
            desktop = makeQtTrayDesktop();
        return *desktop;
    }
};

Service& service()
{
    static Service s;
    return s;
}

QString tipText(const char (&tip)[TipCapacity])
{
    const std::size_t n = ::strnlen(tip, TipCapacity);
    const QByteArrayView bytes(tip, static_cast<qsizetype>(n));
    QStringDecoder gb("GB18030");
    return gb.isValid() ? gb.decode(bytes) : QString::fromLatin1(bytes);
}

// Takes the fields the flags mark as valid.
void take(TrayIcon& icon, const NOTIFYICONDATA& d)
{
    if (d.uFlags & NIF_MESSAGE)
        icon.callbackMessage = d.uCallbackMessage;
    if (d.uFlags & NIF_ICON)
        icon.icon = d.hIcon ? *d.hIcon : QIcon();
    if (d.uFlags & NIF_TIP)
        icon.tip = tipText(d.szTip);
}

} // namespace

bool Shell_NotifyIcon(std::uint32_t message, const NOTIFYICONDATA* data)
{
    if (!data || data->cbSize != NotifyIconDataSize || !targetExists(data->hWnd))
        return false;
    Service& s = service();
    if (!s.side().available())
        return false;
    const Key key{data->hWnd, data->uID};
    const auto found = s.icons.find(key);
    switch (message) {
    case NIM_ADD: {
        if (found != s.icons.end())
            return false;
        TrayIcon icon;
        icon.target = data->hWnd;
        icon.id = data->uID;
        take(icon, *data);
        s.icons[key] = icon;
        s.side().show(icon);
        return true;
    }
    case NIM_MODIFY:
        if (found == s.icons.end())
            return false;
        take(found->second, *data);
        s.side().show(found->second);
        return true;
    case NIM_DELETE:
        if (found == s.icons.end())
            return false;
        s.icons.erase(found);
        s.side().remove(key.first, key.second);
        return true;
    default:
        return false;
    }
}

bool notificationAreaAvailable() { return service().side().available(); }

QPoint cursorPos() { return service().side().cursorPos(); }

KeyState keyState() { return service().side().keyState(); }

void setForegroundWindow(TargetId target) { service().side().setForeground(target); }

void bringApplicationToFront() { service().side().bringApplicationToFront(); }

std::unique_ptr<TrayDesktop> setTrayDesktop(std::unique_ptr<TrayDesktop> desktop)
{
    Service& s = service();
    s.icons.clear();
    std::swap(s.desktop, desktop);
    return desktop;
}

void trayIconAction(TargetId target, std::uint32_t id, std::uint32_t mouseAction)
{
    const auto found = service().icons.find(Key{target, id});
    if (found == service().icons.end() || found->second.callbackMessage == 0)
        return;
    postMessage(target, found->second.callbackMessage, id, static_cast<std::intptr_t>(mouseAction));
}

} // namespace platform::shellapi
