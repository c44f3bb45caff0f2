#pragma once
// The account texts as this application shows them: its own sentences for the
// refusals particular to Loomdesk, the package's texts for everything else.

#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"

#include <QLocale>

#include <memory>
#include <optional>

class AppAuthLocalizations : public NembrixAuthLocalizations {
public:
    explicit AppAuthLocalizations(const QString &languageCode);

    const AppStrings &strings() const { return strings_; }

    std::optional<QString> failure(const NembrixAuthFailure &failure,
                                   const QString &product = QString()) const override;

    // The service's detailed reason for a refusal, or none.
    static std::optional<QString> reasonOf(const NembrixAuthFailure &failure);

private:
    static NembrixAuthFailure throttled(const NembrixAuthFailure &failure);

    AppStrings strings_;
};

// Installs the application's account texts for the UI: one of the nine
// languages, else English; available at once.
class AppAuthLocalizationsDelegate {
public:
    static std::shared_ptr<const AppAuthLocalizations> load(const QLocale &locale);
    static bool shouldReload() { return false; }
};
