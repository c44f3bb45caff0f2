#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/features/chat/message/generated_image.h"
#include "nembrix_ai/features/chat/message/generated_image_slot.h"
#include "nembrix_ai/features/chat/message/message_action_row.h"
#include "nembrix_ai/features/chat/message/message_export.h"
#include "nembrix_ai/features/chat/message/message_part_widgets.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "support/async_test_util.h"
#include "support/held_picture_workers.h"
#include "support/memory_key_value_store.h"
#include "support/peak_memory.h"
#include "support/picture_bombs.h"
#include "support/qt_printers.h"
#include "support/stall_bound.h"
#include "toolkit/picture_decode.h"
#include "toolkit/scope.h"
#include "toolkit/snack_bar.h"
#include "support/stream_shapes.h"
#include "toolkit/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <time.h>

namespace {

Message messageOf(const QString &id, MessageRole role, const QString &content) {
    Message m;
    m.id = id;
    m.role = role;
    m.content = content;
    return m;
}

// A list of messages as a view's source; counts what the view reads of it.
struct Chat {
    QList<Message> messages;
    int reads = 0;

    ChatView::Source source() {
        ChatView::Source source;
        source.count = [this] { return int(messages.size()); };
        source.message = [this](int i) -> const Message & {
            ++reads;
            return messages[i];
        };
        source.input = [this](int i) {
            ++reads;
            MessageBubbleInput in;
            in.message = messages[i];
            return in;
        };
        return source;
    }
};

// A view over a plain list of messages.
struct ViewFixture {
    QList<Message> messages;
    ChatView view;

    explicit ViewFixture(QList<Message> list, QSize size = {700, 500}) : messages(std::move(list)) {
        ChatView::Source source;
        source.count = [this] { return int(messages.size()); };
        source.message = [this](int i) -> const Message & { return messages[i]; };
        source.input = [this](int i) {
            MessageBubbleInput in;
            in.message = messages[i];
            return in;
        };
        view.resize(size);
        view.setSource(std::move(source));
        view.show();
        view.flush();
    }
};

// Lets the steps of laying out ahead run until there are none.
void runAhead(ChatView &view) {
    for (int i = 0; i < 200 && view.isLayingOutAhead(); ++i) QApplication::processEvents();
    ASSERT_FALSE(view.isLayingOutAhead());
}

// The first row that starts below the screen and its margin.
int firstRowBeyondMargin(const ChatView &view) {
    for (int r = view.visibleRows().second + 1; r < view.count(); ++r)
        if (view.messageRect(r).top() > view.viewport()->height() + ChatView::layoutMargin) return r;
    return -1;
}

// The last row that ends above the screen and its margin.
int lastRowBeforeMargin(const ChatView &view) {
    for (int r = view.visibleRows().first - 1; r >= 0; --r)
        if (view.messageRect(r).bottom() < -ChatView::layoutMargin) return r;
    return -1;
}

// A laid out row's rectangle is its layout's, at the view's column width.
void expectLaidOutAtTheViewsWidth(const ChatView &view, const QList<Message> &messages, int from, int to) {
    for (int r = from; r <= to; ++r) {
        const MessageLayout *layout = view.layoutOf(messages[r].id);
        ASSERT_TRUE(layout) << r;
        EXPECT_TRUE(view.isMeasured(r)) << r;
        EXPECT_EQ(layout->width(), view.messageRect(r).width()) << r;
        EXPECT_EQ(std::ceil(layout->height()), view.messageRect(r).height()) << r;
    }
}

QList<Message> longConversation(int n) {
    QList<Message> out;
    for (int i = 0; i < n; ++i)
        out << messageOf(QStringLiteral("m%1").arg(i), i % 2 ? MessageRole::assistant : MessageRole::user,
                         QStringLiteral("Paragraph of message %1 with **bold** words and `code`.\n\n").arg(i).repeated(i % 2 ? 6 : 1));
    return out;
}

} // namespace

TEST(ChatView, SelectionAcrossTwoMessagesIsCopiedAsPlainText) {
    ViewFixture f({messageOf(QStringLiteral("u1"), MessageRole::user, QStringLiteral("What is the plan?")),
                   messageOf(QStringLiteral("a1"), MessageRole::assistant,
                             QStringLiteral("The **plan** is simple.\n\n- first step\n- second step"))});
    f.view.setOffset(0);
    MessageLayout *user = f.view.layoutOf(QStringLiteral("u1"));
    MessageLayout *answer = f.view.layoutOf(QStringLiteral("a1"));
    ASSERT_TRUE(user && answer);

    // Drag from "plan?" in the question to just after "simple" in the answer.
    const int userPart = user->partIndex(MessageLayout::PartKind::userText);
    const int answerPart = answer->partIndex(MessageLayout::PartKind::answer);
    ASSERT_GE(userPart, 0);
    ASSERT_GE(answerPart, 0);
    auto pointOf = [&](int row, MessageLayout *layout, int part, int position) {
        QTextDocument *doc = layout->textDocument(part);
        const QTextBlock block = doc->findBlock(position);
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        const QPointF inDoc = block.layout()->position() + QPointF(line.cursorToX(position - block.position()), line.y() + line.height() / 2);
        return (f.view.messageRect(row).topLeft() + layout->textOrigin(part) + inDoc).toPoint();
    };
    const QString question = user->plainText(userPart, 0, 1000);
    const int from = int(question.indexOf(QStringLiteral("plan")));
    const QString answerText = answer->plainText(answerPart, 0, 1000);
    const int to = int(answerText.indexOf(QStringLiteral(" is simple")) + 10);
    QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, pointOf(0, user, userPart, from));
    QTest::mouseMove(f.view.viewport(), pointOf(1, answer, answerPart, to));
    QMouseEvent move(QEvent::MouseMove, QPointF(pointOf(1, answer, answerPart, to)), f.view.viewport()->mapToGlobal(QPointF(pointOf(1, answer, answerPart, to))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.view.viewport(), &move);
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, pointOf(1, answer, answerPart, to));
    ASSERT_TRUE(f.view.hasSelection());
    EXPECT_EQ(f.view.selectedText(), QStringLiteral("plan?\n\nThe plan is simple"));

    QApplication::clipboard()->clear();
    QTest::keyClick(&f.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("plan?\n\nThe plan is simple"));

    // A click leaves its point as the anchor that shift+click extends a selection from, as in
    // text views; a second shift+click moves the same selection's end.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, pointOf(0, user, userPart, 0));
    EXPECT_FALSE(f.view.hasSelection());
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOf(1, answer, answerPart, to));
    EXPECT_EQ(f.view.selectedText(), QStringLiteral("What is the plan?\n\nThe plan is simple"));
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOf(0, user, userPart, 4));
    EXPECT_EQ(f.view.selectedText(), QStringLiteral("What"));

    // Select all takes every message, the list's items as plain lines.
    QTest::keyClick(&f.view, Qt::Key_A, Qt::ControlModifier);
    const QString all = f.view.selectedText();
    EXPECT_TRUE(all.startsWith(QStringLiteral("What is the plan?\n\nThe plan is simple."))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("second step"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QLatin1Char('*')));
}

