// Runs the message loop on Qt's event loop: posted messages and timers keep
// flowing inside every Qt nested loop (modal dialogs, message boxes, menus).
#pragma once

#include "platform/loop/Loop.h"

#include <memory>

namespace platform {

// Installs the Qt driver; needs a QCoreApplication.
void installQtLoopDriver();

}  // namespace platform
