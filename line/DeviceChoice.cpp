/*
 * Holds one process-wide chooser; with none installed, asking returns false and leaves the name
 * untouched.
 */
#include "line/DeviceChoice.h"

namespace {

DeviceChooser& chooser()
{
    static DeviceChooser c;
    return c;
}

}  // namespace

void SetDeviceChooser(DeviceChooser c) { chooser() = std::move(c); }

bool ChooseDevice(std::string& chosen) { return chooser() && chooser()(chosen); }
