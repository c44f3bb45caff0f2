#pragma once
// The constant text tables of the account pages: one per language, every one
// over the same keys in the same order. Texts are UTF-8 and may hold {name}
// placeholders.

#include <QStringList>
#include <QStringView>

#include <span>

struct NembrixAuthText {
    const char *key;
    const char *text;
};

std::span<const NembrixAuthText> nembrixAuthTextsAr();
std::span<const NembrixAuthText> nembrixAuthTextsDe();
std::span<const NembrixAuthText> nembrixAuthTextsEn(); // the reference and the fallback
std::span<const NembrixAuthText> nembrixAuthTextsEs();
std::span<const NembrixAuthText> nembrixAuthTextsEt();
std::span<const NembrixAuthText> nembrixAuthTextsFi();
std::span<const NembrixAuthText> nembrixAuthTextsFr();
std::span<const NembrixAuthText> nembrixAuthTextsPl();
std::span<const NembrixAuthText> nembrixAuthTextsTr();

// The codes of the languages that have a table: ar, de, en, es, et, fi, fr, pl, tr.
const QStringList &nembrixAuthLanguages();

// The table of an exact language code ("de"), or an empty one when there is none.
std::span<const NembrixAuthText> nembrixAuthTexts(QStringView languageCode);