TEST(ChatView, LaysOutOnlyWhatIsNearTheScreenAndKeepsTheFirstVisibleMessageInPlace) {
    ViewFixture f(longConversation(300));
    // Opened at the end: only the messages near it have layouts.
    EXPECT_EQ(f.view.offset(), f.view.maxOffset());
    EXPECT_LT(f.view.layoutCount(), 20);
    EXPECT_FALSE(f.view.isMeasured(0));

    // Scrolling through everything keeps the cache bounded and measures what it passed.
    for (int y = f.view.maxOffset(); y > 0; y -= 300) f.view.setOffset(y);
    f.view.setOffset(0);
    EXPECT_LE(f.view.layoutCount(), ChatView::layoutCacheSize);
    EXPECT_TRUE(f.view.isMeasured(0));
    EXPECT_TRUE(f.view.isMeasured(150));

    // A message above the screen changes height: what the reader sees stays put.
    f.view.setOffset(f.view.maxOffset() / 2);
    const auto [first, last] = f.view.visibleRows();
    const QString firstId = f.messages[first].id;
    const double top = f.view.messageRect(first).top();
    f.messages[first - 3].content += QStringLiteral("\n\nA much longer tail.").repeated(20);
    f.view.refresh(first - 3);
    f.view.flush();
    EXPECT_EQ(f.messages[f.view.visibleRows().first].id, firstId);
    EXPECT_EQ(f.view.messageRect(f.view.visibleRows().first).top(), top);

    // A narrower window relayouts only what is near the screen, and the anchor holds.
    f.view.resize(500, 500);
    QApplication::processEvents();
    EXPECT_EQ(f.messages[f.view.visibleRows().first].id, firstId);
}

TEST(ChatView, LaysOutAheadWhileIdleAndNeverUsesALayoutOfAnotherWidth) {
    ViewFixture f(longConversation(300));
    f.view.setOffset(f.view.maxOffset() / 3);
    const double firstTop = f.view.messageRect(f.view.visibleRows().first).top();
    const int beyond = firstRowBeyondMargin(f.view);
    ASSERT_GT(beyond, 0);
    EXPECT_FALSE(f.view.layoutOf(f.messages[beyond].id)) << "a scroll lays out only the screen and its margin";
    EXPECT_TRUE(f.view.isLayingOutAhead());

    // Idle steps lay out what lies beyond the margin without moving the screen.
    runAhead(f.view);
    const int ahead = beyond + 3;
    expectLaidOutAtTheViewsWidth(f.view, f.messages, beyond, ahead);
    EXPECT_EQ(f.view.messageRect(f.view.visibleRows().first).top(), firstTop);
    EXPECT_LE(f.view.layoutCount(), ChatView::layoutCacheSize);

    // Narrower: heights found at the old width no longer count, and the steps that follow lay
    // out at the new one.
    f.view.resize(520, 500);
    EXPECT_FALSE(f.view.isMeasured(ahead));
    EXPECT_TRUE(f.view.isLayingOutAhead());
    runAhead(f.view);
    const int beyondNow = firstRowBeyondMargin(f.view);
    ASSERT_GT(beyondNow, 0);
    expectLaidOutAtTheViewsWidth(f.view, f.messages, beyondNow, beyondNow + 3);

    // Far up: the steps lay out above the screen, the way the reader goes, before below it.
    f.view.setOffset(f.view.maxOffset() / 8);
    const int above = lastRowBeforeMargin(f.view);
    const int below = firstRowBeyondMargin(f.view);
    ASSERT_GT(above, 0);
    ASSERT_GT(below, 0);
    ASSERT_FALSE(f.view.isMeasured(above));
    ASSERT_FALSE(f.view.isMeasured(below));
    for (int i = 0; i < 50 && !f.view.isMeasured(above); ++i) QApplication::processEvents();
    EXPECT_TRUE(f.view.isMeasured(above));
    EXPECT_FALSE(f.view.isMeasured(below));
}

TEST(ChatView, NoStepOfLayingOutAheadOutlivesTheMessagesItServes) {
    Chat old, next;
    for (const Message &m : longConversation(200)) old.messages << m;
    for (int i = 0; i < 200; ++i)
        next.messages << messageOf(QStringLiteral("n%1").arg(i), i % 2 ? MessageRole::assistant : MessageRole::user,
                                   QStringLiteral("Another chat, message %1.\n\n").arg(i).repeated(3));
    auto *view = new ChatView();
    view->resize(700, 500);
    view->setSource(old.source());
    view->show();
    view->setOffset(view->maxOffset() / 2);
    ASSERT_TRUE(view->isLayingOutAhead());

    // Another chat (the body clears the view, then shows the new source): the old messages are
    // not read again, and what is laid out ahead is the new chat's.
    view->clear();
    EXPECT_FALSE(view->isLayingOutAhead());
    const int oldReads = old.reads;
    view->setSource(next.source());
    view->setOffset(view->maxOffset() / 2);
    runAhead(*view);
    EXPECT_EQ(old.reads, oldReads);
    for (const Message &m : old.messages) EXPECT_FALSE(view->layoutOf(m.id)) << m.id.toStdString();
    const int beyond = firstRowBeyondMargin(*view);
    ASSERT_GT(beyond, 0);
    expectLaidOutAtTheViewsWidth(*view, next.messages, beyond, beyond + 2);

    // A view that goes with a step pending leaves nothing behind that reads its chat.
    view->setOffset(view->offset() + 300);
    ASSERT_TRUE(view->isLayingOutAhead());
    delete view;
    const int nextReads = next.reads;
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(next.reads, nextReads);
}

