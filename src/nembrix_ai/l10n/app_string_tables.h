#pragma once

// The constant text tables behind AppStrings: one per language, each holding
// the same keys in the same order. Only AppStrings and its tests read them.

#include <array>
#include <cstddef>
#include <span>

namespace app_strings_detail {

struct AppStringEntry {
    const char* key;   // lower camel case, ASCII
    const char* text;  // UTF-8, may hold {name} placeholders
};

inline constexpr std::size_t kAppStringCount = 375;
using AppStringTable = std::array<AppStringEntry, kAppStringCount>;

extern const AppStringTable kAppStringsAr;
extern const AppStringTable kAppStringsDe;
extern const AppStringTable kAppStringsEn;
extern const AppStringTable kAppStringsEs;
extern const AppStringTable kAppStringsEt;
extern const AppStringTable kAppStringsFi;
extern const AppStringTable kAppStringsFr;
extern const AppStringTable kAppStringsPl;
extern const AppStringTable kAppStringsTr;

struct AppStringLanguage {
    const char* code;
    const AppStringTable* table;
};

// The nine languages in the order of AppStrings::supportedLocales().
inline constexpr std::array<AppStringLanguage, 9> kAppStringLanguages{{
    {"ar", &kAppStringsAr},
    {"de", &kAppStringsDe},
    {"en", &kAppStringsEn},
    {"es", &kAppStringsEs},
    {"et", &kAppStringsEt},
    {"fi", &kAppStringsFi},
    {"fr", &kAppStringsFr},
    {"pl", &kAppStringsPl},
    {"tr", &kAppStringsTr},
}};

// How many of the tables AppStrings has built so far (each is built when its language is first
// asked for).
std::size_t builtTableCount();

}  // namespace app_strings_detail
