// A package's SHA256SUMS comes with a download: whatever it holds, the
// parser keeps to its contract (either a bad line and no sums, or sums of
// 64 lower-case hex digits with non-empty names, in line order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "upgrade/flow/image_sums.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SumList list = parse_image_sums(text);
    if (list.badLine != 0 && !list.sums.empty())
        std::abort();
    int last = 0;
    for (const SumLine& sum : list.sums) {
        if (sum.name.empty() || sum.name.size() > size || sum.sha256.size() != 64 ||
            sum.line <= last)
            std::abort();
        for (const char c : sum.sha256)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                std::abort();
        last = sum.line;
    }
    return 0;
}
