#pragma once
// The settings backup "router80.cfg": the device's settings file as it was
// before the upgrade, kept in the state directory (common/state_dir.h) so that
// a later "upgrade -restore" finds it. It holds the device's passwords: the
// directory is made 0700 and the file 0600.
#include <cstdint>

class Device;

// Sets g_backupPath to "router80.cfg" in the state directory. 0, or -1 when
// the path does not fit.
int32_t build_backup_path();

// Saves the "tarvel.conf" of device as the backup: makes the state directory
// when missing, builds g_backupPath, deletes any earlier backup and fetches
// the file (in the transfer mode in force) into a 0600 file that takes the
// backup's name once the fetch has returned. 0, or -1 when the directory or
// the file cannot be made, or when the calling thread was asked to stop
// (nothing is changed after the request). A state directory that cannot be
// used is reported through FatalError, with the reason.
int32_t save_settings_backup(Device& device);
