#include "nembrix_kit/format/nembrix_numbers.h"

#include <QStringList>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace {

constexpr char16_t minusSign = u'\u2212';

// White space of every kind (no-break, narrow no-break and thin spaces among
// them) and the apostrophes some countries group digits with.
bool isSpaceLike(QChar c)
{
    return c.isSpace() || c == u'\u00A0' || c == u'\u202F' || c == u'\u2009' || c == u'\''
        || c == u'\u2019';
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Removes `separator` from digit groups: the first group holds one to three
// characters, every later one exactly three. No value when the grouping is wrong.
std::optional<QString> ungroup(const QString &text, QChar separator)
{
    if (!text.contains(separator))
        return text;
    const QStringList groups = text.split(separator);
    if (groups.first().isEmpty() || groups.first().size() > 3)
        return std::nullopt;
    for (qsizetype i = 1; i < groups.size(); ++i) {
        if (groups[i].size() != 3)
            return std::nullopt;
    }
    return groups.join(QString());
}

bool allDigits(const QString &text)
{
    for (QChar c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

double pow10(int decimals)
{
    double power = 1;
    for (int i = 0; i < decimals && !std::isinf(power); ++i)
        power *= 10;
    return power;
}

} // namespace

namespace NembrixNumbers {

std::optional<double> tryParseLocale(const QString &text)
{
    QString rest;
    rest.reserve(text.size());
    for (QChar c : text) {
        if (!isSpaceLike(c))
            rest.append(c);
    }
    if (rest.isEmpty())
        return std::nullopt;

    bool negative = false;
    if (rest.front() == u'-' || rest.front() == minusSign) {
        negative = true;
        rest.remove(0, 1);
    } else if (rest.front() == u'+') {
        rest.remove(0, 1);
    }

    bool hasDigit = false;
    for (QChar c : rest) {
        if (isDigit(c))
            hasDigit = true;
        else if (c != u'.' && c != u',')
            return std::nullopt;
    }
    if (!hasDigit)
        return std::nullopt;

    const qsizetype lastDot = rest.lastIndexOf(u'.');
    const qsizetype lastComma = rest.lastIndexOf(u',');
    QString whole;
    QString fraction;
    if (lastDot >= 0 && lastComma >= 0) {
        const qsizetype mark = std::max(lastDot, lastComma);
        const QChar group = mark == lastDot ? u',' : u'.';
        fraction = rest.mid(mark + 1);
        if (fraction.contains(u'.') || fraction.contains(u','))
            return std::nullopt;
        const auto ungrouped = ungroup(rest.left(mark), group);
        if (!ungrouped)
            return std::nullopt;
        whole = *ungrouped;
    } else if (lastDot < 0 && lastComma < 0) {
        whole = rest;
    } else {
        const QChar separator = lastDot >= 0 ? u'.' : u',';
        if (rest.count(separator) == 1) {
            const qsizetype mark = rest.indexOf(separator);
            whole = rest.left(mark);
            fraction = rest.mid(mark + 1);
        } else {
            const auto ungrouped = ungroup(rest, separator);
            if (!ungrouped)
                return std::nullopt;
            whole = *ungrouped;
        }
    }
    // Ungrouping with one separator can leave the other one behind ("1.2,345.6").
    if (!allDigits(whole) || !allDigits(fraction))
        return std::nullopt;
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;

    std::string number = whole.isEmpty() ? std::string("0") : whole.toStdString();
    if (!fraction.isEmpty())
        number += '.' + fraction.toStdString();
    double value = 0;
    const char *end = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
    if (ptr != end)
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small is zero; too large names no usable number.
        if (whole.count(u'0') != whole.size())
            return std::nullopt;
        value = 0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

qint64 toMinorUnits(int decimals, double amount)
{
    if (!std::isfinite(amount))
        return 0;
    const double product = amount * pow10(std::max(decimals, 0));
    if (std::isnan(product)) // 0 times an overflowing power
        return 0;
    if (std::isinf(product))
        return product > 0 ? std::numeric_limits<qint64>::max() : -std::numeric_limits<qint64>::max();

    // Fifteen significant digits drop the noise of binary fractions
    // (1.005 * 100 is 100.49999999999999, written back as 100.5).
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, product,
                                       std::chars_format::general, 15);
    double cleaned = product;
    std::from_chars(buffer, written.ptr, cleaned);

    const double rounded = std::round(cleaned); // halves away from zero
    constexpr double limit = 9223372036854775807.0; // 2^63, the first value out of range
    if (rounded >= limit)
        return std::numeric_limits<qint64>::max();
    if (rounded <= -limit)
        return -std::numeric_limits<qint64>::max();
    return static_cast<qint64>(rounded);
}

} // namespace NembrixNumbers
