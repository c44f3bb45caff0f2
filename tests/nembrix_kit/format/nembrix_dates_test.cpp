#include "nembrix_kit/format/nembrix_dates.h"

#include <gtest/gtest.h>

namespace {

qint64 utcMs(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

// The table tests below only mean something away from UTC.
TEST(NembrixDates, RunsInAZoneAwayFromUtc) {
    const QDateTime winter(QDate(2024, 1, 15), QTime(12, 0), Qt::LocalTime);
    const QDateTime summer(QDate(2024, 7, 15), QTime(12, 0), Qt::LocalTime);
    EXPECT_NE(winter.offsetFromUtc(), 0) << "set TZ to a zone other than UTC";
    EXPECT_NE(winter.offsetFromUtc(), summer.offsetFromUtc()) << "the zone should keep summer time";
}

TEST(NembrixDates, AbsentForBlankAndForeignForms) {
    for (const char *text : {"", "   ", "\t\n", "05.03.2024", "yesterday", "2024-03-05T14:30:00 +02:00",
                             "2023-02-29", "2024-13-01", "2024-04-31", "2024-00-10", "2024-01-00",
                             "2024-03-05T", "2024-3-5", "12024-03-05-", "2024-03-05T14:30:00+2",
                             "2024-03-05T14:30:00.", "2024-03-05 14:30:00  +02:00", "2024-03-05Z", "2024-03-05t14:30:00z", "2024-03-05T14:30:00 Z",
                             "٢٠٢٤-٠٣-٠٥"}) {
        EXPECT_FALSE(NembrixDates::parse(QString::fromUtf8(text))) << text;
    }
}

TEST(NembrixDates, DateOnlyIsLocalMidnightOfAnExistingDay) {
    struct Case { const char *text; int y, m, d; };
    for (const Case &c : {Case{"2024-02-29", 2024, 2, 29}, Case{" 2024-03-05 ", 2024, 3, 5},
                          Case{"2000-02-29", 2000, 2, 29}, Case{"2024-12-31", 2024, 12, 31},
                          Case{"1969-01-01", 1969, 1, 1}}) {
        const auto got = NembrixDates::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->timeSpec(), Qt::LocalTime) << c.text;
        EXPECT_EQ(got->date(), QDate(c.y, c.m, c.d)) << c.text;
        EXPECT_EQ(got->time(), QTime(0, 0)) << c.text;
    }
    EXPECT_FALSE(NembrixDates::parse(QStringLiteral("1900-02-29"))); // not a leap year
}

// Texts without a zone are local wall-clock times; out-of-range fields roll over.
TEST(NembrixDates, TimeWithoutZoneIsLocalWallClock) {
    struct Case { const char *text; QDate date; QTime time; };
    const Case cases[] = {
        {"2024-03-05 14:30:00", {2024, 3, 5}, {14, 30}},
        {"2024-03-05T14:30:00", {2024, 3, 5}, {14, 30}},
        {"2024-03-05T14:30", {2024, 3, 5}, {14, 30}},
        {"2024-03-05T14", {2024, 3, 5}, {14, 0}},
        {"20240305T143015", {2024, 3, 5}, {14, 30, 15}},
        {"2024-03-05T14:30:15.25", {2024, 3, 5}, {14, 30, 15, 250}},
        {"2024-03-05T14:30:15,123999", {2024, 3, 5}, {14, 30, 15, 123}},
        {"+002024-03-05T01:02:03", {2024, 3, 5}, {1, 2, 3}},
        // Roll-over instead of a range check.
        {"2023-02-29T10:00", {2023, 3, 1}, {10, 0}},
        {"2024-13-01T00:00", {2025, 1, 1}, {0, 0}},
        {"2024-04-31 08:00", {2024, 5, 1}, {8, 0}},
        {"2024-03-05T24:00:00", {2024, 3, 6}, {0, 0}},
        {"2024-03-05T23:59:60", {2024, 3, 6}, {0, 0}},
        {"2024-00-00T12:00", {2023, 11, 30}, {12, 0}},
        {"20240230", {2024, 3, 1}, {0, 0}}, // only the hyphenated form is checked as a calendar day
    };
    for (const Case &c : cases) {
        const auto got = NembrixDates::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->timeSpec(), Qt::LocalTime) << c.text;
        EXPECT_EQ(got->date(), c.date) << c.text;
        EXPECT_EQ(got->time(), c.time) << c.text;
    }
}

