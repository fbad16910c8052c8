#include "shell/antTaskbarIcon.h"

#include <QMenu>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>

namespace sh = platform::shellapi;

namespace {

QByteArray codePageBytes(QStringView text)
{
    QStringEncoder gb("GB18030");
    if (gb.isValid())
        return gb.encode(text);
    return text.toUtf8();
}

}  // namespace

QString CutToCodePageBytes(const QString& text, int limit)
{
    if (codePageBytes(text).size() <= limit)
        return text;
    // Whole characters only: a cut inside one would leave a broken byte
    // sequence that shows as garbage.
    qsizetype end = 0;
    int used = 0;
    while (end < text.size()) {
        const qsizetype width = text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const int bytes = static_cast<int>(codePageBytes(QStringView(text).mid(end, width)).size());
        if (used + bytes > limit)
            break;
        used += bytes;
        end += width;
    }
    return text.left(end);
}

QIcon TImageList::GetIcon(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= Images.size())
        return QIcon();
    return Images[static_cast<std::size_t>(index)];
}

// ---- Life --------------------------------------------------------------------

TantTaskbarIcon::TantTaskbarIcon(TComponent* owner) : TComponent(owner)
{
    // Top-level, so that it hears when a notification area appears.
    m_window = platform::createTarget(
        [this](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) { return WndProc(msg, w, l); }, true);
}

TantTaskbarIcon::~TantTaskbarIcon()
{
    try {
        SetVisible(false);
    } catch (...) {
        // Nothing may leave a destructor; the desktop drops the icon with
        // the program anyway.
    }
    platform::destroyTarget(m_window);
}

bool TantTaskbarIcon::Available() { return sh::notificationAreaAvailable(); }

void TantTaskbarIcon::Loaded()
{
    TComponent::Loaded();
    if (m_visible)
        DoShow();
}

void TantTaskbarIcon::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == m_imageList)
        m_imageList = nullptr;
}

// ---- Shell calls ---------------------------------------------------------------

void TantTaskbarIcon::FillIconData()
{
    sh::NOTIFYICONDATA d;
    d.cbSize = sh::NotifyIconDataSize;
    d.hWnd = m_window;
    d.uID = static_cast<std::uint32_t>(m_iconID);
    d.uFlags = m_flags;
    d.uCallbackMessage = CallbackMessage;
    d.hIcon = m_icon.isNull() ? nullptr : &m_icon;
    const QByteArray tip = codePageBytes(m_hint);
    std::memcpy(d.szTip, tip.constData(), std::min<std::size_t>(tip.size(), sh::TipCapacity - 1));
    m_iconData = d;
}

void TantTaskbarIcon::CallShell(std::uint32_t message, const char* operation)
{
    try {
        FillIconData();
        // A refusal (no notification area, nothing to change) is not an error.
        sh::Shell_NotifyIcon(message, &m_iconData);
    } catch (...) {
        throw EantTaskbarIcon(Name + "." + operation + " failed");
    }
}

void TantTaskbarIcon::AddToTaskbar() { CallShell(sh::NIM_ADD, "AddToTaskbar"); }

void TantTaskbarIcon::DeleteFromTaskbar() { CallShell(sh::NIM_DELETE, "DeleteFromTaskbar"); }

void TantTaskbarIcon::UpDate() { CallShell(sh::NIM_MODIFY, "UpDate"); }

void TantTaskbarIcon::ChangeIcon()
{
    if (!m_imageList)
        return;
    m_icon = QIcon();
    m_icon = m_imageList->GetIcon(m_imageIndex);
    UpDate();
}

// ---- Setters -----------------------------------------------------------------

void TantTaskbarIcon::SetIcon(const QIcon& icon)
{
    m_icon = icon;
    UpDate();
}

void TantTaskbarIcon::SetImageList(TImageList* list)
{
    m_imageList = list;
    ChangeIcon();
}

void TantTaskbarIcon::SetImageIndex(int index)
{
    m_imageIndex = index;
    ChangeIcon();
}

