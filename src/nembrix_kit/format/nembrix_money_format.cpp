#include "nembrix_kit/format/nembrix_money_format.h"

#include "nembrix_kit/format/nembrix_numbers.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

#include <QStringView>

#include <array>

namespace {

// Our money styles. Each language keeps one of them on purpose, also where
// CLDR places the symbol elsewhere (nl, pt, id) or groups differently (et, fi, pl).
enum class Style { turkish, french, continental, international };

Style styleOf(const QString &languageTag)
{
    QString language = languageTag.toLower();
    for (qsizetype i = 0; i < language.size(); ++i) {
        if (language[i] == u'-' || language[i] == u'_') {
            language.truncate(i);
            break;
        }
    }
    if (language == u"tr")
        return Style::turkish;
    if (language == u"fr")
        return Style::french;
    static constexpr std::array<QStringView, 7> continental{u"de", u"es", u"it", u"nl",
                                                            u"pt", u"id", u"lzz"};
    for (QStringView candidate : continental) {
        if (language == candidate)
            return Style::continental;
    }
    return Style::international;
}

struct Separators {
    QString decimal;
    QString group;
};

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// The monetary separators of a CLDR locale (French groups with U+202F).
Separators cldrSeparators(const icu::Locale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(locale, status);
    if (U_FAILURE(status))
        return {QStringLiteral("."), QStringLiteral(",")};
    return {fromIcu(symbols.getConstSymbol(icu::DecimalFormatSymbols::kMonetarySeparatorSymbol)),
            fromIcu(symbols.getConstSymbol(icu::DecimalFormatSymbols::kMonetaryGroupingSeparatorSymbol))};
}

const Separators &separatorsOf(Style style)
{
    // The locale whose CLDR separators each style uses; the rest of the world
    // gets the language-neutral root ones.
    static const std::array<Separators, 4> table{
        cldrSeparators(icu::Locale("tr")),
        cldrSeparators(icu::Locale("fr")),
        cldrSeparators(icu::Locale("de")),
        cldrSeparators(icu::Locale::getRoot()),
    };
    return table[static_cast<std::size_t>(style)];
}

QString symbolOf(const QString &code)
{
    static const std::array<std::pair<QStringView, QStringView>, 6> symbols{{
        {u"TRY", u"\u20BA"},
        {u"EUR", u"\u20AC"},
        {u"USD", u"$"},
        {u"GBP", u"\u00A3"},
        {u"JPY", u"\u00A5"},
        {u"CHF", u"CHF"},
    }};
    for (const auto &[known, symbol] : symbols) {
        if (code == known)
            return symbol.toString();
    }
    return code;
}

} // namespace

NembrixMoneyFormat::NembrixMoneyFormat(QString symbol, int decimals, QString decimalSeparator,
                                       QString groupSeparator, bool symbolFirst, bool spaced)
    : symbol_(std::move(symbol)),
      decimals_(std::max(decimals, 0)),
      decimalSeparator_(std::move(decimalSeparator)),
      groupSeparator_(std::move(groupSeparator)),
      symbolFirst_(symbolFirst),
      spaced_(spaced)
{
}

NembrixMoneyFormat NembrixMoneyFormat::of(const QString &language, const QString &currency)
{
    const QString code = currency.toUpper();
    const QString symbol = symbolOf(code);
    const int decimals = (code == u"JPY" || code == u"KRW") ? 0 : 2;
    const Style style = styleOf(language);
    const Separators &separators = separatorsOf(style);
    switch (style) {
    case Style::turkish:
        return {symbol, decimals, separators.decimal, separators.group, true, false};
    case Style::french:
    case Style::continental:
        return {symbol, decimals, separators.decimal, separators.group, false, true};
    case Style::international:
        break;
    }
    // A symbol of several characters ("CHF", "SEK") would run into the digits.
    qsizetype characters = 0;
    for (QChar c : symbol)
        characters += c.isLowSurrogate() ? 0 : 1;
    const bool spaced = characters > 1;
    return {symbol, decimals, separators.decimal, separators.group, true, spaced};
}

QString NembrixMoneyFormat::format(double amount) const
{
    return formatMinor(NembrixNumbers::toMinorUnits(decimals_, amount));
}

QString NembrixMoneyFormat::formatMinor(qint64 minor) const
{
    const bool negative = minor < 0;
    // Unsigned, so that the most negative value has a magnitude too.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(minor) : static_cast<quint64>(minor);
    QString digits = QString::number(magnitude);
    if (digits.size() < decimals_ + 1)
        digits = digits.rightJustified(decimals_ + 1, u'0');
    const QString whole = digits.left(digits.size() - decimals_);
    const QString fraction = digits.right(decimals_);

    QString number;
    number.reserve(whole.size() * 2 + decimals_ + 2);
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            number += groupSeparator_;
        number += whole[i];
    }
    if (decimals_ > 0)
        number += decimalSeparator_ + fraction;

    const QString space = spaced_ ? QStringLiteral(" ") : QString();
    const QString sign = negative ? QStringLiteral("-") : QString();
    return symbolFirst_ ? sign + symbol_ + space + number : sign + number + space + symbol_;
}
