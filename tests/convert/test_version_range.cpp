// The version range test and the "convert.ini" reader, on the library's own
// objects (no files, no process-wide table).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/compat_table.h"

namespace {

struct RangeCase {
    const char* low;
    const char* high;
    std::string tested;
    int32_t expected;
};

void check_cases(const std::vector<RangeCase>& cases)
{
    for (const RangeCase& c : cases)
        EXPECT_EQ(versionInRange(c.low, c.high, c.tested.c_str()), c.expected)
            << "[" << c.low << " .. " << c.high << "] tested \"" << c.tested << "\"";
}

TEST(VersionInRange, ComparesOnlyTheFourthAndFifthParts)
{
    check_cases({
        {"1.60.10.0.51", "1.60.10.0.51", "9.9.9.0.51-ALDER\n", 1},
        {"1.60.10.0.51", "1.60.10.0.51", "1.60.10.0.51-ALDER\n", 1},
        {"1.60.10.0.51", "1.60.10.0.51", "1.60.10.1.51-ALDER\n", 0},
        {"1.60.10.0.51", "1.60.10.0.51", "1.60.10.0.52-ALDER\n", 0},
        {"1.60.10.0.68", "1.60.10.0.71", "1.60.10.0.70-ALDER\n", 1},
        {"1.60.10.0.68", "1.60.10.0.71", "1.60.10.0.71b-ALDER\n", 0},
        {"1.60.10.0.68", "1.60.10.0.71", "1.60.10.0.68-ALDER\n", 1},
        {"1.60.10.0.68", "1.60.10.0.71", "1.60.10.0.67z-ALDER\n", 0},
    });
}

TEST(VersionInRange, BandsThatDifferInTheFourthPart)
{
    check_cases({
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.1.30-ALDER", 1},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.0.31-ALDER", 1},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.1.0-ALDER", 1},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.1.99999-ALDER", 1},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.0.30-ALDER", 0},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.0.30a-ALDER", 0},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.0.30b-ALDER", 1},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.2.10-ALDER", 1},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.2.10a-ALDER", 0},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.2.11-ALDER", 0},
        {"1.60.10.0.30b", "1.60.10.2.10", "1.60.10.3.0-ALDER", 0},
        {"1.1.1.-2.5", "1.1.1.+3.5", "1.1.1. 0.5\n", 1},
    });
}

TEST(VersionInRange, SuffixIsASigned8BitCode)
{
    check_cases({
        // A tested line without "-" keeps its line feed as suffix (10 > NUL).
        {"1.60.10.0.30", "1.60.10.0.30", "1.60.10.0.30\n", 0},
        {"1.60.10.0.30", "1.60.10.0.30", "1.60.10.0.30", 1},
        {"1.60.10.0.29", "1.60.10.0.30b", "1.60.10.0.30\n", 1},
        {"1.60.10.0.30", "1.60.10.0.30", "1.60.10.0.30 ALDER", 0},
        // Codes above 127 rank below NUL.
        {"1.60.10.0.29", "1.60.10.0.30", "1.60.10.0.30\xe9-X", 1},
        {"1.60.10.0.30", "1.60.10.0.31", "1.60.10.0.30\xe9-X", 0},
        {"1.60.10.0.30\xe9", "1.60.10.0.30", "1.60.10.0.30\xf0-X", 1},
        {"1.60.10.0.30\xf0", "1.60.10.0.30", "1.60.10.0.30\xe9-X", 0},
        // Only the first character behind the digits counts.
        {"1.60.10.0.30b", "1.60.10.0.30b", "1.60.10.0.30bz-X", 1},
        {"1.60.10.0.30bz", "1.60.10.0.30b", "1.60.10.0.30b-X", 1},
    });
}

