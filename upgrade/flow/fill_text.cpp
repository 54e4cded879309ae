#include "upgrade/flow/fill_text.h"

std::string with_values(const char* text, const std::vector<std::string>& values)
{
    std::string out = text;
    size_t at = 0;
    for (const std::string& v : values) {
        at = out.find("%s", at);
        if (at == std::string::npos)
            break;
        out.replace(at, 2, v);
        at += v.size();
    }
    return out;
}
