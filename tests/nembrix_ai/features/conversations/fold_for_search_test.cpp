// Folding for search and the title sort, and the search rule over display titles.
#include "nembrix_ai/features/conversations/fold_for_search.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

QString u(const char16_t *text) { return QString::fromUtf16(text); }

} // namespace

TEST(FoldForSearch, EveryKeyOfTheTableInBothCases) {
    struct Row {
        const char *to;
        const char16_t *from;
    };
    const Row table[] = {
        {"a", u"àáâãäåā"}, {"c", u"çčć"},     {"e", u"èéêëēę"}, {"g", u"ğģ"},     {"i", u"ìíîïıī"},
        {"k", u"ķ"},       {"l", u"ļł"},      {"n", u"ñńņ"},     {"o", u"òóôõöøō"}, {"s", u"şšś"},
        {"ss", u"ß"},      {"u", u"ùúûüūů"}, {"y", u"ýÿ"},      {"z", u"žźż"},
    };
    int keys = 0;
    for (const Row &row : table) {
        const QString from = u(row.from);
        for (const QChar c : from) {
            ++keys;
            const QString to = QString::fromLatin1(row.to);
            EXPECT_EQ(foldForSearch(QString(c)), to) << QString(c).toStdString();
            // Upper-case forms reach the table through lower-casing ("ı" gives "I", "ß" gives "SS").
            const QString upper = QString(c).toUpper();
            EXPECT_EQ(foldForSearch(upper), to) << upper.toStdString();
        }
    }
    EXPECT_EQ(keys, 52);
}

TEST(FoldForSearch, WhatStaysAndWhatGoes) {
    struct Case {
        const char16_t *text;
        const char16_t *folded;
    };
    const Case cases[] = {
        {u"", u""},
        {u"Hello World 42", u"hello world 42"},
        {u"École", u"ecole"},
        {u"STRASSE Straße ẞ", u"strasse strasse ss"},     // capital sharp s lower-cases to ß
        {u"İstanbul", u"istanbul"},                         // i + U+0307, whose dot goes
        {u"ISTANBUL", u"istanbul"},                         // the root locale, not Turkish: I gives i
        {u"ıi", u"ii"},
        {u"ő ą ř ț ė Ő", u"ő ą ř ț ė ő"},                   // other marks stay
        {u"e\u0301 e\u0307 \u0307", u"e\u0301 e "},        // decomposed: only U+0307 goes
        {u"Москва ΣΑΣ 東京", u"москва σας 東京"},          // other scripts lower-case only (final sigma too)
        {u"  tabs\tand  spaces ", u"  tabs\tand  spaces "}, // no white-space folding
        {u"A😀Z", u"a😀z"},
        {u"\xD800x\xDC00", u"\xD800x\xDC00"},               // unpaired surrogates pass alone
        {u"ǅ", u"ǆ"},
    };
    for (const Case &c : cases) EXPECT_EQ(foldForSearch(u(c.text)), u(c.folded)) << u(c.text).toStdString();
}

TEST(FoldForSearch, SearchMatchesFoldedPiecesOfTheDisplayTitle) {
    struct Case {
        const char16_t *query;
        const char16_t *title;
        bool matches;
    };
    const Case cases[] = {
        {u"ECOLE", u"école", true},
        {u"i", u"İstanbul", true},
        {u"   ", u"anything", true},
        {u"", u"", true},
        {u" cafe ", u"Le Café du coin", true},
        {u"o", u"ő", false},
        {u"ss", u"Straße", true},
        {u"ß", u"Strasse", true},
        {u"e c", u"école", false},
        {u"new conv", u"New conversation", true}, // an untitled row is searched by its untitled text
        {u"x", u"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matchesSearch(u(c.query), u(c.title)), c.matches)
            << u(c.query).toStdString() << " in " << u(c.title).toStdString();
}

TEST(FoldForSearch, SearchOverRowsKeepsOrderAndReusesFolds) {
    const auto row = [](const char *id, const char16_t *title) {
        ConversationSummary s;
        s.id = QString::fromLatin1(id);
        s.title = u(title);
        return s;
    };
    const QList<ConversationSummary> rows = {row("1", u"Résumé tips"), row("2", u""), row("3", u"RESUME"),
                                             row("4", u"Other")};
    const ConversationTitleOf titleOf = [](const ConversationSummary &c) {
        return c.title.isEmpty() ? QStringLiteral("New conversation") : c.title;
    };
    FoldCache folds;
    const auto ids = [](const QList<ConversationSummary> &found) {
        QStringList out;
        for (const ConversationSummary &c : found) out << c.id;
        return out;
    };
    EXPECT_EQ(ids(searchConversations(rows, u(u"resume"), titleOf, folds)), QStringList({"1", "3"}));
    EXPECT_EQ(ids(searchConversations(rows, u(u" NEW "), titleOf, folds)), QStringList({"2"}));
    EXPECT_EQ(ids(searchConversations(rows, u(u"  "), titleOf, folds)), QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(folds.size(), 4);

    // A second fold of the same title hands out the very text folded the first time.
    const QString first = folds.fold(u(u"Résumé tips"));
    EXPECT_EQ(first, "resume tips");
    EXPECT_EQ(folds.fold(u(u"Résumé tips")).constData(), first.constData());

    // Past its capacity the cache starts afresh rather than growing.
    FoldCache small(2);
    small.fold("A");
    small.fold("B");
    small.fold("C");
    EXPECT_EQ(small.size(), 1);
    EXPECT_EQ(small.fold("A"), "a");
}

// Keystrokes on one list narrow the previous result; a list changed in between (a row renamed in
// place, a row added) or a query that is not a longer form of the previous one searches all rows.
TEST(FoldForSearch, SearchNarrowsOnlyWhatStillHolds) {
    const auto row = [](const char *id, const char *title) {
        ConversationSummary s;
        s.id = QString::fromLatin1(id);
        s.title = QString::fromUtf8(title);
        return s;
    };
    QList<ConversationSummary> rows = {row("1", "Weekly report"), row("2", "Trip plan"), row("3", "Report draft"),
                                       row("4", "Recipe")};
    QString untitled = QStringLiteral("New conversation");
    const ConversationTitleOf titleOf = [&untitled](const ConversationSummary &c) {
        return c.title.isEmpty() ? untitled : c.title;
    };
    FoldCache folds;
    const auto search = [&](const char *query) {
        QStringList out;
        for (const ConversationSummary &c : searchConversations(rows, QString::fromUtf8(query), titleOf, folds))
            out << c.id;
        return out;
    };
    EXPECT_EQ(search("re"), QStringList({"1", "3", "4"}));
    EXPECT_EQ(search("rep"), QStringList({"1", "3"}));
    EXPECT_EQ(search("report"), QStringList({"1", "3"}));
    EXPECT_EQ(search("e"), QStringList({"1", "3", "4"})); // shorter: all rows again
    EXPECT_EQ(search("rep"), QStringList({"1", "3"}));

    rows[1].title = QStringLiteral("Trip report"); // renamed in place after "rep" left it out
    EXPECT_EQ(search("repo"), QStringList({"1", "2", "3"}));
    rows.append(row("5", "Reporting"));
    EXPECT_EQ(search("repor"), QStringList({"1", "2", "3", "5"}));
    rows.append(row("6", ""));
    EXPECT_EQ(search("new"), QStringList({"6"}));
    untitled = QStringLiteral("Neue Unterhaltung"); // another language's untitled text
    folds.clear();
    EXPECT_EQ(search("neue"), QStringList({"6"}));
    EXPECT_EQ(search("neue u"), QStringList({"6"}));
}
