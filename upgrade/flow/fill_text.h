#pragma once
// Fixed texts with "%s" places: outside text is only ever put into a place,
// never used as a format.
#include <string>
#include <vector>

// text with its "%s" places replaced in order by values; places without a
// value stay as they are.
std::string with_values(const char* text, const std::vector<std::string>& values);
