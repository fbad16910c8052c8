// The notification-area (tray) icon: a picture, a tooltip, a left-click event
// and a popup menu on right click.
#pragma once

#include "rtl/Component.h"
#include "rtl/Events.h"

#include <QIcon>
#include <QString>

class QMenu;
class QSystemTrayIcon;

class TantTaskbarIcon : public TComponent {
public:
    explicit TantTaskbarIcon(TComponent* owner);
    ~TantTaskbarIcon() override;

    void SetIcon(const QIcon& icon);
    void SetHint(const QString& hint);
    void SetPopupMenu(QMenu* menu);
    void SetVisible(bool on);
    bool Visible() const { return m_visible; }
    // Whether the desktop offers a notification area at all.
    static bool Available();

    TNotifyEvent OnClick;

private:
    QSystemTrayIcon* m_tray = nullptr;
    QIcon m_icon;
    QString m_hint;
    QMenu* m_menu = nullptr;
    bool m_visible = false;
};
