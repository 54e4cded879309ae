#include "upgrade/gui/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

#include "common/unique_fd.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/flow/command_line.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/gui/package_folder.h"
#include "upgrade/gui/upgrade_app.h"

namespace {
const char* named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value ? value : nullptr;
}

// The X server lets us in: "sudo" keeps DISPLAY but not the authority to
// use it.
bool x11_reachable()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
}

// The compositor's socket: WAYLAND_DISPLAY as a path, or a name in
// XDG_RUNTIME_DIR (which "sudo" does not keep).
bool wayland_reachable(const char* display)
{
    std::string path = display;
    if (path[0] != '/') {
        const char* runtime = named("XDG_RUNTIME_DIR");
        if (!runtime)
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    path.copy(addr.sun_path, path.size());
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd && connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}
}  // namespace

bool desktop_available()
{
    const char* x11 = named("DISPLAY");
    const char* wayland = named("WAYLAND_DISPLAY");
    if (!x11 && !wayland)
        return false;
    // A platform chosen by hand is Qt's to open.
    if (named("QT_QPA_PLATFORM"))
        return true;
    if ((x11 && x11_reachable()) || (wayland && wayland_reachable(wayland)))
        return true;
    std::fprintf(stderr, "upgrade: the display %s cannot be opened; the terminal is used instead\n",
                 x11 ? x11 : wayland);
    return false;
}

int run_on_desktop(char* program, const CommandLine& command, FlowOps& ops, Device& device)
{
    install_exit_signal_handling();
    UpgradeApp app(program);
    // Cancel ends the program as Exit does before a run.
    if (command.mode == AppMode::Upgrade && !package_here() && !choose_package_folder())
        return RunAborted;
    return app.run(command, ops, device);
}
