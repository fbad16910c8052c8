// Start-up measurement for the benchmarks: with KAVENO_STARTUP_PROBE set to
// "first" the program ends as soon as any of its windows has painted once,
// with "main" once the window `mainWindow` returns has. Install it before the
// windows are created. Without the variable nothing happens.
#pragma once

#include <functional>

class QWidget;

namespace platform::ui {

void installStartupProbe(std::function<QWidget*()> mainWindow);

}  // namespace platform::ui
