#pragma once
// The firmware versions of this run, as the flow learns them, for those who
// report the run at its end (--json's result).
#include <string>

struct RunVersions {
    std::string device;   // what the device ran before; empty until read
    std::string package;  // what the package holds; empty until read
    std::string after;    // what the device runs after the path; empty until read
};

// Any thread.
void note_versions_before(const std::string& device, const std::string& package);
void note_version_after(const std::string& after);
RunVersions run_versions();
