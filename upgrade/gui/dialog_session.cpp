#include "upgrade/gui/dialog_session.h"

#include "upgrade/gui/address_dialog.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/readable_notifier.h"

DialogSession::DialogSession(AddressDialog& dialog, QtUserInterface& ui, DialogHooks hooks)
    : dialog_(dialog), ui_(ui), hooks_(std::move(hooks))
{
    connect(&dialog_, &AddressDialog::startClicked, this, [this] {
        if (hooks_.start)
            hooks_.start(dialog_.addressText().toStdString());
    });
    connect(&dialog_, &AddressDialog::exitClicked, this, [this] {
        if (hooks_.exit)
            hooks_.exit();
    });
    connect(&dialog_, &AddressDialog::abortHotKey, this, [this] {
        if (hooks_.hot_key)
            hooks_.hot_key();
    });
    ui_.setTickHandler([this] {
        if (hooks_.tick)
            hooks_.tick();
        watchCodesOnceOpen();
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
}

void DialogSession::watchCodesOnceOpen()
{
    if (codes_ || !codesFd_)
        return;
    if (const int fd = codesFd_(); fd >= 0)
        codes_ = std::make_unique<ReadableNotifier>(fd, [this] { readCodes(); });
}

void DialogSession::readCodes()
{
    int32_t code;
    while (readCode_ && readCode_(code))
        if (hooks_.progress_code)
            hooks_.progress_code(code);
}

int DialogSession::run()
{
    ui_.setDialog(&dialog_);
    watchCodesOnceOpen();
    // As a dialog's initialisation does, init runs before the dialog shows;
    // exec() then shows it modally.
    if (hooks_.init)
        hooks_.init();
    if (!ui_.dialogClosed())
        dialog_.exec();
    return ui_.closeStatus();
}
