// netreach: finds the device cabled to this PC, makes sure the PC reaches
// it directly, and leaves the device address and the PC address that
// reaches it in the state directory's "localip.ini" for upgrade.
// Arguments are ignored.
#include <cstdio>

#include "netreach/connection_check.h"

int main()
{
    const std::string missing = missing_privileges_line();
    if (!missing.empty())
        std::fputs(missing.c_str(), stderr);
    const int result = run_connection_check();
    std::fputs(result == 0 ? kTextConnected : kTextFailed, stdout);
    std::fflush(stdout);
    return result;  // -1 reaches the shell as 255
}
