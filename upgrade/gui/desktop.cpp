#include "upgrade/gui/desktop.h"

#include <cstdlib>

#include "upgrade/core/exit_cleanup.h"
#include "upgrade/gui/upgrade_app.h"

namespace {
bool named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}
}

bool desktop_available() { return named("DISPLAY") || named("WAYLAND_DISPLAY"); }

int run_on_desktop(char* program, const CommandLine& command, FlowOps& ops)
{
    install_exit_signal_handling();
    UpgradeApp app(program);
    return app.run(command, ops);
}
