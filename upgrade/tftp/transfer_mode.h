#pragma once
// The two forms in which a transfer carries the local file.
#include <cstdint>

enum TransferMode : int32_t { Netascii = 0, Octet = 1 };
