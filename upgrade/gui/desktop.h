#pragma once
// The desktop front end as main sees it: no Qt in this header, so that the
// choice between dialogs and terminal is made before Qt is touched at all.
#include "upgrade/flow/app.h"

// Whether a desktop is there to show the dialogs on: DISPLAY (X11) or
// WAYLAND_DISPLAY is named (not empty) and one of them can be opened, or
// QT_QPA_PLATFORM names the platform that Qt is to open. A display that is
// named but cannot be opened (as under sudo, which keeps DISPLAY but not the
// X authority) is told on standard error.
bool desktop_available();

// Runs upgrade with its dialogs: makes the application object (UpgradeApp),
// which initialises Qt, and runs command through it. Qt is given only the
// program's name, so that the command line stays upgrade's own. An upgrade
// started in a folder without upgrade.ini asks for the package folder first
// (Cancel: RunAborted). SIGINT, SIGTERM and SIGHUP run the exit cleanups.
// The exit status.
int run_on_desktop(char* program, const CommandLine& command, FlowOps& ops, Device& device);
