#include <cstdint>
#include <cstring>
#include <tuple>

#include "convert/compat_table.h"

namespace {

// The fields and copies hold at most this many characters of a version.
constexpr std::size_t kMaxVersionText = kFieldSize - 1;

enum class Role { Bound, Tested };

struct VersionKey {
    int32_t p4;
    int32_t number;
    signed char suffix;  // compared as a signed 8-bit code
};

bool is_version_end(char c, Role role)
{
    if (role == Role::Tested)
        return c == '-';
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading white space, one sign, then decimal digits up to the first other
// character; no digits give 0. False when the value does not fit 32 bits.
bool read_p4(const char* text, std::size_t length, int32_t& value)
{
    std::size_t i = 0;
    while (i < length && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t magnitude = 0;
    for (; i < length && is_digit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > int64_t{INT32_MAX} + 1)
            return false;
    }
    int64_t signed_value = negative ? -magnitude : magnitude;
    if (signed_value > INT32_MAX || signed_value < INT32_MIN)
        return false;
    value = static_cast<int32_t>(signed_value);
    return true;
}

// Reads p4 and p5 of a version text in its role. The text is looked at only
// within its first kMaxVersionText characters; when the answer would depend
// on what lies beyond them, or the version has fewer than five parts, or a
// number overflows, the text is refused (false).
bool read_version(const char* text, Role role, VersionKey& key)
{
    if (text == nullptr)
        return false;
    std::size_t length = strnlen(text, kMaxVersionText + 1);
    const bool cut = length > kMaxVersionText;
    if (cut)
        length = kMaxVersionText;

    std::size_t end = 0;
    while (end < length && !is_version_end(text[end], role))
        ++end;
    const bool end_unknown = cut && end == length;  // the version may go on

    // p1 to p4: runs of dots separate parts; leading dots are skipped.
    std::size_t i = 0;
    std::size_t p4_start = 0;
    for (int part = 1; part <= 4; ++part) {
        while (i < end && text[i] == '.')
            ++i;
        if (i == end)
            return false;
        p4_start = i;
        while (i < end && text[i] != '.')
            ++i;
    }
    const std::size_t p4_end = i;

    while (i < end && text[i] == '.')
        ++i;
    if (i == end)
        return false;
    const std::size_t p5_start = i;
    std::size_t p5_end = end;
    if (role == Role::Bound) {
        p5_end = p5_start;
        while (p5_end < end && text[p5_end] != '.')
            ++p5_end;
    } else {
        // A trailing line break alone is no fifth part ("1.60.10.0.\n").
        std::size_t k = p5_start;
        while (k < end && (text[k] == '\r' || text[k] == '\n'))
            ++k;
        if (k == end)
            return false;
    }

    int32_t number = 0;
    char suffix = '\0';
    if (!splitVersionPart(text + p5_start, p5_end - p5_start, number, suffix))
        return false;
    // Digits up to the cut: the real number or suffix may lie beyond it.
    if (suffix == '\0' && end_unknown && p5_end == end)
        return false;

    int32_t p4 = 0;
    if (!read_p4(text + p4_start, p4_end - p4_start, p4))
        return false;

    key = VersionKey{p4, number, static_cast<signed char>(suffix)};
    return true;
}

auto order(const VersionKey& key) { return std::tuple(key.p4, key.number, key.suffix); }

}  // namespace

bool splitVersionPart(const char* part, std::size_t length, int32_t& number, char& suffix)
{
    int64_t value = 0;
    std::size_t i = 0;
    for (; i < length && is_digit(part[i]); ++i) {
        value = value * 10 + (part[i] - '0');
        if (value > INT32_MAX)
            return false;
    }
    number = static_cast<int32_t>(value);
    suffix = i < length ? part[i] : '\0';
    return true;
}

int32_t versionInRange(const char* low, const char* high, const char* tested)
{
    VersionKey l{}, h{}, t{};
    if (!read_version(low, Role::Bound, l) || !read_version(high, Role::Bound, h) ||
        !read_version(tested, Role::Tested, t))
        return 0;
    // Both bounds inclusive; a low bound above the high one covers nothing.
    return order(t) < order(l) || order(h) < order(t) ? 0 : 1;
}
