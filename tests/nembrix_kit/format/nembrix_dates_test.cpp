#include "nembrix_kit/format/nembrix_dates.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <random>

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

// The hand-written reader against the grammar written as a regular expression,
// with the value computed independently through Qt's calendar arithmetic.
TEST(NembrixDates, AgreesWithTheGrammarOnRandomTexts) {
    static const QRegularExpression grammar(QStringLiteral(
        "^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
        "(?:[T ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
        "( ?[zZ]| ?([+-])([0-9]{2})(?::?([0-9]{2}))?)?)?$"));
    std::mt19937 rng(1709649);
    const auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    const auto digits = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += QChar(u'0' + pick(10));
        return s;
    };
    const QString noise = QStringLiteral("0123456789+-:.,TtZz ");
    int matched = 0;
    for (int round = 0; round < 20000; ++round) {
        QString t;
        const bool plainYear = pick(4) != 0;
        if (plainYear) t += QString::number(1000 + pick(2000));
        else t += (pick(2) ? QStringLiteral("+") : QString()) + digits(4 + pick(3));
        t += (pick(3) ? QStringLiteral("-") : QString()) + digits(2);
        t += (pick(3) ? QStringLiteral("-") : QString()) + digits(2);
        if (pick(4)) {
            t += QChar(pick(2) ? u'T' : u' ') + digits(2);
            if (pick(4)) t += (pick(2) ? QStringLiteral(":") : QString()) + digits(2);
            if (pick(3)) t += (pick(2) ? QStringLiteral(":") : QString()) + digits(2);
            if (pick(3)) t += QChar(pick(2) ? u'.' : u',') + digits(1 + pick(8));
            switch (pick(4)) {
            case 0: t += (pick(3) ? QString() : QStringLiteral(" ")) + QChar(pick(2) ? u'Z' : u'z'); break;
            case 1: t += (pick(3) ? QString() : QStringLiteral(" ")) + QChar(pick(2) ? u'+' : u'-') + digits(2)
                        + (pick(2) ? (pick(2) ? QStringLiteral(":") : QString()) + digits(2) : QString()); break;
            default: break;
            }
        }
        for (int k = pick(3) == 0 ? 1 + pick(2) : 0; k > 0; --k) { // corrupt some
            const int at = pick(int(t.size()) + 1);
            if (pick(2)) t.insert(at, noise[pick(int(noise.size()))]);
            else if (at < t.size()) t.remove(at, 1);
        }

        QString reference = t.trimmed();
        const auto got = NembrixDates::parse(t);
        if (QRegularExpression(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$")).match(reference).hasMatch()) continue;
        if (const qsizetype space = reference.indexOf(u' '); space >= 0) reference[space] = u'T';
        const QRegularExpressionMatch m = grammar.match(reference);
        ASSERT_EQ(got.has_value(), m.hasMatch()) << qPrintable(t);
        if (!m.hasMatch()) continue;
        ++matched;
        const int year = m.captured(1).toInt();
        if (year < 1000 || m.captured(1).startsWith(u'+')) continue;
        const auto field = [&](int n) { return m.hasCaptured(n) ? m.captured(n).toInt() : 0; };
        const qint64 timeMs = ((qint64(field(4)) * 60 + field(5)) * 60 + field(6)) * 1000
                              + (m.hasCaptured(7) ? (m.captured(7) + QStringLiteral("00")).left(3).toInt() : 0);
        const QDate monthStart = QDate(year, 1, 1).addMonths(field(2) - 1);
        if (m.hasCaptured(8)) {
            int offset = 0;
            if (m.hasCaptured(9)) offset = (m.captured(9) == u"-" ? -1 : 1) * (field(10) * 60 + field(11));
            const QDateTime expected = QDateTime(monthStart, QTime(0, 0), Qt::UTC)
                                           .addDays(field(3) - 1)
                                           .addMSecs(timeMs - qint64(offset) * 60000);
            EXPECT_EQ(got->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch()) << qPrintable(t);
        } else {
            const QDate date = monthStart.addDays(field(3) - 1 + timeMs / 86400000);
            const QTime time = QTime::fromMSecsSinceStartOfDay(int(timeMs % 86400000));
            if (!QDateTime(date, time, Qt::LocalTime).isValid()) continue; // a skipped hour
            EXPECT_EQ(got->date(), date) << qPrintable(t);
            EXPECT_EQ(got->time(), time) << qPrintable(t);
        }
        EXPECT_EQ(got->timeSpec(), Qt::LocalTime) << qPrintable(t);
    }
    EXPECT_GT(matched, 5000);
}
