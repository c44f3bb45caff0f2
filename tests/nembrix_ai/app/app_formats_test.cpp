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

// One system of digits on every screen: money is written with the digits 0 to 9 in every
// language, and so are the dates and times left to the language's own form (Arabic's own digits
// would stand beside amounts written in the other system).
TEST(FormatDateTime, UsesTheDigitsMoneyIsWrittenWith) {
    const QDateTime when(QDate(2026, 3, 14), QTime(15, 9), Qt::UTC);
    const auto otherDigits = [](const QString& text) {
        for (const QChar c : text)
            if (c.isDigit() && (c < u'0' || c > u'9')) return true;
        return false;
    };
    for (const char* language : {"ar", "de", "en", "es", "et", "fi", "fr", "pl", "tr"}) {
        SCOPED_TRACE(language);
        const QString code = QString::fromLatin1(language);
        for (const QString& text : {formatDateTime(code, when), formatShortDate(code, when), formatEur(code, 1234.5)}) {
            EXPECT_FALSE(otherDigits(text)) << text.toStdString();
            EXPECT_TRUE(text.contains(u'1')) << text.toStdString();
        }
    }
}
