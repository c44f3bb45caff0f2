#pragma once
// Date texts of Nembrix services read into local date-times.

#include <QDateTime>
#include <QString>

#include <optional>

class NembrixDates {
public:
    NembrixDates() = delete;

    // A local date-time, or nullopt when the text is blank or no date.
    // "YYYY-MM-DD" alone is local midnight of that calendar day and must name an
    // existing day. Anything else is read as an ISO-8601 date and time: with a
    // zone it is that instant shown in local time, without one it is local
    // wall-clock time; fields out of range roll over into the next unit.
    // Fractions of a second are kept to the millisecond (further digits are cut).
    static std::optional<QDateTime> parse(const QString &text);
};
