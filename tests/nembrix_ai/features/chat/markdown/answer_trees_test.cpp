// Answers parsed off the UI thread: shown plain while their parse is late, built once it is
// done, left plain when it runs long; a stream keeps what it showed meanwhile; a busy parse
// holds up no other and is let go when no longer wanted.
#include "document_dump.h"

#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/answer_trees.h"
#include "support/async_test_util.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace answer_trees {

// The waits a test sets, given back however it ends.
struct Waits {
    AnswerTrees::Bounds saved = AnswerTrees::bounds();
    Waits(std::chrono::milliseconds wait, std::chrono::milliseconds plainAfter) {
        AnswerTrees::bounds().wait = wait;
        AnswerTrees::bounds().plainAfter = plainAfter;
    }
    ~Waits() { AnswerTrees::bounds() = saved; }
};

std::unique_ptr<AnswerDocument> document(bool offThread = true) {
    auto doc = std::make_unique<AnswerDocument>();
    doc->setMathTypesetter(nullptr);
    doc->setCodeHighlighter(nullptr);
    if (offThread) doc->setTrees(&AnswerTrees::shared());
    return doc;
}

// What a copy of it all gives.
QString textOf(const AnswerDocument &doc) {
    return doc.plainText(0, doc.textDocument()->characterCount());
}

const QString answer = QStringLiteral("# Title\n\nSome **bold** words and `code`.\n\n- one\n- two\n\n```py\nx = 1\n```\n");

TEST(AnswerTrees, ABuildWhoseParseIsLateIsPlainUntilItIsDone) {
    Waits waits(std::chrono::milliseconds(0), std::chrono::minutes(1));
    std::unique_ptr<AnswerDocument> doc = document();
    doc->setMarkdown(answer);
    // Shown as written, every line of it, until the parse is done; then as a build at once.
    EXPECT_TRUE(doc->isPlain());
    EXPECT_EQ(textOf(*doc), answer);
    LOOM_WAIT_TRUE(!doc->isPlain());
    std::unique_ptr<AnswerDocument> atOnce = document(false);
    atOnce->setMarkdown(answer);
    EXPECT_EQ(dump::document(*doc), dump::document(*atOnce));
    EXPECT_EQ(doc->codeBlockCount(), 1);

    // A plain text is cut as a built one is.
    const QString lines = QStringLiteral("line\n").repeated(AnswerDocument::maxShownLines + 10);
    doc->setMarkdown(lines);
    EXPECT_TRUE(doc->isPlain());
    EXPECT_TRUE(doc->isCut());
    EXPECT_EQ(textOf(*doc).count(u"line"), AnswerDocument::maxShownLines);
}

TEST(AnswerTrees, AParseThatRunsLongLeavesItsAnswerPlainForGood) {
    const QString text = answer.repeated(400); // takes a millisecond to parse, at least
    {
        Waits waits(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        std::unique_ptr<AnswerDocument> doc = document();
        doc->setMarkdown(text);
        ASSERT_TRUE(doc->isPlain());
        testutil::pump(std::chrono::milliseconds(500));
        EXPECT_TRUE(doc->isPlain());
        EXPECT_EQ(doc->codeBlockCount(), 0);
    }
    // Shown again, however long it may wait now, it is not parsed again.
    Waits waits(std::chrono::minutes(1), std::chrono::minutes(1));
    std::unique_ptr<AnswerDocument> again = document();
    again->setMarkdown(text);
    EXPECT_TRUE(again->isPlain());
    again->setMarkdown(text + QStringLiteral("\nMore."));
    EXPECT_FALSE(again->isPlain());
}

TEST(AnswerTrees, AStreamKeepsWhatItShowedWhileItsParseIsLateAndGoesOnPlainAfterAWhile) {
    const QString prose = QStringLiteral("# Title\n\nSome **bold** words.\n\n- one\n- two\n\nMore *words* here, and more after them.\n");
    std::unique_ptr<AnswerDocument> doc = document();
    doc->setMarkdown(prose.left(30), true);
    ASSERT_FALSE(doc->isPlain());
    const QString shown = dump::document(*doc);
    {
        // A tick whose parse is late changes nothing; once it is done, the text is there.
        Waits waits(std::chrono::milliseconds(0), std::chrono::minutes(1));
        doc->setMarkdown(prose.left(50), true);
        EXPECT_FALSE(doc->isPlain());
        EXPECT_EQ(dump::document(*doc), shown);
        LOOM_WAIT_TRUE(textOf(*doc).contains(QStringLiteral("two")));
        EXPECT_FALSE(doc->isPlain());
    }
    {
        // Late past the bound: plain, the stream going on plain.
        Waits waits(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        doc->setMarkdown(prose.left(70), true);
        EXPECT_TRUE(doc->isPlain());
        doc->setMarkdown(prose.left(90), true);
        EXPECT_TRUE(doc->isPlain());
        EXPECT_EQ(textOf(*doc), prose.left(90));
    }
    // Its end is built as a whole.
    doc->setMarkdown(prose);
    LOOM_WAIT_TRUE(!doc->isPlain());
    std::unique_ptr<AnswerDocument> atOnce = document(false);
    atOnce->setMarkdown(prose);
    EXPECT_EQ(dump::document(*doc), dump::document(*atOnce));
}

TEST(AnswerTrees, ABusyParseHoldsUpNoOtherAndIsLetGoWhenNoLongerWanted) {
    // Parses of a paragraph of most of a megabyte keep the workers busy for a second or so
    // (the parser is quadratic on emphasis among links, past the length an answer is built to);
    // each counts as past the bound at once.
    Waits waits(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    AnswerTrees &trees = AnswerTrees::shared();
    const QString big = QStringLiteral("Some *words* and [a link](https://example.com) in a line.\n").repeated(15000);
    QList<std::shared_ptr<AnswerTree>> busy;
    for (int i = 0; i < AnswerTrees::maxActive; ++i) busy << trees.start(big, CitationSyntax(QList<qint64>{}));
    LOOM_WAIT_TRUE(trees.busyWorkers() >= AnswerTrees::maxActive);
    std::shared_ptr<AnswerTree> small = trees.start(QStringLiteral("*small*"), CitationSyntax(QList<qint64>{}));
    ASSERT_TRUE(small->wait(QDeadlineTimer(std::chrono::seconds(30))));
    EXPECT_FALSE(busy.first()->isDone() && busy.last()->isDone()) << "the small parse waited for the big ones";
    EXPECT_TRUE(small->take().has_value());

    // A document that goes while its parse runs: the parse ends unseen, its tree let go.
    {
        std::unique_ptr<AnswerDocument> doc = document();
        doc->setMarkdown(big.left(1 << 20));
        EXPECT_TRUE(doc->isPlain());
    }
    for (const std::shared_ptr<AnswerTree> &t : busy) {
        ASSERT_TRUE(t->wait(QDeadlineTimer(std::chrono::seconds(60))));
        t->drop();
        EXPECT_FALSE(t->take().has_value());
    }
    testutil::pump(std::chrono::milliseconds(200));
}

} // namespace answer_trees
