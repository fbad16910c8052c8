// What the desktop is given: window titles as an X server receives them.
// Runs on its own virtual X display (see CMakeLists.txt).
#include "tests/app/AppFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The title an X window carries for the window manager and the taskbar.
std::string desktopTitle(const QWidget* window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return "(not on X)";
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 0, 1024), nullptr);
    std::string title;
    if (r)
        title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                     static_cast<std::size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return title;
}

// Runs `look` on the modal window a command opens, then closes that window.
void whenModalShows(std::function<void(QWidget*)> look)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, look] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        look(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        timer->deleteLater();
    });
    timer->start(10);
}

}  // namespace

using Desktop = AppFixture;

TEST_F(Desktop, WindowTitlesAreExactlyTheCaptions)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display (ctest runs it under xvfb-run with QT_QPA_PLATFORM=xcb)";
    platform::ui::application().setTitle("Ostrel电话广播 V2.6");  // as the program sets it up
    makeForm();
    form->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(desktopTitle(form.get()), form->windowTitle().toStdString());
    EXPECT_TRUE(form->windowTitle().startsWith("Ostrel电话广播 V2.6"));

    // The single call's input box and the voice-file dialog, as the Qt dialogs show them.
    platform::ui::setDialogProvider(nullptr);
    platform::ui::setModalDialogsAllowed(true);
    form->Edit5->setText(QString::fromStdString(voiceFile));
    std::string inputTitle, fileTitle;
    whenModalShows([&](QWidget* w) { inputTitle = desktopTitle(w); });
    form->SpeedButton9->click();
    whenModalShows([&](QWidget* w) { fileTitle = desktopTitle(w); });
    form->SpeedButton11->click();
    platform::ui::setModalDialogsAllowed(false);
    EXPECT_EQ(inputTitle, "对方电话号码");
    EXPECT_EQ(fileTitle, "打开播放语音文件");
}
