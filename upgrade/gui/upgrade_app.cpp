#include "upgrade/gui/upgrade_app.h"

#include "upgrade/core/ui.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/gui/app_icon.h"
#include "upgrade/gui/qt_front_end.h"

namespace {
// QApplication keeps a reference to its argument count and the vector for
// its whole life.
int g_qtArgc = 1;
char* g_qtArgv[] = {nullptr, nullptr};

int& qt_arguments(char* program)
{
    g_qtArgv[0] = program;
    g_qtArgc = 1;
    return g_qtArgc;
}
}  // namespace

UpgradeApp::UpgradeApp(char* program) : QApplication(qt_arguments(program), g_qtArgv)
{
    setWindowIcon(app_icon());
}

UpgradeApp::~UpgradeApp()
{
    set_watchdog_host(nullptr);
    set_ui(nullptr);
}

int UpgradeApp::run(const CommandLine& command, FlowOps& ops, Device& device)
{
    set_ui(&ui_);
    set_watchdog_host(&watchdogs_);
    QtFrontEnd front(ui_, ops.progress_codes());
    return run_application(command, front, ops, device);
}
