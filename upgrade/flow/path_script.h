#pragma once
// The chosen path's script: its name, the files its put lines send, and the
// start of the runner thread that works through it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "upgrade/core/shared.h"
#include "upgrade/flow/flow_ops.h"

// Script file of each path.
const char* script_file_for(UpgradePath path);

// The put lines of a script read to its end: the bytes their local files
// hold ("tftplock.key" not counted) and the files that do not open.
struct ScriptFiles {
    int64_t total = 0;
    std::vector<std::string> missing;
};
ScriptFiles scan_script_files(std::FILE* script);

// Opens the path's script into g_scriptFile, totals the bytes its put lines
// send into g_bytesToSend, shows the path's status and starts the runner
// thread into runner. A put line whose local file does not open refuses the
// package with "Error: <name> is not found!" before anything is sent. False
// when it did not start the runner.
bool start_upgrade_script(FlowOps& ops, std::jthread& runner);
