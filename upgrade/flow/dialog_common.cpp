/*
 * Start's shared steps: the typed address goes into the device before it is checked, so a refused
 * one stays there until the next attempt.
 */
#include "upgrade/flow/dialog_common.h"

#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/ip_text.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/flow/texts.h"

bool take_device_address(Device& device, const std::string& address)
{
    device.set_address(address.c_str());
    // Checks the address as the device holds it; the box shows it as typed.
    if (check_ip_text(device.address().c_str()) == 0)
        return true;
    ui().message_box(flow_text::kInvalidAddressHead + address + flow_text::kInvalidAddressTail,
                     BoxButtons::Ok);
    return false;
}

void lock_dialog_buttons(std::atomic<bool>& exitEnabled)
{
    ui().enable_button(kStartButton, false);
    ui().enable_button(kExitButton, false);
    exitEnabled.store(false);
}
