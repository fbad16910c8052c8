// The application object: title, main window, minimise event, hint colour,
// taskbar visibility, and the general error display.
#pragma once

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace platform::ui {

class Application {
public:
    static Application& instance();

    void initialize();  // the loop driver and error routing; needs a QApplication
    // The program's title: the caption of its message boxes.
    void setTitle(const std::string& title);
    std::string Title;
    QWidget* MainForm = nullptr;

    std::function<void()> OnMinimize;
    void minimize();  // what the main window's minimise box runs
    void restore();
    bool isMinimized() const { return m_minimized; }

    void setHintColor(unsigned rgb);
    unsigned hintColor() const { return m_hintColor; }

    // The taskbar entry of the program.
    void showTaskbar();
    void hideTaskbar();
    bool taskbarVisible() const { return m_taskbarVisible; }

    // The general error display: a message box with the text, the title as
    // caption and an error icon; "." appended when the last character sorts
    // after ".".
    void showException(const std::string& message);
    void handleException(std::exception_ptr error);
    static std::string errorText(const std::string& message);

    void processMessages();
    void reset();  // between tests

private:
    unsigned m_hintColor = 0xFFFFE1;
    bool m_minimized = false;
    bool m_taskbarVisible = true;
};

inline Application& application() { return Application::instance(); }

// Runs a handler that Qt dispatched; an escaping error goes to the general
// error display instead of unwinding through Qt.
template <class F>
void guarded(F&& f)
{
    try {
        f();
    } catch (...) {
        application().handleException(std::current_exception());
    }
}

}  // namespace platform::ui
