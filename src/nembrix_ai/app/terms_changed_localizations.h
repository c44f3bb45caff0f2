#pragma once
// The account texts of the terms-renewal prompt: the terms page says that the
// terms have changed, whatever the product; every other text is the
// application's usual account text.

#include "nembrix_ai/l10n/app_auth_localizations.h"
#include "nembrix_ai/l10n/app_strings.h"

class TermsChangedLocalizations : public AppAuthLocalizations {
public:
    // `appStrings`: the application texts of the place the prompt is shown in.
    TermsChangedLocalizations(const QString &languageCode, AppStrings appStrings);

    const AppStrings &appStrings() const { return appStrings_; }

    QString termsTitle(const QString &product) const override;
    QString termsBody(const QString &product) const override;

private:
    AppStrings appStrings_;
};
