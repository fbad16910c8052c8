// The program entry: the application object, the main window, the companion
// windows, then the message loop until the main window closes.
#include "app/Unit2.h"
#include "platform/loop/Loop.h"
#include "platform/loop/QtLoopDriver.h"
#include "platform/ui/Application.h"
#include "tools/uAboutBox.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps the program alive
    platform::installQtLoopDriver();
    auto& app = platform::ui::application();
    app.Initialize();
    app.Title = "Ostrel电话广播 V2.6";
    QApplication::setApplicationDisplayName(QString::fromUtf8(app.Title.c_str()));

    auto form = std::make_unique<TForm1>();
    app.MainForm = form.get();
    auto about = std::make_unique<TAboutBox>(form.get());
    form->AboutBox = about.get();
    form->show();

    platform::run();

    about.reset();
    form.reset();
    return 0;
}
