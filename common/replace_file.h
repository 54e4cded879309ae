#pragma once
// Writing a small file of the state directory whole, as its new content.
#include <cstddef>
#include <string>
#include <sys/types.h>

// Writes len bytes (in one write) to a new file beside path and renames it
// over path. Whatever stood at path is replaced, never written through: a
// read-only file gives way, and a symbolic link is replaced itself instead of
// its target being written. 0, or -errno (nothing changed at path then).
int replace_file(const std::string& path, const void* bytes, size_t len, mode_t mode);
