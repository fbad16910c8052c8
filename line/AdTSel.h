// The "Device Selection" dialog: a drop-down of every line device's name and
// OK / Cancel. It lists the devices with a telephony usage handle of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;

// The names of all line devices, unfiltered, in identifier order; devices
// whose version or capabilities cannot be had are skipped.
std::vector<std::string> ListLineDeviceNames();

// Shows the dialog modally. Returns false when cancelled, or when OK is
// pressed with nothing to choose.
bool ExecuteDeviceSelection(std::string& chosen);

// Makes the dialog the line device's way of asking the operator
// (line/DeviceChoice.h).
void InstallDeviceSelection();

// The dialog itself, filled with `names` and not yet shown.
std::unique_ptr<QDialog> MakeDeviceSelectionForm(const std::vector<std::string>& names);

// Replaces the dialog's window (tests choose or cancel without one), and
// installs the dialog as the line device's way of asking.
using DeviceSelectionPresenter = std::function<bool(const std::vector<std::string>& names, std::string& chosen)>;
void SetDeviceSelectionPresenter(DeviceSelectionPresenter presenter);
