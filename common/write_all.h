#pragma once
// Writes the whole of text to fd, again after short writes and signals.
// False when a write fails (the rest is then dropped).
#include <string_view>

bool write_all(int fd, std::string_view text);
