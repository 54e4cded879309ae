/*
 * Picks the concrete window for the kind that the logic reports and runs a DialogSession over
 * window, user interface and logic, whose result is the return value.
 */
#include "upgrade/gui/qt_front_end.h"

#include <memory>

#include "upgrade/flow/dialog_logic.h"
#include "upgrade/gui/dialog_session.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/restore_dialog.h"
#include "upgrade/gui/upgrade_dialog.h"

namespace {

std::unique_ptr<AddressDialog> window_for(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Upgrade:
        return std::make_unique<UpgradeDialog>();
    case DialogKind::Restore:
        return std::make_unique<RestoreDialog>();
    }
    return nullptr;
}

}  // namespace

int QtFrontEnd::run_dialog(DialogLogic& logic)
{
    // Declared before the session, so the window is destroyed after it.
    const std::unique_ptr<AddressDialog> dialog = window_for(logic.kind());
    DialogSession session(*dialog, ui_, logic);
    // Without a channel the session is given no codes to watch.
    if (codes_)
        session.watchCodes([this] { return codes_->fd(); },
                           [this](int32_t& code) { return codes_->read_code(code); });
    return session.run();
}
