// The nine text tables must stay in step: same keys in the same order, the same
// placeholders, no empty text, and the names of other programs left as they are.
#include "nembrix_ai/l10n/app_string_tables.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/l10n/nembrix_auth_texts.h"
#include "support/plural_text.h"

#include <QRegularExpression>
#include <QList>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

using namespace app_strings_detail;

namespace {

QSet<QString> placeholdersOf(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("\\{(\\w+)\\}"));
    QSet<QString> names;
    for (const auto& match : pattern.globalMatch(text)) names.insert(match.captured(1));
    return names;
}

QString utf8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

TEST(AppStringTables, EnglishHoldsTheFullSetOfKeysOnce) {
    QSet<QString> keys;
    for (const auto& entry : kAppStringsEn) {
        ASSERT_NE(entry.key, nullptr);
        EXPECT_FALSE(keys.contains(utf8(entry.key))) << entry.key;
        keys.insert(utf8(entry.key));
    }
    EXPECT_EQ(keys.size(), 375);
}

TEST(AppStringTables, EveryLanguageHasTheSameKeysPlaceholdersAndEndings) {
    static const QSet<QString> knownPlaceholders{
        "name", "n", "count", "tier", "pct", "time", "date", "amount", "api", "in",
        "out", "code", "version", "error", "shortcut", "tool", "tools", "app", "port"};
    for (const auto& language : kAppStringLanguages) {
        SCOPED_TRACE(language.code);
        const AppStringTable& table = *language.table;
        for (std::size_t i = 0; i < kAppStringCount; ++i) {
            const AppStringEntry& english = kAppStringsEn[i];
            const AppStringEntry& entry = table[i];
            ASSERT_NE(entry.key, nullptr) << "entry " << i << " missing";
            ASSERT_STREQ(entry.key, english.key) << "entry " << i;
            ASSERT_NE(entry.text, nullptr) << entry.key;
            // A count's plural forms stand for its placeholder.
            const QString text = testutil::foldPlurals(utf8(entry.text));
            const QString englishText = testutil::foldPlurals(utf8(english.text));
            EXPECT_FALSE(text.trimmed().isEmpty()) << entry.key;
            EXPECT_EQ(placeholdersOf(text), placeholdersOf(englishText)) << entry.key;
            EXPECT_TRUE(knownPlaceholders.contains(placeholdersOf(text))) << entry.key;
            // Suggestion prompts go into the composer and continue with the user's text.
            EXPECT_EQ(text.endsWith(u' '), englishText.endsWith(u' ')) << entry.key;
            EXPECT_EQ(text.endsWith(QStringLiteral("\n\n")), englishText.endsWith(QStringLiteral("\n\n")))
                << entry.key;
        }
    }
}

TEST(AppStringTables, BrandAndThirdPartyNamesStayUntranslated) {
    static const char* const names[] = {
        "Loomdesk", "Nembrix", "Blender", "SketchUp", "Rhino", "GitHub",
        "Connect to Claude", "Install from Disk…", "Install…", "MCP for Blender",
        "MCP for SketchUp", "execute_blender_code", "Edit → Preferences → Add-ons",
        "Window → Extension Manager → Install Extension",
        "Extensions → MCP Server → Start Server", "Extensions → MCP Server → Settings",
        "Start MCP Server", "mcpstart", "addon.py", ".rbz", "RhinoMCP", "sketchup-mcp2",
        "Anthropic", "OpenAI", "xAI", "Microsoft Edge WebView2", "WebP", "nembrix.com"};
    for (const auto& language : kAppStringLanguages) {
        SCOPED_TRACE(language.code);
        EXPECT_EQ(AppStrings(utf8(language.code)).appTitle(), QStringLiteral("Loomdesk"));
        for (std::size_t i = 0; i < kAppStringCount; ++i) {
            const QString text = utf8((*language.table)[i].text);
            const QString englishText = utf8(kAppStringsEn[i].text);
            for (const char* name : names) {
                EXPECT_EQ(text.count(utf8(name)), englishText.count(utf8(name)))
                    << kAppStringsEn[i].key << ": " << name;
            }
        }
    }
}

// The application's and the account pages' texts share screens, so each language speaks to the
// user one way throughout: no text of either table holds a mark of the other form of address.
// Button labels are commands in every form; the suggestion prompts are the user's own words to the
// assistant. Arabic and English have one form only.
TEST(AppStringTables, EachLanguageAddressesTheUserOneWayEverywhere) {
    struct Language {
        const char* code;
        const char* form;
        std::span<const NembrixAuthText> auth;
        const char* otherForm; // what the form the language does not use would show
    };
    const Language languages[] = {
        {"de", "Sie", nembrixAuthTextsDe(),
         "\\b(du|dich|dir|dein\\w*)\\b|(^|[.:;!?]\\s+|\\(|„)(Gib|Wähle|Öffne|Drücke|Lade|Lass|Füge|Versuche|Erstelle|"
         "Nutze|Verbinde|Lösche|Erlaube|Schließe|Lies|Frag|Schalte|Wechsle|Installiere|Klicke|Melde|Bitte lies)\\b"},
        // A sentence (not a button's label) that starts with a command in the singular.
        {"et", "teie", nembrixAuthTextsEt(),
         "\\b(sina|sinu|sul|sulle|sind|sa|oled)\\b|(^|[.:;!?]\\s+)(Proovi|Vali|Ava|Sisesta|Loo|Logi|Kasuta|Lisa|"
         "Kustuta|Kopeeri|Vajuta|Laadi|Paigalda|Lülita|Klõpsa|Kiida|Sulge|Luba|Lõpeta|Lohista|Ühenda|Hoia|Loe)\\b[^.?!]*[.?!]$"},
        {"fr", "vous", nembrixAuthTextsFr(), "\\b(tu|toi|ton|ta|tes|te|t')\\b"},
        {"es", "tú", nembrixAuthTextsEs(), "\\b(usted|ustedes)\\b"},
        {"fi", "sinä", nembrixAuthTextsFi(), "\\b(te|teidän|teille|teitä|teillä|teiltä)\\b"},
        {"pl", "ty", nembrixAuthTextsPl(), "\\b(pan|pani|państwo|państwa|proszę)\\b"},
        {"tr", "siz", nembrixAuthTextsTr(), "\\b(sen|senin|sana|seni|sende)\\b"},
    };
    static const QRegularExpression userPrompt(QStringLiteral("^suggest[A-Z][a-z]+\\d$"));
    for (const Language& language : languages) {
        SCOPED_TRACE(std::string(language.code) + " (" + language.form + ")");
        const QRegularExpression other(utf8(language.otherForm), QRegularExpression::CaseInsensitiveOption |
                                                                      QRegularExpression::UseUnicodePropertiesOption);
        ASSERT_TRUE(other.isValid()) << other.errorString().toStdString();
        QList<std::pair<QString, QString>> texts;
        for (const auto& table : kAppStringLanguages)
            if (QString::fromLatin1(table.code) == QLatin1String(language.code))
                for (const auto& entry : *table.table) texts.append({utf8(entry.key), utf8(entry.text)});
        for (const NembrixAuthText& entry : language.auth) texts.append({utf8(entry.key), utf8(entry.text)});
        ASSERT_GT(texts.size(), 400);
        for (const auto& [key, text] : texts) {
            if (userPrompt.match(key).hasMatch()) continue;
            EXPECT_FALSE(other.match(text).hasMatch()) << key.toStdString() << ": " << text.toStdString();
        }
    }
}
