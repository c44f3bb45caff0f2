// Shapes the Markdown parser is slow on are made text past their bounds before it sees them,
// without losing a character of what is shown, and an answer streamed in parts meets the
// bounds where its build does.
#include "document_dump.h"

#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/answer_parser.h"

#include <gtest/gtest.h>

#include <cmark-gfm.h>

#include <functional>

namespace parse_bounds {

// The deepest nesting of quotes and lists, and how many nodes of `type` a parse has.
int depthOf(const ParsedAnswer &p) {
    // A quote or list is met twice, on entering and on leaving, so the running count rises and
    // falls and its peak is the nesting. Items are passed over: "- - a" is list, item, list, item
    // and counts 2.
    int depth = 0, deepest = 0;
    cmark_iter *it = cmark_iter_new(p.root());
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        const cmark_node_type t = cmark_node_get_type(cmark_iter_get_node(it));
        if (t != CMARK_NODE_BLOCK_QUOTE && t != CMARK_NODE_LIST) continue;
        depth += ev == CMARK_EVENT_ENTER ? 1 : -1;
        deepest = std::max(deepest, depth);
    }
    cmark_iter_free(it);
    return deepest;
}

int countOf(const ParsedAnswer &p, cmark_node_type type) {
    // Only entries are counted: a link is also left again and would count twice, while a leaf such
    // as inline HTML has no exit event.
    int n = 0;
    cmark_iter *it = cmark_iter_new(p.root());
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;)
        if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(cmark_iter_get_node(it)) == type) ++n;
    cmark_iter_free(it);
    return n;
}

// Top blocks are enough here, as the table cases put their table at the top level.
bool hasTable(const ParsedAnswer &p) {
    for (const TopBlock &b : p.blocks())
        if (b.kind == TopBlock::Kind::table) return true;
    return false;
}

// The caller owns the returned document; the tests put it in a unique_ptr at once.
AnswerDocument *documentOf(const QString &markdown, bool streamed) {
    auto *doc = new AnswerDocument;
    doc->setMathTypesetter(nullptr);
    doc->setCodeHighlighter(nullptr);
    // Six growing parts end at sevenths of the text: 700 characters arrive as 100, 200 and on to
    // 600, then whole. A part may end inside a marker or a table row.
    if (streamed)
        for (int i = 1; i < 7; ++i) doc->setMarkdown(markdown.left(markdown.size() * i / 7), true);
    doc->setMarkdown(markdown);
    return doc;
}

