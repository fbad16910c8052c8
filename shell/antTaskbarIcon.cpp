#include "shell/antTaskbarIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

TantTaskbarIcon::TantTaskbarIcon(TComponent* owner) : TComponent(owner) {}

TantTaskbarIcon::~TantTaskbarIcon()
{
    if (m_tray)
        m_tray->hide();
    delete m_tray;
}

void TantTaskbarIcon::SetIcon(const QIcon& icon)
{
    m_icon = icon;
    if (m_tray)
        m_tray->setIcon(icon);
}

void TantTaskbarIcon::SetHint(const QString& hint)
{
    m_hint = hint;
    if (m_tray)
        m_tray->setToolTip(hint);
}

void TantTaskbarIcon::SetPopupMenu(QMenu* menu)
{
    m_menu = menu;
    if (m_tray)
        m_tray->setContextMenu(menu);
}

void TantTaskbarIcon::SetVisible(bool on)
{
    m_visible = on;
    // The desktop's icon is made only where there is a notification area.
    if (on && !m_tray && Available()) {
        m_tray = new QSystemTrayIcon(m_icon);
        m_tray->setToolTip(m_hint);
        m_tray->setContextMenu(m_menu);
        QObject::connect(m_tray, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger && OnClick)
                OnClick(this);
        });
    }
    if (m_tray)
        m_tray->setVisible(on);
}

bool TantTaskbarIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }
