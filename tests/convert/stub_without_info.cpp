// A converter library that lacks showInfo, for the inspection program's
// missing-export path.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t checkVersion(void) { return 0; }
