#include "upgrade/flow/package_settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/regular_file.h"
#include "common/text_line.h"
#include "common/unique_file.h"
#include "upgrade/core/decimal_int.h"
#include "upgrade/core/fatal.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/tokens.h"

PackageSettings g_packageSettings = kDefaultPackageSettings;

namespace {

constexpr std::size_t kSettingsLineSize = 512;  // 511 characters a line

// Decimal floating point: white space, a sign, digits with an optional point
// and exponent; anything else ends the number, none gives 0. Only that text
// goes to strtod, so "inf", "nan" and hexadecimal forms read as 0.
double decimal_double(const char* text)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    std::string number;
    if (*p == '+' || *p == '-')
        number += *p++;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        number += *p++;
        digits = true;
    }
    if (*p == '.') {
        number += *p++;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            number += *p++;
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (std::isdigit(static_cast<unsigned char>(*q))) {
            number.append(p, q);
            while (std::isdigit(static_cast<unsigned char>(*q)))
                number += *q++;
        }
    }
    const double value = std::strtod(number.c_str(), nullptr);
    // A rate beyond every bar position is as good as the largest finite one.
    if (value > std::numeric_limits<double>::max())
        return std::numeric_limits<double>::max();
    if (value < -std::numeric_limits<double>::max())
        return -std::numeric_limits<double>::max();
    return value;
}

enum KeyBit : int32_t { KeyLim = 1, KeyRte = 2, KeyStp = 4, KeyPut = 8, KeyTou = 16 };
constexpr int32_t kAllKeys = KeyLim | KeyRte | KeyStp | KeyPut | KeyTou;

int32_t read_line(const char* line, PackageSettings& s)
{
    const char* p = line;
    std::string key, value;
    if (!next_token(p, " =\r\n", key))
        return 0;
    if (key == "lim") {
        for (int slot = 0; slot < 8 && next_token(p, " .\r\n", value); ++slot)
            s.lim[slot] = decimal_int(value.c_str());
        return KeyLim;
    }
    if (key == "rte") {
        for (int slot = 0; slot < 6 && next_token(p, " ,\r\n", value); ++slot)
            s.rte[slot] = decimal_double(value.c_str());
        return KeyRte;
    }
    if (key == "stp") {
        int slot = 0;
        while (slot < 6 && next_token(p, " ,\r\n", value)) {
            const int32_t v = decimal_int(value.c_str());
            // The phases never go backwards: a smaller value is skipped.
            if (slot > 0 && v < s.stp[slot - 1])
                continue;
            s.stp[slot++] = v;
        }
        return KeyStp;
    }
    if (key == "put" || key == "tou") {
        if (next_token(p, " \r\n", value)) {
            const int32_t v = decimal_int(value.c_str());
            if (v != 0)
                (key == "put" ? s.put : s.tou) = v;
        }
        return key == "put" ? KeyPut : KeyTou;
    }
    return 0;
}

}  // namespace

int32_t read_package_settings(std::FILE* file, PackageSettings& settings)
{
    char line[kSettingsLineSize];
    int32_t seen = 0;
    while (read_text_line(file, line, sizeof line) > 0)
        seen |= read_line(line, settings);
    return seen;
}

int32_t load_package_settings()
{
    // A FIFO or device in its place must not hold up the start.
    UniqueFile file(open_regular_file(kPackageSettingsFile, "r"));
    if (!file)
        return 0;
    const int32_t seen = read_package_settings(file.get(), g_packageSettings);
    file.close();
    if (seen != kAllKeys)
        FatalError(flow_text::kSettingsInvalid);
    return 1;
}
