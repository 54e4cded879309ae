#pragma once
// Run-time binding of the converter library libconvert.so: the compatibility
// answer and the key filter of the settings merge.
#include <cstdint>

// The library's exports as dlsym hands them out (plain C names, C calling
// convention).
using CheckVersionFn = int32_t (*)();
// Non-zero to carry the key; value may be null.
using KeyFilterFn = int32_t (*)(const char* key, const char* value);

// Loads libconvert.so from the directory of the running executable, else
// from the current directory (always by an explicit path, never through the
// loader's search path), binds its "convert" export as the merge's key filter
// and returns the result of its "checkVersion". 0 when the library or either
// export is missing; a filter bound before a missing checkVersion stays in
// force. While a run directory is open (upgrade/core/run_dir.h) checkVersion
// reads the device's "ver" there, beside copies of the package's "ver.dat"
// and "convert.ini". The library is never unloaded; a second call binds again. Not while
// a merge runs.
int32_t bind_converter();

// The bound key filter, or null while none is bound (the merge then uses
// its built-in key list).
KeyFilterFn bound_key_filter();

// Test seam: forget the binding (the library stays loaded).
void converter_reset_for_test();
