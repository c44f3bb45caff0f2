#pragma once
// Shows the application in a language, its texts and its layout direction, until the scope ends.

#include "nembrix_ai/l10n/app_strings.h"

#include <QApplication>

namespace testutil {

class AppLanguage {
public:
    explicit AppLanguage(const char *language) {
        AppStrings::setCurrent(AppStrings(QString::fromLatin1(language)));
        QApplication::setLayoutDirection(AppStrings::current().layoutDirection());
    }
    ~AppLanguage() {
        AppStrings::clearCurrent();
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }
    AppLanguage(const AppLanguage &) = delete;
    AppLanguage &operator=(const AppLanguage &) = delete;
};

} // namespace testutil
