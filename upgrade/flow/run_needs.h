#pragma once
// Before anything is sent: what the run will need.
#include <string>

#include "upgrade/flow/flow_ops.h"

// Before the first packet to the device, whatever the path: the package
// folder (its "ver.dat", "tftplock.key" and scripts, each a regular file
// inside it, each script keeping to the rules of upgrade/tftp/script_check.h)
// and the state directory (room for the backup: a test block is written and
// removed). One message naming the path and the fix, or "".
std::string missing_before_sending(const std::string& device);
// missing_before_sending, then the scripts are held to the package's rules
// against the device at address device for the rest of the run. A message ends the run through
// FatalError. False when the worker goes no further.
bool check_before_sending(const std::string& device);

// What the rest of the run on the chosen path will need and lacks: the
// path's script and every file it puts, the state directory, and the
// privileges of ops.missing_privileges. One message for the person naming
// each missing piece and how to get it, or "" when nothing is missing.
std::string missing_for_run(FlowOps& ops);
// The images of the path's script before the first is sent: each a regular,
// non-empty file of the package; each file that the package's SHA256SUMS
// names matches it. Each is logged with its size and SHA-256. One message
// naming the file, or "". device: the address the script may name.
std::string image_problems(UpgradePath path, const std::string& device);
// missing_for_run and image_problems before anything of the path is sent: a
// message ends the run through FatalError. False when the worker goes no
// further.
bool check_run_needs(FlowOps& ops, const std::string& device);
// text (the box that says the upgrade will begin) with the names and sizes
// of the images that image_problems found.
std::string with_image_list(const char* text);
