#include "nembrix_auth/l10n/nembrix_auth_texts.h"

#include <QLatin1String>

#include <array>
#include <utility>

namespace {

using TableFn = std::span<const NembrixAuthText> (*)();

constexpr std::array<std::pair<const char *, TableFn>, 9> kTables{{
    {"ar", nembrixAuthTextsAr},
    {"de", nembrixAuthTextsDe},
    {"en", nembrixAuthTextsEn},
    {"es", nembrixAuthTextsEs},
    {"et", nembrixAuthTextsEt},
    {"fi", nembrixAuthTextsFi},
    {"fr", nembrixAuthTextsFr},
    {"pl", nembrixAuthTextsPl},
    {"tr", nembrixAuthTextsTr},
}};

} // namespace

const QStringList &nembrixAuthLanguages() {
    static const QStringList codes = [] {
        QStringList list;
        for (const auto &[code, fn] : kTables) list << QLatin1String(code);
        return list;
    }();
    return codes;
}

std::span<const NembrixAuthText> nembrixAuthTexts(QStringView languageCode) {
    for (const auto &[code, fn] : kTables)
        if (languageCode == QLatin1String(code)) return fn();
    return {};
}
