/*
 * Gives AddressDialog a constant template with the upgrade window's caption, control ids and flag.
 */
#include "upgrade/gui/upgrade_dialog.h"

#include "upgrade/gui/control_ids.h"

namespace {
constexpr AddressDialogTemplate kTemplate = {"Upgrade Firmware", kIdUpgradeAddress,
                                             kIdUpgradeProgress, kIdUpgradeStatus, false};
}

UpgradeDialog::UpgradeDialog(QWidget* parent) : AddressDialog(kTemplate, parent) {}
