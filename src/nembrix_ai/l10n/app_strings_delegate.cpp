#include "nembrix_ai/l10n/app_strings_delegate.h"

QString AppStringsDelegate::resolve(const QStringList& uiLanguages) {
    for (const QString& name : uiLanguages) {
        const AppStrings strings = AppStrings::forLocale(QLocale(name));
        // forLocale falls back to English; only an English that was asked for counts.
        if (strings.languageCode() != u"en" || QLocale(name).language() == QLocale::English) {
            return strings.languageCode();
        }
    }
    return QStringLiteral("en");
}

AppStrings AppStringsDelegate::install(const QLocale& system) {
    AppStrings strings(resolve(system.uiLanguages()));
    AppStrings::setCurrent(strings);
    return strings;
}
