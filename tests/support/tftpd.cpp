/*
 * Starts in.tftpd in the device namespace and keeps its pid once wait_for_port succeeds; otherwise
 * ok() stays false.
 */
#include "tests/support/tftpd.h"

TftpdDevice::TftpdDevice()
{
    if (!in_private_netns() || !dev_.ok())
        return;
    const pid_t pid = dev_.spawn({"in.tftpd", "--foreground", "--ipv4", "--create", "--permissive",
                                  "--user", "root", "--umask", "022", "--secure", root_.path()});
    if (pid > 0 && wait_for_port(pid, 17, 69, 5000))
        pid_ = pid;
    else if (pid > 0)
        dev_.stop(pid);
}
