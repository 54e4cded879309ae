#pragma once
// Opening a file that must be a plain file: a FIFO, device or directory put
// in its place must not block or feed the reader.
#include <cstdio>

// Opens path for reading (mode "r" or "rb") when it is a regular file; never
// blocks on the open. nullptr otherwise, errno set (EINVAL: not a regular file).
std::FILE* open_regular_file(const char* path, const char* mode);
