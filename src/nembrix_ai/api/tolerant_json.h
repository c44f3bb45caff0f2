#pragma once
// The reading rules of every assistant record. Each takes any JSON value and
// always yields a field value: a missing, null or malformed value gives the
// rule's default. Nothing here throws, whatever the shape of the input.

#include "toolkit/json.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace tolerant {

// The member `key` of `object`; a null value when `object` is not an object or
// lacks the key. Every rule reads absent and null alike.
const Json &at(const Json &object, std::string_view key);

// An object as is; anything else an empty object, so every key of a malformed
// record reads as absent.
const Json &map(const Json &value);
// An array as is; anything else an empty array.
const Json &list(const Json &value);

// Text as is (not trimmed); true/false as "true"/"false"; an integer as its
// decimal digits (64-bit exact); other values as compact JSON; absent or null
// give `fallback`.
QString str(const Json &value, const QString &fallback = {});
// Absent or null: nullopt; else `str` (an empty text stays empty).
std::optional<QString> strOrNull(const Json &value);

// How much of a text from the service a screen shows: a title, name or label (one line) and a
// note, description or message (a few lines). Eliding, shaping or searching a longer one costs
// what its whole length costs wherever it is painted, so readers cut display texts to these.
// Identifiers and keys that go back to the service are never cut.
inline constexpr qsizetype maxLabelLength = 500;
inline constexpr qsizetype maxNoteLength = 4000;

// `str` as a display text of at most `max` characters (an ellipsis ends a cut one); only the
// start of a long text is decoded.
QString label(const Json &value, qsizetype max = maxLabelLength, const QString &fallback = {});
// Absent or null: nullopt; else `label`.
std::optional<QString> labelOrNull(const Json &value, qsizetype max = maxLabelLength);
// Absent or null: nullopt; else `str` trimmed, nullopt when that is empty.
std::optional<QString> idOrNull(const Json &value);

// An integer as is (saturated to 64 bits); a floating-point number rounded half
// away from zero (0 when not finite); text as a whole number (decimal or 0x
// hexadecimal, optional sign, surrounding white space ignored); else 0.
qint64 int_(const Json &value);
// A number as is; text as a decimal floating-point number; else 0. Values that
// are not finite read as malformed.
double double_(const Json &value);
// A number as is; text parsed; nullopt otherwise. A number that was too large for a
// double (read by the JSON reader as the largest finite value) is nullopt too.
std::optional<double> doubleOrNull(const Json &value);
// True only for true, the number 1 and the exact texts "1" and "true".
bool bool_(const Json &value);
// Text read by NembrixDates::parse (a local date-time); anything else nullopt.
std::optional<QDateTime> date(const Json &value);

// The text parsers behind int_ and double_; nullopt when the text is no number.
std::optional<qint64> parseInt(QStringView text);
std::optional<double> parseDouble(QStringView text);

} // namespace tolerant
