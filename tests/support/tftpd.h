#pragma once
// The device's TFTP server for network tests: in.tftpd (tftpd-hpa) in a
// device namespace of its own, on the device address and port 69, serving a
// fresh directory. Clients may create files there; the server runs as root,
// so the test can read and write every file it serves.
//
// A suite keeps one for all its tests: in.tftpd's per-transfer processes
// outlive a stopped server for a moment and keep its namespace, with a second
// route to the device address, alive.
#include <string>
#include <sys/types.h>

#include "tests/support/netns.h"

class TftpdDevice {
public:
    // Starts the server; ok() tells whether it serves. Files that clients
    // create there get the mode 0644.
    TftpdDevice();
    TftpdDevice(const TftpdDevice&) = delete;
    TftpdDevice& operator=(const TftpdDevice&) = delete;

    bool ok() const { return pid_ > 0; }
    // A file in the served directory.
    std::string file(const std::string& name) const { return root_.file(name); }

private:
    DeviceNetns dev_;
    TempDir root_;
    pid_t pid_ = -1;
};
