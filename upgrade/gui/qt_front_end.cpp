#include "upgrade/gui/qt_front_end.h"

#include "upgrade/flow/restore_dialog.h"
#include "upgrade/flow/upgrade_dialog.h"
#include "upgrade/gui/dialog_session.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/restore_dialog.h"
#include "upgrade/gui/upgrade_dialog.h"

int QtFrontEnd::run_upgrade(UpgradeDialogLogic& logic)
{
    UpgradeDialog dialog;
    DialogSession session(dialog, ui_,
                          {[&] { logic.init(); }, [&](const std::string& a) { logic.start(a); },
                           [&] { logic.exit(); }, [&] { logic.hot_key(); }, [&] { logic.tick(); },
                           [&](int32_t code) { logic.progress_code(code); }});
    if (codes_)
        session.watchCodes([this] { return codes_->fd(); },
                           [this](int32_t& code) { return codes_->read_code(code); });
    return session.run();
}

int QtFrontEnd::run_restore(RestoreDialogLogic& logic)
{
    RestoreDialog dialog;
    DialogSession session(dialog, ui_,
                          {[&] { logic.init(); },
                           [&](const std::string&) { logic.start(); },
                           [&] { logic.exit(); },
                           [&] { logic.hot_key(); },
                           [&] { logic.tick(); },
                           {}});
    return session.run();
}
