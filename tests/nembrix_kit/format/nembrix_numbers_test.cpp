#include "nembrix_kit/format/nembrix_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

namespace {

struct ParseCase {
    const char *typed; // UTF-8
    std::optional<double> expected;
};

void PrintTo(const ParseCase &c, std::ostream *out) { *out << '"' << c.typed << '"'; }

class TryParseLocale : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TryParseLocale, ReadsNationalFormsAndRefusesTheRest)
{
    const ParseCase &c = GetParam();
    const std::optional<double> got = NembrixNumbers::tryParseLocale(QString::fromUtf8(c.typed));
    if (!c.expected) {
        EXPECT_FALSE(got) << "gave " << got.value_or(0);
        return;
    }
    ASSERT_TRUE(got);
    EXPECT_DOUBLE_EQ(*got, *c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TryParseLocale, ::testing::Values(
    // Grouped with space, dot, comma, apostrophe; the later separator is the decimal mark.
    ParseCase{"1 234,56", 1234.56},
    ParseCase{"1.234,56", 1234.56},
    ParseCase{"1,234.56", 1234.56},
    ParseCase{"1'234.56", 1234.56},
    ParseCase{"1\u2019234.56", 1234.56},
    ParseCase{"1234,56", 1234.56},
    ParseCase{"1.234,5", 1234.5},
    ParseCase{"1 234,5", 1234.5},
    ParseCase{"1,234.5", 1234.5},
    // Every kind of space is dropped, wherever it stands.
    ParseCase{"1\u00A0234,5", 1234.5},
    ParseCase{"1\u202F234,5", 1234.5},
    ParseCase{"1\u2009234,5", 1234.5},
    ParseCase{"\t 1 234 567 ,5\n", 1234567.5},
    ParseCase{"- 5", -5},
    // One separator is a decimal mark; several of one kind group thousands.
    ParseCase{"1,5", 1.5},
    ParseCase{"1.5", 1.5},
    ParseCase{"1,234", 1.234},
    ParseCase{"1,234,567", 1234567},
    ParseCase{"1.234.567", 1234567},
    ParseCase{"1.234.567,25", 1234567.25},
    ParseCase{",5", 0.5},
    ParseCase{"5.", 5},
    ParseCase{"007", 7},
    // Signs: one of "-", U+2212 or "+".
    ParseCase{"\u22123,5", -3.5},
    ParseCase{"-1.234,5", -1234.5},
    ParseCase{"+7", 7},
    // Wrong grouping.
    ParseCase{"12,34,567", std::nullopt},
    ParseCase{"1.234.56", std::nullopt},
    ParseCase{"1234.567,8", std::nullopt},
    ParseCase{",234,567", std::nullopt},
    ParseCase{"1.234,5,6", std::nullopt},
    ParseCase{"1.2,345.6", std::nullopt}, // the other mark left inside the whole part
    // Not numbers at all.
    ParseCase{"--7", std::nullopt},
    ParseCase{"+-7", std::nullopt},
    ParseCase{"1e5", std::nullopt},
    ParseCase{"abc", std::nullopt},
    ParseCase{"12abc", std::nullopt},
    ParseCase{"", std::nullopt},
    ParseCase{" \u00A0 ", std::nullopt},
    ParseCase{"-", std::nullopt},
    ParseCase{".", std::nullopt},
    ParseCase{".,", std::nullopt},
    ParseCase{"0x1A", std::nullopt},
    ParseCase{"inf", std::nullopt},
    ParseCase{"NaN", std::nullopt},
    ParseCase{"\u0661\u0662", std::nullopt}, // only the digits 0 to 9 are read
    ParseCase{"5\xEF\xBC\x8C" "5", std::nullopt} // a full-width comma is no separator
));

TEST(TryParseLocale, NumbersBeyondTheDoubleRange)
{
    // Too large to be a double: no number rather than infinity.
    EXPECT_FALSE(NembrixNumbers::tryParseLocale(QString(400, u'9')));
    // Too small: zero.
    const auto tiny = NembrixNumbers::tryParseLocale(QStringLiteral("0,") + QString(400, u'0') + u'1');
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, 0.0);
}

struct MinorCase {
    int decimals;
    double amount;
    qint64 expected;
};

void PrintTo(const MinorCase &c, std::ostream *out) { *out << c.decimals << ", " << c.amount; }

class ToMinorUnits : public ::testing::TestWithParam<MinorCase> {};

TEST_P(ToMinorUnits, RoundsHalfAwayFromZeroWithoutFloatingPointNoise)
{
    const MinorCase &c = GetParam();
    EXPECT_EQ(NembrixNumbers::toMinorUnits(c.decimals, c.amount), c.expected)
        << c.decimals << " decimals, amount " << c.amount;
}

constexpr qint64 maxMinor = std::numeric_limits<qint64>::max();

INSTANTIATE_TEST_SUITE_P(Table, ToMinorUnits, ::testing::Values(
    MinorCase{2, 1.005, 101}, // 100.49999999999999 before the noise is removed
    MinorCase{2, 0.125, 13},
    MinorCase{2, -0.125, -13},
    MinorCase{0, 2.5, 3},
    MinorCase{0, -2.5, -3},
    MinorCase{2, 0.1 + 0.2, 30},
    MinorCase{2, 1234567.891, 123456789},
    MinorCase{2, 0.004, 0},
    MinorCase{2, -0.004, 0},
    MinorCase{4, 0.00125, 13},
    MinorCase{-2, 7.5, 8}, // a negative number of decimals counts as none
    // No rule exists for these; they must neither crash nor overflow.
    MinorCase{2, std::numeric_limits<double>::quiet_NaN(), 0},
    MinorCase{2, std::numeric_limits<double>::infinity(), 0},
    MinorCase{2, -std::numeric_limits<double>::infinity(), 0},
    MinorCase{2, 1e300, maxMinor},
    MinorCase{2, -1e300, -maxMinor},
    MinorCase{400, 1, maxMinor},
    MinorCase{400, 0, 0}
));

} // namespace
