#pragma once
// Where the programs of a package find each other: beside the running
// program's executable.
#include <string>

// The path of name in the directory of this process's executable; "" when
// the system cannot say where the executable is.
std::string beside_executable(const std::string& name);
