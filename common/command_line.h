#pragma once
// What every program of the project does beside its own work: the version
// line, and error lines that stand out on a terminal.
#include <string>

// Whether what is written to fd may carry colour: fd is a terminal and
// NO_COLOR is unset or empty (no-color.org).
bool colour_wanted(int fd);

// "PROGRAM: TEXT" and a line break on standard error; red where colour is
// wanted there.
void print_error(const char* program, const std::string& text);
// The same for a whole line (its line break may be there already).
void print_error_line(std::string line);

// "PROGRAM (lanflash) VERSION" and a line break on standard output.
void print_version(const char* program);
