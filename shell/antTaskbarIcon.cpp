#include "shell/antTaskbarIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

TantTaskbarIcon::TantTaskbarIcon(TComponent* owner) : TComponent(owner), m_tray(new QSystemTrayIcon)
{
    QObject::connect(m_tray, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger && OnClick)
            OnClick(this);
    });
}

TantTaskbarIcon::~TantTaskbarIcon()
{
    m_tray->hide();
    delete m_tray;
}

void TantTaskbarIcon::SetIcon(const QIcon& icon) { m_tray->setIcon(icon); }
void TantTaskbarIcon::SetHint(const QString& hint) { m_tray->setToolTip(hint); }
void TantTaskbarIcon::SetPopupMenu(QMenu* menu) { m_tray->setContextMenu(menu); }

void TantTaskbarIcon::SetVisible(bool on)
{
    m_visible = on;
    m_tray->setVisible(on);
}

bool TantTaskbarIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }
