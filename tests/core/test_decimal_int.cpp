// The reader of whole numbers in the package's files and the scripts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "upgrade/core/decimal_int.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(DecimalInt, ReadsAsAtoiDoesAndHoldsAtTheEndsOf32Bits)
{
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"42", 42},
        {" \t\n\v\f\r42", 42},
        {"+5", 5},
        {"-7x", -7},
        {"12 34", 12},
        {"- 3", 0},
        {"+-3", 0},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", kMax},
        {"2147483648", kMax},
        {"99999999999999999999", kMax},
        {"-2147483648", kMin},
        {"-2147483649", kMin},
        {"-99999999999999999999", kMin},
        // Only the C locale's white space, whatever locale is in force.
        {"\xa0"
         "5",
         0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimal_int(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
