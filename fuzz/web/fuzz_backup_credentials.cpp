// The administrator account read from a settings backup.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/fake_device.h"
#include "upgrade/core/shared.h"
#include "upgrade/web/board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f)
        return 0;
    FakeDevice device;
    load_backup_credentials_from(f, device);
    std::fclose(f);
    // At most 63 characters of name and of password and the colon between.
    const size_t len = strnlen(device.credentials(), kCredentialsSize);
    if (len > 2 * kBackupAccountTextMax + 1)
        std::abort();
    return 0;
}
