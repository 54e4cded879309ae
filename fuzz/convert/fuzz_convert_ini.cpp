// "convert.ini" as read from disk, then every row's bounds against a few
// device and package lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/compat_table.h"

namespace {

// The lines differ in their endings (LF, CRLF or none) and in having a letter suffix or a dashed
// part; the last two hold no version at all.
const char* const kLines[] = {
    "1.60.10.0.30b-ALDER\n",
    "1.60.10.0.70-ALDER\r\n",
    "1.60.10.0.30\n",
    "9.9.9.0.51-ALDER",
    "\n",
    "",
};

void check_field(const char* field)
{
    // Without a NUL in its first kFieldSize bytes a field yields exactly kFieldSize, so it aborts
    // here before versionInRange gets it as a C string.
    if (strnlen(field, kFieldSize) >= kFieldSize)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.push_back('\0');  // fmemopen wants room; the reader stops at size
    // Empty input opens on the single NUL pushed above, since fmemopen may refuse a length of
    // zero.
    std::FILE* file = fmemopen(bytes.data(), size == 0 ? 1 : size, "r");
    if (file == nullptr)
        return 0;
    // The extra last slot is filled with 0x5a, so a row written one too far shows as a changed
    // byte.
    CompatibilityRecord table[kCompatSlots + 1];
    std::memset(&table[kCompatSlots], 0x5a, sizeof table[kCompatSlots]);
    int32_t count = parse_compat_stream(file, table);
    std::fclose(file);
    if (count < 0 || count > kCompatSlots)
        std::abort();
    // The slot behind the table is never written.
    for (std::size_t i = 0; i < sizeof table[kCompatSlots]; ++i)
        if (reinterpret_cast<const unsigned char*>(&table[kCompatSlots])[i] != 0x5a)
            std::abort();
    // Rows from count on were never set here, so only those the parser reported are read.
    for (int32_t r = 0; r < count; ++r) {
        const CompatibilityRecord& row = table[r];
        check_field(row.model);
        check_field(row.fromLow);
        check_field(row.fromHigh);
        check_field(row.toLow);
        check_field(row.toHigh);
        for (const char* line : kLines) {
            int32_t in = versionInRange(row.fromLow, row.fromHigh, line);
            if (in != 0 && in != 1)
                std::abort();
            in = versionInRange(row.toLow, row.toHigh, line);
            if (in != 0 && in != 1)
                std::abort();
        }
    }
    return 0;
}
