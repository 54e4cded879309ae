#pragma once
// The desktop front end: the window that a dialog's logic names, run until
// the logic closes it. The window is shown without modality (see
// DialogSession::run), so that a worker's box takes clicks meanwhile.
#include "upgrade/flow/app.h"

class QtUserInterface;

class QtFrontEnd final : public FrontEnd {
public:
    // codes: imgserv's channel, or nullptr where there is none.
    QtFrontEnd(QtUserInterface& ui, ProgressCodes* codes) : ui_(ui), codes_(codes) {}
    int run_dialog(DialogLogic& logic) override;

private:
    QtUserInterface& ui_;
    ProgressCodes* codes_;
};
