#pragma once
// The window of an upgrade run (template 102): the device address, Start,
// Exit, the status line and the progress bar.
#include "upgrade/gui/address_dialog.h"

class UpgradeDialog : public AddressDialog {
    Q_OBJECT
public:
    explicit UpgradeDialog(QWidget* parent = nullptr);
};