TEST(ChatView, ASourcesTitleIsShownAsPlainTextInTheCitationsToolTip) {
    // Rich text in a tool tip loads `<img src>` from local paths: a title must show as written.
    const QString titles[] = {QStringLiteral("Release notes <img src=\"/dev/zero\">"),
                              QStringLiteral("<b>Bold</b> &amp; <a href=\"file:///etc/passwd\">x</a>"),
                              QStringLiteral("Plain title")};
    for (const QString &title : titles) {
        SCOPED_TRACE(title.toStdString());
        Message answer = messageOf(QStringLiteral("a1"), MessageRole::assistant, QStringLiteral("Cited [1] here."));
        Source source;
        source.n = 1;
        source.url = QStringLiteral("https://a.example/1");
        source.title = title;
        answer.sources = {source};
        ViewFixture f({answer});
        MessageLayout *layout = f.view.layoutOf(QStringLiteral("a1"));
        ASSERT_TRUE(layout);
        // Find the chip, then hover it as the mouse would.
        const QRectF rect = f.view.messageRect(0);
        std::optional<QPointF> chip;
        for (double y = rect.top(); y < rect.bottom() && !chip; y += 2)
            for (double x = rect.left(); x < rect.right() && !chip; x += 2)
                if (layout->targetAt(QPointF(x, y) - rect.topLeft()).kind == AnswerDocument::Target::Kind::citation)
                    chip = QPointF(x, y);
        ASSERT_TRUE(chip);
        QMouseEvent move(QEvent::MouseMove, *chip, f.view.viewport()->mapToGlobal(*chip), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(f.view.viewport(), &move);
        const QString tip = f.view.viewport()->toolTip();
        ASSERT_FALSE(tip.isEmpty());
        // Shown as Qt shows a tool tip: as rich text when it looks like it.
        QTextDocument shown;
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        EXPECT_EQ(shown.toPlainText(), title);
        for (const QTextFormat &format : shown.allFormats()) EXPECT_FALSE(format.isImageFormat());
    }
}

namespace {

// Answers long enough to take several steps of laying out ahead each.
QList<Message> longAnswers(int n) {
    QString body;
    for (int i = 0; i < 4; ++i)
        body += QStringLiteral("## Section %1\n\nA paragraph with **bold** words, `code` and a [link](https://example.com) "
                               "that goes on long enough to wrap over a few lines of the column.\n\n"
                               "- an item\n- another item\n\n```cpp\nint x = %1;\n\nreturn x;\n```\n\n")
                    .arg(i);
    QList<Message> out;
    for (int i = 0; i < n; ++i)
        out << messageOf(QStringLiteral("m%1").arg(i), i % 2 ? MessageRole::assistant : MessageRole::user,
                         i % 2 ? body + QString::number(i) : QStringLiteral("Question %1?").arg(i));
    return out;
}

// The first layout the view holds that is still being written, and its row.
std::pair<int, MessageLayout *> partlyBuilt(const ChatView &view, const QList<Message> &messages) {
    for (int r = 0; r < messages.size(); ++r)
        if (MessageLayout *l = view.layoutOf(messages[r].id); l && !l->isComplete()) return {r, l};
    return {-1, nullptr};
}

} // namespace

// Laying out ahead writes a long answer a part per step; until it is complete its row keeps its
// estimate, and a frame or a selection that needs it finishes it at once, as a build at once
// would have made it.
TEST(ChatView, LaysOutALongAnswerAheadInPartsAndNeverShowsItHalfWritten) {
    ViewFixture f(longAnswers(40));
    f.view.setAheadBudget(std::chrono::microseconds(0)); // a part per step, however fast the machine
    f.view.setOffset(0);
    // The steps write parts of an answer below the screen.
    std::pair<int, MessageLayout *> partly{-1, nullptr};
    for (int i = 0; i < 200 && !partly.second && f.view.isLayingOutAhead(); ++i) {
        QApplication::processEvents();
        partly = partlyBuilt(f.view, f.messages);
    }
    const auto [row, layout] = partly;
    ASSERT_TRUE(layout) << "no answer was written in parts";
    EXPECT_FALSE(f.view.isMeasured(row));
    const double estimate = f.view.messageRect(row).height();
    EXPECT_NE(std::ceil(layout->height()), estimate) << "the part written so far is not what the row shows";

    // A change of something else while it is written leaves it unmeasured.
    f.messages[0].content += QStringLiteral(" And more.");
    f.view.refresh(0);
    f.view.flush();
    EXPECT_EQ(f.view.layoutOf(f.messages[row].id), layout);
    EXPECT_FALSE(layout->isComplete());
    EXPECT_FALSE(f.view.isMeasured(row));
    EXPECT_EQ(f.view.messageRect(row).height(), estimate);

    // Scrolled to, a row still being written is finished before it is painted.
    f.view.setOffset(int(f.view.messageRect(row).top()) + f.view.offset());
    f.view.viewport()->repaint();
    EXPECT_TRUE(layout->isComplete());
    EXPECT_TRUE(f.view.isMeasured(row));
    expectLaidOutAtTheViewsWidth(f.view, f.messages, row, row);

    // Once the steps have made everything near ready, scrolling makes no layout at once.
    runAhead(f.view);
    const int made = f.view.layoutsMadeAtOnce();
    f.view.setOffset(f.view.offset() + f.view.viewport()->height());
    f.view.viewport()->repaint();
    EXPECT_EQ(f.view.layoutsMadeAtOnce(), made);

    // Further down, select all copies an answer still being written whole.
    f.view.setOffset(f.view.maxOffset() / 2);
    for (int i = 0; i < 200 && !partlyBuilt(f.view, f.messages).second && f.view.isLayingOutAhead(); ++i)
        QApplication::processEvents();
    const auto [next, nextLayout] = partlyBuilt(f.view, f.messages);
    ASSERT_TRUE(nextLayout);
    const int madeBefore = f.view.layoutsMadeAtOnce();
    f.view.selectAll();
    const QString all = f.view.selectedText();
    EXPECT_TRUE(nextLayout->isComplete());
    EXPECT_GT(f.view.layoutsMadeAtOnce(), madeBefore);
    MessageLayout whole;
    whole.setWidth(nextLayout->width());
    MessageBubbleInput in;
    in.message = f.messages[next];
    whole.setInput(in);
    const int answerPart = whole.partIndex(MessageLayout::PartKind::answer);
    EXPECT_TRUE(all.contains(whole.plainText(answerPart, 0, 1 << 20)));
    EXPECT_EQ(nextLayout->height(), whole.height());
}

// A step of laying out ahead that leaves an answer unfinished ends there: what it kept for
// the next step (a long table after a short paragraph) is not written in it all the same.
// Once all near is laid out, the steps picture the table before it comes into view.
TEST(ChatView, AStepThatLeavesAnAnswerUnfinishedWritesNothingMore) {
    QString table = QStringLiteral("| Name | Kind | Value |\n|---|---|---|\n");
    for (int i = 0; i < 100; ++i) table += QStringLiteral("| row %1 of the table | `kind %1` | **%1** |\n").arg(i);
    const QString before = QStringLiteral("A paragraph before the table, long enough to take a line or two of the column.\n\n");
    QString question;
    for (int i = 0; i < 60; ++i) question += QStringLiteral("Line %1 of a long question.\n").arg(i);
    ViewFixture f({messageOf(QStringLiteral("u1"), MessageRole::user, question),
                   messageOf(QStringLiteral("a1"), MessageRole::assistant, before + table + QStringLiteral("\nAfter.")),
                   messageOf(QStringLiteral("u2"), MessageRole::user, question)});
    // Room for the paragraph and more, not for the table (its cost is learned as it goes).
    f.view.setAheadBudget(std::chrono::milliseconds(8));
    f.view.setOffset(0);
    ASSERT_FALSE(f.view.layoutOf(QStringLiteral("a1"))) << "the answer is meant to lie beyond the screen";
    bool paragraphAlone = false;
    for (int i = 0; i < 200 && f.view.isLayingOutAhead(); ++i) {
        QApplication::processEvents();
        const MessageLayout *layout = f.view.layoutOf(QStringLiteral("a1"));
        if (!layout || layout->isComplete()) continue;
        paragraphAlone = paragraphAlone || !layout->answer()->markdown().contains(QLatin1String("|---"));
    }
    EXPECT_TRUE(paragraphAlone) << "the table was written in the paragraph's step";
    runAhead(f.view);
    const MessageLayout *layout = f.view.layoutOf(QStringLiteral("a1"));
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->isComplete());
    // Its table is pictured before it comes into view, on the view's ground.
    EXPECT_FALSE(layout->answer()->pictureATableAhead(f.view.viewport()->devicePixelRatioF(), false,
                                                      QDeadlineTimer(QDeadlineTimer::Forever),
                                                      toolkit::Theme::of(&f.view).pageBackground));
}

