#pragma once
// Every text the converter library and its inspection program print.

// showInfo: one block per table row, then the check result.
inline constexpr const char kInfoRowFormat[] = "%d: Model: %s\n [%s .. %s] --> [%s .. %s]\n\n";
inline constexpr const char kInfoResultFormat[] = "Check result: %d\n";

// convert-info (standard error).
inline constexpr const char kInfoUsage[] =
    "usage: convert-info [LIBRARY]\n"
    "Loads the converter library (default: libconvert.so beside this program)\n"
    "and prints its compatibility table and version check result.\n";
inline constexpr const char kInfoLoadFailed[] =
    "convert-info: cannot load the converter library: %s\n";
inline constexpr const char kInfoNoExport[] = "convert-info: %s does not export showInfo\n";
inline constexpr const char kInfoNoSelfPath[] =
    "convert-info: cannot find this program's directory; name the library on the command line\n";
