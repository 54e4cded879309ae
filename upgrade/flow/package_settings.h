#pragma once
// The package settings "upgrade.ini": the version threshold of the path
// choice and the time-driven phases of the LegacyPath display.
#include <cstdint>
#include <cstdio>

struct PackageSettings {
    int32_t lim[8];  // slots 2..4: version threshold
    double rte[6];   // bar rate of LegacyPath phases 0..5
    int32_t stp[6];  // last tick of LegacyPath phases 0..5
    int32_t put;     // required, not used
    int32_t tou;     // required, not used
};

inline constexpr PackageSettings kDefaultPackageSettings = {
    {1, 0, 1, 49, 27, 0, 0, 0},
    {4.0, 2.5, 2.0, 4.0, 3.0, 4.0},
    {25, 65, 115, 140, 173, 198},
    18,
    60000,
};

// Filled with the defaults at start; written only by load_package_settings,
// before any other thread reads it.
extern PackageSettings g_packageSettings;

inline constexpr char kPackageSettingsFile[] = "upgrade.ini";

// Reads "upgrade.ini" of the current directory into g_packageSettings. 0 when
// the file cannot be opened (nothing changed); 1 when it was read to its end,
// after FatalError("Error: invalid file content (upgrade.ini)!") when one of
// the five keys was missing.
int32_t load_package_settings();

// The same over an open file into settings. Bit i of the result is set for
// each key seen, in the order lim, rte, stp, put, tou (31: all five).
int32_t read_package_settings(std::FILE* file, PackageSettings& settings);
