#pragma once
// The two transfers as the script runner, the settings merge and the backup
// make them. By default they are the TFTP client's tftp_get_file and
// tftp_put_file; tests and fuzz targets install their own pair to stand in
// for the device.
#include <cstdint>

struct TransferOps {
    int32_t (*get_file)(const char* remote, const char* local);  // 0, or -1
    void (*put_file)(const char* remote, const char* local);
};

// Installs ops (not owned) for the next transfers; nullptr, or a null member,
// stands for the TFTP client. Only while no transfer runs.
void set_transfer_ops(const TransferOps* ops);

// Fetches remote into the local file, or sends the local file as remote,
// through the installed operations. The get gives 0 once the whole file is
// in local, else -1.
int32_t device_get_file(const char* remote, const char* local);
void device_put_file(const char* remote, const char* local);