TEST(AnswerParseBounds, WhatTheParserIsSlowOnBecomesTextPastItsBound) {
    const auto repeat = [](const char *s, int n) { return QString::fromUtf8(s).repeated(n); };
    struct Case {
        const char *name;
        QString markdown;
        std::function<void(const ParsedAnswer &)> check;
        QString shown; // a piece of text the document shows as written
    };
    const int depth = ParsedAnswer::maxParsedDepth;
    QString nestedByIndent; // ten lists, each a level deeper by its indent
    // Line i starts with 2 * i spaces, just where the text of the item above begins, so its list
    // opens inside that item.
    for (int i = 0; i < 10; ++i) nestedByIndent += QString(2 * i, u' ') + QStringLiteral("- level %1\n").arg(i);
    const QList<Case> cases = {
        {"quotes", repeat("> ", 200) + QStringLiteral("*a* b"),
         [&](const ParsedAnswer &p) {
             // The upper limit alone would pass if the whole line became text, so at least half
             // the allowed depth must remain. The text shown has 150 of the 200 markers, so at
             // most 50 may be parsed as quotes; the emphasis after them still works, giving "a b".
             EXPECT_LE(depthOf(p), depth);
             EXPECT_GE(depthOf(p), depth / 2);
         },
         repeat("> ", 150) + QStringLiteral("a b")},
        {"items", repeat("- ", 200) + QStringLiteral("[x"),
         [&](const ParsedAnswer &p) { EXPECT_LE(depthOf(p), depth); }, repeat("- ", 150) + QStringLiteral("[x")},
        {"ordered items in quotes", repeat(">1. ", 100) + QStringLiteral("y"),
         [&](const ParsedAnswer &p) { EXPECT_LE(depthOf(p), depth); }, repeat(">1. ", 60) + QStringLiteral("y")},
        {"items by indent, on many lines", repeat("- ", 20) + QStringLiteral("a\n") + QString(40, u' ') + repeat("- ", 20) + QStringLiteral("b\n"),
         [&](const ParsedAnswer &p) { EXPECT_LE(depthOf(p), depth); }, QStringLiteral("- - b")},
        {"ten levels stay", nestedByIndent, [](const ParsedAnswer &p) { EXPECT_EQ(depthOf(p), 10); },
         QStringLiteral("level 9")},
        {"images", repeat("![a](u) [b](v) ", 300),
         [](const ParsedAnswer &p) {
             EXPECT_EQ(countOf(p, CMARK_NODE_IMAGE), ParsedAnswer::maxImages);
             // All 300 links must stay. If only the "!" of an image past the bound became text,
             // its "[a](u)" would be read as one more link and the count would go over 300.
             EXPECT_EQ(countOf(p, CMARK_NODE_LINK), 300);
         },
         QStringLiteral("![a](u) b ![a](u) b")},
        {"HTML openers without closers on their line",
         repeat("x <!-- a\nb --> y\n\nz <? c\nd ?>\n\n", 30),
         [](const ParsedAnswer &p) { EXPECT_EQ(countOf(p, CMARK_NODE_HTML_INLINE), ParsedAnswer::maxOpenHtml); },
         QStringLiteral("z <? c d ?>")},
        {"HTML closed on its line", repeat("x <?p q?> <!DOCTYPE r> <![CDATA[s]]> <!-- t -->\n", 100),
         [](const ParsedAnswer &p) { EXPECT_EQ(countOf(p, CMARK_NODE_HTML_INLINE), 400); }, QStringLiteral("<!DOCTYPE r>")},
        {"escaped openers do not count", repeat("\\<? \\![a](b) ", 300) + QStringLiteral("x <? y\n\n![c](d)"),
         [](const ParsedAnswer &p) {
             EXPECT_EQ(countOf(p, CMARK_NODE_HTML_INLINE), 0);
             // The 300 escaped images before this one must not use up the bound, or the real image
             // at the end would be text and the count 0.
             EXPECT_EQ(countOf(p, CMARK_NODE_IMAGE), 1);
         },
         QStringLiteral("<? !a")},
        {"table of too many columns", repeat("|h", 1001) + QStringLiteral("|\n") + repeat("|-", 1001) + QStringLiteral("|\n"),
         [](const ParsedAnswer &p) { EXPECT_FALSE(hasTable(p)); }, QStringLiteral("|-|-|-|")},
        {"table of the most columns", repeat("|h", 1000) + QStringLiteral("|\n") + repeat("|-", 1000) + QStringLiteral("|\n"),
         [](const ParsedAnswer &p) { EXPECT_TRUE(hasTable(p)); }, QStringLiteral("h")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(ParsedAnswer::parse(c.markdown, CitationSyntax(QList<qint64>{})));
        std::unique_ptr<AnswerDocument> built(documentOf(c.markdown, false));
        const QString text = built->plainText(0, built->textDocument()->characterCount());
        EXPECT_TRUE(text.contains(c.shown)) << text.left(300).toStdString();
        EXPECT_FALSE(std::any_of(text.cbegin(), text.cend(), ParsedAnswer::isLiteral)) << "a stand-in is shown";
        std::unique_ptr<AnswerDocument> streamed(documentOf(c.markdown, true));
        // A bound counted afresh in each streamed part would let more through than a single build
        // does, and the dumps would differ.
        EXPECT_EQ(dump::document(*streamed), dump::document(*built));
    }
}

// An answer of more lines than are built is cut at a line, as a long one is, streamed or not.
TEST(AnswerParseBounds, AnAnswerOfTooManyLinesIsCut) {
    // Each repeat is two lines, a paragraph and a blank one, so this text has exactly as many
    // lines as may be shown: with a limit of 20, ten repeats. The limit itself is not cut.
    const QString lines = QStringLiteral("Hi.\n\n").repeated(AnswerDocument::maxShownLines / 2);
    std::unique_ptr<AnswerDocument> all(documentOf(lines, false));
    EXPECT_FALSE(all->isCut());
    const QString markdown = lines + QStringLiteral("More.\n");
    std::unique_ptr<AnswerDocument> built(documentOf(markdown, false));
    EXPECT_TRUE(built->isCut());
    EXPECT_EQ(built->markdown(), markdown); // copied whole
    // The first half of the lines are paragraphs, then the note that the rest is left out.
    EXPECT_EQ(built->textDocument()->blockCount(), AnswerDocument::maxShownLines / 2 + 1);
    // The six parts all stay within the limit, so the cut is first met by the final text, after
    // blocks were already built.
    std::unique_ptr<AnswerDocument> streamed(documentOf(markdown, true));
    EXPECT_EQ(dump::document(*streamed), dump::document(*built));
}

} // namespace parse_bounds
