#pragma once
// Decimal numbers as users type them, and amounts as whole minor units.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace NembrixNumbers {

// Reads a decimal number typed in any of the usual national forms
// ("1 234,56", "1.234,56", "1,234.56", "1'234.56", "−3,5"). Spaces of every
// kind and apostrophes are dropped; with both "." and "," the later one is the
// decimal mark; with one kind only, a single occurrence is the decimal mark and
// several separate groups of three. No value when the text is no such number
// (or names one too large for a double).
std::optional<double> tryParseLocale(const QString &text);

// The amount in units of 10^-decimals, rounded half away from zero after the
// floating-point noise is removed (1.005 at 2 decimals gives 101). A negative
// `decimals` counts as 0. Not-a-number and infinite amounts give 0; amounts
// beyond the 64-bit range are clamped to ±(2^63 - 1).
qint64 toMinorUnits(int decimals, double amount);

} // namespace NembrixNumbers
