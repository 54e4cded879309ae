#pragma once
// What Start does alike in both dialogs.
#include <atomic>
#include <string>

#include "upgrade/core/device.h"

// Makes address the device's and checks it. False after the box "IP
// Address: <address> is invalid!" (the address is never used as a format).
bool take_device_address(Device& device, const std::string& address);

// Disables Start and Exit for the run that begins now.
void lock_dialog_buttons(std::atomic<bool>& exitEnabled);
