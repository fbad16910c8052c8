// The notification-area (tray) icon: puts one icon into the desktop's tray,
// keeps its picture and tooltip current there, and turns the operator's
// mouse actions on it into events and a popup menu. Owned by its window.
// The desktop's notices reach a hidden message target of its own, so every
// event runs from the message loop, never inside the desktop's call. A
// shown icon goes back in whenever a notification area (re)appears.
#pragma once

#include "platform/shellapi/NotifyArea.h"
#include "rtl/Component.h"
#include "rtl/Events.h"
#include "rtl/Exception.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QString>

#include <vector>

// Talking to the shell failed ("<name>.AddToTaskbar failed", ...).
class EantTaskbarIcon : public Exception {
public:
    using Exception::Exception;
};

// A list of pictures that components pick from by index.
class TImageList : public TComponent {
public:
    using TComponent::TComponent;
    std::vector<QIcon> Images;
    // An index outside the list gives an empty picture.
    QIcon GetIcon(int index) const;
};

class TantTaskbarIcon : public TComponent {
public:
    explicit TantTaskbarIcon(TComponent* owner);
    ~TantTaskbarIcon() override;

    static constexpr std::uint32_t CallbackMessage = platform::WM_USER + 1;
    static constexpr std::uint32_t FlagsHidden = platform::shellapi::NIF_MESSAGE | platform::shellapi::NIF_TIP;
    static constexpr std::uint32_t FlagsShown = FlagsHidden | platform::shellapi::NIF_ICON;
    // The tooltip's limit in the 8-bit code page, its zero excluded.
    static constexpr int HintLimit = 63;

    // Published properties.
    const QIcon& Icon() const { return m_icon; }
    TImageList* ImageList() const { return m_imageList; }
    int ImageIndex() const { return m_imageIndex; }
    int IconID() const { return m_iconID; }
    bool Visible() const { return m_visible; }
    bool Enabled() const { return m_enabled; }
    const QString& Hint() const { return m_hint; }
    QMenu* PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu* menu) { m_popupMenu = menu; }

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnPopupMenu;  // after the menu has been opened
    TNotifyEvent OnShow;  // after the icon was added to the tray
    TNotifyEvent OnHide;  // after it was removed

    // Read-only state, for the program and for tests.
    std::uint32_t Flags() const { return m_flags; }
    const platform::shellapi::NOTIFYICONDATA& IconData() const { return m_iconData; }
    platform::TargetId Handle() const { return m_window; }
    // Whether the desktop has a notification area at all.
    static bool Available();

    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;

    // Virtual operations, in slot order.
    virtual std::intptr_t WndProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
    virtual void FillIconData();
    virtual void AddToTaskbar();
    virtual void DeleteFromTaskbar();
    virtual void ChangeIcon();
    virtual void DoMouseDown(TMouseButton button, TShiftState shift, int X, int Y);
    virtual void DoMouseUp(TMouseButton button, TShiftState shift, int X, int Y);
    virtual void DoClick();
    virtual void DoDblClick();
    virtual void SetIcon(const QIcon& icon);
    virtual void SetImageList(TImageList* list);
    virtual void SetImageIndex(int index);
    virtual void SetIconID(int id);
    virtual void SetVisible(bool on);
    virtual void SetEnabled(bool on);
    virtual void SetHint(const QString& hint);
    virtual void UpDate();
    virtual void DoShow();
    virtual void DoHide();
    virtual void DoPopup();

private:
    // Fills the record, then asks the shell; an error becomes EantTaskbarIcon.
    void CallShell(std::uint32_t message, const char* operation);

    QIcon m_icon;
    TImageList* m_imageList = nullptr;
    int m_imageIndex = 0;
    int m_iconID = 0;
    std::uint32_t m_flags = FlagsHidden;
    bool m_visible = false;
    bool m_enabled = true;
    QString m_hint;
    QPointer<QMenu> m_popupMenu;  // a menu destroyed elsewhere reads as none
    bool m_pressed = false;
    platform::shellapi::NOTIFYICONDATA m_iconData;
    platform::TargetId m_window = 0;
};

// The longest run of whole characters of `text` that fits in `limit` bytes
// of the 8-bit code page (GB18030 for Chinese text).
QString CutToCodePageBytes(const QString& text, int limit);