// Texts with a zone name an instant; the result shows it in local time.
TEST(NembrixDates, TimeWithZoneIsThatInstantInLocalTime) {
    struct Case { const char *text; qint64 utc; };
    const Case cases[] = {
        {"2024-03-05T14:30:00Z", utcMs(2024, 3, 5, 14, 30)},
        {"2024-03-05T14:30:00z", utcMs(2024, 3, 5, 14, 30)},
        {"2024-03-05T14:30:00+0200", utcMs(2024, 3, 5, 12, 30)},
        {"2024-03-05T14:30:00+02:00", utcMs(2024, 3, 5, 12, 30)},
        {"2024-03-05T14:30:00+02", utcMs(2024, 3, 5, 12, 30)},
        {"2024-03-05 14:30:00 +02:00", utcMs(2024, 3, 5, 12, 30)},
        {"2024-03-05 14:30:00 Z", utcMs(2024, 3, 5, 14, 30)},
        {"2024-03-05T14:30:00-05:30", utcMs(2024, 3, 5, 20, 0)},
        {"2024-03-05T01:00:00+02:00", utcMs(2024, 3, 4, 23, 0)},
        {"2024-03-05T14:30:00.5Z", utcMs(2024, 3, 5, 14, 30, 0, 500)},
        {"2024-12-31T23:30:00-01:00", utcMs(2025, 1, 1, 0, 30)},
        {"1969-12-31T23:59:59Z", -1000},
        {"2024-02-30T00:00:00Z", utcMs(2024, 3, 1, 0, 0)},
    };
    for (const Case &c : cases) {
        const auto got = NembrixDates::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->timeSpec(), Qt::LocalTime) << c.text;
        EXPECT_EQ(got->toMSecsSinceEpoch(), c.utc) << c.text;
    }
}

// Local wall-clock times that the zone skips at the start of summer time still
// give a date-time, moved forward by the gap; the repeated hour in autumn reads too.
TEST(NembrixDates, SummerTimeChangesStillGiveADateTime) {
    for (const char *text : {"2024-03-31 02:30:00", "2024-03-10 02:30:00", "2024-10-27 02:30:00",
                             "2024-11-03 01:30:00"}) {
        const auto got = NembrixDates::parse(QString::fromLatin1(text));
        ASSERT_TRUE(got) << text;
        ASSERT_TRUE(got->isValid()) << text;
        EXPECT_EQ(got->timeSpec(), Qt::LocalTime) << text;
        const QDateTime asWritten = QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
        EXPECT_EQ(got->date(), asWritten.date()) << text;
        EXPECT_GE(got->time(), asWritten.time()) << text;
        EXPECT_LE(got->time(), asWritten.time().addSecs(3600)) << text;
    }
}

TEST(NembrixDates, FarYearsAndLongFractions) {
    const auto far = NembrixDates::parse(QStringLiteral("+275760-09-13T00:00:00Z"));
    ASSERT_TRUE(far);
    EXPECT_EQ(far->toUTC().date(), QDate(275760, 9, 13));
    const auto bc = NembrixDates::parse(QStringLiteral("-000001-01-01T00:00:00Z"));
    ASSERT_TRUE(bc);
    EXPECT_EQ(bc->toUTC().date(), QDate(-2, 1, 1)); // astronomical year -1 is 2 BC
    const auto longFraction =
        NembrixDates::parse(QStringLiteral("2024-03-05T14:30:00.9999999999999999999999Z"));
    ASSERT_TRUE(longFraction);
    EXPECT_EQ(longFraction->toMSecsSinceEpoch(), utcMs(2024, 3, 5, 14, 30, 0, 999));
}
