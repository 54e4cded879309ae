#pragma once
// The application object of upgrade on a desktop. It owns the Qt
// application, the user interface that the flow talks through and the
// watchdogs' timers; the flow's start (single-instance guard, command line,
// the dialog or the usage box) runs through run().
#include <QApplication>

#include "upgrade/flow/app.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/qt_watchdog_host.h"

class UpgradeApp final : public QApplication {
    Q_OBJECT
public:
    // program: the program's name, the only argument Qt sees. One per
    // process, on the thread that becomes the GUI thread.
    explicit UpgradeApp(char* program);
    ~UpgradeApp() override;

    // Runs upgrade as command asks (run_application), with the dialogs,
    // message boxes and watchdog timers of this object installed for the
    // flow meanwhile. The exit status.
    int run(const CommandLine& command, FlowOps& ops, Device& device);

    QtUserInterface& userInterface() { return ui_; }

private:
    QtUserInterface ui_;
    QtWatchdogHost watchdogs_;
};
