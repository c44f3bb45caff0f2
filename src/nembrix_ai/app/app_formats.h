#pragma once
// Euro amounts and date-times as the application shows them, in the language
// of the application's texts.

#include <QDateTime>
#include <QString>

class QWidget;

// Amounts below one cent (but not zero) keep four decimals so fractions of a
// cent stay visible.
QString formatEur(const QWidget* context, double amount);
QString formatEur(const QString& languageCode, double amount);

// The local short date (year, abbreviated month, day in the language's order),
// a space, and the language's own time of day without seconds.
QString formatDateTime(const QWidget* context, const QDateTime& dateTime);
QString formatDateTime(const QString& languageCode, const QDateTime& dateTime);

// The local date alone in the language's short numeric form (year, month and
// day in its order).
QString formatShortDate(const QWidget* context, const QDateTime& dateTime);
QString formatShortDate(const QString& languageCode, const QDateTime& dateTime);
