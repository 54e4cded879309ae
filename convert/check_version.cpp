#include <cstdio>
#include <cstring>

#include "common/package_files.h"
#include "common/text_line.h"
#include "common/unique_file.h"
#include "convert/compat_table.h"
#include "convert/convert.h"

namespace {

constexpr std::size_t kVersionLineSize = 1024;  // 1023 characters

enum class FirstLine { None, Whole, Cut };

bool only_blanks(const char* text)
{
    for (; *text != '\0'; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    return true;
}

// The first line of a version file, its line feed kept. A file that is
// missing, empty, or whose first line holds no visible character has no
// version line. Cut: the text goes on beyond what was read, or beyond a NUL
// that ends it as a string.
FirstLine read_first_line(const char* path, char (&line)[kVersionLineSize])
{
    const UniqueFile file(std::fopen(path, "r"));
    if (!file)
        return FirstLine::None;
    std::size_t count = read_text_line(file.get(), line, sizeof line);
    FirstLine result = FirstLine::Whole;
    if (count == 0 || only_blanks(line))
        result = FirstLine::None;
    else if (std::strlen(line) < count)
        result = FirstLine::Cut;
    else if (line[count - 1] != '\n') {
        // Only its line end left unread: the line is whole.
        char rest[2];
        if (read_text_line(file.get(), rest, sizeof rest) > 0 && rest[0] != '\n')
            result = FirstLine::Cut;
    }
    return result;
}

}  // namespace

extern "C" int32_t checkVersion(void)
{
    loadCompatTable();
    char device[kVersionLineSize];
    char package[kVersionLineSize];
    const FirstLine device_line = read_first_line(kDeviceVersionFile, device);
    if (device_line == FirstLine::None)
        return 0;
    if (read_first_line(kPackageVersionFile, package) == FirstLine::None)
        return 0;

    const CompatibilityRecord* rows = compat_rows();
    const int32_t count = compat_row_count();
    for (int32_t i = 0; i < count; ++i) {
        if (versionInRange(rows[i].fromLow, rows[i].fromHigh, device) &&
            versionInRange(rows[i].toLow, rows[i].toHigh, package))
            return i + 1;
    }
    // Same firmware on both sides. Only a whole device line can vouch for
    // that: a cut one could match a package it differs from further on.
    if (device_line == FirstLine::Whole && std::strstr(package, device) != nullptr)
        return 1;
    return 0;
}
