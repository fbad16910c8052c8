// Events are assignable handlers; "assigned" means non-empty. The sender is
// the component or control that fired the event.
#pragma once

#include <functional>

using TNotifyEvent = std::function<void(void* sender)>;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Keys and buttons held during a mouse event, as a set of flags.
enum TShiftStateFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
using TShiftState = unsigned;

using TMouseEvent = std::function<void(void* sender, TMouseButton button, TShiftState shift, int X, int Y)>;
