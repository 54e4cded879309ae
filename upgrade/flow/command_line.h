#pragma once
// What upgrade does with its command line before any front end, lock or
// state directory is touched: the standard options and the package folder.
#include <string>

#include "upgrade/flow/app.h"

// Answers --help, --version or a bad option: help and version on standard
// output with status 0, a bad option as a usage line on standard error with
// kRunUsage. -1 when the command line asks for none of them.
int answer_standard_request(const CommandLine& command);

// Changes into the package folder path, or into the folder of the file that
// path names (its upgrade.ini). False with the reason in problem.
bool enter_package(const std::string& path, std::string* problem);

// Reads the admin password from the first line of the file path
// (--password-file) and hands it to the prompts (set_given_password). False
// with the reason in problem.
bool take_password_file(const std::string& path, std::string* problem);

// Whether the current directory holds an upgrade.ini.
bool package_here();
