#pragma once
// This run's own directory: every file that comes from the device ("ver",
// "tarvel.conf", "router82.cfg") or that the run writes lands here, never in
// the package folder, which is only read. It is made fresh under the state
// directory, owner only (0700, the settings hold passwords), so that no run
// ever reads a file that an earlier run (or another user) left. The backup
// "router80.cfg" is not a file of the run: it stays in the state directory.
#include <string>

// Makes "run-YYYYMMDD-HHMMSS-PID" in state_dir (an existing, checked state
// directory), proves that a file can be made and removed in it, and makes
// it this run's. Run directories of earlier runs beyond the newest ten are
// removed. 0, or -errno with a sentence for the person that names the path
// and the fix in *problem.
int open_run_dir(const std::string& state_dir, std::string* problem);

// The path of this run's file name: in the run directory once it is open;
// before that (tests, tftpscript) the name itself, in the current directory.
// Any thread.
std::string run_file_path(const char* name);

// The run directory; empty while none is open.
std::string run_dir_path();

// End of the run: when it ended well the directory goes with everything in
// it; otherwise it stays for a look at what the device sent. Either way no
// directory is open afterwards. Harmless when none is open.
void close_run_dir(bool done);
