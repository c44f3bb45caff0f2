#pragma once

#include "nembrix_ai/l10n/app_strings.h"

#include <QLocale>
#include <QStringList>

// Chooses the language of the application's texts for the user and installs
// it as the process-wide AppStrings. Whether the chosen language is written
// right to left is on the result (AppStrings::layoutDirection()).
class AppStringsDelegate {
public:
    // The texts of one locale: its language when that has a table, else English.
    static AppStrings load(const QLocale& locale) { return AppStrings::forLocale(locale); }

    // The language code of the first preferred UI language ("fr-CA", "de")
    // that has a table, else "en".
    static QString resolve(const QStringList& uiLanguages);

    // Picks the language from the locale's preferred UI languages, makes its
    // texts current and returns them.
    static AppStrings install(const QLocale& system = QLocale::system());
};
