// The reference for the program's start-up: a Qt Widgets program that shows
// one empty window, ended by the same start-up probe.
#include "platform/ui/StartupProbe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    platform::ui::installStartupProbe([&window] { return &window; });
    window.resize(536, 371);
    window.show();
    return QApplication::exec();
}
