/*
 * Tests StrToInt, which must read the whole text as a 32-bit signed integer or throw a Failure
 * naming the text. Leading spaces and one sign are allowed. Hex is marked by $, x, X, 0x or 0X and
 * keeps any 32-bit pattern, so $FFFFFFFF is -1, and a sign then negates that value with
 * wraparound. Decimal values outside the int32 range fail, and so do trailing blanks, tabs and
 * fullwidth digits.
 */
#include "browser/text/integer.h"

#include <gtest/gtest.h>

#include <QString>
#include <optional>

#include "failure/failure.h"

namespace cheyuan {
namespace {

struct Row {
    const char* name;
    const char* text;  // UTF-8
    std::optional<std::int32_t> value;  // empty: the conversion fails
};

// "-$FFFFFFFF" is -(-1), which is 1. "-$80000000" negates INT32_MIN and wraps back to INT32_MIN.
// Nine hex digits fail only when the value needs 33 bits, so "$000000001" is accepted.
const Row kRows[] = {
    {"plain", "12", 12},
    {"leading_spaces", "  12", 12},
    {"leading_zeros", "000012", 12},
    {"plus", "+12", 12},
    {"minus_zero", "-0", 0},
    {"max", "2147483647", 2147483647},
    {"max_plus_one", "2147483648", std::nullopt},
    {"min", "-2147483648", INT32_MIN},
    {"min_minus_one", "-2147483649", std::nullopt},
    {"far_too_big", "99999999999999999999", std::nullopt},
    {"hex_dollar", "$1A", 26},
    {"hex_x", "x1A", 26},
    {"hex_X", "X1A", 26},
    {"hex_0x", "0x1A", 26},
    {"hex_0X", "0X1A", 26},
    {"hex_lower_digits", "$1a", 26},
    {"hex_negative", "-$1A", -26},
    {"hex_spaces_sign", "  -0x1a", -26},
    {"hex_all_ones", "$FFFFFFFF", -1},
    {"hex_high_bit", "$80000000", INT32_MIN},
    {"hex_high_bit_negated", "-$80000000", INT32_MIN},
    {"hex_negated_all_ones", "-$FFFFFFFF", 1},
    {"hex_leading_zeros", "$000000001", 1},
    {"hex_33_bits", "$100000000", std::nullopt},
    {"hex_no_digit", "$", std::nullopt},
    {"hex_0x_no_digit", "0x", std::nullopt},
    {"hex_bad_digit", "$1G", std::nullopt},
    {"hex_trailing_space", "$1A ", std::nullopt},
    {"trailing_space", "12 ", std::nullopt},
    {"empty", "", std::nullopt},
    {"spaces_only", "   ", std::nullopt},
    {"minus_only", "-", std::nullopt},
    {"plus_only", "+", std::nullopt},
    {"two_signs", "--1", std::nullopt},
    {"space_after_sign", "- 1", std::nullopt},
    {"decimal_point", "1.0", std::nullopt},
    {"leading_tab", "\t12", std::nullopt},
    {"fullwidth_digits", "１２", std::nullopt},
    {"letters", "abc", std::nullopt},
};

TEST(StrToIntTest, ConvertsOrFailsWithTheWholeText) {
    for (const Row& row : kRows) {
        const QString text = QString::fromUtf8(row.text);
        // A row with a value must convert to exactly that value. A Failure here is reported as a
        // test failure, and continue skips the failure check.
        if (row.value) {
            try {
                EXPECT_EQ(StrToInt(text), *row.value) << "row " << row.name << " text '" << row.text << "'";
            } catch (const Failure& f) {
                ADD_FAILURE() << "row " << row.name << " text '" << row.text << "' failed: " << f.message();
            }
            continue;
        }
        // A row without a value must throw. The message quotes the original UTF-8 text unchanged.
        try {
            const std::int32_t v = StrToInt(text);
            ADD_FAILURE() << "row " << row.name << " text '" << row.text << "' gave " << v << ", expected a failure";
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), std::string("'") + row.text + "' is not a valid integer value")
                << "row " << row.name;
        }
    }
}

}  // namespace
}  // namespace cheyuan
