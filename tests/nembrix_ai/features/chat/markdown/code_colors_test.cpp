// Code in answers takes its colours from the highlighter when they arrive: finished
// blocks at once or soon after, the open block of a streaming answer as its lines
// complete, and a block written again keeps the colours of its unchanged lines.
#include "document_dump.h"

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/markdown/answer_document.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>

namespace {

constexpr auto kFirstLoad = std::chrono::seconds(30); // the worker may still be loading the library

// The colour of the first character of the first occurrence of `text` in code.
QColor colorOf(const AnswerDocument &doc, const QString &text) {
    const QTextCursor found = doc.textDocument()->find(text);
    if (found.isNull()) return {};
    QTextCursor at(doc.textDocument());
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat().foreground().color();
}

const QColor keyword = HighlightColorMap::light().colorOf(QStringLiteral("keyword"));
const QColor darkKeyword = HighlightColorMap::dark().colorOf(QStringLiteral("keyword"));

QString pythonLines(int count) {
    QString s;
    for (int i = 0; i < count; ++i) s += QStringLiteral("def f%1(x):\n    return x\n").arg(i);
    return s;
}

TEST(AnswerCodeColors, FinishedBlocksTakeTheirThemesColours) {
    CodeHighlighter highlighter;
    AnswerDocument doc;
    doc.setCodeHighlighter(&highlighter);
    doc.setMarkdown(QStringLiteral("```python\n") + pythonLines(15) + QStringLiteral("```\n\n```\nplain def\n```"));
    EXPECT_EQ(colorOf(doc, QStringLiteral("def f0")), HighlightColorMap::light().base()); // until they come
    ASSERT_TRUE(testutil::waitUntil([&] { return colorOf(doc, QStringLiteral("def f0")) == keyword; }, kFirstLoad));
    // A folded block colours the lines it shows; unfolding shows the others coloured.
    EXPECT_TRUE(doc.codeBlock(0).folded());
    doc.setCodeExpanded(0, true);
    EXPECT_EQ(colorOf(doc, QStringLiteral("def f14")), keyword);
    // Code without a language is never parsed.
    EXPECT_EQ(highlighter.parsesStarted(), 1);
    EXPECT_EQ(colorOf(doc, QStringLiteral("plain def")), HighlightColorMap::light().base());

    // The dark theme has colours of its own; those of the light one are not carried over.
    doc.setStyle(AnswerStyle::of(AppTheme::dark(), AnswerStyle::messageStyle(AppTheme::dark())));
    EXPECT_NE(colorOf(doc, QStringLiteral("def f0")), keyword);
    ASSERT_TRUE(testutil::waitUntil([&] { return colorOf(doc, QStringLiteral("def f0")) == darkKeyword; }, kFirstLoad));

    // Known colours are there at once.
    AnswerDocument again;
    again.setCodeHighlighter(&highlighter);
    again.setMarkdown(QStringLiteral("```python\n") + pythonLines(15) + QStringLiteral("```"));
    EXPECT_EQ(colorOf(again, QStringLiteral("def f0")), keyword);
}

TEST(AnswerCodeColors, TheOpenBlockIsColouredAsItStreams) {
    CodeHighlighter highlighter;
    const QString text = QStringLiteral("Intro.\n\n```python\n") + pythonLines(40) + QStringLiteral("```\n\nDone.");
    const qsizetype closing = text.indexOf(QStringLiteral("```\n\nDone"));
    AnswerDocument streamed;
    streamed.setCodeHighlighter(&highlighter);
    qsizetype at = 0;
    for (; at < closing - 200; at += 5) streamed.setMarkdown(text.left(at), true);
    // Complete lines are coloured while the block is still open.
    ASSERT_TRUE(testutil::waitUntil([&] { return colorOf(streamed, QStringLiteral("def f3")) == keyword; }, kFirstLoad));
    for (; at < closing; at += 5) streamed.setMarkdown(text.left(at), true);

    // The closing fence writes the block again: the lines it had keep their colours.
    streamed.setMarkdown(text.left(closing + 4), true);
    EXPECT_EQ(colorOf(streamed, QStringLiteral("def f3")), keyword);

    // Once the stream ends and the colours are in, it is the document built at once.
    streamed.setMarkdown(text);
    AnswerDocument full;
    full.setCodeHighlighter(&highlighter);
    full.setMarkdown(text);
    // (The last line shown while folded.)
    ASSERT_TRUE(testutil::waitUntil([&] { return colorOf(full, QStringLiteral("def f11")) == keyword; }, kFirstLoad));
    EXPECT_TRUE(testutil::waitUntil([&] { return dump::document(streamed) == dump::document(full); }, kFirstLoad))
        << dump::document(streamed).toStdString() << "\n---\n" << dump::document(full).toStdString();
}

} // namespace
