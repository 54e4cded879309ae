/*
 * Splits text by moving the caller's pointer along it, without writing to the text.
 */
#include "upgrade/flow/tokens.h"

#include <cstring>

bool next_token(const char*& p, const char* separators, std::string& token)
{
    while (*p && std::strchr(separators, *p))
        ++p;
    if (!*p)
        return false;
    const char* start = p;
    while (*p && !std::strchr(separators, *p))
        ++p;
    token.assign(start, p);
    // At the terminating null p stays put, so the next call returns false.
    if (*p)
        ++p;
    return true;
}
