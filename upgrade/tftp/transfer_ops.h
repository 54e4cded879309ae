#pragma once
// The two transfers as the script runner, the settings merge and the backup
// make them. By default they are the TFTP client's tftp_get_file and
// tftp_put_file; tests and fuzz targets install their own pair to stand in
// for the device.

struct TransferOps {
    void (*get_file)(const char* remote, const char* local);
    void (*put_file)(const char* remote, const char* local);
};

// Installs ops (not owned) for the next transfers; nullptr, or a null member,
// stands for the TFTP client. Only while no transfer runs.
void set_transfer_ops(const TransferOps* ops);

// Fetches remote into the local file, or sends the local file as remote,
// through the installed operations.
void device_get_file(const char* remote, const char* local);
void device_put_file(const char* remote, const char* local);
