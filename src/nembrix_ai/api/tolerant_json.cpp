#include "nembrix_ai/api/tolerant_json.h"

#include "nembrix_kit/format/nembrix_dates.h"
#include "toolkit/ascii.h"
#include "toolkit/text_cut.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tolerant {

namespace {

using toolkit::isAsciiDigit;

const Json &nullValue() {
    static const Json value;
    return value;
}


int hexValue(QChar c) {
    if (isAsciiDigit(c)) return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) return c.unicode() - 'A' + 10;
    return -1;
}

qint64 roundToInt64(double v) {
    if (!std::isfinite(v)) return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (v >= limit) return std::numeric_limits<qint64>::max();
    if (v <= -limit) return std::numeric_limits<qint64>::min();
    return std::llround(v);
}

// For a decimal literal that does not fit a double: whether it is below 1.
bool isTinyMagnitude(const std::string &literal) {
    const size_t e = literal.find('e');
    const std::string mantissa = literal.substr(0, e);
    long long exponent = 0;
    if (e != std::string::npos) {
        const char *first = literal.data() + e + 1;
        if (*first == '+') ++first;
        const auto [end, ec] = std::from_chars(first, literal.data() + literal.size(), exponent);
        if (ec == std::errc::result_out_of_range) return *first == '-';
        exponent = std::clamp(exponent, -1'000'000'000'000LL, 1'000'000'000'000LL);
    }
    const size_t point = mantissa.find('.');
    const size_t intEnd = point == std::string::npos ? mantissa.size() : point;
    long long power = 0;
    bool found = false;
    for (size_t k = 0; k < mantissa.size() && !found; ++k) {
        const char c = mantissa[k];
        if (c < '1' || c > '9') continue;
        found = true;
        power = k < intEnd ? (long long)(intEnd - 1 - k) : -(long long)(k - intEnd);
    }
    return !found || power + exponent < 0;
}

std::optional<double> finiteNumber(const Json &value) {
    // Unsigned first: nlohmann hands out the signed pointer for unsigned values too.
    if (const auto *u = value.get_ptr<const Json::number_unsigned_t *>()) return double(*u);
    if (const auto *i = value.get_ptr<const Json::number_integer_t *>()) return double(*i);
    if (const auto *f = value.get_ptr<const Json::number_float_t *>()) {
        if (std::isfinite(*f)) return *f;
    }
    return std::nullopt;
}

// The JSON reader turns a number too large for a double into the largest finite value.
bool isOutOfRange(double v) { return std::fabs(v) == std::numeric_limits<double>::max(); }

} // namespace

const Json &at(const Json &object, std::string_view key) {
    const Json *m = toolkit::json::member(object, key);
    return m ? *m : nullValue();
}

const Json &map(const Json &value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

const Json &list(const Json &value) {
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
}

QString str(const Json &value, const QString &fallback) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return fallback;
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(value.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<Json::number_unsigned_t>());
    default:
        return QString::fromStdString(toolkit::json::dump(value));
    }
}

std::optional<QString> strOrNull(const Json &value) {
    if (value.is_null() || value.is_discarded()) return std::nullopt;
    return str(value);
}

QString label(const Json &value, qsizetype max, const QString &fallback) {
    if (const auto *s = value.get_ptr<const std::string *>()) {
        // A character takes at most three UTF-8 bytes per UTF-16 unit, so the first 4 * max bytes
        // hold more than `max` units whenever there are more bytes; a character they split ends
        // up beyond the cut.
        const size_t bytes = std::min(s->size(), size_t(max) * 4 + 4);
        return toolkit::cutText(QString::fromUtf8(s->data(), qsizetype(bytes)), max);
    }
    return toolkit::cutText(str(value, fallback), max);
}

std::optional<QString> labelOrNull(const Json &value, qsizetype max) {
    if (value.is_null() || value.is_discarded()) return std::nullopt;
    return label(value, max);
}

std::optional<QString> idOrNull(const Json &value) {
    if (value.is_null() || value.is_discarded()) return std::nullopt;
    QString id = str(value).trimmed();
    if (id.isEmpty()) return std::nullopt;
    return id;
}

qint64 int_(const Json &value) {
    // Unsigned first: nlohmann hands out the signed pointer for unsigned values too.
    if (const auto *u = value.get_ptr<const Json::number_unsigned_t *>()) {
        return *u > Json::number_unsigned_t(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : qint64(*u);
    }
    if (const auto *i = value.get_ptr<const Json::number_integer_t *>()) return *i;
    if (const auto *f = value.get_ptr<const Json::number_float_t *>()) return roundToInt64(*f);
    if (const auto *s = value.get_ptr<const std::string *>()) {
        return parseInt(QString::fromStdString(*s)).value_or(0);
    }
    return 0;
}

double double_(const Json &value) {
    if (value.is_number()) return finiteNumber(value).value_or(0.0);
    return doubleOrNull(value).value_or(0.0);
}

std::optional<double> doubleOrNull(const Json &value) {
    if (const auto *s = value.get_ptr<const std::string *>()) return parseDouble(QString::fromStdString(*s));
    const std::optional<double> number = finiteNumber(value);
    if (number && isOutOfRange(*number)) return std::nullopt; // an optional field reads it as absent
    return number;
}

bool bool_(const Json &value) {
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<Json::number_integer_t>() == 1;
    case Json::value_t::number_unsigned:
        return value.get<Json::number_unsigned_t>() == 1;
    case Json::value_t::number_float:
        return value.get<Json::number_float_t>() == 1.0;
    case Json::value_t::string: {
        const std::string &s = value.get_ref<const std::string &>();
        return s == "1" || s == "true";
    }
    default:
        return false;
    }
}

std::optional<QDateTime> date(const Json &value) {
    if (const auto *s = value.get_ptr<const std::string *>()) return NembrixDates::parse(QString::fromStdString(*s));
    return std::nullopt;
}

std::optional<qint64> parseInt(QStringView input) {
    const QStringView text = input.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i + 1 < text.size() && text[i] == QLatin1Char('0') && text[i + 1] == QLatin1Char('x')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits too.
    const qint64 minValue = std::numeric_limits<qint64>::min();
    qint64 acc = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? hexValue(text[i]) : (isAsciiDigit(text[i]) ? text[i].unicode() - '0' : -1);
        if (digit < 0) return std::nullopt;
        if (acc < (minValue + digit) / base) return std::nullopt;
        acc = acc * base - digit;
    }
    if (negative) return acc;
    if (acc == minValue) return std::nullopt;
    return -acc;
}

std::optional<double> parseDouble(QStringView input) {
    const QStringView text = input.trimmed();
    // [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
    std::string ascii;
    ascii.reserve(size_t(text.size()));
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype start = i;
        while (i < text.size() && isAsciiDigit(text[i])) ascii.push_back(char(text[i++].unicode()));
        return i - start;
    };
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        if (text[i] == QLatin1Char('-')) ascii.push_back('-');
        ++i;
    }
    qsizetype mantissaDigits = digits();
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ascii.push_back('.');
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ascii.push_back('e');
        ++i;
        if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
            ascii.push_back(char(text[i++].unicode()));
        }
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double result = 0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), result);
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as zero; too large is no usable number.
        if (!isTinyMagnitude(ascii)) return std::nullopt;
        return ascii.front() == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(result)) return std::nullopt;
    return result;
}

} // namespace tolerant