TEST(VersionInRange, WhereBoundsAndTestedTextsEnd)
{
    check_cases({
        // Bounds end at blank, tab, CR, LF; their fifth part also at ".".
        {"1.60.10.0.30 trailing", "1.60.10.0.30\tx", "1.60.10.0.30-A", 1},
        {"1.60.10.0.30\r\n", "1.60.10.0.30.7.8", "1.60.10.0.30-A", 1},
        // The tested text's fifth part runs to "-": "30.7" has suffix ".".
        {"1.60.10.0.30", "1.60.10.0.30", "1.60.10.0.30.7-A", 0},
        {"1.60.10.0.30", "1.60.10.0.30-", "1.60.10.0.30.7-A", 0},
        {"1.60.10.0.30", "1.60.10.0.31", "1.60.10.0.30.7-A", 1},
        // Runs of dots are one separator; leading dots are skipped.
        {"..1..60.10.0...30", "1.60.10.0.30", "...1.60..10.0..30-A", 1},
        {"1.60.10.0.30", "1.60.10.0.30", "1.60.10.0.30-A.5.6.7", 1},
    });
}

TEST(VersionInRange, LowAboveHighCoversNothing)
{
    check_cases({
        {"1.60.10.0.40", "1.60.10.0.30", "1.60.10.0.35-A", 0},
        {"1.60.10.0.40", "1.60.10.0.30", "1.60.10.0.40-A", 0},
        {"1.60.10.0.30b", "1.60.10.0.30", "1.60.10.0.30-A", 0},
        {"1.60.10.1.0", "1.60.10.0.99", "1.60.10.0.99-A", 0},
    });
}

// Missing parts are refused rather than read as 0, so that a short or
// malformed version never falls inside a range by accident.
TEST(VersionInRange, FewerThanFivePartsLieInNoRange)
{
    check_cases({
        {"0.0.0.0.0", "9.9.9.9.9", "1.60.10.0-ALDER\n", 0},
        {"0.0.0.0.0", "9.9.9.9.9", "1.60.10.0\n", 0},
        {"0.0.0.0.0", "9.9.9.9.9", "1.60.10.0.\n", 0},
        {"0.0.0.0.0", "9.9.9.9.9", "1.60.10.0.\r\n", 0},
        {"0.0.0.0.0", "9.9.9.9.9", "1.60.10.0.-A", 0},
        {"0.0.0.0.0", "9.9.9.9.9", "1.60.10-ALDER v2.3.4.5\n", 0},
        {"0.0.0.0.0", "9.9.9.9.9", "", 0},
        {"0.0.0.0.0", "9.9.9.9.9", "\n", 0},
        {"0.0.0.0", "9.9.9.9.9", "1.60.10.0.5-A", 0},
        {"0.0.0.0.0", "9.9.9", "1.60.10.0.5-A", 0},
        {"0.0.0.0. 5", "9.9.9.9.9", "1.60.10.0.5-A", 0},
        {"", "", "", 0},
        // The control: the same texts with five parts.
        {"0.0.0.0.0", "9.9.9.9.9", "1.60.10.0.5-ALDER\n", 1},
        {"0.0.0.0.0", "9.9.9.9.9", "1.60.10.0.x\n", 1},
    });
    EXPECT_EQ(versionInRange(nullptr, "9.9.9.9.9", "1.1.1.1.1"), 0);
    EXPECT_EQ(versionInRange("0.0.0.0.0", nullptr, "1.1.1.1.1"), 0);
    EXPECT_EQ(versionInRange("0.0.0.0.0", "9.9.9.9.9", nullptr), 0);
}

TEST(VersionInRange, NumbersBeyond32BitsLieInNoRange)
{
    check_cases({
        {"1.1.1.0.0", "1.1.1.2147483647.2147483647", "1.1.1.2147483647.2147483647-A", 1},
        {"1.1.1.-2147483648.0", "1.1.1.0.0", "1.1.1.-2147483648.0", 0},  // "-" ends a tested text
        {"1.1.1.-2147483648.0", "1.1.1.0.0", "1.1.1.+0.0-A", 1},
        {"1.1.1.0.0", "1.1.1.2147483647.2147483647", "1.1.1.2147483648.0-A", 0},
        {"1.1.1.0.0", "1.1.1.2147483647.2147483647", "1.1.1.0.2147483648-A", 0},
        {"1.1.1.0.0", "1.1.1.0.99999999999999999999", "1.1.1.0.5-A", 0},
        {"1.1.1.-99999999999.0", "1.1.1.5.0", "1.1.1.0.5-A", 0},
    });
}