// A large table on screen looks the same painted by Qt (its first paint) and from its picture
// (drawn ahead in steps on the view's ground): not a shade changes when one takes the other's place.
TEST(ChatView, ATableLooksTheSameFromItsPictureAsQtPaintsIt) {
    QString table = QStringLiteral("| Name | Kind | Value |\n|---|---|---|\n");
    for (int i = 0; i < 40; ++i) table += QStringLiteral("| row %1 of the table | `kind %1` | **%1** |\n").arg(i);
    ViewFixture f({messageOf(QStringLiteral("u1"), MessageRole::user, QStringLiteral("A table, please.")),
                   messageOf(QStringLiteral("a1"), MessageRole::assistant, QStringLiteral("Here it is.\n\n") + table)});
    f.view.setOffset(0);
    const QImage byQt = f.view.viewport()->grab().toImage();
    f.view.setAheadBudget(std::chrono::microseconds(0)); // a band per step
    runAhead(f.view);
    const MessageLayout *layout = f.view.layoutOf(QStringLiteral("a1"));
    ASSERT_TRUE(layout && layout->answer());
    ASSERT_FALSE(layout->answer()->pictureATableAhead(f.view.viewport()->devicePixelRatioF(), false,
                                                      QDeadlineTimer(QDeadlineTimer::Forever),
                                                      toolkit::Theme::of(&f.view).pageBackground))
        << "its picture is whole";
    const QImage fromPicture = f.view.viewport()->grab().toImage();
    ASSERT_EQ(fromPicture.size(), byQt.size());
    int most = 0;
    for (int y = 0; y < byQt.height(); ++y)
        for (int x = 0; x < byQt.width(); ++x) {
            const QRgb p = byQt.pixel(x, y), q = fromPicture.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    EXPECT_EQ(most, 0);
}

// While an answer streams, each token repaints only the lines it changed (the rest of the
// trailing paragraph stays as painted): what is on screen is what a fresh paint shows, also
// when a token changes earlier lines (an emphasis closed, a paragraph turned heading).
TEST(ChatView, AStreamedAnswerOnScreenIsAlwaysWhatAFreshPaintShows) {
    QList<Message> messages{messageOf(QStringLiteral("u1"), MessageRole::user, QStringLiteral("Tell me."))};
    messages << messageOf(QStringLiteral("a1"), MessageRole::assistant, QString());
    messages.last().status = MessageStatus::pending;
    const QString full =
        QStringLiteral("A first paragraph that is long enough to wrap over several lines of the column, with "
                       "words and words, **and an emphasis that opens here and runs on over the line's end "
                       "before it closes** and more words after it, then `code` and a [link](https://example.com) "
                       "and the end of it.\n\nA paragraph turned heading\n---\n\n- an item\n- another item that "
                       "runs on long enough to wrap in its turn over the end of the line\n\nThe last words.");
    int active = 1;
    ChatView view;
    ChatView::Source source;
    source.count = [&] { return int(messages.size()); };
    source.message = [&](int i) -> const Message & { return messages[i]; };
    source.input = [&](int i) {
        MessageBubbleInput in;
        in.message = messages[i];
        in.active = i == active;
        return in;
    };
    view.resize(560, 700);
    view.setSource(std::move(source));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (qsizetype at = 0; at < full.size();) {
        at = std::min(full.size(), at + 7);
        messages[1].content = full.left(at);
        if (at == full.size()) {
            messages[1].status = MessageStatus::complete;
            active = -1;
        }
        view.refresh(1);
        view.flush();
        QApplication::processEvents();
        MessageLayout *layout = view.layoutOf(QStringLiteral("a1"));
        ASSERT_TRUE(layout);
        const MessageLayout::Part *answer = layout->part(MessageLayout::PartKind::answer);
        if (!answer) continue;
        const QRect area = answer->rect.translated(view.messageRect(1).topLeft()).toAlignedRect() & view.viewport()->rect();
        const QImage shown = view.screen()->grabWindow(view.winId()).toImage();
        const QImage fresh = view.viewport()->grab().toImage();
        const QPoint at0 = view.viewport()->mapTo(&view, QPoint(0, 0));
        ASSERT_EQ(shown.copy(area.translated(at0)).convertToFormat(QImage::Format_RGB32),
                  fresh.copy(area).convertToFormat(QImage::Format_RGB32))
            << at;
    }
}

// This thread's processor time, in milliseconds.
double threadCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1000 + double(used.tv_nsec) / 1e6;
}

