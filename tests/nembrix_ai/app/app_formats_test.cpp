#include "nembrix_ai/app/app_formats.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

struct EurCase {
    const char* language;
    double amount;
    const char16_t* text;
};

}  // namespace

TEST(FormatEur, FractionsOfACentKeepFourDecimals) {
    const EurCase cases[] = {
        {"en", 0, u"€0.00"},
        {"en", 0.004, u"€0.0040"},
        {"en", -0.004, u"-€0.0040"},
        {"en", 0.01, u"€0.01"},
        {"en", 0.015, u"€0.02"},
        {"en", 12.5, u"€12.50"},
        {"de", 12.5, u"12,50 €"},
        {"de", 0.004, u"0,0040 €"},
        {"fr", 1234.5, u"1\u202f234,50 €"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatEur(QString::fromLatin1(c.language), c.amount), QString::fromUtf16(c.text))
            << c.language << " " << c.amount;
}

// Runs under two time zones (see tests.cmake): the text must show local time.
TEST(FormatDateTime, ShowsLocalDateAndTimeOfDay) {
    const QDateTime utc(QDate(2026, 3, 1), QTime(23, 30, 15), Qt::UTC);
    const QDateTime local = utc.toLocalTime();
    const QString en = formatDateTime(QStringLiteral("en"), utc);
    const QString de = formatDateTime(QStringLiteral("de"), utc);

    const bool east = local.date() == QDate(2026, 3, 2);
    if (east) {
        EXPECT_EQ(local.time().hour(), 0);
        EXPECT_EQ(en, QString::fromUtf16(u"Mar 2, 2026 12:30\u202fAM"));
        EXPECT_EQ(de, QString::fromUtf16(u"2. März 2026 00:30"));
    } else {
        EXPECT_EQ(en, QString::fromUtf16(u"Mar 1, 2026 6:30\u202fPM"));
        EXPECT_EQ(de, QString::fromUtf16(u"1. März 2026 18:30"));
    }
    // The same instant in another zone's notation gives the same text.
    EXPECT_EQ(formatDateTime(QStringLiteral("en"), utc.toTimeZone(QTimeZone("Asia/Tokyo"))), en);
}

// Also under both zones: the day is the local one.
TEST(FormatDateTime, ShortDateIsTheLocalDay) {
    const QDateTime utc(QDate(2026, 3, 1), QTime(23, 30), Qt::UTC);
    const bool east = utc.toLocalTime().date() == QDate(2026, 3, 2);
    EXPECT_EQ(formatShortDate(QStringLiteral("en"), utc), east ? "3/2/2026" : "3/1/2026");
    EXPECT_EQ(formatShortDate(QStringLiteral("de"), utc), east ? "2.3.2026" : "1.3.2026");
}
