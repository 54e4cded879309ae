#pragma once
// The window of "upgrade -restore" (template 130): as the upgrade dialog, but
// the device address cannot be changed.
#include "upgrade/gui/address_dialog.h"

class RestoreDialog : public AddressDialog {
    Q_OBJECT
public:
    explicit RestoreDialog(QWidget* parent = nullptr);
};