void TantTaskbarIcon::SetIconID(int id)
{
    if (id == m_iconID)
        return;
    // The shell knows the icon by its identifier: take it out under the old
    // one and put it back under the new one.
    const bool wasVisible = m_visible;
    SetVisible(false);
    m_iconID = id;
    SetVisible(wasVisible);
}

void TantTaskbarIcon::SetVisible(bool on)
{
    if (on == m_visible)
        return;
    m_visible = on;
    if (on)
        DoShow();
    else
        DoHide();
}

void TantTaskbarIcon::SetEnabled(bool on) { m_enabled = on; }

void TantTaskbarIcon::SetHint(const QString& hint)
{
    m_hint = CutToCodePageBytes(hint, HintLimit);
    UpDate();
}

void TantTaskbarIcon::DoShow()
{
    m_flags |= sh::NIF_ICON;
    AddToTaskbar();
    m_visible = true;
    if (OnShow)
        OnShow(this);
}

void TantTaskbarIcon::DoHide()
{
    m_flags &= ~sh::NIF_ICON;
    DeleteFromTaskbar();
    m_visible = false;
    if (OnHide)
        OnHide(this);
}

// ---- Mouse -------------------------------------------------------------------

void TantTaskbarIcon::DoMouseDown(TMouseButton button, TShiftState shift, int X, int Y)
{
    if (OnMouseDown)
        OnMouseDown(this, button, shift, X, Y);
}

void TantTaskbarIcon::DoMouseUp(TMouseButton button, TShiftState shift, int X, int Y)
{
    sh::bringApplicationToFront();
    if (OnMouseUp)
        OnMouseUp(this, button, shift, X, Y);
}

void TantTaskbarIcon::DoClick()
{
    if (OnClick)
        OnClick(this);
}

void TantTaskbarIcon::DoDblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

void TantTaskbarIcon::DoPopup()
{
    if (!m_popupMenu)
        return;
    m_popupMenu->popup(sh::cursorPos());
    // Lets the menu close when the operator clicks elsewhere.
    platform::postMessage(m_window, sh::WM_NULL);
    if (OnPopupMenu)
        OnPopupMenu(this);
}

std::intptr_t TantTaskbarIcon::WndProc(std::uint32_t msg, std::uintptr_t, std::intptr_t lParam)
{
    // A new notification area holds none of our icons: one that should be
    // shown goes in again, as it is now. Visible already says so; no OnShow.
    if (msg == sh::NotificationAreaCreatedMessage) {
        if (m_visible)
            AddToTaskbar();
        return 0;
    }
    if (msg != CallbackMessage || !m_enabled)
        return 0;  // a message target has no default handling beyond this
    const QPoint at = sh::cursorPos();
    const sh::KeyState keys = sh::keyState();
    const TShiftState shift = (keys.shift ? ssShift : 0u) | (keys.ctrl ? ssCtrl : 0u) | (keys.alt ? ssAlt : 0u);
    switch (static_cast<std::uint32_t>(lParam)) {
    case sh::WM_LBUTTONDOWN:
        m_pressed = true;
        DoMouseDown(TMouseButton::mbLeft, shift | ssLeft, at.x(), at.y());
        break;
    case sh::WM_LBUTTONUP:
        DoMouseUp(TMouseButton::mbLeft, shift | ssLeft, at.x(), at.y());
        if (m_pressed)
            DoClick();
        m_pressed = false;
        break;
    case sh::WM_LBUTTONDBLCLK:
        DoDblClick();
        break;
    case sh::WM_RBUTTONDOWN:
        sh::setForegroundWindow(m_window);
        DoMouseDown(TMouseButton::mbRight, shift | ssRight, at.x(), at.y());
        break;
    case sh::WM_RBUTTONUP:
        DoPopup();
        DoMouseUp(TMouseButton::mbRight, shift | ssRight, at.x(), at.y());
        break;
    default:
        break;  // moves, the middle button, right double clicks
    }
    return 0;
}
