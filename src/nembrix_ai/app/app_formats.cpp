#include "nembrix_ai/app/app_formats.h"

#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/format/nembrix_money_format.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <memory>

namespace {

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The best pattern of a CLDR skeleton in a language, applied to the instant. Its digits are the
// ones money and counts are written with in every language (Arabic's own digits would mix two
// systems on one screen).
QString formatSkeleton(const QString& languageCode, const char* skeleton, UDate when) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(languageCode.toLatin1().constData());
    locale.setKeywordValue("numbers", "latn", status);
    if (U_FAILURE(status)) return {};
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    // The process's time zone is ICU's default, so this is local time.
    icu::UnicodeString out;
    format.format(when, out);
    return fromIcu(out);
}

}  // namespace

QString formatEur(const QString& languageCode, double amount) {
    const NembrixMoneyFormat money = NembrixMoneyFormat::of(languageCode, QStringLiteral("EUR"));
    if (amount != 0 && std::fabs(amount) < 0.01) {
        const NembrixMoneyFormat fine(money.symbol(), 4, money.decimalSeparator(),
                                      money.groupSeparator(), money.symbolFirst(), money.spaced());
        return fine.format(amount);
    }
    return money.format(amount);
}

QString formatEur(const QWidget* context, double amount) {
    return formatEur(AppStrings::of(context).languageCode(), amount);
}

QString formatDateTime(const QString& languageCode, const QDateTime& dateTime) {
    const UDate when = static_cast<UDate>(dateTime.toMSecsSinceEpoch());
    // "j" is the language's preferred hour cycle, 12- or 24-hour.
    return formatSkeleton(languageCode, "yMMMd", when) + QLatin1Char(' ') +
           formatSkeleton(languageCode, "jm", when);
}

QString formatDateTime(const QWidget* context, const QDateTime& dateTime) {
    return formatDateTime(AppStrings::of(context).languageCode(), dateTime);
}

QString formatShortDate(const QString& languageCode, const QDateTime& dateTime) {
    return formatSkeleton(languageCode, "yMd", static_cast<UDate>(dateTime.toMSecsSinceEpoch()));
}

QString formatShortDate(const QWidget* context, const QDateTime& dateTime) {
    return formatShortDate(AppStrings::of(context).languageCode(), dateTime);
}
