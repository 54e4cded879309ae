/*
 * Holds one process-wide table of version ranges, filled either from convert.ini or from the
 * built-in rows, never from both. loadCompatTable runs the fill once; compat_rows and
 * compat_row_count then read the result without a lock, so they need that call first. The parser
 * takes its stream and table from the caller, and turns a line into a row completely or not at
 * all.
 */
#include "convert/compat_table.h"

#include <pthread.h>

#include <cstring>

#include "common/text_line.h"
#include "common/unique_file.h"

namespace {

constexpr std::size_t kIniLineSize = 4096;  // 4095 characters at a time
constexpr std::size_t kRowTokens = 5;

struct DefaultRow {
    const char* fromLow;
    const char* fromHigh;
    const char* toLow;
    const char* toHigh;
};

constexpr DefaultRow defaultCompatTable[] = {
    {"1.60.10.0.30", "1.60.10.0.30", "1.60.10.0.68", "1.60.10.0.71"},
    {"1.60.10.0.30b", "1.60.10.0.30b", "1.60.10.0.68", "1.60.10.0.71"},
    {"1.60.10.0.51", "1.60.10.0.51", "1.60.10.0.68", "1.60.10.0.71"},
    {"1.60.10.0.68", "1.60.10.0.71", "1.60.10.0.30", "1.60.10.0.30"},
    {"1.60.10.0.68", "1.60.10.0.71", "1.60.10.0.30b", "1.60.10.0.30b"},
    {"1.60.10.0.68", "1.60.10.0.71", "1.60.10.0.51", "1.60.10.0.51"},
    {"1.60.10.0.68", "1.60.10.0.71", "1.60.10.0.68", "1.60.10.0.71"},
};

// Zero-filled at load; filled once, on first use, never reset.
CompatibilityRecord compatTable[kCompatSlots];
int32_t compatCount = 0;
// pthread_once makes callers that arrive during the fill wait for its end, so none sees a
// half-filled table.
pthread_once_t compatLoaded = PTHREAD_ONCE_INIT;

void set_field(char (&field)[kFieldSize], const char* text, std::size_t length)
{
    // Leaves room for the NUL: a text of 130 characters keeps its first 127. Version bounds from a
    // file are measured before they get here, so only a model is cut.
    if (length > kFieldSize - 1)
        length = kFieldSize - 1;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

void set_field(char (&field)[kFieldSize], const char* text)
{
    set_field(field, text, std::strlen(text));
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a line (up to its first NUL) into its first five tokens. False when
// it has fewer, or when a version bound does not fit its field.
bool row_from_line(const char* line, CompatibilityRecord& row)
{
    // Tokens are noted as positions in line, and row is written only after every check has passed.
    const char* start[kRowTokens];
    std::size_t length[kRowTokens];
    std::size_t found = 0;
    const char* p = line;
    while (found < kRowTokens) {
        while (*p != '\0' && is_separator(*p))
            ++p;
        if (*p == '\0')
            return false;
        start[found] = p;
        while (*p != '\0' && !is_separator(*p))
            ++p;
        length[found] = static_cast<std::size_t>(p - start[found]);
        ++found;
    }
    // Starts at 1 because token 0 is the model, which may be cut.
    for (std::size_t i = 1; i < kRowTokens; ++i)
        if (length[i] > kFieldSize - 1)
            return false;
    set_field(row.model, start[0], length[0]);
    set_field(row.fromLow, start[1], length[1]);
    set_field(row.fromHigh, start[2], length[2]);
    set_field(row.toLow, start[3], length[3]);
    set_field(row.toHigh, start[4], length[4]);
    return true;
}

void fill_compat_table()
{
    const UniqueFile file(std::fopen("convert.ini", "r"));
    if (!file) {
        for (const DefaultRow& d : defaultCompatTable) {
            // compatCount starts at 0 and serves as the index; the seven rows fit into the 16
            // slots.
            CompatibilityRecord& row = compatTable[compatCount++];
            set_field(row.model, "*");
            set_field(row.fromLow, d.fromLow);
            set_field(row.fromHigh, d.fromHigh);
            set_field(row.toLow, d.toLow);
            set_field(row.toHigh, d.toHigh);
        }
        return;
    }
    compatCount = parse_compat_stream(file.get(), compatTable);
}

}  // namespace

int32_t parse_compat_stream(std::FILE* file, CompatibilityRecord* table)
{
    char line[kIniLineSize];
    int32_t count = 0;
    // Reading stops once the table is full. A line of more than 4095 characters arrives in pieces,
    // and each piece is parsed as a line of its own.
    while (count < kCompatSlots && read_text_line(file, line, sizeof line) > 0) {
        CompatibilityRecord row{};
        // A refused line does not advance count, so the stored rows stay contiguous and in file
        // order.
        if (row_from_line(line, row))
            table[count++] = row;
    }
    return count;
}

void loadCompatTable() { pthread_once(&compatLoaded, fill_compat_table); }

const CompatibilityRecord* compat_rows() { return compatTable; }

int32_t compat_row_count() { return compatCount; }
