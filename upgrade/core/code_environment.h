#pragma once
// Qt, GTK and GIO load plugins, styles and modules named by their own
// environment variables, and the loader's secure-execution mode knows none
// of them. upgrade holds no capability of its own (lanflash-net does); a
// run that holds some all the same (root, or a copy given file capabilities
// by hand) drops these variables before the toolkit starts.
#include <cstddef>

// Removes every QT_*, QML*, GTK_* and GIO_* variable. The number removed.
size_t clear_code_loading_environment();

// clear_code_loading_environment when the process holds any capability in
// its effective set; else nothing. The number removed.
size_t clear_code_loading_environment_if_privileged();
