/*
 * Prints the table and then the check result, loading the table first because the rows are read
 * directly.
 */
#include <cstdio>

#include "convert/compat_table.h"
#include "convert/convert.h"
#include "convert/texts.h"

extern "C" void showInfo(void)
{
    loadCompatTable();
    const CompatibilityRecord* rows = compat_rows();
    const int32_t count = compat_row_count();
    // Numbered from 1 like the result of checkVersion, so a result of 3 from a range match names
    // the row printed as "3:".
    for (int32_t i = 0; i < count; ++i)
        std::printf(kInfoRowFormat, i + 1, rows[i].model, rows[i].fromLow, rows[i].fromHigh,
                    rows[i].toLow, rows[i].toHigh);
    std::printf(kInfoResultFormat, checkVersion());
    std::fflush(stdout);
}
