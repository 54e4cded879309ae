#include "upgrade/flow/fill_text.h"

#include "upgrade/core/outside_text.h"

std::string with_values(const char* text, const std::vector<std::string>& values)
{
    std::string out = text;
    size_t at = 0;
    for (const std::string& value : values) {
        at = out.find("%s", at);
        if (at == std::string::npos)
            break;
        // The values are outside text (names from a package, a path, the
        // PC's ruleset): shown as text.
        const std::string v = shown_text(value);
        out.replace(at, 2, v);
        at += v.size();
    }
    return out;
}
