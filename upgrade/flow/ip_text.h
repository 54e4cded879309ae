#pragma once
// The check of a typed device address, shared by both dialogs.
#include <cstdint>

// 0 when text is accepted, else -1, -2, -4, -5, -6, -7, -8 or -9 by the first
// rule that fails (there is no -3). Callers test only for 0. Pure.
int32_t check_ip_text(const char* text);