// Counts into `into` the characters Qt lays out again for the changes of `doc`: the blocks each
// change touches (Qt lays out and shapes a changed block whole).
QMetaObject::Connection countRelaidOut(QTextDocument *doc, qsizetype &into) {
    return QObject::connect(doc, &QTextDocument::contentsChange, doc, [doc, &into](int position, int, int added) {
        const QTextBlock last = doc->findBlock(position + added);
        for (QTextBlock b = doc->findBlock(position); b.isValid(); b = b.next()) {
            into += b.length();
            if (b == last) break;
        }
    });
}

// Answers of every shape stream at the cost of what arrived: a paragraph of a script written
// without spaces, a list run together with commas or a think block grows in pieces, so that a
// tick lays out a few hundred characters however long the paragraph has grown; only its end (the
// think block's closing tag, the end of the stream) lays it out whole, once. No tick, the end
// included, holds the UI thread long (its processor time: a busy machine's waits do not count).
TEST(ChatView, AnswersOfEveryShapeStreamAtTheCostOfWhatArrived) {
    for (const streamshapes::Shape &shape : streamshapes::all(20000)) {
        SCOPED_TRACE(shape.name);
        QList<Message> messages{messageOf(QStringLiteral("u1"), MessageRole::user, QStringLiteral("Tell me.")),
                                messageOf(QStringLiteral("a1"), MessageRole::assistant, QString())};
        messages[1].status = MessageStatus::pending;
        int active = 1;
        ChatView view;
        ChatView::Source source;
        source.count = [&] { return int(messages.size()); };
        source.message = [&](int i) -> const Message & { return messages[i]; };
        source.input = [&](int i) {
            MessageBubbleInput in;
            in.message = messages[i];
            in.active = i == active;
            return in;
        };
        view.resize(700, 600);
        view.setSource(std::move(source));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QString &text = shape.text;
        const QString closing = QStringLiteral("</think>");
        double longest = 0;
        qsizetype mostRelaidOut = 0;
        const auto tick = [&] {
            const double before = threadCpuMs();
            view.refresh(1);
            view.flush();
            QApplication::processEvents(); // the paint
            longest = std::max(longest, threadCpuMs() - before);
        };
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype next = std::min(text.size(), at + 197);
            messages[1].content = text.left(next);
            qsizetype relaidOut = 0;
            QList<QMetaObject::Connection> counting;
            if (MessageLayout *layout = view.layoutOf(QStringLiteral("a1"))) {
                if (AnswerDocument *answer = layout->answer()) counting << countRelaidOut(answer->textDocument(), relaidOut);
                const int thinking = layout->partIndex(MessageLayout::PartKind::thinkingText);
                if (thinking >= 0) counting << countRelaidOut(layout->textDocument(thinking), relaidOut);
            }
            tick();
            for (const QMetaObject::Connection &c : counting) QObject::disconnect(c);
            const bool closes = messages[1].content.contains(closing) && !text.left(at).contains(closing);
            if (!closes) mostRelaidOut = std::max(mostRelaidOut, relaidOut);
            ASSERT_LT(mostRelaidOut, 4000) << "after " << next << " characters";
            at = next;
        }
        messages[1].status = MessageStatus::complete;
        active = -1;
        tick();
        EXPECT_LT(longest, 250);
    }
}

// Records the area of each paint of a widget.
struct PaintRecorder : QObject {
    QList<QRect> painted;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) painted << static_cast<QPaintEvent *>(event)->region().boundingRect();
        return false;
    }
};

// A long paragraph streams in pieces, and a tick repaints only its last lines (and the strip the
// view scrolls in), not the whole piece it grows: in a script written without spaces a piece is
// a screenful of lines. Only the tick that cuts a piece (its lines below the cut move) or shows
// the scroll bar repaints more.
TEST(ChatView, AStreamingTickRepaintsOnlyTheLastLinesOfALongParagraph) {
    for (const streamshapes::Shape &shape : streamshapes::all(4000)) {
        if (shape.text.startsWith(QLatin1String("<think>"))) continue;
        SCOPED_TRACE(shape.name);
        QList<Message> messages{messageOf(QStringLiteral("u1"), MessageRole::user, QStringLiteral("Tell me.")),
                                messageOf(QStringLiteral("a1"), MessageRole::assistant, QString())};
        messages[1].status = MessageStatus::pending;
        ChatView view;
        ChatView::Source source;
        source.count = [&] { return int(messages.size()); };
        source.message = [&](int i) -> const Message & { return messages[i]; };
        source.input = [&](int i) {
            MessageBubbleInput in;
            in.message = messages[i];
            in.active = i == 1;
            return in;
        };
        view.resize(700, 800);
        view.setSource(std::move(source));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        PaintRecorder paints;
        view.viewport()->installEventFilter(&paints);
        const QString &text = shape.text;
        int ticks = 0, tall = 0;
        for (qsizetype at = 0; at < text.size();) {
            at = std::min(text.size(), at + 40);
            messages[1].content = text.left(at);
            paints.painted.clear();
            view.refresh(1);
            view.flush();
            QApplication::processEvents();
            // Past the first piece; a 40-character tick adds two lines at most.
            if (at <= 1000) continue;
            ++ticks;
            int height = 0;
            for (const QRect &r : std::as_const(paints.painted)) height = std::max(height, r.height());
            if (height > 160) ++tall;
        }
        EXPECT_LE(tall, ticks / 8) << "of " << ticks;
    }
}

// Tokens are applied once per tick, for all that came since: a paint in between (a widget over
// the view repaints often) shows the text of the last tick rather than writing the answer again.
TEST(ChatView, APaintBeforeTheTickLeavesTheStreamedTextToTheTick) {
    ViewFixture f({messageOf(QStringLiteral("u1"), MessageRole::user, QStringLiteral("Tell me.")),
                   messageOf(QStringLiteral("a1"), MessageRole::assistant, QStringLiteral("The first words"))});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
    MessageLayout *layout = f.view.layoutOf(QStringLiteral("a1"));
    ASSERT_TRUE(layout);
    f.messages[1].content += QStringLiteral(" and the next ones.");
    f.view.refresh(1);
    f.view.viewport()->repaint();
    EXPECT_EQ(layout->input().message.content, QStringLiteral("The first words"));
    f.view.flush();
    EXPECT_EQ(layout->input().message.content, QStringLiteral("The first words and the next ones."));
}

