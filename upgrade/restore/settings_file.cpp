/*
 * Reads, splits and writes the key=value lines of the settings files, one piece at a time and
 * without keeping any state between calls.
 */
#include "upgrade/restore/settings_file.h"

#include "common/text_line.h"

bool read_settings_line(std::FILE* f, std::string& line)
{
    char buffer[kSettingsLineMax + 1];
    const std::size_t n = read_text_line(f, buffer, sizeof buffer);
    line.assign(buffer, n);
    return n > 0;
}

bool split_settings_line(std::string_view line, SettingsLine& out)
{
    out = SettingsLine{};
    // Only the first "=" after the key separates: "==K=a=b\n" gives key "K" and value "a=b".
    std::size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos)
        return false;
    std::size_t eq = line.find('=', start);
    if (eq == std::string_view::npos) {
        out.key = line.substr(start);
        return true;
    }
    out.key = line.substr(start, eq - start);
    out.hasEquals = true;
    // When "=" is the last character the search starts at the end of the line and finds nothing,
    // so hasValue stays false.
    std::size_t from = line.find_first_not_of("\r\n", eq + 1);
    if (from == std::string_view::npos)
        return true;
    std::size_t end = line.find_first_of("\r\n", from);
    out.hasValue = true;
    out.value = line.substr(from, end == std::string_view::npos ? end : end - from);
    return true;
}

bool write_settings_text(std::FILE* f, std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() + 8);
    for (char c : text) {
        // A CR already in text is not looked at, so "\r\n" would leave as CR CR LF; callers pass
        // bare LF.
        if (c == '\n')
            bytes.push_back('\r');
        bytes.push_back(c);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}
