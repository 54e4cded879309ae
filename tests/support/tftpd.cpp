#include "tests/support/tftpd.h"

#include <cstdio>

TftpdDevice::TftpdDevice(int umask)
{
    if (!in_private_netns() || !dev_.ok())
        return;
    char mask[8];
    std::snprintf(mask, sizeof mask, "%03o", umask & 0777);
    const pid_t pid = dev_.spawn({"in.tftpd", "--foreground", "--ipv4", "--create",
                                  "--permissive", "--user", "root", "--umask", mask, "--secure",
                                  root_.path()});
    if (pid > 0 && wait_for_port(pid, 17, 69, 5000))
        pid_ = pid;
    else if (pid > 0)
        dev_.stop(pid);
}
