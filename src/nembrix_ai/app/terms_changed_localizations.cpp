#include "nembrix_ai/app/terms_changed_localizations.h"

TermsChangedLocalizations::TermsChangedLocalizations(const QString &languageCode, AppStrings appStrings)
    : AppAuthLocalizations(languageCode), appStrings_(std::move(appStrings)) {}

QString TermsChangedLocalizations::termsTitle(const QString &) const { return appStrings_.termsChangedTitle(); }

QString TermsChangedLocalizations::termsBody(const QString &) const { return appStrings_.termsChangedBody(); }
