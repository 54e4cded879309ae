#pragma once
// Line input with the text-mode semantics the package and settings files
// were written for: a CR LF pair reads as a single LF. Also compiled into
// libconvert.so, which links against nothing of ours.
#include <cstddef>
#include <cstdio>

// Reads like fgets: at most size - 1 characters, up to and including a line
// feed, NUL-terminated; a CR directly followed by LF arrives as one LF.
// Returns the number of characters stored (the text may hold NULs of its
// own); 0 at the end of the file or on a read error. size must be at least 2.
std::size_t read_text_line(std::FILE* file, char* buffer, std::size_t size);
