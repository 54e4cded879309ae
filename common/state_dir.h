#pragma once
// The directory that keeps state between runs (the settings backup, the
// address exchange file, the single-instance lock). It is created with mode
// 0700 because the backup holds the device's passwords.
//
// Which one: $LANFLASH_STATE_DIR when set; else /var/lib/lanflash for root;
// else $XDG_STATE_HOME/lanflash, $XDG_STATE_HOME defaulting to
// ~/.local/state (a user who runs the programs with file capabilities
// cannot write /var/lib).
#include <string>

// The directory's path without a trailing slash. Never empty.
std::string state_dir_path();
// The same choice for root (true) or any other user: state_dir_path() asks
// it for this process's effective user.
std::string state_dir_path_as(bool root);
// Creates the directory (0700, and its missing parents 0700) if missing, and
// refuses one that is a symbolic link, is not a directory, belongs to another
// user or can be written by group or others: files of a run as root must not
// land where someone else can swap them. 0, or -errno with a sentence for the
// person in *problem (when given).
int ensure_state_dir(std::string* problem = nullptr);
// state_dir_path() + "/" + name.
std::string state_file_path(const char* name);