// Scrolling blits what stays on screen and paints each rectangle that changed (the strip
// uncovered, the place of a code block's toolbar shown or hidden) on its own: what is on screen
// is what a fresh paint shows.
TEST(ChatView, AScrolledViewOnScreenIsAlwaysWhatAFreshPaintShows) {
    QList<Message> messages = longAnswers(12);
    for (int i = 1; i < messages.size(); i += 2) {
        // Code without a language: no colours come in between two pictures.
        messages[i].content.replace(QStringLiteral("```cpp"), QStringLiteral("```"));
        if (i % 4 == 1) messages[i].content.prepend(QStringLiteral("**Bold** start.\n\n"));
    }
    QCursor::setPos(-1000, -1000); // no message hovered: its action row would fade in meanwhile
    ViewFixture f(messages, {620, 520});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
    f.view.setOffset(0);
    runAhead(f.view);
    QApplication::processEvents();
    const QPoint at0 = f.view.viewport()->mapTo(&f.view, QPoint(0, 0));
    for (int step = 0; step < 60 && f.view.offset() < f.view.maxOffset(); ++step) {
        f.view.verticalScrollBar()->setValue(f.view.offset() + (step % 3 == 2 ? 333 : 120));
        QApplication::processEvents();
        const QImage shown = f.view.screen()->grabWindow(f.view.winId()).toImage();
        const QImage fresh = f.view.viewport()->grab().toImage();
        // What the view paints itself: the widgets over it (action rows fade in and out on their
        // own time) are left out of both pictures.
        QImage a = shown.copy(f.view.viewport()->rect().translated(at0)).convertToFormat(QImage::Format_RGB32);
        QImage b = fresh.convertToFormat(QImage::Format_RGB32);
        for (QImage *image : {&a, &b}) {
            QPainter blank(image);
            for (const QWidget *w : f.view.viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (w->isVisible()) blank.fillRect(w->geometry(), Qt::magenta);
        }
        ASSERT_EQ(a, b) << "offset " << f.view.offset();
    }
}

namespace {

// This (the UI) thread's processor time.
double threadMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

// The longest the UI thread worked between two passes of its event loop, as a timer that fires
// every millisecond sees it (processor time, so that a busy machine does not count).
class StallMeter {
public:
    StallMeter() {
        beat_.setInterval(1);
        last_ = threadMs();
        QObject::connect(&beat_, &QTimer::timeout, [this] {
            const double now = threadMs();
            worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
        beat_.start();
    }
    double worst() {
        worst_ = std::max(worst_, threadMs() - last_);
        return worst_;
    }

private:
    QTimer beat_;
    double last_ = 0;
    double worst_ = 0;
};

QByteArray encoded(const QImage &image, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

// "Save as image" of an answer taller than a picture may be: the answer's column is painted a band
// at a time and encoded on a worker, so the window goes on meanwhile, and the picture is scaled
// down to its bound, which the confirmation says.
TEST(ChatView, ATallAnswerIsSavedAsABoundedPictureWithoutHoldingTheWindow) {
    QStringList paragraphs;
    for (int i = 0; i < 400; ++i) paragraphs << QStringLiteral("Short paragraph %1.").arg(i);
    ViewFixture f({messageOf(QStringLiteral("u1"), MessageRole::user, QStringLiteral("Write a lot")),
                   messageOf(QStringLiteral("a1"), MessageRole::assistant, paragraphs.join(QStringLiteral("\n\n")))});
    f.view.setOffset(f.view.maxOffset());
    f.view.flush();
    runAhead(f.view);
    const MessageLayout *layout = f.view.layoutOf(QStringLiteral("a1"));
    ASSERT_NE(layout, nullptr);
    const QRectF area = layout->captureRect();
    ASSERT_GT(area.width() * area.height() * 4, double(MessagePartWidgets::maxPicturePixels)) << "a tall answer";

    QTemporaryDir dir;
    const auto savedPick = pickImageSavePath;
    std::optional<QString> written;
    pickImageSavePath = [&](QString) -> QCoro::Task<std::optional<QString>> {
        written = dir.filePath(QStringLiteral("answer.png"));
        std::optional<QString> chosen = written; // co_return would move from the captured one
        co_return chosen;
    };
    auto *row = qobject_cast<MessageActionRow *>(f.view.partWidgets()->widget(QStringLiteral("a1"), MessageLayout::PartKind::actions));
    ASSERT_NE(row, nullptr);
    StallMeter meter;
    row->button(MessageActionRow::Action::saveImage)->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return written && QFile::exists(*written); }, std::chrono::milliseconds(30000)));
    const double stall = meter.worst();
    pickImageSavePath = savedPick;

    QImageReader png(*written);
    const QSize size = png.size();
    EXPECT_LE(qint64(size.width()) * size.height(), MessagePartWidgets::maxPicturePixels + size.width() + size.height());
    EXPECT_LT(size.width(), int(area.width() * MessagePartWidgets::pictureRatio)) << "scaled down";
    const double proportions = area.height() / area.width();
    EXPECT_NEAR(double(size.height()) / size.width(), proportions, proportions * 0.005) << "the whole column";
    EXPECT_LT(stall, testutil::stallBoundMs);
    const auto said = [&] {
        QWidget *bar = toolkit::SnackBarHost::of(&f.view)->currentBar();
        QLabel *text = bar ? bar->findChild<QLabel *>() : nullptr;
        return text ? text->text() : QString();
    };
    EXPECT_TRUE(testutil::waitUntil([&] { return said() == AppStrings::current().imageSavedSmaller(); },
                                    std::chrono::seconds(2)))
        << "the notice says it is smaller: " << said().toStdString();
}

// An answer that changes while its picture is being made (a picture above it loads, the window is
// narrowed) is still saved, as it now is, rather than dropped without a word.
TEST(ChatView, AnAnswerThatChangesWhileItIsCapturedIsSavedAsItNowIs) {
    ViewFixture f({messageOf(QStringLiteral("u1"), MessageRole::user, QStringLiteral("Describe the room")),
                   messageOf(QStringLiteral("a1"), MessageRole::assistant,
                             QStringLiteral("The room is bright, with a window to the south and a long oak "
                                            "worktop under it, and the light falls on it all afternoon."))});
    runAhead(f.view);
    QTemporaryDir dir;
    const auto savedPick = pickImageSavePath;
    std::optional<QString> written;
    pickImageSavePath = [&](QString) -> QCoro::Task<std::optional<QString>> {
        written = dir.filePath(QStringLiteral("answer.png"));
        std::optional<QString> chosen = written;
        co_return chosen;
    };
    const auto cleanup = qScopeGuard([&] { pickImageSavePath = savedPick; });
    auto *row = qobject_cast<MessageActionRow *>(
        f.view.partWidgets()->widget(QStringLiteral("a1"), MessageLayout::PartKind::actions));
    ASSERT_NE(row, nullptr);
    const int widthBefore = int(std::ceil(f.view.layoutOf(QStringLiteral("a1"))->captureRect().width() *
                                          MessagePartWidgets::pictureRatio));
    row->button(MessageActionRow::Action::saveImage)->click();
    f.view.resize(420, 500);
    f.view.flush();
    runAhead(f.view);
    const MessageLayout *layout = f.view.layoutOf(QStringLiteral("a1"));
    ASSERT_NE(layout, nullptr);
    const QRectF now = layout->captureRect();
    ASSERT_TRUE(testutil::waitUntil([&] { return written && QFile::exists(*written); }, std::chrono::seconds(10)))
        << "the picture is saved";
    const int width = QImageReader(*written).size().width();
    const int widthNow = int(std::ceil(now.width() * MessagePartWidgets::pictureRatio));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build can finish the picture before the resize lands: saved either way.
    EXPECT_TRUE(width == widthNow || width == widthBefore) << width;
#else
    (void)widthBefore;
    EXPECT_EQ(width, widthNow) << "at the answer's new width";
#endif
}

// Generated pictures of tens of megapixels in small files: each is decoded on a worker at most as
// large as the column shows it, so neither the window nor the memory takes their full size, and
// painting them again costs nothing more.
TEST(ChatView, HugeGeneratedPicturesAreDecodedBoundedOffTheWindowsThread) {
    QImage huge(QSize(5790, 5790), QImage::Format_RGB32);
    huge.fill(QColor(40, 120, 200));
    const QByteArray png = encoded(huge, "PNG");
    huge = QImage();
    ASSERT_LT(png.size(), 2 * 1024 * 1024);

    Message answer = messageOf(QStringLiteral("a1"), MessageRole::assistant, QStringLiteral("Pictures:"));
    for (int i = 0; i < 6; ++i)
        answer.files << GeneratedFile{QStringLiteral("f%1").arg(i), QStringLiteral("p%1.png").arg(i),
                                      QStringLiteral("image/png"), QStringLiteral("image"), std::nullopt};
    MessageServices services;
    services.loadFile = [png](const QString &) { return QtFuture::makeReadyFuture(png); };
    QList<Message> messages{messageOf(QStringLiteral("u1"), MessageRole::user, QStringLiteral("Draw")), answer};
    ChatView view(services);
    ChatView::Source source;
    source.count = [&] { return int(messages.size()); };
    source.message = [&](int i) -> const Message & { return messages[i]; };
    source.input = [&](int i) {
        MessageBubbleInput in;
        in.message = messages[i];
        return in;
    };
    StallMeter meter;
    view.resize(800, 700);
    view.setSource(std::move(source));
    view.show();
    view.flush();
    MessageLayout *layout = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] {
        layout = view.layoutOf(QStringLiteral("a1"));
        if (!layout || layout->imageCount() != 6) return false;
        for (int i = 0; i < 6; ++i)
            if (layout->image(i)->image().isNull()) return false;
        return true;
    }, std::chrono::milliseconds(30000)));
    const qreal ratio = qGuiApp->devicePixelRatio();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const GeneratedImageSlot *slot = layout->image(i);
        EXPECT_EQ(slot->naturalSize(), QSize(5790, 5790));
        EXPECT_LE(slot->image().width(), int(std::ceil(GeneratedImageSlot::maxDecodedWidth * ratio)));
        EXPECT_LE(qint64(slot->image().width()) * slot->image().height(), GeneratedImageSlot::maxDecodedPixels);
        EXPECT_EQ(layout->part(MessageLayout::PartKind::image, i)->rect.width(), view.messageRect(1).width())
            << "as wide as the column, at the picture's proportions";
    }
    for (int i = 0; i < 3; ++i) {
        view.setOffset(view.maxOffset() - i * 300);
        view.viewport()->repaint();
    }
    EXPECT_LT(meter.worst(), testutil::stallBoundMs);
}

