#pragma once
// The desktop front end: each dialog of the flow as its Qt window, run
// modally until the dialog's logic closes it.
#include "upgrade/flow/app.h"

class QtUserInterface;

class QtFrontEnd final : public FrontEnd {
public:
    // codes: imgserv's channel, or nullptr where there is none.
    QtFrontEnd(QtUserInterface& ui, ProgressCodes* codes) : ui_(ui), codes_(codes) {}
    int run_upgrade(UpgradeDialogLogic& logic) override;
    int run_restore(RestoreDialogLogic& logic) override;

private:
    QtUserInterface& ui_;
    ProgressCodes* codes_;
};
