// The program entry: the application object, the main window, the companion
// windows, then the message loop until the main window closes.
#include "app/InstallLayout.h"
#include "app/Unit2.h"
#include "line/AdTSel.h"
#include "line/TapiBinding.h"
#include "platform/loop/Loop.h"
#include "platform/loop/QtLoopDriver.h"
#include "platform/ui/Application.h"
#include "platform/ui/StartupProbe.h"
#include "rtl/Strings.h"
#include "tools/bbskit.h"
#include "tools/recorder.h"
#include "tools/uAboutBox.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* Usage = "Usage: kaveno [QT-OPTION]...\n"
                              "Telephone broadcast: dials a list of numbers, plays a voice prompt to each\n"
                              "callee and collects the keys pressed.\n"
                              "\n"
                              "  -h, --help     show this help and exit\n"
                              "      --version  show the version and the files the program uses, and exit\n"
                              "\n"
                              "Qt's usual options are taken as well, for example -platform NAME,\n"
                              "-display DISPLAY, -style STYLE, -geometry WxH+X+Y, -reverse.\n"
                              "\n"
                              "Environment: KAVENO_TELEPHONY_CONFIG (telephony configuration file),\n"
                              "KAVENO_TAPI_LIBRARY (telephony service library), XDG_CONFIG_HOME.\n"
                              "See kaveno(1).\n";

// The version and where the files that came with the program were found, so
// that an installed copy can be checked without a display.
void printVersion()
{
    const std::string library = tapi::libraryLocation();
    const std::string prompt = defaultPromptPath(ExtractFilePath(ExecutablePath()));
    std::printf("kaveno %s\ntelephony service: %s\ndefault prompt: %s\n", KAVENO_VERSION,
                library.empty() ? "not found" : library.c_str(), prompt.empty() ? "not found" : prompt.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // Answered before the application object exists: they need no display.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            printVersion();
            return 0;
        }
    }

    QApplication qapp(argc, argv);  // takes Qt's own options out of argv
    if (argc > 1) {
        std::fprintf(stderr, "kaveno: unknown argument '%s'\nTry 'kaveno --help'.\n", argv[1]);
        return 2;
    }
    QGuiApplication::setDesktopFileName("example.ostrel.kaveno");
    QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps the program alive
    platform::installQtLoopDriver();
    InstallDeviceSelection();  // the line device asks the operator through the dialog
    auto& app = platform::ui::application();
    app.initialize();
    app.setTitle("Ostrel电话广播 V2.6");

    std::unique_ptr<TForm1> form;
    platform::ui::installStartupProbe([&form]() -> QWidget* { return form.get(); });
    form = std::make_unique<TForm1>();
    app.MainForm = form.get();
    // The companion windows are children of the main window, which deletes
    // them with itself: the pointers its commands use cannot outlive them.
    form->AboutBox = new TAboutBox(form.get());
    form->rcform = new Trcform(form.get());
    form->bbsForm = new TbbsForm(form.get());
    form->show();

    platform::run();

    form.reset();
    app.MainForm = nullptr;
    return 0;
}
