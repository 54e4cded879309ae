#include "upgrade/gui/dialog_session.h"

#include <QDialog>
#include <QEventLoop>

#include "upgrade/flow/dialog_logic.h"
#include "upgrade/gui/address_dialog.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/readable_notifier.h"

DialogSession::DialogSession(AddressDialog& dialog, QtUserInterface& ui, DialogLogic& logic)
    : dialog_(dialog), ui_(ui), logic_(logic)
{
    connect(&dialog_, &AddressDialog::startClicked, this,
            [this] { logic_.start(dialog_.addressText().toStdString()); });
    connect(&dialog_, &AddressDialog::exitClicked, this, [this] { logic_.exit(); });
    connect(&dialog_, &AddressDialog::abortHotKey, this, [this] { logic_.hot_key(); });
    ui_.setTickHandler([this] {
        logic_.tick();
        watchOnceOpen();
    });
}

DialogSession::~DialogSession()
{
    ui_.set_progress_timer(false);
    ui_.setTickHandler(nullptr);
    ui_.setDialog(nullptr);
}

void DialogSession::watchCodes(std::function<int()> fd, std::function<bool(int32_t&)> read)
{
    codesFd_ = std::move(fd);
    readCode_ = std::move(read);
    watchOnceOpen();
}

void DialogSession::watchOnceOpen()
{
    if (codes_ || !codesFd_)
        return;
    // Codes sent before this are waiting on the socket and make it readable.
    if (const int fd = codesFd_(); fd >= 0)
        codes_ = std::make_unique<ReadableNotifier>(fd, [this] { readCodes(); });
}

void DialogSession::readCodes()
{
    int32_t code;
    while (readCode_ && readCode_(code))
        logic_.progress_code(code);
}

int DialogSession::run()
{
    ui_.setDialog(&dialog_);
    // As a dialog's initialisation does, init runs before the dialog shows.
    logic_.init();
    if (ui_.dialogClosed())
        return ui_.closeStatus();
    // Shown without modality, as a dialog that has no owner: a worker's box
    // is a window of its own and must take the person's clicks while the
    // dialog runs (an application-modal dialog would block it), and Exit must
    // stay usable meanwhile. Boxes of the dialog itself are modal to it.
    QEventLoop loop;
    connect(&dialog_, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog_.setWindowModality(Qt::NonModal);
    dialog_.show();
    loop.exec();
    return ui_.closeStatus();
}
