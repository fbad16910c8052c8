// The operator's choice of a line device, for when the line device cannot
// choose by itself. Whatever can ask the operator installs a chooser here:
// the program installs the Device Selection dialog (line/AdTSel.h). With none
// installed nobody is asked and no device is chosen.
#pragma once

#include <functional>
#include <string>

// Sets `chosen` and returns true when the operator chose a device; false when
// the choice was cancelled.
using DeviceChooser = std::function<bool(std::string& chosen)>;

void SetDeviceChooser(DeviceChooser chooser);

// Asks through the installed chooser; false when there is none.
bool ChooseDevice(std::string& chosen);
