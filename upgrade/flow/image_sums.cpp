/*
 * Turns checksum text into entries of name, digest and line number, or into the number of the
 * first line that does not fit. parse_image_sums cuts the text into lines and hands those that are
 * neither blank nor comments to parse_line, which uses unescape for escaped names. One bad line
 * discards the entries gathered before it.
 */
#include "upgrade/flow/image_sums.h"

#include <cctype>

namespace {

constexpr std::size_t kHexDigits = 64;

// The escaped form: "\\" is a backslash, "\n" a line feed; anything else
// after a backslash is no sha256sum line.
bool unescape(std::string_view in, std::string& out)
{
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size())
            return false;
        if (in[i] == '\\')
            out += '\\';
        else if (in[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

bool parse_line(std::string_view line, SumLine& out)
{
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped)
        line.remove_prefix(1);
    // 64 digits, two separator characters and at least one of the name make 67; testing the size
    // first keeps the indexing in range.
    if (line.size() < kHexDigits + 3 || line[kHexDigits] != ' ' ||
        (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*'))
        return false;
    for (std::size_t i = 0; i < kHexDigits; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (!std::isxdigit(c))
            return false;
        out.sha256 += static_cast<char>(std::tolower(c));
    }
    std::string_view name = line.substr(kHexDigits + 2);
    // The comma expression yields false, so a plain name is copied and not rejected here.
    if (escaped ? !unescape(name, out.name) : (out.name.assign(name), false))
        return false;
    if (out.name.starts_with("./"))
        out.name.erase(0, 2);
    // A name of just "./" is empty by now and fails.
    return !out.name.empty();
}

}  // namespace

SumList parse_image_sums(std::string_view text)
{
    SumList list;
    // Skipped lines are counted too.
    for (int number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        SumLine sum;
        sum.line = number;
        if (!parse_line(line, sum)) {
            list.sums.clear();
            list.badLine = number;
            return list;
        }
        list.sums.push_back(std::move(sum));
    }
    return list;
}
