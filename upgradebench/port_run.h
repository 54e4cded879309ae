#pragma once
// One port's run of upgrade: a process in the port's namespace (and a mount
// namespace of its own, where /sys shows that namespace's adapters), with
// its state directory, its standard input for the answers and its standard
// output and error read by the bench. It gets SIGTERM should the bench die.
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/unique_fd.h"

struct RunOrder {
    std::string program;            // upgrade, beside the bench
    std::vector<std::string> args;  // after the program's name
    std::string stateDir;           // LANFLASH_STATE_DIR of the run
    int netnsFd = -1;
};

struct RunProcess {
    pid_t pid = -1;
    UniqueFd in, out, err;  // the bench's ends
};

// Starts the run. 0, or -errno when it cannot (the process is not started).
int start_run(const RunOrder& order, RunProcess& out);
