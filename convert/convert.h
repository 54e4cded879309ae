#pragma once
// The three exports of libconvert.so. upgrade never links against the
// library: it loads it with dlopen and looks these names up with dlsym, so
// the signatures below are the contract (plain C names, C calling
// convention).
#include <stdint.h>

#if defined(LANFLASH_CONVERT_BUILD)
#define LANFLASH_CONVERT_EXPORT __attribute__((visibility("default")))
#else
#define LANFLASH_CONVERT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Whether the settings saved from the device may be carried into the
// package's firmware. Reads the device's version line from "ver" and the
// package's from "ver.dat" (current directory) on every call. 0: do not
// carry (also when either file is missing or holds no version line); 1..16:
// the number of the first table row that covers both versions; 1 also when
// no row covers them but the package line contains the device line. The
// first call of checkVersion or showInfo in a process fills the table from
// "convert.ini" (or the built-in rows); it is never reloaded.
LANFLASH_CONVERT_EXPORT int32_t checkVersion(void);

// Key filter of the settings merge: 0 for a key that must not be carried
// ("Version", "eth_connected", exact and case-sensitive; and a null key),
// 1 for every other key. value is ignored and may be null. Stateless; any
// thread.
LANFLASH_CONVERT_EXPORT int32_t convert(const char* key, const char* value);

// Prints the compatibility table and the result of checkVersion on standard
// output.
LANFLASH_CONVERT_EXPORT void showInfo(void);

#ifdef __cplusplus
}
#endif

// Types of the exports as dlsym hands them out.
typedef int32_t (*CheckVersionFn)(void);
typedef int32_t (*ConvertFn)(const char* key, const char* value);
typedef void (*ShowInfoFn)(void);
