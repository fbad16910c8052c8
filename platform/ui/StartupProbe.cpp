/*
 * An application-wide event filter, installed only when the probe environment variable is
 * non-empty, ends the process with status 0 just after the first paint of the window it waits for.
 */
#include "platform/ui/StartupProbe.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::ui {
namespace {

class PaintProbe : public QObject {
public:
    PaintProbe(std::function<QWidget*()> mainWindow, bool anyWindow) : m_main(std::move(mainWindow)), m_any(anyWindow)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            auto* w = qobject_cast<QWidget*>(watched);
            // Any value other than "main" accepts any top-level widget (window() == w). The
            // callback is asked again at each paint, so the main window may be created after
            // installation.
            if (w && (m_any ? w->window() == w : w == m_main())) {
                m_done = true;
                // After the paint has reached the screen, not inside it.
                QTimer::singleShot(0, [] {
                    // _Exit skips destructors and atexit handlers, so buffered stdio output has to
                    // be flushed here first.
                    std::fflush(nullptr);
                    std::_Exit(0);
                });
            }
        }
        return false;
    }

private:
    std::function<QWidget*()> m_main;
    bool m_any;
    bool m_done = false;
};

}  // namespace

void installStartupProbe(std::function<QWidget*()> mainWindow)
{
    const char* mode = std::getenv("KAVENO_STARTUP_PROBE");
    if (!mode || !*mode)
        return;
    auto* probe = new PaintProbe(std::move(mainWindow), std::strcmp(mode, "main") != 0);
    probe->setParent(qApp);
    qApp->installEventFilter(probe);
}

}  // namespace platform::ui
