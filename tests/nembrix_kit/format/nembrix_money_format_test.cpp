#include "nembrix_kit/format/nembrix_money_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

struct MoneyCase {
    const char *language;
    const char *currency;
    double amount;
    const char *text; // UTF-8
};

void PrintTo(const MoneyCase &c, std::ostream *out)
{
    *out << c.language << " " << c.currency << " " << c.amount;
}

class MoneyFormat : public ::testing::TestWithParam<MoneyCase> {};

TEST_P(MoneyFormat, WritesTheAmountInTheLanguagesForm)
{
    const MoneyCase &c = GetParam();
    const auto format = NembrixMoneyFormat::of(QString::fromUtf8(c.language), QString::fromUtf8(c.currency));
    EXPECT_EQ(format.format(c.amount).toStdString(), std::string(c.text));
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Table, MoneyFormat, ::testing::Values(
    MoneyCase{"en", "EUR", 0, "€0.00"},
    MoneyCase{"en", "EUR", 1234567.891, "€1,234,567.89"},
    MoneyCase{"en", "EUR", -0.5, "-€0.50"},
    MoneyCase{"de-DE", "EUR", 1234.5, "1.234,50 €"},
    MoneyCase{"tr", "EUR", 1234.5, "€1.234,50"},
    MoneyCase{"de", "EUR", -0.5, "-0,50 €"},
    MoneyCase{"en", "usd", 12, "$12.00"},
    MoneyCase{"en", "SEK", 12, "SEK 12.00"},
    MoneyCase{"en", "CHF", 12, "CHF 12.00"},
    MoneyCase{"de", "CHF", 12, "12,00 CHF"},
    MoneyCase{"en", "JPY", 1234.5, "¥1,235"},
    MoneyCase{"en", "KRW", 1234.5, "KRW 1,235"},
    MoneyCase{"en", "GBP", 3, "£3.00"},
    MoneyCase{"en", "TRY", 3, "₺3.00"},
    // The nine languages of the app; fr groups with U+202F and spaces with U+0020.
    MoneyCase{"ar", "EUR", 1234.5, "€1,234.50"},
    MoneyCase{"de", "EUR", 1234.5, "1.234,50 €"},
    MoneyCase{"en", "EUR", 1234.5, "€1,234.50"},
    MoneyCase{"es", "EUR", 1234.5, "1.234,50 €"},
    MoneyCase{"et", "EUR", 1234.5, "€1,234.50"},
    MoneyCase{"fi", "EUR", 1234.5, "€1,234.50"},
    MoneyCase{"fr", "EUR", 1234.5, "1\u202F234,50 €"},
    MoneyCase{"pl", "EUR", 1234.5, "€1,234.50"},
    MoneyCase{"tr", "EUR", 1234.5, "€1.234,50"},
    // Language tags in any form; the rest of the continental group.
    MoneyCase{"DE", "EUR", 1234.5, "1.234,50 €"},
    MoneyCase{"de_AT", "EUR", 1234.5, "1.234,50 €"},
    MoneyCase{"fr-CA", "EUR", 1234.5, "1\u202F234,50 €"},
    MoneyCase{"ar-EG", "EUR", 1234.5, "€1,234.50"},
    MoneyCase{"pt-BR", "EUR", 1234.5, "1.234,50 €"},
    MoneyCase{"nl", "EUR", 1234.5, "1.234,50 €"},
    MoneyCase{"id", "EUR", 1234.5, "1.234,50 €"},
    MoneyCase{"lzz", "EUR", 1234.5, "1.234,50 €"},
    MoneyCase{"", "EUR", 1234.5, "€1,234.50"},
    // Negative amounts: the minus always comes first.
    MoneyCase{"fr", "EUR", -1234567.891, "-1\u202F234\u202F567,89 €"},
    MoneyCase{"tr", "EUR", -2, "-€2,00"},
    MoneyCase{"en", "CHF", -12, "-CHF 12.00"},
    MoneyCase{"en", "JPY", -0.4, "¥0"},
    // Fractions of a cent round half away from zero, after the binary noise is gone.
    MoneyCase{"en", "EUR", 1.005, "€1.01"},
    MoneyCase{"en", "EUR", -1.005, "-€1.01"},
    MoneyCase{"de", "EUR", 0.125, "0,13 €"},
    MoneyCase{"en", "EUR", 0.004, "€0.00"},
    MoneyCase{"en", "EUR", -0.004, "€0.00"}, // no "-€0.00"
    // Grouping boundaries.
    MoneyCase{"en", "EUR", 999.99, "€999.99"},
    MoneyCase{"en", "EUR", 999.995, "€1,000.00"},
    MoneyCase{"de", "EUR", 100000, "100.000,00 €"},
    // Not finite: a safe zero, never a crash.
    MoneyCase{"en", "EUR", nan, "€0.00"},
    MoneyCase{"de", "EUR", std::numeric_limits<double>::infinity(), "0,00 €"}
));

TEST(MoneyFormatFields, OfGivesTheFieldsOfTheLanguageAndCurrency)
{
    const auto fr = NembrixMoneyFormat::of(QStringLiteral("fr"), QStringLiteral("eur"));
    EXPECT_EQ(fr.symbol(), QStringLiteral("€"));
    EXPECT_EQ(fr.decimals(), 2);
    EXPECT_EQ(fr.decimalSeparator(), QStringLiteral(","));
    EXPECT_EQ(fr.groupSeparator(), QString(QChar(0x202F)));
    EXPECT_FALSE(fr.symbolFirst());
    EXPECT_TRUE(fr.spaced());

    const auto en = NembrixMoneyFormat::of(QStringLiteral("en-GB"), QStringLiteral("XYZ"));
    EXPECT_EQ(en.symbol(), QStringLiteral("XYZ")); // unknown code: the code itself
    EXPECT_TRUE(en.symbolFirst());
    EXPECT_TRUE(en.spaced());

    // The euro is the default currency.
    EXPECT_EQ(NembrixMoneyFormat::of(QStringLiteral("de")).format(1).toStdString(), "1,00 €");
}

TEST(MoneyFormatMinor, WritesWholeMinorUnits)
{
    const auto en = NembrixMoneyFormat::of(QStringLiteral("en"), QStringLiteral("EUR"));
    EXPECT_EQ(en.formatMinor(5).toStdString(), "€0.05");
    EXPECT_EQ(en.formatMinor(-5).toStdString(), "-€0.05");
    EXPECT_EQ(en.formatMinor(123456).toStdString(), "€1,234.56");
    EXPECT_EQ(en.formatMinor(std::numeric_limits<qint64>::min()).toStdString(),
              "-€92,233,720,368,547,758.08");
    EXPECT_EQ(en.formatMinor(std::numeric_limits<qint64>::max()).toStdString(),
              "€92,233,720,368,547,758.07");

    // More decimals than the currency's (sub-cent amounts), and an empty group separator.
    const NembrixMoneyFormat fine(QStringLiteral("€"), 4, QStringLiteral(","), QString(), false, true);
    EXPECT_EQ(fine.format(0.0042).toStdString(), "0,0042 €");
    EXPECT_EQ(fine.format(-1234.5).toStdString(), "-1234,5000 €");
    const NembrixMoneyFormat none(QStringLiteral("¥"), 0, QStringLiteral("."), QStringLiteral(","), true, false);
    EXPECT_EQ(none.formatMinor(0).toStdString(), "¥0");
    EXPECT_EQ(none.formatMinor(1234567).toStdString(), "¥1,234,567");
}

} // namespace
