#pragma once
// The English account texts, which the tests read their expectations from.

#include "nembrix_auth/l10n/nembrix_auth_localizations.h"

namespace authtexts {

inline const NembrixAuthLocalizations &en() {
    static const NembrixAuthLocalizations texts = NembrixAuthLocalizations::forLanguage(u"en");
    return texts;
}

} // namespace authtexts
