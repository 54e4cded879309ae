#pragma once
// A package's SHA256SUMS, as sha256sum writes it: one "<64 hex digits>
// <' ' or '*'><name>" per line (text and binary markers), a name holding a
// backslash or a line feed written escaped after a leading backslash.
// Blank lines and lines that begin with '#' say nothing.
#include <string>
#include <string_view>
#include <vector>

struct SumLine {
    std::string name;    // "./" in front is dropped
    std::string sha256;  // lower-case hex
    int line = 0;
};

struct SumList {
    std::vector<SumLine> sums;
    int badLine = 0;  // the first line of another form (the list is then not used); 0: none
};

SumList parse_image_sums(std::string_view text);