// Texts are looked at within their first 127 characters; one whose answer
// depends on what lies beyond is refused.
TEST(VersionInRange, TextsLongerThan127Characters)
{
    const std::string tail(300, 'x');
    const std::string lead(118, '.');  // lead + "1.6.1.0.3" is 127 characters
    const std::string lead117(117, '.');
    check_cases({
        // A long product part behind "-" does not matter.
        {"1.60.10.0.30b", "1.60.10.0.30b", "1.60.10.0.30b-" + tail + "\n", 1},
        {"1.6.1.0.3", "1.6.1.0.3", lead + "1.6.1.0.3", 1},
        {"1.6.1.0.3", "1.6.1.0.4", lead117 + "1.6.1.0.3b" + tail, 1},
        {"1.6.1.0.3", "1.6.1.0.4", lead117 + "1.6.1.0.3-" + tail, 1},
        // The 128th character would be part of the number ("39", outside)
        // or be the suffix: a copy cut at 127 would read 3 and NUL.
        {"1.6.1.0.3", "1.6.1.0.4", lead + "1.6.1.0.39-A", 0},
        {"1.6.1.0.3", "1.6.1.0.4", lead + "1.6.1.0.3-" + tail, 0},
        {"1.6.1.0.3", "1.6.1.0.4", lead + "1.6.1.0.3" + tail, 0},
        // The fifth part has not even begun within the copy.
        {"0.0.0.0.0", "9.9.9.9.9", std::string(130, '.') + "1.6.1.0.3-A", 0},
        {"0.0.0.0.0", "9.9.9.9.9", "1.6.1." + std::string(125, '0') + ".3-A", 0},
    });
    // Long bounds follow the same rule.
    EXPECT_EQ(versionInRange((lead + "1.6.1.0.3" + tail).c_str(), "1.6.1.0.3", "1.6.1.0.3-A"), 0);
    EXPECT_EQ(versionInRange((lead117 + "1.6.1.0.3 " + tail).c_str(), "1.6.1.0.3", "1.6.1.0.3-A"),
              1);
}

TEST(SplitVersionPart, NumberAndSuffix)
{
    struct Case {
        const char* part;
        int32_t number;
        char suffix;
    } cases[] = {
        {"30b", 30, 'b'}, {"30", 30, '\0'}, {"30\n", 30, '\n'}, {"b30", 0, 'b'},
        {"", 0, '\0'},    {"+5", 0, '+'},   {" 5", 0, ' '},     {"007x", 7, 'x'},
    };
    for (const Case& c : cases) {
        int32_t number = -1;
        char suffix = '?';
        ASSERT_TRUE(splitVersionPart(c.part, std::strlen(c.part), number, suffix)) << c.part;
        EXPECT_EQ(number, c.number) << c.part;
        EXPECT_EQ(suffix, c.suffix) << c.part;
    }
    int32_t number = 0;
    char suffix = 0;
    EXPECT_TRUE(splitVersionPart("2147483647", 10, number, suffix));
    EXPECT_EQ(number, 2147483647);
    EXPECT_FALSE(splitVersionPart("2147483648", 10, number, suffix));
    // Only the given length is looked at.
    EXPECT_TRUE(splitVersionPart("12345", 2, number, suffix));
    EXPECT_EQ(number, 12);
    EXPECT_EQ(suffix, '\0');
}

// Reads rows from the bytes of a "convert.ini".
std::vector<CompatibilityRecord> parse(const std::string& text)
{
    std::vector<CompatibilityRecord> table(kCompatSlots);
    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (file == nullptr) {
        ADD_FAILURE() << "fmemopen";
        return {};
    }
    int32_t count = parse_compat_stream(file, table.data());
    std::fclose(file);
    table.resize(static_cast<std::size_t>(count));
    return table;
}

std::string describe(const CompatibilityRecord& r)
{
    return std::string(r.model) + "|" + r.fromLow + "|" + r.fromHigh + "|" + r.toLow + "|" +
           r.toHigh;
}

