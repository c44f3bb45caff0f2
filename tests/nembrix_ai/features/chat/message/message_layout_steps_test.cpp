#include "nembrix_ai/features/chat/message/message_layout.h"
#include "../markdown/document_dump.h"

#include "support/async_test_util.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <functional>

namespace {

Message answerOf(const QString &content) {
    Message m;
    m.id = QStringLiteral("a1");
    m.role = MessageRole::assistant;
    m.status = MessageStatus::complete;
    m.content = content;
    return m;
}

MessageBubbleInput inputOf(const QString &content) {
    MessageBubbleInput in;
    in.message = answerOf(content);
    return in;
}

QImage pictureOf(const MessageLayout &layout) {
    QImage image(QSize(int(layout.width()), int(std::ceil(layout.height()))), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    layout.paint(&painter, QRectF(0, 0, layout.width(), layout.height()));
    return image;
}

// Builds in steps that each write a single part (the deadline has passed when a step starts);
// returns how many steps it took.
int buildInSteps(MessageLayout &layout) {
    int steps = 0;
    while (!layout.isComplete() && steps < 10000) {
        layout.buildStep(QDeadlineTimer(0));
        ++steps;
    }
    return steps;
}

void expectAlike(const MessageLayout &stepped, const MessageLayout &whole) {
    ASSERT_TRUE(stepped.answer() && whole.answer());
    EXPECT_FALSE(stepped.answer()->isStreaming());
    EXPECT_EQ(dump::document(*stepped.answer()), dump::document(*whole.answer()));
    EXPECT_EQ(stepped.height(), whole.height());
    ASSERT_EQ(stepped.parts().size(), whole.parts().size());
    for (qsizetype i = 0; i < whole.parts().size(); ++i) {
        EXPECT_EQ(stepped.parts()[i].kind, whole.parts()[i].kind) << i;
        EXPECT_EQ(stepped.parts()[i].rect, whole.parts()[i].rect) << i;
    }
    const int answer = whole.partIndex(MessageLayout::PartKind::answer);
    EXPECT_EQ(stepped.plainText(answer, 0, 1 << 20), whole.plainText(answer, 0, 1 << 20));
    EXPECT_EQ(pictureOf(stepped), pictureOf(whole));
}

QString mixedAnswer() {
    QString out;
    for (int i = 0; i < 6; ++i) {
        out += QStringLiteral("## Part %1\n\nA paragraph with **bold**, `code` and a [link](https://example.com/%1) "
                              "that runs on for a while so that it wraps over more than one line here.\n"
                              "A lazy second line of the same paragraph.\n\n")
                   .arg(i);
        out += QStringLiteral("- first item\n- second item\n\n  with a second paragraph\n- third item\n\n");
        out += QStringLiteral("```cpp\nint main() {\n\n    return %1;\n}\n\n```\n\n").arg(i);
        out += QStringLiteral("| Name | Value |\n|:---|---:|\n| one | %1 |\n| two | 2 |\n\n").arg(i);
        out += QStringLiteral("> A quote\n>\n> - in a list\n> - of two\n\nSetext heading\n---\n\n");
        out += QStringLiteral("1. one\n2. two\n3. three\n\n~~~\nA tilde fence\n\n```\nwith a backtick line\n~~~\n\n");
    }
    return out;
}

} // namespace

// A long answer written a part per step ends up as the one written at once: the same document,
// parts, height, text and picture; whatever the kind of block a step stops after.
TEST(MessageLayoutSteps, AnAnswerBuiltInStepsEqualsOneBuiltAtOnce) {
    QString longList;
    for (int i = 1; i <= 150; ++i) longList += QStringLiteral("- item %1 of a long list\n").arg(i);
    QString unclosed = QStringLiteral("Before the code.\n\n```python\n");
    for (int i = 0; i < 80; ++i) unclosed += QStringLiteral("x = %1\n\n").arg(i);
    const struct {
        const char *name;
        QString text;
        int leastSteps; // 0: none, built at once by setInputInSteps()
    } cases[] = {
        {"mixed blocks", mixedAnswer(), 8},
        {"a long list", longList + QStringLiteral("\nAfter the list."), 8},
        // Nowhere to stop inside a fence: the code is one part.
        {"a fence never closed", unclosed, 1},
        {"a thinking block first", QStringLiteral("<think>Thinking it over.</think>") + mixedAnswer(), 8},
        {"a text without line ends", QStringLiteral("word ").repeated(400), 1},
        // A definition may change any block before it: never written in parts.
        {"a reference defined", mixedAnswer() + QStringLiteral("\n[ref]: https://example.com/ref\n"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MessageLayout whole, stepped;
        whole.setWidth(560);
        stepped.setWidth(560);
        whole.setInput(inputOf(c.text));
        stepped.setInputInSteps(inputOf(c.text));
        const int steps = buildInSteps(stepped);
        if (c.leastSteps == 0) {
            EXPECT_EQ(steps, 0);
        } else {
            EXPECT_GE(steps, c.leastSteps);
        }
        if (c.leastSteps <= 2) {
            EXPECT_LE(steps, c.leastSteps);
        }
        ASSERT_TRUE(stepped.isComplete());
        // Code is coloured later, the same for both.
        testutil::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        expectAlike(stepped, whole);
    }
}

// A layout left half built: a new input, the end of a build or a change of width finish it
// as a build at once would; what is written so far is a sound prefix to hit-test and copy.
TEST(MessageLayoutSteps, APartlyBuiltAnswerFinishesAsAWholeOne) {
    const QString text = mixedAnswer();
    MessageLayout whole;
    whole.setWidth(500);
    whole.setInput(inputOf(text));

    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        MessageLayout stepped;
        stepped.setWidth(way == 2 ? 700 : 500);
        int changes = 0;
        QObject::connect(&stepped, &MessageLayout::changed, [&] { ++changes; });
        stepped.setInputInSteps(inputOf(text));
        for (int i = 0; i < 3; ++i) stepped.buildStep(QDeadlineTimer(0));
        ASSERT_FALSE(stepped.isComplete());
        // Partly written: its text is the start of the answer's.
        const int answer = stepped.partIndex(MessageLayout::PartKind::answer);
        ASSERT_GE(answer, 0);
        const QString shown = stepped.plainText(answer, 0, 1 << 20);
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_TRUE(whole.plainText(answer, 0, 1 << 20).startsWith(shown.left(shown.size() - 40)));
        EXPECT_TRUE(stepped.hitTest(stepped.parts()[answer].rect.topLeft() + QPointF(5, 5)).isValid());
        if (way == 0) stepped.setInput(inputOf(text));
        else if (way == 1) stepped.completeBuild();
        else {
            stepped.setWidth(500);
            stepped.completeBuild();
        }
        EXPECT_TRUE(stepped.isComplete());
        EXPECT_GT(changes, 0);
        testutil::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        expectAlike(stepped, whole);
    }
}

// Qt lays a table out whole, at a cost of its own: a step writes a table and nothing else,
// however short the text before or after it; a bar in code is no table.
TEST(MessageLayoutSteps, ATableIsWrittenInAPartOfItsOwn) {
    QString table = QStringLiteral("| Name | Kind | Value |\n|---|:---:|---:|\n");
    for (int i = 0; i < 12; ++i) table += QStringLiteral("| row %1 | `kind` | **%1** |\n").arg(i);
    const QString words = QStringLiteral("A short paragraph before the table, in a few words.\n\n");
    QString longText;
    for (int i = 0; i < 8; ++i) longText += QStringLiteral("Paragraph %1 runs on for a line or two of words.\n\n").arg(i);
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"a short paragraph, a table, more text", words + table + QStringLiteral("\nAfter it.\n\n") + longText},
        {"a table first", table + QStringLiteral("\n") + longText},
        {"two tables a short paragraph apart", longText + table + QStringLiteral("\nBetween.\n\n") + table + QStringLiteral("\nEnd.")},
        {"a list right after a table", words + table + QStringLiteral("- an item\n- another\n\n") + longText},
        {"bars in a fence", words + QStringLiteral("```\n") + table + QStringLiteral("```\n\n") + longText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MessageLayout whole, stepped;
        whole.setWidth(560);
        stepped.setWidth(560);
        whole.setInput(inputOf(c.text));
        stepped.setInputInSteps(inputOf(c.text));
        QStringList parts;
        qsizetype written = 0;
        while (!stepped.isComplete() && parts.size() < 1000) {
            stepped.buildStep(QDeadlineTimer(0));
            const QString &now = stepped.isComplete() ? c.text : stepped.answer()->markdown();
            parts << now.mid(written);
            written = now.size();
        }
        EXPECT_GE(parts.size(), 3);
        // A part ends with the first line of the next block (what makes the blocks before it
        // final): the lines before that are table rows only, or hold none.
        bool fenced = false;
        for (const QString &part : std::as_const(parts)) {
            QList<bool> rows; // of the part's lines that are not blank
            for (const QString &line : part.split(u'\n')) {
                if (line.startsWith(QLatin1String("```"))) fenced = !fenced;
                if (!line.trimmed().isEmpty()) rows << (!fenced && line.startsWith(u'|'));
            }
            if (!rows.isEmpty()) rows.removeLast();
            EXPECT_TRUE(rows.count(true) == 0 || rows.count(false) == 0) << qPrintable(part);
        }
        testutil::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        expectAlike(stepped, whole);
    }
}

// A step the host has already spent on another message writes no part that does not fit what
// is left of it (a table, whose cost comes at once): the next step writes it first.
TEST(MessageLayoutSteps, AStartedStepLeavesAPartThatDoesNotFitForTheNext) {
    QString table = QStringLiteral("| Name | Kind |\n|---|---|\n");
    for (int i = 0; i < 40; ++i) table += QStringLiteral("| row %1 | kind %1 |\n").arg(i);
    QString text = table + QStringLiteral("\nAfter the table.\n\n");
    for (int i = 0; i < 20; ++i) text += QStringLiteral("Paragraph %1 runs on for a line or two of words.\n\n").arg(i);
    MessageLayout layout;
    layout.setWidth(560);
    layout.setInputInSteps(inputOf(text));
    ASSERT_FALSE(layout.isComplete());
    // The first step writes the line that opens the table (as a stream would, before the
    // rows that make it one).
    EXPECT_FALSE(layout.buildStep(QDeadlineTimer(0)));
    const QString opened = layout.answer()->markdown();
    EXPECT_FALSE(opened.contains(QLatin1String("row 0")));
    // Nothing left of a started step: nothing written, the table waits.
    EXPECT_FALSE(layout.buildStep(QDeadlineTimer(0), true));
    EXPECT_EQ(layout.answer()->markdown(), opened);
    // A step of its own writes it, however long it takes.
    EXPECT_FALSE(layout.buildStep(QDeadlineTimer(0)));
    EXPECT_TRUE(layout.answer()->markdown().startsWith(table)) << qPrintable(layout.answer()->markdown());
    // Room enough: a started step writes on to the end.
    EXPECT_TRUE(layout.buildStep(QDeadlineTimer(std::chrono::seconds(30)), true));
    MessageLayout whole;
    whole.setWidth(560);
    whole.setInput(inputOf(text));
    expectAlike(layout, whole);
}

// A step predicts a part's cost from what prose and table rows cost apart, each learned from
// the parts that write it: after a paragraph, a table whose rows are known to cost more than
// what is left waits for the next step, however cheap prose is; one that fits is written on.
TEST(MessageLayoutSteps, ATablePartIsPredictedFromWhatTableRowsCost) {
    MessageLayout::StepCosts &costs = MessageLayout::stepCosts();
    // The costs are shared by every layout of the process: the next test gets them back, also
    // after a failed assertion here.
    struct Restore {
        MessageLayout::StepCosts &costs;
        const MessageLayout::StepCosts saved;
        ~Restore() { costs = saved; }
    } restore{costs, costs};
    QString table = QStringLiteral("| Name | Kind |\n|---|---|\n");
    for (int i = 0; i < 40; ++i) table += QStringLiteral("| row %1 | kind %1 |\n").arg(i);
    QString prose;
    for (int i = 0; i < 20; ++i) prose += QStringLiteral("Paragraph %1 runs on for a line or two of words.\n\n").arg(i);
    const struct {
        const char *name;
        double msPerTableCharacter;
        bool written;
    } cases[] = {
        {"rows cost what prose costs", 0.001, true},
        {"rows cost far more", 1.0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        costs = {0.001, c.msPerTableCharacter};
        MessageLayout layout;
        layout.setWidth(560);
        layout.setInputInSteps(inputOf(prose + table + QStringLiteral("\nAfter the table.\n")));
        ASSERT_FALSE(layout.isComplete());
        layout.buildStep(QDeadlineTimer(std::chrono::milliseconds(400)));
        const QString written = layout.isComplete() ? prose + table : layout.answer()->markdown();
        EXPECT_TRUE(written.startsWith(prose));
        EXPECT_EQ(written.contains(QLatin1String("row 39")), c.written);
    }

    // What a part with a table took teaches the rows' cost, not prose's; a part of prose, the
    // other way round.
    MessageLayout layout;
    layout.setWidth(560);
    layout.setInputInSteps(inputOf(table + QStringLiteral("\nAfter the table.\n\n") + prose));
    layout.buildStep(QDeadlineTimer(0)); // the line that opens the table, as text
    costs = {0.002, 1.0};
    layout.buildStep(QDeadlineTimer(0));
    ASSERT_TRUE(layout.answer()->markdown().contains(QLatin1String("row 39"))) << qPrintable(layout.answer()->markdown());
    EXPECT_EQ(costs.msPerCharacter, 0.002);
    EXPECT_LT(costs.msPerTableCharacter, 1.0);
    const double rows = costs.msPerTableCharacter;
    layout.buildStep(QDeadlineTimer(0));
    EXPECT_NE(costs.msPerCharacter, 0.002);
    EXPECT_EQ(costs.msPerTableCharacter, rows);
    // A table that ends the answer, written by its last step, teaches as well.
    MessageLayout ending;
    ending.setWidth(560);
    ending.setInputInSteps(inputOf(prose + table));
    // The paragraphs, and the line that opens the table.
    for (int i = 0; i < 100 && !ending.isComplete() && !ending.answer()->markdown().contains(u'|'); ++i)
        ending.buildStep(QDeadlineTimer(0));
    ASSERT_FALSE(ending.isComplete());
    costs = {0.002, 1.0};
    EXPECT_TRUE(ending.buildStep(QDeadlineTimer(0)));
    EXPECT_EQ(costs.msPerCharacter, 0.002);
    EXPECT_LT(costs.msPerTableCharacter, 1.0);
}