// A view over one answer whose generated pictures all load as `bytes`.
struct PictureChat {
    QList<Message> messages;
    std::unique_ptr<ChatView> view;

    PictureChat(const QString &id, int pictures, const QByteArray &bytes) {
        Message answer = messageOf(id, MessageRole::assistant, QStringLiteral("Pictures:"));
        for (int i = 0; i < pictures; ++i)
            answer.files << GeneratedFile{QStringLiteral("%1-%2").arg(id).arg(i), QStringLiteral("p%1.png").arg(i),
                                          QStringLiteral("image/png"), QStringLiteral("image"), std::nullopt};
        messages = {messageOf(QStringLiteral("q-") + id, MessageRole::user, QStringLiteral("Draw")), answer};
        MessageServices services;
        services.loadFile = [bytes](const QString &) { return QtFuture::makeReadyFuture(bytes); };
        view = std::make_unique<ChatView>(services);
        ChatView::Source source;
        source.count = [this] { return int(messages.size()); };
        source.message = [this](int i) -> const Message & { return messages[i]; };
        source.input = [this](int i) {
            MessageBubbleInput in;
            in.message = messages[i];
            return in;
        };
        view->resize(800, 700);
        view->setSource(std::move(source));
        view->show();
        view->flush();
    }
    MessageLayout *layout() const { return view->layoutOf(messages[1].id); }
    // Every picture shown with its pixels or refused.
    bool settled() const {
        MessageLayout *l = layout();
        if (!l || l->imageCount() != messages[1].files.size()) return false;
        for (int i = 0; i < l->imageCount(); ++i) {
            const GeneratedImageSlot *slot = l->image(i);
            if (slot->state() != GeneratedImageSlot::State::failedNoRetry &&
                (slot->state() != GeneratedImageSlot::State::shown || slot->image().isNull()))
                return false;
        }
        return true;
    }
};