std::vector<std::string> rows_of(const std::string& text)
{
    std::vector<std::string> out;
    for (const CompatibilityRecord& r : parse(text))
        out.push_back(describe(r));
    return out;
}

using Rows = std::vector<std::string>;

TEST(ParseCompatStream, TokensAndShortLines)
{
    EXPECT_EQ(rows_of(""), Rows{});
    EXPECT_EQ(rows_of("\n\n   \n"), Rows{});
    EXPECT_EQ(rows_of("ALDER 1.60.10.0.30 1.60.10.0.30 1.60.10.0.68 1.60.10.0.71"),
              (Rows{"ALDER|1.60.10.0.30|1.60.10.0.30|1.60.10.0.68|1.60.10.0.71"}));
    EXPECT_EQ(rows_of("A a b c\nB 1 2 3 4\n"), (Rows{"B|1|2|3|4"}));
    EXPECT_EQ(rows_of("A 1 2 3 4 5 6\n"), (Rows{"A|1|2|3|4"}));
    EXPECT_EQ(rows_of("  \t A\t\t1  2\r3 4\r\n"), (Rows{"A|1|2|3|4"}));
    EXPECT_EQ(rows_of("A 1 2\r\n3 4\r\n"), Rows{});
    // A NUL ends what is looked at of a line.
    const char with_nul[] = "A 1 2\0 3 4\nB 1 2 3 4\n";
    EXPECT_EQ(rows_of(std::string(with_nul, sizeof with_nul - 1)), (Rows{"B|1|2|3|4"}));
    // Form feed and vertical tab belong to tokens.
    EXPECT_EQ(rows_of("A\f1 2 3 4 5\n"), (Rows{"A\f1|2|3|4|5"}));
}

TEST(ParseCompatStream, AtMostSixteenRows)
{
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += "M" + std::to_string(i) + " a b c d\n";
    Rows rows = rows_of(text);
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows.front(), "M1|a|b|c|d");
    EXPECT_EQ(rows.back(), "M16|a|b|c|d");
}

// At most 4095 characters are read at a time; the rest of a longer line is
// a line of its own.
TEST(ParseCompatStream, LinesLongerThan4095Characters)
{
    const std::string row = "R 1.1.1.1.1 1.1.1.1.2 1.1.1.1.3 1.1.1.1.4";
    EXPECT_EQ(rows_of(std::string(4095, ' ') + row + "\n"),
              (Rows{"R|1.1.1.1.1|1.1.1.1.2|1.1.1.1.3|1.1.1.1.4"}));
    // Split inside a token: the first chunk ends with "A 1 2 3 4" and the
    // rest, "5 B 6 7 8 9", forms a row of its own.
    std::string line = std::string(4095 - 9, ' ') + "A 1 2 3 45 B 6 7 8 9\n";
    EXPECT_EQ(rows_of(line), (Rows{"A|1|2|3|4", "5|B|6|7|8"}));
}

TEST(ParseCompatStream, TokensLongerThan127Characters)
{
    const std::string ok(127, '7');  // fits its field
    const std::string too_long(128, '8');
    // A bound that does not fit refuses the row; the next line becomes row 1.
    EXPECT_EQ(rows_of("A " + too_long + " 1 2 3\nB 1 2 3 4\n"), (Rows{"B|1|2|3|4"}));
    EXPECT_EQ(rows_of("A 1 2 3 " + too_long + "\n"), Rows{});
    EXPECT_EQ(rows_of("A 1 " + ok + " 2 3\n"), (Rows{"A|1|" + ok + "|2|3"}));
    // The model is only shown: it is cut to 127 characters.
    EXPECT_EQ(rows_of(std::string(200, 'M') + " 1 2 3 4\n"),
              (Rows{std::string(127, 'M') + "|1|2|3|4"}));
    // Tokens after the fifth may be as long as they like.
    EXPECT_EQ(rows_of("A 1 2 3 4 " + std::string(3000, 'x') + "\n"), (Rows{"A|1|2|3|4"}));
}

}  // namespace
