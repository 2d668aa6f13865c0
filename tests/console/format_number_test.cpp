// Number conversion: the text, its length, and that nothing is written beyond it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console.h"

namespace {

struct NumberCase {
    // The value is an unsigned magnitude and the sign travels separately: 0x80000000 with negative
    // set gives "-2147483648", and 0 with negative set still gets its minus.
    std::uint32_t value, base, negative;
    // A minimum that counts the sign and never cuts: -42 in width 2 keeps its three characters,
    // and -5 acts like no width.
    std::int32_t width;
    std::uint32_t left;
    // Zeros go between sign and digits ("-00042"), spaces before the sign ("   -42"); with left
    // set, the fill is spaces behind the text even when this is '0'.
    char pad;
    std::uint32_t upper;
    std::string text;
};

class FormatNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(FormatNumber, WritesTheTextAndNothingBehindIt) {
    const NumberCase& c = GetParam();
    // The longest expected text is 256 characters, so at least 44 filler bytes remain behind it to
    // reveal an overrun.
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    const std::int32_t length =
        format_number(buffer, c.value, c.base, c.negative, c.width, c.left, c.pad, c.upper);
    // This has to stop the test on a mismatch, because the length then sizes a string and starts
    // the scan; a negative one would turn into a huge unsigned count.
    ASSERT_EQ(length, static_cast<std::int32_t>(c.text.size()));
    EXPECT_EQ(std::string(buffer, length), c.text);
    // No NUL, and the bytes behind the text keep their former content.
    for (std::size_t i = length; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatNumber,
    ::testing::Values(
        // value, base, negative, width, left, pad, upper
        NumberCase{42, 10, 1, 6, 0, '0', 0, "-00042"},
        NumberCase{42, 10, 1, 6, 0, ' ', 0, "   -42"},
        NumberCase{42, 10, 1, 6, 1, ' ', 0, "-42   "},
        NumberCase{42, 10, 1, 6, 1, '0', 0, "-42   "},
        NumberCase{42, 10, 0, 6, 0, '0', 0, "000042"},
        NumberCase{42, 10, 1, 4, 0, '0', 0, "-042"},
        NumberCase{42, 10, 1, 3, 0, '0', 0, "-42"},
        NumberCase{42, 10, 1, 2, 0, '0', 0, "-42"},
        NumberCase{42, 10, 0, -5, 0, ' ', 0, "42"},
        NumberCase{255, 16, 0, 4, 0, '0', 0, "00ff"},
        NumberCase{255, 16, 0, 4, 0, '0', 1, "00FF"},
        NumberCase{0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
        NumberCase{0xDEADBEEF, 16, 0, 0, 0, ' ', 1, "DEADBEEF"},
        NumberCase{0xDEADBEEF, 16, 0, 0, 0, ' ', 0, "deadbeef"},
        NumberCase{6, 2, 0, 0, 0, ' ', 0, "110"},
        NumberCase{0, 10, 0, 0, 0, ' ', 0, "0"},
        NumberCase{0, 16, 0, 8, 0, '0', 0, "00000000"},
        NumberCase{0xFFFFFFFF, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
        NumberCase{0xFFFFFFFF, 8, 0, 0, 0, ' ', 0, "37777777777"},
        NumberCase{0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
        NumberCase{0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        NumberCase{0, 10, 1, 4, 0, '0', 0, "-000"},
        NumberCase{1, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "1"},
        NumberCase{7, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "7"}));

// Outside what the engine passes: a base that cannot make digits writes nothing.
TEST(FormatNumberBase, BelowTwoWritesNothing) {
    // Repeated division by 0 is undefined, and by 1 it would never shrink the value.
    for (std::uint32_t base : {0u, 1u}) {
        char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
        EXPECT_EQ(format_number(buffer, 5, base, 0, 0, 0, ' ', 0), 0);
        EXPECT_EQ(buffer[0], '#');
    }
}

}  // namespace
