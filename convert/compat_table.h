#pragma once
// Compatibility table of the converter library and the version range test.
// Internal to libconvert.so (hidden); the tests and fuzz targets link the
// same objects to reach these.
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int kCompatSlots = 16;
constexpr std::size_t kFieldSize = 128;  // 127 characters and the NUL

// One row: the device versions [fromLow, fromHigh] whose settings may be
// carried into the package versions [toLow, toHigh]. model is only shown.
struct CompatibilityRecord {
    char model[kFieldSize];
    char fromLow[kFieldSize];
    char fromHigh[kFieldSize];
    char toLow[kFieldSize];
    char toHigh[kFieldSize];
};

// Fills the process-wide table once per process: from "convert.ini" in the
// current directory when it opens (even if it yields no row), else from the
// seven built-in rows. Later calls return at once. Safe to call from several
// threads.
void loadCompatTable();

// The process-wide table (valid after loadCompatTable).
const CompatibilityRecord* compat_rows();
int32_t compat_row_count();

// Reads the rows of a "convert.ini" stream into table (at most kCompatSlots)
// and returns how many it stored. Each line (read at most 4095 characters at
// a time) with five or more tokens separated by blanks, tabs, CR and LF gives
// a row of its first five. A model longer than 127 characters is cut (it is
// only shown); a line with a longer version bound gives no row, since a cut
// bound would stand for another version.
int32_t parse_compat_stream(std::FILE* file, CompatibilityRecord* table);

// 1 when the version text tested lies within [low, high], else 0. Only the
// fourth part and the fifth (its number, then the character behind the
// number as a signed 8-bit code) are compared. Bounds end at a blank, tab,
// CR or LF (and the fifth part at a "."); the tested text ends at its first
// "-" (so a line feed before the end counts as the suffix). A text whose
// version has fewer than five parts, or whose fourth part or fifth number
// does not fit 32 bits, or whose comparison would need more than its first
// 127 characters, lies in no range. Null texts lie in no range.
int32_t versionInRange(const char* low, const char* high, const char* tested);

// Splits a fifth part into its number (the value of its leading digits, 0
// when there are none) and suffix (the character behind the digits, NUL at
// the end of part). Returns false when the number does not fit 32 bits.
bool splitVersionPart(const char* part, std::size_t length, int32_t& number, char& suffix);
