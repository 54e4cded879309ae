#pragma once
// What upgrade does with its command line before any front end, lock or
// state directory is touched: the standard options and the package folder.
#include <span>
#include <string>

#include "upgrade/flow/app.h"

enum class OptionKind {
    Flag,     // sets flag
    Value,    // "--name VALUE" or "--name=VALUE" into field
    Restore,  // the word that chooses the restore (not an option of the parser)
    Help,
    Version,
};

// One option of upgrade. The parser, the usage line and --help are made from
// these rows; the man page and the README are held to them by a test.
struct UpgradeOption {
    const char* name;
    const char* alias;  // "" when none
    const char* value;  // what the value is called in the usage, "" for none
    OptionKind kind;
    bool CommandLine::*flag;
    std::string CommandLine::*field;
    const char* needs;  // what the value is, for the message when it is missing
    const char* help;   // its lines in --help, without their indent
};

// The rows, in the order of --help.
std::span<const UpgradeOption> upgrade_options();
// The usage line that follows a bad option, and the whole --help.
std::string usage_line();
std::string help_text();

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
