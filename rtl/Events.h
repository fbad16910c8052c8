// Events are assignable handlers; "assigned" means non-empty. The sender is
// the component or control that fired the event.
#pragma once

#include <functional>

using TNotifyEvent = std::function<void(void* sender)>;
