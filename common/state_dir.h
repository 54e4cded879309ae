#pragma once
// The directory that keeps state between runs (the settings backup, the
// address exchange file, the single-instance lock): /var/lib/lanflash, or
// $LANFLASH_STATE_DIR. It is created with mode 0700 because the backup holds
// the device's passwords.
#include <string>

// The directory's path without a trailing slash. Never empty.
std::string state_dir_path();
// Creates the directory (0700) if missing. 0, or -errno.
int ensure_state_dir();
// state_dir_path() + "/" + name.
std::string state_file_path(const char* name);
