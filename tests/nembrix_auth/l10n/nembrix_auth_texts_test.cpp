// Every language table must stand in for English key by key: same keys, same
// order, same placeholders, no empty texts, brand words kept.
#include "nembrix_auth/l10n/nembrix_auth_texts.h"
#include "support/plural_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QStringList placeholders(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("\\{(\\w+)\\}"));
    QStringList names;
    for (auto it = pattern.globalMatch(text); it.hasNext();) names << it.next().captured(1);
    names.sort();
    return names;
}

std::vector<std::string> languageCodes() {
    std::vector<std::string> codes;
    for (const QString &code : nembrixAuthLanguages()) codes.push_back(code.toStdString());
    return codes;
}

class NembrixAuthTextsTest : public ::testing::TestWithParam<std::string> {};

TEST(NembrixAuthTexts, NineLanguagesWithEnglishAsReference) {
    EXPECT_EQ(nembrixAuthLanguages(),
              (QStringList{"ar", "de", "en", "es", "et", "fi", "fr", "pl", "tr"}));
    const auto english = nembrixAuthTextsEn();
    ASSERT_EQ(english.size(), 120u);
    QSet<QString> keys;
    for (const auto &entry : english) keys.insert(QString::fromUtf8(entry.key));
    EXPECT_EQ(keys.size(), 120) << "duplicate keys in the English table";
    EXPECT_TRUE(nembrixAuthTexts(u"pt").empty());
    EXPECT_TRUE(nembrixAuthTexts(u"de_DE").empty()) << "lookup takes exact language codes only";
}

TEST_P(NembrixAuthTextsTest, SameKeysPlaceholdersAndBrandWordsAsEnglish) {
    const auto english = nembrixAuthTextsEn();
    const auto table = nembrixAuthTexts(QString::fromStdString(GetParam()));
    ASSERT_EQ(table.size(), english.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const QString key = QString::fromUtf8(table[i].key);
        // A count's plural forms stand for its placeholder.
        const QString text = testutil::foldPlurals(QString::fromUtf8(table[i].text));
        const QString reference = testutil::foldPlurals(QString::fromUtf8(english[i].text));
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(key, QString::fromUtf8(english[i].key)) << "key order differs at " << i;
        EXPECT_FALSE(text.trimmed().isEmpty());
        EXPECT_EQ(placeholders(text), placeholders(reference));
        // Braces appear only as placeholders, so a typo such as "{n" cannot slip through.
        EXPECT_EQ(text.count(QLatin1Char('{')), placeholders(text).size());
        EXPECT_EQ(text.count(QLatin1Char('}')), placeholders(text).size());
        for (const char *brand : {"Nembrix Accounts", "Nembrix", "Google", "Apple"}) {
            if (reference.contains(QLatin1String(brand))) {
                EXPECT_TRUE(text.contains(QLatin1String(brand))) << brand;
            }
        }
    }
    EXPECT_STREQ(table[0].key, "accounts");
    EXPECT_STREQ(table[0].text, "Nembrix Accounts");
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, NembrixAuthTextsTest,
                         ::testing::ValuesIn(languageCodes()),
                         [](const auto &info) { return info.param; });

} // namespace
