// The settings merge over a random backup and a random new configuration:
// the first byte picks the filter, the rest is split at the first NUL byte
// (or at its middle when there is none).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upgrade/restore/merge.h"
#include "upgrade/restore/settings_file.h"

namespace {

int32_t accept_most(const char* key, const char* value)
{
    (void)value;
    return std::strcmp(key, "eth_connected") != 0;
}

std::FILE* open_input(std::string& bytes)
{
    if (bytes.empty())
        return std::fopen("/dev/null", "rb");
    return fmemopen(bytes.data(), bytes.size(), "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const KeyFilterFn filter = (data[0] & 1) ? accept_most : nullptr;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t cut = rest.find('\0');
    if (cut == std::string::npos)
        cut = rest.size() / 2;
    std::string backup = rest.substr(0, cut);
    std::string newConfig = rest.substr(cut < rest.size() ? cut + 1 : cut);

    SavedSettings saved;
    std::FILE* b = open_input(backup);
    if (!b)
        return 0;
    collect_saved_settings(b, filter, saved);
    std::fclose(b);

    for (const auto& [key, value] : saved) {
        // Saved values never hold a line end or trailing blanks.
        if (value.find_first_of("\r\n") != std::string::npos ||
            (!value.empty() && (value.back() == ' ' || value.back() == '\t')))
            std::abort();
        if (filter && key.find("Version") != std::string::npos)
            std::abort();
    }

    char* out = nullptr;
    size_t outSize = 0;
    std::FILE* o = open_memstream(&out, &outSize);
    std::FILE* n = open_input(newConfig);
    if (!o || !n)
        std::abort();
    if (write_merged_settings(n, saved, o) != 0)
        std::abort();
    std::fclose(n);
    std::fclose(o);

    // Every LF that was written is preceded by a CR.
    for (size_t i = 0; i < outSize; ++i)
        if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r'))
            std::abort();
    std::free(out);
    return 0;
}
