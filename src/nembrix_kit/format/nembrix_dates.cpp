#include "nembrix_kit/format/nembrix_dates.h"

#include <QDate>
#include <QTime>

#include <string_view>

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

// The fields of an ISO-8601 text, read by hand: this runs for every date of
// every record, and a regular expression costs several times more.
struct IsoFields {
    qint64 year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    bool zoned = false;
    int offsetMinutes = 0;
};

class IsoScanner {
public:
    // `text` with the character at `asT` (if any) read as "T".
    IsoScanner(QStringView text, qsizetype asT) : text_(text), asT_(asT) {}

    std::optional<IsoFields> scan() const {
        qsizetype start = 0;
        if (isAny(0, u"+-")) start = 1;
        qsizetype run = 0;
        while (isDigit(start + run)) ++run;
        // The year takes 4 to 6 digits, as many as still leave a valid rest.
        for (qsizetype yearLen = qMin<qsizetype>(6, run); yearLen >= 4; --yearLen) {
            if (auto fields = scanFrom(start, yearLen)) return fields;
        }
        return std::nullopt;
    }

private:
    QChar at(qsizetype i) const {
        if (i >= text_.size()) return QChar();
        return i == asT_ ? QLatin1Char('T') : text_[i];
    }
    bool isDigit(qsizetype i) const { return at(i) >= QLatin1Char('0') && at(i) <= QLatin1Char('9'); }
    bool isAny(qsizetype i, std::u16string_view set) const {
        return i < text_.size() && set.find(at(i).unicode()) != std::u16string_view::npos;
    }
    bool twoDigits(qsizetype i) const { return isDigit(i) && isDigit(i + 1); }
    int value(qsizetype i, qsizetype n) const {
        int v = 0;
        for (qsizetype k = 0; k < n; ++k) v = v * 10 + (at(i + k).unicode() - '0');
        return v;
    }

    std::optional<IsoFields> scanFrom(qsizetype start, qsizetype yearLen) const {
        IsoFields f;
        f.year = 0;
        for (qsizetype k = 0; k < yearLen; ++k) f.year = f.year * 10 + (at(start + k).unicode() - '0');
        if (at(0) == QLatin1Char('-')) f.year = -f.year;
        qsizetype i = start + yearLen;
        if (at(i) == QLatin1Char('-')) ++i;
        if (!twoDigits(i)) return std::nullopt;
        f.month = value(i, 2);
        i += 2;
        if (at(i) == QLatin1Char('-')) ++i;
        if (!twoDigits(i)) return std::nullopt;
        f.day = value(i, 2);
        i += 2;
        if (i == text_.size()) return f;

        if (!isAny(i, u"T ")) return std::nullopt;
        ++i;
        if (!twoDigits(i)) return std::nullopt;
        f.hour = value(i, 2);
        i += 2;
        const auto colonAndTwoDigits = [&](int &out) {
            const qsizetype j = at(i) == QLatin1Char(':') ? i + 1 : i;
            if (!twoDigits(j)) return false;
            out = value(j, 2);
            i = j + 2;
            return true;
        };
        if (colonAndTwoDigits(f.minute) && colonAndTwoDigits(f.second) && isAny(i, u".,") && isDigit(i + 1)) {
            ++i;
            int kept = 0;
            for (; isDigit(i); ++i) {
                if (kept < 3) {
                    f.millis = f.millis * 10 + (at(i).unicode() - '0');
                    ++kept;
                }
            }
            for (; kept < 3; ++kept) f.millis *= 10;
        }
        if (i == text_.size()) return f;

        if (at(i) == QLatin1Char(' ')) ++i;
        if (isAny(i, u"zZ")) {
            f.zoned = true;
            ++i;
        } else if (isAny(i, u"+-")) {
            const bool negative = at(i) == QLatin1Char('-');
            ++i;
            if (!twoDigits(i)) return std::nullopt;
            int hours = value(i, 2), minutes = 0;
            i += 2;
            colonAndTwoDigits(minutes);
            f.zoned = true;
            f.offsetMinutes = (negative ? -1 : 1) * (hours * 60 + minutes);
        }
        if (i != text_.size()) return std::nullopt;
        return f;
    }

    QStringView text_;
    qsizetype asT_;
};

bool isDateOnly(QStringView t) {
    if (t.size() != 10 || t[4] != QLatin1Char('-') || t[7] != QLatin1Char('-')) return false;
    for (qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (t[i] < QLatin1Char('0') || t[i] > QLatin1Char('9')) return false;
    }
    return true;
}

int digitsAt(QStringView t, qsizetype i, qsizetype n) {
    int v = 0;
    for (qsizetype k = 0; k < n; ++k) v = v * 10 + (t[i + k].unicode() - '0');
    return v;
}

} // namespace

std::optional<QDateTime> NembrixDates::parse(const QString &input) {
    const QStringView text = QStringView(input).trimmed();
    if (text.isEmpty()) return std::nullopt;

    if (isDateOnly(text)) {
        const qint64 y = digitsAt(text, 0, 4);
        const int m = digitsAt(text, 5, 2);
        const int d = digitsAt(text, 8, 2);
        if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return std::nullopt;
        return localWallClock(daysFromCivil(y, m, d), 0);
    }

    // The first space stands for "T"; with or without a zone the same reader
    // applies, and only the zone decides whether the fields name an instant or
    // a local wall-clock time.
    const auto fields = IsoScanner(text, text.indexOf(QLatin1Char(' '))).scan();
    if (!fields) return std::nullopt;

    qint64 days = rolledDays(fields->year, fields->month, fields->day);
    qint64 ms = ((qint64(fields->hour) * 60 + fields->minute) * 60 + fields->second) * 1000 + fields->millis;

    if (!fields->zoned) {
        days += floorDiv(ms, msPerDay);
        ms -= floorDiv(ms, msPerDay) * msPerDay;
        return localWallClock(days, ms);
    }
    const qint64 utcMs = days * msPerDay + ms - qint64(fields->offsetMinutes) * 60'000;
    QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return local;
}
