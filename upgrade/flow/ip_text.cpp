/*
 * Checks a typed dotted address from left to right and returns the code of the first rule that
 * fails. The loop in check_ip_text cuts off each part that ends in a dot; what follows the last
 * dot is checked after it, partly with other codes. all_digits is asked only when a part's value
 * is 0.
 */
#include "upgrade/flow/ip_text.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "upgrade/core/decimal_int.h"

namespace {

constexpr int32_t kTooShortOrLong = -1;
constexpr int32_t kNotDigits = -2;
constexpr int32_t kPartTooBig = -4;
constexpr int32_t kTooManyParts = -5;
constexpr int32_t kMissingPart = -6;
constexpr int32_t kLastTooBig = -7;
constexpr int32_t kLastNotDigits = -8;
constexpr int32_t kEmptyPart = -9;
constexpr int32_t kPartMax = 256;  // 256 itself has always been let through

bool all_digits(std::string_view part)
{
    for (char c : part)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

int32_t part_value(std::string_view part)
{
    // A part has no terminator of its own; the zeroed buffer ends the copy after at most 7
    // characters.
    char text[8] = {};
    part.copy(text, sizeof text - 1);
    return decimal_int(text);
}

}  // namespace

int32_t check_ip_text(const char* text)
{
    if (text == nullptr || std::strlen(text) < 7)
        return kTooShortOrLong;
    std::string_view rest(text);
    if (rest.find('.') == std::string_view::npos)
        return kMissingPart;
    int parts = 0;
    for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos;) {
        const std::string_view part = rest.substr(0, dot);
        // Length goes before value here: 4567 as first part gives -1, as last part -7.
        if (part.size() > 3)
            return kTooShortOrLong;
        if (part.empty())
            return kEmptyPart;
        const int32_t value = part_value(part);
        if (value == 0 && !all_digits(part))
            return kNotDigits;
        if (value > kPartMax)
            return kPartTooBig;
        if (++parts == 5)
            return kTooManyParts;
        rest.remove_prefix(dot + 1);
        if (rest.empty())
            return kMissingPart;
    }
    // parts counts the dots passed: 10.0.100 has two and ends here.
    if (parts < 3)
        return kMissingPart;
    // The last part: its value first, so that 4567 reads as too big.
    const int32_t value = decimal_int(std::string(rest).c_str());
    if (value > kPartMax)
        return kLastTooBig;
    if (rest.size() > 3)
        return kTooShortOrLong;
    if (value == 0 && !all_digits(rest))
        return kLastNotDigits;
    return 0;
}
