/*
 * Keeps the program-wide state in one function-local static and sends errors to a message box.
 * After initialize, each exception handed to the loop's error handler is rethrown by
 * handleException, and its text goes to showException, which shows it through the dialog provider
 * with Title as caption. minimize only sets a flag and raises OnMinimize, while restore also
 * un-minimises MainForm; reset puts every field back to its declared default.
 */
#include "platform/ui/Application.h"

#include "platform/loop/Loop.h"
#include "platform/loop/QtLoopDriver.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QPalette>
#include <QToolTip>
#include <QWidget>

namespace platform::ui {

Application& Application::instance()
{
    static Application app;
    return app;
}

void Application::initialize()
{
    platform::setErrorHandler([this](std::exception_ptr e) { handleException(e); });
}

void Application::setTitle(const std::string& title)
{
    // Not the toolkit's display name: the desktop would append that to the
    // caption of every window, and captions must stay as given.
    Title = title;
}

void Application::minimize()
{
    m_minimized = true;
    if (OnMinimize)
        OnMinimize();
}

void Application::restore()
{
    m_minimized = false;
    // Only the minimised bit is cleared, so a maximised or full-screen state survives the restore.
    if (MainForm && MainForm->isMinimized())
        MainForm->setWindowState(MainForm->windowState() & ~Qt::WindowMinimized);
}

void Application::setHintColor(unsigned rgb)
{
    m_hintColor = rgb;
    QPalette p = QToolTip::palette();
    // The colour is read as 0xRRGGBB: for example, 0x102030 gives red 16, green 32 and blue 48.
    p.setColor(QPalette::ToolTipBase, QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    p.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(p);
}

void Application::showTaskbar() { m_taskbarVisible = true; }

void Application::hideTaskbar()
{
    // A hidden top-level window has no taskbar entry; the flag records that
    // the program asked for none.
    m_taskbarVisible = false;
}

std::string Application::errorText(const std::string& message)
{
    // The last byte is compared as unsigned. "Disk full" ends in 'l' and becomes "Disk full.",
    // while "Done." and "Failed!" stay as they are because '!' sorts below '.'. A final UTF-8 byte
    // is 0x80 or above, so it gets a dot. An empty message stays empty.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

void Application::showException(const std::string& message)
{
    dialogs().messageBox(errorText(message), Title, MsgIcon::Error, MsgButtons::Ok);
}

void Application::handleException(std::exception_ptr error)
{
    try {
        // Rethrowing recovers the exception's type. A std::exception shows its what() text, and
        // anything else shows a fixed text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        showException(e.what());
    } catch (...) {
        showException("Unknown error");
    }
}

void Application::processMessages() { platform::processMessages(); }

void Application::reset()
{
    Title.clear();
    MainForm = nullptr;
    OnMinimize = nullptr;
    m_minimized = false;
    m_taskbarVisible = true;
    m_hintColor = 0xFFFFE1;
}

}  // namespace platform::ui
