// The flow's parsers of outside input: the package settings "upgrade.ini",
// a version line (the device's "ver" and the package's "ver.dat"), and a
// typed device address. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "upgrade/flow/ip_text.h"
#include "upgrade/flow/package_settings.h"
#include "upgrade/flow/version_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        PackageSettings s = kDefaultPackageSettings;
        std::FILE* f =
            rest.empty() ? std::fopen("/dev/null", "rb") : fmemopen(rest.data(), rest.size(), "rb");
        if (f == nullptr)
            return 0;
        const int32_t seen = read_package_settings(f, s);
        std::fclose(f);
        if (seen < 0 || seen > 31)
            std::abort();
        break;
    }
    case 1: {
        const VersionLine v = parse_version_line(rest.c_str());
        if (v.versionText.size() > rest.size() || v.productType.size() > rest.size())
            std::abort();
        break;
    }
    default: {
        const int32_t r = check_ip_text(rest.c_str());
        if (r > 0 || r < -9 || r == -3)
            std::abort();
        break;
    }
    }
    return 0;
}
