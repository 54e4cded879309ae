#pragma once
// What a package's script may name. A package comes from a download: its
// scripts must reach no file outside the package folder and no host but
// the device. Local names are plain names inside the package folder (no
// "/", no leading ".", not "-", which the interpreter takes for standard
// output); a put sends a regular file that is no symbolic link; a get
// writes a new file of the run directory only; "connect" and a "host:"
// prefix may name the device's address only. tftpscript, the developer's
// console program, runs scripts without these rules.
#include <cstdio>
#include <string>
#include <vector>

// Why name is no plain name inside the package folder; "" when it is one.
std::string local_name_problem(const char* name);

// Opens the package file name for reading: a plain name, no symbolic link,
// a regular file; never blocks (a FIFO is refused, not waited on). The
// descriptor, or -1 with the reason in *why.
int open_package_file(const char* name, std::string* why);

// True when host names the device (the same text, or the same IPv4 address).
bool is_device_host(const char* host, const std::string& device);

// A script read through to its end with the interpreter's own tokenizer.
struct ScriptReview {
    // One line per line that breaks the rules: "<script> line <n>: <why>".
    std::vector<std::string> problems;
    // The local names of its put lines, each once, in their order.
    std::vector<std::string> puts;
};
// Reads script (named script_name in the lines) from where it stands to its
// end. Files that are missing are not problems here (the caller says which
// it needs); files that are there and break the rules are.
ScriptReview review_script(std::FILE* script, const char* script_name, const std::string& device);

// From now on the interpreter keeps to the rules above against device:
// a line that breaks them transfers nothing and ends the run through
// FatalError; a get's local name is taken in the run directory. "" turns
// the rules off (the console program, tests).
void confine_scripts(const std::string& device);
// The device the rules hold to; "" while they are off.
std::string confined_device();

// For the interpreter, while the rules are on: why a transfer line breaks
// them ("" when it keeps to them, or the rules are off).
std::string confined_transfer_problem(bool put, const char* local, const char* remote);
std::string confined_connect_problem(const char* host);
// Where a get writes its local name: while the rules are on, a new file of
// the run directory (whatever stood there under the name is removed first);
// else the name itself.
std::string get_target(const char* local);
