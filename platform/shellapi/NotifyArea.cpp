/*
 * Keeps one process-wide record of tray icons, keyed by message target and identifier, and passes
 * adds, changes and removals to a TrayDesktop that is made on first use. Each Shell_NotifyIcon
 * call asks the desktop whether the area is there and lets noteArea react to any change. It
 * applies the request only while the area is present, then lets updateWatch pick the polling
 * interval. Adds made without an area are kept as waiting keys. When the area returns, those keys
 * are dropped and a broadcast asks owners to add again.
 */
#include "platform/shellapi/NotifyArea.h"

#include "platform/loop/Timers.h"

#include <QStringDecoder>

#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace platform::shellapi {
namespace {

using Key = std::pair<TargetId, std::uint32_t>;

// The state is Unknown until the first look, so that look is always recorded. A first finding of
// Present broadcasts nothing, because only a return from Absent does.
enum class Area { Unknown, Present, Absent };

struct Service {
    std::unique_ptr<TrayDesktop> desktop;
    std::map<Key, TrayIcon> icons;  // in the area now
    std::set<Key> waiting;  // refused for want of an area
    Area area = Area::Unknown;  // as the last look found it
    // Repeats the look-and-note step on its own, and is restarted only when updateWatch picks a
    // different interval.
    RepeatingTimer watch;
    std::uint32_t watchMs = 0;  // the running watch's interval, 0: none

    // Builds the Qt desktop lazily, so a desktop installed by setTrayDesktop before first use
    // means Qt's is never made.
    TrayDesktop& side()
    {
        if (!desktop)
            desktop = makeQtTrayDesktop();
        return *desktop;
    }

    // Takes note of what a look at the desktop found. An area that went
    // away took its icons along: they wait for the next one. One that came
    // back (or appeared at last) is announced; the owners add again.
    void noteArea(bool there)
    {
        const Area now = there ? Area::Present : Area::Absent;
        const Area before = std::exchange(area, now);
        if (now == before)
            return;
        if (now == Area::Absent) {
            // The map is emptied before the desktop is told. Each key moves to waiting, so the
            // watch keeps polling for the area's return.
            const std::map<Key, TrayIcon> gone = std::exchange(icons, {});
            for (const auto& entry : gone) {
                waiting.insert(entry.first);
                side().remove(entry.first.first, entry.first.second);
            }
        } else if (before == Area::Absent) {
            // The waiting keys can be dropped because the broadcast asks their owners to add
            // again.
            waiting.clear();
            broadcastMessage(NotificationAreaCreatedMessage);
        }
    }

    // Watches only while someone cares: an icon waits for an area, or
    // icons are shown in one that may go away.
    void updateWatch()
    {
        // Keys whose target no longer exists stop keeping the watch alive.
        std::erase_if(waiting, [](const Key& k) { return !targetExists(k.first); });
        std::uint32_t ms = 0;
        // Example: Absent with one live waiting key gives 1000 ms, and Present with icons gives
        // 5000 ms. Any other mix, Unknown included, gives 0 and stops the watch.
        if (area == Area::Absent && !waiting.empty())
            ms = AreaWaitPollMs;
        else if (area == Area::Present && !icons.empty())
            ms = AreaShownPollMs;
        // An unchanged interval leaves the running timer alone instead of restarting its count.
        if (ms == watchMs)
            return;
        watchMs = ms;
        if (ms == 0)
            watch.stop();
        else
            watch.start(ms, [this] {
                // A tick that finds the area back clears waiting. With no icons yet, the watch
                // then stops until an add starts the 5000 ms one.
                noteArea(side().available());
                updateWatch();
            });
    }

    // Forgets what the old desktop showed without asking it to remove anything.
    void reset()
    {
        icons.clear();
        waiting.clear();
        area = Area::Unknown;
        watch.stop();
        watchMs = 0;
    }
};

Service& service()
{
    static Service s;
    return s;
}

QString tipText(const char (&tip)[TipCapacity])
{
    // The tip is read up to its first zero byte, or all TipCapacity bytes when it has none. If the
    // GB18030 decoder cannot be made, the bytes are taken as Latin-1.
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

// Called only while the area is present; returns whether the request took effect. An add of a
// known key, a modify or delete of an unknown one, and any other operation are refused.
bool apply(Service& s, std::uint32_t message, const Key& key, const NOTIFYICONDATA& d)
{
    const auto found = s.icons.find(key);
    switch (message) {
    case NIM_ADD: {
        if (found != s.icons.end())
            return false;
        TrayIcon icon;
        icon.target = key.first;
        icon.id = key.second;
        take(icon, d);
        s.icons[key] = icon;
        s.side().show(icon);
        return true;
    }
    case NIM_MODIFY:
        if (found == s.icons.end())
            return false;
        take(found->second, d);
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

}  // namespace

bool Shell_NotifyIcon(std::uint32_t message, const NOTIFYICONDATA* data)
{
    // A null record, a size other than NotifyIconDataSize or a vanished target is refused before
    // any state is touched.
    if (!data || data->cbSize != NotifyIconDataSize || !targetExists(data->hWnd))
        return false;
    Service& s = service();
    const Key key{data->hWnd, data->uID};
    // Looking on every call means an area that vanished between polls is noticed before the
    // request is applied.
    s.noteArea(s.side().available());
    bool done = false;
    if (s.area == Area::Present) {
        done = apply(s, message, key, *data);
    } else if (message == NIM_ADD) {
        // Without an area, an add is only remembered and returns false; a modify is dropped.
        s.waiting.insert(key);
    } else if (message == NIM_DELETE) {
        s.waiting.erase(key);
    }
    s.updateWatch();
    return done;
}

bool notificationAreaAvailable() { return service().side().available(); }

QPoint cursorPos() { return service().side().cursorPos(); }

KeyState keyState() { return service().side().keyState(); }

void setForegroundWindow(TargetId target) { service().side().setForeground(target); }

void bringApplicationToFront() { service().side().bringApplicationToFront(); }

std::unique_ptr<TrayDesktop> setTrayDesktop(std::unique_ptr<TrayDesktop> desktop)
{
    Service& s = service();
    // The reset comes first, so the new desktop starts with no icons and no watch. The old desktop
    // goes back to the caller.
    s.reset();
    std::swap(s.desktop, desktop);
    return desktop;
}

void trayIconAction(TargetId target, std::uint32_t id, std::uint32_t mouseAction)
{
    const auto found = service().icons.find(Key{target, id});
    // A callback message of zero means none was set, so nothing is posted.
    if (found == service().icons.end() || found->second.callbackMessage == 0)
        return;
    postMessage(target, found->second.callbackMessage, id, static_cast<std::intptr_t>(mouseAction));
}

}  // namespace platform::shellapi
