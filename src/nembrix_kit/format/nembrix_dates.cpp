#include "nembrix_kit/format/nembrix_dates.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

namespace {

constexpr qint64 msPerDay = 86'400'000;

qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar,
// with astronomical year numbering (year 0 exists).
qint64 daysFromCivil(qint64 y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool isLeap(qint64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(qint64 y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days since the epoch for year/month/day, letting month and day overflow.
qint64 rolledDays(qint64 year, int month, int day) {
    const qint64 months = year * 12 + (month - 1);
    const qint64 y = floorDiv(months, 12);
    const int m = int(months - y * 12) + 1;
    return daysFromCivil(y, m, 1) + (day - 1);
}

QDate dateOfDays(qint64 days) { return QDate::fromJulianDay(days + 2440588); }

// Local wall-clock time. A time inside a spring-forward gap does not exist;
// it is moved forward by the length of the gap instead of being lost.
std::optional<QDateTime> localWallClock(qint64 days, qint64 msOfDay) {
    const QDate date = dateOfDays(days);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(msOfDay));
    QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid()) return local;
    const QDateTime dayBefore(date.addDays(-1), time, Qt::LocalTime);
    if (!dayBefore.isValid()) return std::nullopt;
    const qint64 wallMs = days * msPerDay + msOfDay;
    local = QDateTime::fromMSecsSinceEpoch(wallMs - qint64(dayBefore.offsetFromUtc()) * 1000, Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return local;
}

int number(const QString &digits) { return digits.toInt(); } // at most two digits here

} // namespace

std::optional<QDateTime> NembrixDates::parse(const QString &input) {
    static const QRegularExpression dateOnly(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    // Year of 4 to 6 digits with an optional sign, month and day with optional
    // hyphens; then optionally a time, a fraction of a second and a zone.
    static const QRegularExpression iso(QStringLiteral(
        "^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
        "(?:[T ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
        "( ?[zZ]| ?([+-])([0-9]{2})(?::?([0-9]{2}))?)?)?$"));

    const QString text = input.trimmed();
    if (text.isEmpty()) return std::nullopt;

    if (dateOnly.match(text).hasMatch()) {
        const qint64 y = text.left(4).toLongLong();
        const int m = number(text.mid(5, 2));
        const int d = number(text.mid(8, 2));
        if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return std::nullopt;
        return localWallClock(daysFromCivil(y, m, d), 0);
    }

    QString t = text;
    const qsizetype space = t.indexOf(QLatin1Char(' '));
    if (space >= 0) t[space] = QLatin1Char('T');

    // With or without a zone the same reader applies; only the zone decides
    // whether the fields name an instant or a local wall-clock time.
    const QRegularExpressionMatch mt = iso.match(t);
    if (!mt.hasMatch()) return std::nullopt;

    bool ok = false;
    QString yearText = mt.captured(1);
    if (yearText.startsWith(QLatin1Char('+'))) yearText.remove(0, 1);
    const qint64 year = yearText.toLongLong(&ok);
    if (!ok) return std::nullopt;
    const int month = number(mt.captured(2));
    const int day = number(mt.captured(3));
    const int hour = mt.hasCaptured(4) ? number(mt.captured(4)) : 0;
    const int minute = mt.hasCaptured(5) ? number(mt.captured(5)) : 0;
    const int second = mt.hasCaptured(6) ? number(mt.captured(6)) : 0;
    int millis = 0;
    if (mt.hasCaptured(7)) millis = number((mt.captured(7) + QStringLiteral("00")).left(3));

    qint64 days = rolledDays(year, month, day);
    qint64 ms = ((qint64(hour) * 60 + minute) * 60 + second) * 1000 + millis;

    if (!mt.hasCaptured(8)) {
        days += floorDiv(ms, msPerDay);
        ms -= floorDiv(ms, msPerDay) * msPerDay;
        return localWallClock(days, ms);
    }

    qint64 offsetMinutes = 0;
    if (mt.hasCaptured(9)) {
        offsetMinutes = qint64(number(mt.captured(10))) * 60
                        + (mt.hasCaptured(11) ? number(mt.captured(11)) : 0);
        if (mt.captured(9) == QLatin1String("-")) offsetMinutes = -offsetMinutes;
    }
    const qint64 utcMs = days * msPerDay + ms - offsetMinutes * 60'000;
    QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return local;
}