// Pictures that declare more than their decoding may take are refused from their headers: each
// shows "Couldn't load the image" without a retry, and none reaches a worker, so neither the
// window nor the memory feels them. A picture of many frames is shown from its first.
TEST(ChatView, PicturesThatCouldTakeMoreThanTheBudgetAreRefusedBeforeAByteIsDecoded) {
    QList<bombs::Bomb> cases = bombs::all();
    cases.append({"a gif of 3000 frames", bombs::animatedGif({1500, 1000}, 3000), {1500, 1000}});
    for (const bombs::Bomb &bomb : cases) {
        SCOPED_TRACE(bomb.name);
        const bool refused = !QByteArray(bomb.name).contains("frames");
        const quint64 begun = toolkit::pictureDecodesBegun();
        const testutil::PeakMemory peak;
        StallMeter meter;
        PictureChat chat(QStringLiteral("a"), 4, bomb.bytes);
        ASSERT_TRUE(testutil::waitUntil([&] { return chat.settled(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(toolkit::waitForPictureDecodes(60000));
        chat.view->viewport()->repaint();
        if (peak.available()) {
            EXPECT_LT(peak.growthMb(), double(toolkit::pictureMemoryBudget >> 20));
        }
        EXPECT_LT(meter.worst(), testutil::stallBoundMs);
        for (int i = 0; i < 4; ++i) {
            const GeneratedImageSlot *slot = chat.layout()->image(i);
            EXPECT_EQ(slot->state() == GeneratedImageSlot::State::failedNoRetry, refused) << i;
            EXPECT_EQ(chat.layout()->part(MessageLayout::PartKind::image, i)->key,
                      (refused ? QStringLiteral("image-expired-a-%1") : QStringLiteral("image-a-%1")).arg(i));
        }
        if (refused) {
            EXPECT_EQ(toolkit::pictureDecodesBegun(), begun);
            auto *shown = chat.view->findChild<GeneratedImage *>(QStringLiteral("image-expired-a-0"));
            EXPECT_TRUE(shown && shown->accessibleName() == AppStrings::current().imageLoadFailed());
            EXPECT_TRUE(shown && !shown->isEnabled()) << "no retry";
        } else {
            EXPECT_EQ(chat.layout()->image(0)->naturalSize(), bomb.declared);
        }
    }
}

// A conversation left before its pictures were decoded takes its decodes with it: those no worker
// had begun never run, and the next conversation's picture comes as soon as the two that were
// running end, not behind the twenty.
TEST(ChatView, LeavingAConversationCancelsItsPicturesThatNoWorkerHasBegun) {
    QImage image(QSize(300, 200), QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    const QByteArray png = encoded(image, "PNG");
    const quint64 begun = toolkit::pictureDecodesBegun();
    std::optional<PictureChat> next;
    {
        testutil::HeldPictureWorkers held;
        auto left = std::make_unique<PictureChat>(QStringLiteral("left"), 20, png);
        ASSERT_TRUE(testutil::waitUntil([&] { return held.waiting == 2; }, std::chrono::seconds(10)));
        left.reset(); // its view goes, as the shell's pane does on the next turn of the event loop
        next.emplace(QStringLiteral("next"), 1, png);
        held.release();
        ASSERT_TRUE(testutil::waitUntil([&] { return next->settled(); }, std::chrono::seconds(30)));
    }
    EXPECT_EQ(next->layout()->image(0)->state(), GeneratedImageSlot::State::shown);
    EXPECT_EQ(toolkit::pictureDecodesBegun() - begun, 3u) << "the two running when it was left, and the next one's";
}

// A mail link in an answer, clicked in the chat, reaches the mail program through the application's
// opener with its address and the fields that only fill in a mail: a field that would have the
// mail program attach a file is left behind.
TEST(ChatView, AMailLinkClickedInAnAnswerGoesOutWithoutFieldsThatAttachFiles) {
    QList<QUrl> opened;
    AppServicesOptions options;
    options.site = QStringLiteral("http://127.0.0.1:9");
    options.store = std::make_shared<MemoryKeyValueStore>();
    options.opener = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    AppServices hub(nullptr, [] { return std::optional<QString>(QStringLiteral("en")); }, nullptr, options);
    QWidget host;
    toolkit::Scope<AppServices>::provide(&host, &hub);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    QList<Message> messages{messageOf(
        QStringLiteral("a1"), MessageRole::assistant,
        QStringLiteral("[Write to us](mailto:help@example.com?subject=Hello&attach=/home/user/.ssh/id_rsa&body=Hi)"))};
    ChatView *view = new ChatView;
    ChatView::Source source;
    source.count = [&] { return int(messages.size()); };
    source.message = [&](int i) -> const Message & { return messages[i]; };
    source.input = [&](int i) {
        MessageBubbleInput in;
        in.message = messages[i];
        return in;
    };
    view->setSource(std::move(source));
    layout->addWidget(view);
    host.resize(700, 400);
    host.show();
    view->flush();
    const MessageLayout *answer = view->layoutOf(QStringLiteral("a1"));
    ASSERT_NE(answer, nullptr);
    // The point over the link.
    const QRectF rect = view->messageRect(0);
    std::optional<QPoint> at;
    for (double y = 2; y < rect.height() && !at; y += 3)
        for (double x = 2; x < rect.width() && !at; x += 3)
            if (answer->targetAt(QPointF(x, y)).url) at = (rect.topLeft() + QPointF(x, y)).toPoint();
    ASSERT_TRUE(at) << "the link is painted";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, *at);
    ASSERT_TRUE(testutil::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.value(0).toString(QUrl::FullyEncoded), QStringLiteral("mailto:help@example.com?subject=Hello&body=Hi"));
}

// A long scroll leaves the layouts of what it passed in the cache; once the reader stops, the view
// keeps only those near the screen, and what it shows and keeps ahead needs nothing made anew.
TEST(ChatView, AStillViewLetsGoOfTheLayoutsItPassed) {
    ViewFixture f(longConversation(300));
    f.view.setReleaseDelay(std::chrono::milliseconds(20));
    for (int y = f.view.maxOffset(); y > 0; y -= 300) f.view.setOffset(y);
    f.view.setOffset(0);
    runAhead(f.view);
    const int passed = f.view.layoutCount();
    ASSERT_GT(passed, 40);

    QTest::qWait(60);
    const auto [first, last] = f.view.visibleRows();
    EXPECT_LT(f.view.layoutCount(), passed / 2);
    for (int r = first; r <= last + 3; ++r) EXPECT_TRUE(f.view.layoutOf(f.messages[r].id)) << r;
    EXPECT_FALSE(f.view.layoutOf(f.messages[150].id));
    EXPECT_FALSE(f.view.isLayingOutAhead());
    const int madeBefore = f.view.layoutsMadeAtOnce();
    f.view.viewport()->repaint();
    EXPECT_EQ(f.view.layoutsMadeAtOnce(), madeBefore);

    // Scrolling on finds the messages it reaches laid out ahead as before.
    f.view.setOffset(600);
    runAhead(f.view);
    EXPECT_TRUE(f.view.layoutOf(f.messages[f.view.visibleRows().second + 2].id));
}
