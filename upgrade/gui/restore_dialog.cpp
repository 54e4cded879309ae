/*
 * Gives AddressDialog a constant template with the restore window's caption, control ids and flag.
 */
#include "upgrade/gui/restore_dialog.h"

#include "upgrade/gui/control_ids.h"

namespace {
constexpr AddressDialogTemplate kTemplate = {"Restore Setting", kIdRestoreAddress,
                                             kIdRestoreProgress, kIdRestoreStatus, true};
}

RestoreDialog::RestoreDialog(QWidget* parent) : AddressDialog(kTemplate, parent) {}
