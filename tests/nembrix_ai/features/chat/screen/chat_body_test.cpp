/*
 * Drives the chat screen against a scripted service: ChatBody with its message list, composer,
 * empty home and approval card, the margins of the column, and ChatPage when it opens another
 * conversation. BodyFixture puts a shown ChatBody on a ChatController; tests type into the
 * composer, push the events of a turn by hand and then look at rows, offsets, widgets or painted
 * pixels. Much of the work happens in timed ticks, so results are waited for or settled before
 * they are checked. show() has to come before the other fixture calls, and startTurn() before
 * stream() or finishTurn().
 */
#include "nembrix_ai/features/chat/approval/approval_card.h"
#include "nembrix_ai/features/chat/chat_fakes.h"
#include "nembrix_ai/features/chat/composer/composer.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/composer/empty_home.h"
#include "nembrix_ai/features/chat/composer/suggestion_panel.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "nembrix_ai/features/chat/message/read_aloud_controller.h"
#include "nembrix_ai/features/chat/message/speaker.h"
#include "nembrix_ai/features/chat/screen/chat_body.h"
#include "nembrix_ai/features/chat/screen/chat_column_insets.h"
#include "nembrix_ai/features/chat/screen/chat_page.h"
#include "nembrix_ai/features/chat/screen/chat_pane.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "../markdown/document_dump.h"
#include "nembrix_ai/api/conversation_summary.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/app/error_retry.h"
#include "support/app_language.h"
#include "support/async_test_util.h"
#include "support/label_ink.h"
#include "support/qt_printers.h"
#include "toolkit/modal.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/l10n/app_strings.h"
#include <QLabel>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QPromise>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace chattest;

namespace {

// Paragraphs enough to make a message a few hundred pixels high.
QString longText(int n, int paragraphs = 4) {
    QStringList out;
    for (int p = 0; p < paragraphs; ++p)
        out << QStringLiteral("Message %1, paragraph %2: some words that wrap over a line or two of the column, "
                              "so that the conversation is longer than the window.")
                   .arg(n)
                   .arg(p);
    return out.join(QStringLiteral("\n\n"));
}

// Messages with an even index come from the user and have one paragraph, odd ones are answers with
// four. The ids are m0, m1 and so on, which later tests rely on.
Conversation conversationOf(int messages) {
    Conversation c;
    c.title = QStringLiteral("Stored title");
    for (int i = 0; i < messages; ++i)
        c.messages << message(QStringLiteral("m%1").arg(i), i % 2 ? MessageRole::assistant : MessageRole::user,
                              longText(i, i % 2 ? 4 : 1));
    return c;
}

// Adds a shown body to the chat fixture. As a member of the derived part, body is destroyed before
// the controller and the service in the base, which the widget still refers to.
struct BodyFixture : ChatFixture {
    std::unique_ptr<ChatBody> body;

    ChatBody &show(int messages, QSize size = {800, 600}) {
        // Has to be set before load() asks for it. The body is then built whether or not the load
        // is over, and settle() gives both the time to finish.
        api->stored = conversationOf(messages);
        make();
        toolkit::fireAndForget(chat->load());
        body = std::make_unique<ChatBody>(chat.get(), true);
        body->resize(size);
        body->show();
        settle();
        return *body;
    }
    // Lets the pending ticks and settle steps run.
    void settle() {
        // Several rounds, because the work of one tick may lead to a step in the next. Each waits
        // 4 ms longer than a tick, so that the timer has had time to fire.
        for (int i = 0; i < 4; ++i) {
            QTest::qWait(ChatView::tickMs + 4);
            if (body) body->view()->flush();
        }
    }
    // 0 when the list stands at its end. It grows when the reader scrolls up, and also when
    // content is added below an offset that stays.
    int distanceToEnd() const { return body->view()->maxOffset() - body->view()->offset(); }
    void stream(const QString &text) { api->turn().push(ChatDeltaEvent{text}); }
    // Ends the turn the way the service does: the whole message, then done.
    void finishTurn(const Message &final) {
        api->turn().push(ChatMessageEvent{final});
        api->turn().push(ChatDoneEvent{});
        api->turn().end();
        // The events are handled asynchronously, so the turn is over only when the controller says
        // so, not when the last event is pushed.
        LOOM_WAIT_TRUE(!chat->streaming());
        settle();
    }
    // Streams `text` a word a tick, each word with the space after it, as the service sends it.
    void streamWords(const QString &text) {
        // Runs of spaces give empty words, each sent as a single space, so the indentation of code
        // survives. The streamed text is therefore the given one plus one space at its end.
        for (const QString &word : text.split(QLatin1Char(' '))) {
            stream(word + QLatin1Char(' '));
            QTest::qWait(ChatView::tickMs + 2);
        }
    }
    // Sends through the real composer and waits until the service has been asked, since there is
    // no turn to push to before that. The task event has an empty task id but names the answer
    // a-new, the id by which later tests look up its layout.
    void startTurn() {
        body->composerField()->setPlainText(QStringLiteral("Tell me more"));
        QTest::keyClick(body->composerField(), Qt::Key_Return);
        LOOM_WAIT_TRUE(!api->turns.isEmpty());
        api->turn().push(ChatTaskEvent{QString(), QStringLiteral("a-new")});
        LOOM_WAIT_TRUE(chat->streaming());
    }
};

class FakeSpeaker : public Speaker {
public:
    QStringList log;
    QCoro::Task<> speak(QString) override {
        log << QStringLiteral("speak");
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        speeches << promise;
        QFuture<void> done = promise->future();
        co_await done;
    }
    // Finishes the pending speeches at once, so the coroutines suspended in speak() run to their
    // end. The list is cleared so that no promise is finished a second time.
    QCoro::Task<> stop() override {
        log << QStringLiteral("stop");
        for (auto &p : speeches) p->finish();
        speeches.clear();
        co_return;
    }
    QList<std::shared_ptr<QPromise<void>>> speeches;
};

} // namespace

TEST(ChatColumnInsets, NarrowMediumAndCentredWidths) {
    // Below 600 the margin is 16, from there on at least 24. Past 808 = 760 + 2 x 24 the column
    // stops growing and the rest is shared: 1000 leaves 240, so 120 on each side. An odd rest
    // gives its extra pixel to the right, as 809 - 760 = 49 becomes 24 and 25.
    const struct {
        double width;
        int left, right;
    } cases[] = {{599, 16, 16}, {600, 24, 24}, {808, 24, 24}, {900, 70, 70}, {1000, 120, 120},
                 // An odd width: the column is 760, not 761, and stays centred to half a pixel.
                 {809, 24, 25}, {1001, 120, 121}, {1279, 259, 260}};
    for (const auto &c : cases) {
        const QMargins m = chatColumnInsets(c.width);
        EXPECT_EQ(m.left(), c.left) << c.width;
        EXPECT_EQ(m.right(), c.right) << c.width;
        EXPECT_EQ(m.top() + m.bottom(), 0) << c.width;
        EXPECT_LE(c.width - m.left() - m.right(), ChatColumnInsets::maxContentWidth) << c.width;
    }
}

TEST(ChatBody, ShowsProgressThenFailureThenTheListAndKeepsMessagesOnAFailedReload) {
    BodyFixture f;
    // Held back, the request stays unanswered until release(), which makes the progress state
    // observable; the failure queued next is what it is then answered with.
    f.api->conversations.hold = true;
    f.api->conversations.failNext << std::make_exception_ptr(offline());
    f.make();
    toolkit::fireAndForget(f.chat->load());
    ChatBody body(f.chat.get(), false);
    body.resize(700, 500);
    body.show();
    EXPECT_EQ(body.shown(), ChatBody::Shown::progress);

    f.api->conversations.release();
    LOOM_WAIT_EQ(body.shown(), ChatBody::Shown::error);
    auto *retry = body.findChild<ErrorRetry *>();
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());

    f.api->stored = conversationOf(3);
    // Taken off before the click, so that the retry is answered without another release().
    f.api->conversations.hold = false;
    QTest::mouseClick(retry->findChild<QPushButton *>(), Qt::LeftButton);
    LOOM_WAIT_EQ(body.shown(), ChatBody::Shown::list);
    EXPECT_EQ(body.view()->count(), 3);
    EXPECT_TRUE(body.composer()->isVisible());

    // A failed reload keeps the messages on screen.
    f.api->conversations.failNext << std::make_exception_ptr(offline());
    // The expected result is that nothing changes on screen, so there is no visible state to wait
    // for; the done flag tells that the reload has really ended.
    auto reload = start(f.chat->load());
    LOOM_WAIT_TRUE(reload->done);
    EXPECT_EQ(body.shown(), ChatBody::Shown::list);
    EXPECT_EQ(body.view()->count(), 3);
}

TEST(ChatBody, AChatWithoutMessagesShowsTheEmptyHomeAroundTheComposer) {
    BodyFixture f;
    ChatBody &body = f.show(0);
    ASSERT_EQ(body.shown(), ChatBody::Shown::emptyHome);
    ASSERT_NE(body.emptyHome(), nullptr);
    EXPECT_TRUE(body.emptyHome()->isAncestorOf(body.composer()));

    // The first message moves the composer under the list.
    f.startTurn();
    LOOM_WAIT_EQ(body.shown(), ChatBody::Shown::list);
    // Qt deletes child widgets with their parent, so the composer must have been moved out before
    // the empty home goes away.
    EXPECT_FALSE(body.emptyHome());
    EXPECT_TRUE(body.composer()->isVisible());
}

TEST(ChatBody, PickingASuggestionOnTheEmptyHomeReplacesTheComposersTextWithoutSending) {
    BodyFixture f;
    ChatBody &body = f.show(0);
    ASSERT_EQ(body.shown(), ChatBody::Shown::emptyHome);
    body.composerField()->setPlainText(QStringLiteral("typed before"));

    auto *chip = body.emptyHome()->findChild<QAbstractButton *>(QStringLiteral("suggestion-group-write"));
    ASSERT_TRUE(chip);
    chip->click();
    // Takes the focus away from the composer first. Otherwise the check after the pick could pass
    // just because the focus had been there all along.
    body.emptyHome()->content()->setFocus(Qt::OtherFocusReason);
    ASSERT_NE(body.window()->focusWidget(), body.composerField());
    auto *row = body.emptyHome()->findChild<QAbstractButton *>(QStringLiteral("suggestion-task-write-2"));
    ASSERT_TRUE(row);
    row->click();

    const QString text = AppStrings::of(&body).suggestTask(QStringLiteral("write"), 2);
    EXPECT_EQ(body.composerField()->toPlainText(), text);
    EXPECT_EQ(body.composerField()->textCursor().position(), text.size()) << "the caret after the text";
    // Asked of the window, which remembers its focus widget even while it is not the active
    // window, as may happen in a test run.
    EXPECT_EQ(body.window()->focusWidget(), body.composerField()) << "the composer takes the focus";
    EXPECT_FALSE(body.emptyHome()->openGroup());
    // Nothing goes out: the reader finishes the request and sends it.
    for (int i = 0; i < 5; ++i) QTest::qWait(ChatView::tickMs);
    // A send started by mistake would reach the service a little later, so the check comes after
    // several ticks and not right after the click.
    EXPECT_TRUE(f.api->turns.isEmpty());
    EXPECT_EQ(f.chat->messageCount(), 0);
    EXPECT_EQ(body.shown(), ChatBody::Shown::emptyHome);
}

// A suggestion's text starts at the start edge, next to its arrow, in English and in Arabic: the
// Arabic window puts it at the right, not at the far side of the row.
TEST(ChatBody, ASuggestionsTextStandsNextToItsArrowInBothDirections) {
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        // Constructed before the fixture, so that the widgets are built in this language and are
        // destroyed before this object is.
        const testutil::AppLanguage inLanguage(language);
        const Qt::LayoutDirection direction = AppStrings::current().layoutDirection();
        BodyFixture f;
        ChatBody &body = f.show(0);
        body.setLayoutDirection(direction);
        auto *chip = body.emptyHome()->findChild<QAbstractButton *>(QStringLiteral("suggestion-group-write"));
        ASSERT_TRUE(chip);
        chip->click();
        auto *row = body.emptyHome()->findChild<QAbstractButton *>(QStringLiteral("suggestion-task-write-3"));
        ASSERT_TRUE(row);
        // A row can be visible while it is still lower than its text needs; a picture taken then
        // would show the text cut off.
        LOOM_WAIT_TRUE(row->isVisible() && row->height() >= row->heightForWidth(row->width()));
        // If the text filled the row, its ink would reach both ends and the check would pass for
        // either alignment. With more than twice its width to spare, text on the wrong side lies
        // far from the limit.
        ASSERT_GT(row->width(), 2 * row->fontMetrics().horizontalAdvance(row->text())) << "a row with room to spare";

        // As the window shows it, once everything laid out is painted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        row->window()->repaint();
        const QPoint at = row->mapTo(row->window(), QPoint(0, 0));
        const QImage shown = row->screen()->grabWindow(row->window()->winId()).toImage();
        const QImage image = shown.copy(QRect(at, row->size()));
        // Sampled in the middle of the top edge, above the text. Ink is then whatever is more than
        // 60 grey levels darker, which presumes dark text on a lighter row.
        const QRgb background = image.pixel(image.width() / 2, 1);
        // The text's ink, leaving out the arrow and the padding at either end.
        const int inner = 12 + 18 + 4;
        int first = -1, last = -1;
        for (int x = inner; x < image.width() - inner; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < qGray(background) - 60) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        ASSERT_GE(first, 0) << "the text is drawn";
        if (direction == Qt::LeftToRight)
            EXPECT_LT(first, inner + 20) << "the text starts after the arrow at the left";
        else
            EXPECT_GT(last, image.width() - inner - 20) << "the text ends before the arrow at the right";
    }
}

TEST(ChatBody, ANewMessageScrollsToTheEndAndGrowingTextFollowsOnlyAReaderNearIt) {
    BodyFixture f;
    ChatBody &body = f.show(30);
    LOOM_WAIT_EQ(f.distanceToEnd(), 0);
    EXPECT_FALSE(body.showJump());

    // A reader at the top: a new message still brings the list to its end.
    body.view()->setOffset(0);
    LOOM_WAIT_TRUE(body.showJump());
    EXPECT_TRUE(body.jumpButton()->isVisible());
    f.startTurn();
    f.settle();
    LOOM_WAIT_EQ(f.distanceToEnd(), 0);

    // up is how far above the end the reader stands when more text arrives. The limit of 80 pixels
    // is inclusive: at 80 the list still follows, at 81 it stays where it is.
    const struct {
        int up;
        bool followed;
    } cases[] = {{80, true}, {81, false}, {400, false}};
    for (const auto &c : cases) {
        f.stream(QStringLiteral("More streamed words that make the answer taller. ").repeated(12) +
                 QStringLiteral("\n\n"));
        f.settle();
        // The list stood at its end when this text came, so it has been followed. Only from a
        // distance of exactly 0 does the scroll below put the reader at c.up.
        ASSERT_EQ(f.distanceToEnd(), 0) << c.up;
        body.view()->setOffset(body.view()->maxOffset() - c.up);
        const int offset = body.view()->offset();
        // The row is kept as well as the offset, because an unchanged offset alone would not show
        // it if heights above changed and the text moved under the reader.
        const QRectF anchored = body.view()->messageRect(body.view()->visibleRows().first);
        f.stream(QStringLiteral("Another paragraph of streamed text that wraps over lines. ").repeated(10) +
                 QStringLiteral("\n\n"));
        f.settle();
        if (c.followed) {
            EXPECT_EQ(f.distanceToEnd(), 0) << c.up;
        } else {
            EXPECT_EQ(body.view()->offset(), offset) << c.up;
            EXPECT_EQ(body.view()->messageRect(body.view()->visibleRows().first).top(), anchored.top()) << c.up;
            // The new paragraph was added below an offset that did not move, so the distance must
            // now exceed the one set above.
            EXPECT_GT(f.distanceToEnd(), c.up) << c.up;
            EXPECT_TRUE(body.showJump()) << c.up;
        }
        // Returns to the end, so that the next case begins with a list that follows.
        body.view()->setOffset(body.view()->maxOffset());
    }

    // The jump button eases to the end.
    body.view()->setOffset(0);
    LOOM_WAIT_TRUE(body.jumpButton()->isVisible());
    QTest::mouseClick(body.jumpButton(), Qt::LeftButton);
    LOOM_WAIT_EQ_WITHIN(f.distanceToEnd(), 0, 2000);
    LOOM_WAIT_TRUE(!body.showJump());
}

// A new message brings the list to its end and keeps it there over a few frames while heights
// settle; a reader who scrolls up in between is not pulled back down.
TEST(ChatBody, AReaderWhoScrollsUpWhileTheListSettlesAtItsEndStaysThere) {
    BodyFixture f;
    ChatBody &body = f.show(30);
    ChatView *view = body.view();
    view->setOffset(0);
    bool scrolled = false;
    int pulled = 0;
    // At the first step to the end, the reader scrolls to the top before the next frame.
    QObject::connect(view, &ChatView::offsetChanged, view, [&] {
        // Offset 0 is the reader's own scroll reporting back and is not counted. The first move
        // away from it is the step to the end that a new message brings; each later one means that
        // the view pulled the reader down again.
        if (view->offset() == 0) return;
        if (scrolled) ++pulled;
        scrolled = true;
        // Left to the event loop, so that the offset does not change while the view is still
        // announcing the last change. It moves the scroll bar, as a reader would, and not
        // setOffset().
        QTimer::singleShot(0, view, [view] { view->verticalScrollBar()->setValue(0); });
    });
    f.startTurn();
    LOOM_WAIT_TRUE(scrolled);
    // Settled twice, so that a late step toward the end has time to show up in pulled.
    f.settle();
    f.settle();
    EXPECT_EQ(pulled, 0);
    EXPECT_EQ(view->offset(), 0);
    EXPECT_TRUE(body.showJump());
}

TEST(ChatBody, EscapeStopsOnlyAStreamingAnswerAndOtherwisePassesOn) {
    BodyFixture f;
    ChatBody &body = f.show(2);
    QWidget *field = body.composerField();

    // A key event starts out accepted, so finding it not accepted after delivery proves that the
    // body ignored it on purpose and left it to others.
    QKeyEvent idle(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&body, &idle);
    EXPECT_FALSE(idle.isAccepted()); // passed on
    EXPECT_TRUE(f.api->turns.isEmpty());

    f.startTurn();
    f.stream(QStringLiteral("Half an answer"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(f.chat->streaming());
    EXPECT_TRUE(f.api->turn().cancelled);
    // What had arrived before the stop stays in the message. Only its start is compared, which
    // leaves room for text after it.
    EXPECT_TRUE(f.chat->messageList().last().content.startsWith(QStringLiteral("Half an answer")));
}

TEST(ChatBody, AFailedSendPutsTheTextBackOnlyIntoAnEmptyComposer) {
    for (const bool typedMeanwhile : {false, true}) {
        BodyFixture f;
        ChatBody &body = f.show(2);
        body.composerField()->setPlainText(QStringLiteral("Hello there"));
        QTest::keyClick(body.composerField(), Qt::Key_Return);
        LOOM_WAIT_TRUE(!f.api->turns.isEmpty());
        // The composer is emptied when the send starts and not when it succeeds, which is why a
        // failure has to bring the text back.
        EXPECT_TRUE(body.composerField()->toPlainText().isEmpty());
        if (typedMeanwhile) body.composerField()->setPlainText(QStringLiteral("next"));
        f.api->turn().fail(std::make_exception_ptr(offline()));
        LOOM_WAIT_TRUE(!f.chat->busy());
        f.settle();
        EXPECT_EQ(body.composerField()->toPlainText(),
                  typedMeanwhile ? QStringLiteral("next") : QStringLiteral("Hello there"))
            << typedMeanwhile;
    }
}

TEST(ChatBody, AModelThatCannotReadImagesOpensThePickerWithTheRefusal) {
    BodyFixture f;
    ChatBody &body = f.show(2);
    body.composerField()->setPlainText(QStringLiteral("What is in this picture?"));
    QTest::keyClick(body.composerField(), Qt::Key_Return);
    LOOM_WAIT_TRUE(!f.api->turns.isEmpty());
    f.api->turn().fail(std::make_exception_ptr(httpFailure(400, QStringLiteral("model_no_vision"))));
    LOOM_WAIT_TRUE(toolkit::ModalOverlay::topOf(&body) != nullptr);
    toolkit::ModalOverlay *sheet = toolkit::ModalOverlay::topOf(&body);
    auto *note = sheet->findChild<QLabel *>(QStringLiteral("model-picker-note"));
    ASSERT_NE(note, nullptr);
    // The note has to carry the same wording as the controller's error, worded for this body and
    // its language.
    EXPECT_EQ(note->text(), errorTextOf(&body, f.chat->error()));
    // The refused question returns to the composer, so that it can be sent again once a model is
    // chosen.
    EXPECT_EQ(body.composerField()->toPlainText(), QStringLiteral("What is in this picture?"));
    QTest::mouseClick(sheet->findChild<QAbstractButton *>(QStringLiteral("model-auto")), Qt::LeftButton);
    LOOM_WAIT_TRUE(toolkit::ModalOverlay::topOf(&body) == nullptr);
    EXPECT_EQ(f.chat->model(), QStringLiteral("auto")); // the only choice without a catalog
}

TEST(ChatBody, TheApprovalATurnWaitsForStandsInItsMessageAndDecides) {
    BodyFixture f;
    ChatBody &body = f.show(4);
    // Answers each query for tasks with t1 waiting for approval, whatever ids are asked for. The
    // pending event in the stream carries only the task's id; the server and tool for the card
    // come from here.
    f.api->tasks.value = [](const QStringList &) {
        Task t;
        t.id = QStringLiteral("t1");
        t.status = TaskStatus::awaitingApproval;
        Approval a;
        a.id = QStringLiteral("ap1");
        a.server = QStringLiteral("files");
        a.tool = QStringLiteral("write_file");
        t.approval = a;
        return t;
    };
    body.composerField()->setPlainText(QStringLiteral("Write the file"));
    QTest::keyClick(body.composerField(), Qt::Key_Return);
    LOOM_WAIT_TRUE(!f.api->turns.isEmpty());
    f.api->turn().push(ChatTaskEvent{QStringLiteral("t1"), QStringLiteral("a-new")});
    f.api->turn().push(ChatDeltaEvent{QStringLiteral("Writing it now.")});
    f.api->turn().push(ChatPendingEvent{QStringLiteral("t1")});
    LOOM_WAIT_TRUE(body.approvalCard() != nullptr);
    f.settle();
    ApprovalCard *card = body.approvalCard();
    ASSERT_TRUE(card->isVisible());
    // The card is a child of the list's viewport, so its geometry can be compared with the
    // message's rectangle without mapping.
    const QRectF message = body.view()->messageRect(body.view()->count() - 1);
    EXPECT_TRUE(message.contains(QRectF(card->geometry()))) << "inside its message";
    // A card squeezed to nothing would also lie inside its message, so the height is checked on
    // its own.
    EXPECT_GT(card->height(), 40);
    QTest::mouseClick(card->findChild<QAbstractButton *>(QStringLiteral("approval-approve")), Qt::LeftButton);
    // value(0) gives an empty list while no decision has arrived, so it can be polled; indexing an
    // empty list would fail instead.
    LOOM_WAIT_EQ(f.api->decisions.calls.value(0), (QStringList{QStringLiteral("approve"), QStringLiteral("ap1")}));
    // Decided: the task runs on and the card leaves.
    LOOM_WAIT_TRUE(body.approvalCard() == nullptr);
}

// The card as the chat shows it (placed over the chat's viewport, not on its own): the risk line
// in the accent or error colour, labels and expiry muted, in either theme and after a switch.
TEST(ChatBody, TheApprovalCardInTheChatKeepsItsColours) {
    struct Case {
        const char *name;
        bool dark;
        ApprovalRisk risk;
        int expiresInSeconds;
        bool switchTheme; // shown in the other theme first
    };
    const QList<Case> cases = {
        {"light write", false, ApprovalRisk::write, 3600, false},
        {"dark destructive, expired", true, ApprovalRisk::destructive, -60, false},
        {"switched to dark while shown", true, ApprovalRisk::write, 3600, true},
    };
    // The theme is global to the process. The guard puts the light one back even when an ASSERT
    // leaves the test early.
    const auto restore = qScopeGuard([] { toolkit::Theme::apply(AppTheme::light()); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Picks the theme to start with: the case's own without a switch, the other one with it.
        // For the last case true != true is false, so the chat is built in the light theme and
        // turned dark further down.
        toolkit::Theme::apply(c.dark != c.switchTheme ? AppTheme::dark() : AppTheme::light());
        BodyFixture f;
        ChatBody &body = f.show(2);
        // -60 puts the expiry a minute into the past, 3600 an hour ahead. It is computed once, so
        // that repeated queries return the same time.
        const QDateTime expires = QDateTime::currentDateTime().addSecs(c.expiresInSeconds);
        f.api->tasks.value = [&](const QStringList &) {
            Task t;
            t.id = QStringLiteral("t1");
            t.status = TaskStatus::awaitingApproval;
            Approval a;
            a.id = QStringLiteral("ap1");
            a.server = QStringLiteral("files");
            a.tool = QStringLiteral("write_file");
            a.risk = c.risk;
            a.expiresAt = expires;
            t.approval = a;
            return t;
        };
        body.composerField()->setPlainText(QStringLiteral("Write the file"));
        QTest::keyClick(body.composerField(), Qt::Key_Return);
        LOOM_WAIT_TRUE(!f.api->turns.isEmpty());
        f.api->turn().push(ChatTaskEvent{QStringLiteral("t1"), QStringLiteral("a-new")});
        // Pushed without any answer text, so the card here stands in a message that has no words
        // yet.
        f.api->turn().push(ChatPendingEvent{QStringLiteral("t1")});
        LOOM_WAIT_TRUE(body.approvalCard() != nullptr);
        f.settle();
        if (c.switchTheme) {
            toolkit::Theme::apply(c.dark ? AppTheme::dark() : AppTheme::light());
            f.settle();
        }
        ApprovalCard *card = body.approvalCard();
        ASSERT_TRUE(card->isVisible());
        ASSERT_EQ(card->parentWidget(), body.view()->viewport());

        // Read after a possible switch, so that the colours expected are those of the theme now in
        // force.
        const toolkit::ColorScheme &colors = toolkit::Theme::current().colorScheme;
        const QImage shot = body.grab().toImage();
        // Measures the colour painted at the label's place in a picture of the whole body. The
        // label's palette could be right while something else is drawn, for instance after a
        // switch that did not reach the card.
        const auto inkOf = [&](const char *key) {
            const QLabel *label = card->findChild<QLabel *>(QString::fromLatin1(key));
            return testutil::strongestInk(shot, QRect(label->mapTo(&body, QPoint(0, 0)), label->size()));
        };
        const QColor risk = c.risk == ApprovalRisk::write ? colors.primary : colors.error;
        EXPECT_PRED2(testutil::inkNear, inkOf("approval-risk"), risk);
        EXPECT_PRED2(testutil::inkNear, inkOf("approval-server"), colors.onSurface);
        for (const char *muted : {"approval-server-label", "approval-tool-label", "approval-risk-label",
                                  "approval-arguments-label"})
            EXPECT_PRED2(testutil::inkNear, inkOf(muted), colors.onSurfaceVariant) << muted;
        // An expiry in the past has a label of its own in the error colour; one still to come is
        // muted like the captions.
        if (c.expiresInSeconds < 0)
            EXPECT_PRED2(testutil::inkNear, inkOf("approval-expired"), colors.error);
        else
            EXPECT_PRED2(testutil::inkNear, inkOf("approval-expires"), colors.onSurfaceVariant);
    }
}

// The stream renames the new answer (its task event names the server's id) and ends the way the
// service ends it: the receipt, the whole message, then done. The answer's layout follows it under
// its new id, so that its later changes (formulas, colours) reach the row and the screen.
TEST(ChatBody, AStreamedAnswerRenamedByItsTaskEndsPaintedWholeWithItsReceipt) {
    BodyFixture f;
    ChatBody &body = f.show(2);
    f.startTurn();
    // Sent word by word, the code block, the inline formula and the displayed one are each cut
    // over several ticks, so the layout passes through half-written states of all three.
    const QString answer = QStringLiteral("A small function:\n\n```python\ndef total(costs):\n    return sum(costs)\n```\n\n"
                                          "The area is $A = \\pi r^2$, and\n\n$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n");
    f.streamWords(answer);
    Receipt receipt;
    receipt.steps = 1;
    receipt.tier = QStringLiteral("standard");
    receipt.amountEur = 0.01;
    // Takes the text from the controller and not from answer, because streamWords() leaves one
    // more space at the end. The final message then changes only the status and the receipt, not
    // the text.
    Message final = message(QStringLiteral("a-new"), MessageRole::assistant, f.chat->messageAt(f.chat->messageCount() - 1).content);
    final.status = MessageStatus::complete;
    final.receipt = receipt;
    f.api->turn().push(ChatReceiptEvent{receipt});
    f.finishTurn(final);

    ChatView *view = body.view();
    const int last = view->count() - 1;
    ASSERT_EQ(f.chat->messageAt(last).id, QStringLiteral("a-new"));
    MessageLayout *layout = view->layoutOf(QStringLiteral("a-new"));
    ASSERT_NE(layout, nullptr) << "the answer is laid out under the id it has now";
    ASSERT_NE(layout->part(MessageLayout::PartKind::receipt), nullptr);
    EXPECT_FALSE(layout->input().active);

    // Formulas and code colours come in later; each change reaches the row's height.
    ChatView fresh;
    fresh.resize(view->size());
    ChatView::Source source;
    source.count = [&] { return f.chat->messageCount(); };
    // The return type is written out because a lambda would otherwise deduce a plain Message, a
    // copy in place of a reference to the controller's own.
    source.message = [&](int i) -> const Message & { return f.chat->messageAt(i); };
    source.input = [&](int i) { return body.inputOf(i); };
    fresh.setSource(std::move(source));
    fresh.show();
    // Brings the last row, the one compared below, into the visible part of the second view.
    fresh.setOffset(fresh.maxOffset());
    // The second view lays out the same messages from nothing at the same size, so its height is
    // the one that the streamed row has to reach. A late change that did not get through to the
    // row would leave the two apart.
    LOOM_WAIT_EQ(view->messageRect(last).height(), fresh.messageRect(last).height());
    // A row has a whole number of pixels, so the layout's height is rounded up; rounding down
    // could cut off its last line.
    LOOM_WAIT_EQ(view->messageRect(last).height(), std::ceil(layout->height()));
}

// An answer that writes the same formula several times shows each of them typeset.
TEST(ChatBody, TheSameFormulaWrittenSeveralTimesIsTypesetInEachPlace) {
    BodyFixture f;
    ChatBody &body = f.show(2);
    f.startTurn();
    const QString answer = QStringLiteral("The cube $k_{7}^{3}$ grows fast: $k_{7}^{3}$ again, and once more $k_{7}^{3}$.\n\n"
                                          "$$k_{7}^{3}$$\n\nThat is all.");
    f.streamWords(answer);
    Message final = message(QStringLiteral("a-new"), MessageRole::assistant, answer);
    final.status = MessageStatus::complete;
    f.finishTurn(final);
    MessageLayout *layout = body.view()->layoutOf(QStringLiteral("a-new"));
    ASSERT_NE(layout, nullptr);
    ASSERT_NE(layout->answer(), nullptr);
    // Counts the marks that typeset formulas leave in the dump. Four are expected, three within
    // the text and one displayed. They are finished in their own time, so the count is polled for
    // up to 20 seconds.
    const auto typeset = [&] { return int(dump::document(*layout->answer()).count(QStringLiteral("' math "))); };
    EXPECT_TRUE(testutil::waitUntil([&] { return typeset() == 4; }, std::chrono::seconds(20)))
        << typeset() << " typeset:\n" << dump::document(*layout->answer()).toStdString();
    // The form in single dollars is also contained in the one in double dollars, so this one
    // search finds a formula left as source in any of the four places.
    EXPECT_FALSE(dump::document(*layout->answer()).contains(QStringLiteral("$k_{7}^{3}$")));
}

// The final message of a stream comes back under another id with a text the service
// wrote a little differently: the answer keeps its document (only the end is written
// again) and shows what a fresh view of the final message shows.
TEST(ChatBody, AStreamedAnswerThatComesBackUnderAnotherIdKeepsItsDocument) {
    BodyFixture f;
    ChatBody &body = f.show(2);
    f.startTurn();
    // Thirty paragraphs that stay equal come before the one line that will differ, so that the
    // difference lies close to the end of the document.
    const QString streamed = longText(9, 30) + QStringLiteral("\n\nThe last words, nearly.");
    for (qsizetype at = 0; at < streamed.size(); at += 400) {
        f.stream(streamed.mid(at, 400));
        QTest::qWait(ChatView::tickMs + 2);
    }
    ChatView *view = body.view();
    MessageLayout *layout = view->layoutOf(QStringLiteral("a-new"));
    ASSERT_NE(layout, nullptr);
    ASSERT_NE(layout->answer(), nullptr);
    const AnswerDocument *document = layout->answer();
    QList<double> changeTops;
    // Connected after the streaming, so that the list collects the changes around the final
    // message and not those made while the text grew.
    QObject::connect(document, &AnswerDocument::changed, [&](const AnswerDocument::Change &c) { changeTops << c.top; });
    const double height = document->height();

    Message final = message(QStringLiteral("a-final"), MessageRole::assistant, longText(9, 30) + QStringLiteral("\n\nThe last words."));
    final.status = MessageStatus::complete;
    f.finishTurn(final);

    // Comparing the pointers shows that the layout itself was carried over from a-new to a-final,
    // where a new one would have had to be built from the start.
    ASSERT_EQ(view->layoutOf(QStringLiteral("a-final")), layout);
    EXPECT_EQ(layout->answer(), document) << "the answer's document is kept";
    ASSERT_FALSE(changeTops.isEmpty());
    // top is where a change begins. Rewriting the last line begins in the lowest fifth of the
    // height, while rewriting the whole document would report a top near 0.
    for (double top : changeTops) EXPECT_GT(top, height * 0.8) << "only the end is written again";

    // A layout made from nothing with the same context, width and input is the measure: a document
    // that was only edited at its end must not differ from it in content or height.
    MessageLayout fresh;
    fresh.setContext(layout->theme(), layout->texts(), layout->direction());
    fresh.setWidth(layout->width());
    fresh.setInput(layout->input());
    ASSERT_NE(fresh.answer(), nullptr);
    EXPECT_EQ(dump::document(*layout->answer()), dump::document(*fresh.answer()));
    EXPECT_EQ(layout->height(), fresh.height());
}

TEST(ChatBody, UndoPutsTheTurnBeforeWhatTheComposerHolds) {
    for (const QString &typed : {QString(), QStringLiteral("draft")}) {
        BodyFixture f;
        ChatBody &body = f.show(2);
        body.composerField()->setPlainText(typed);
        const MessageBubbleInput in = body.inputOf(0);
        // The action is taken from the row's input and called directly, so the test does not
        // depend on where its button stands.
        ASSERT_TRUE(bool(in.actions.onUndo));
        in.actions.onUndo();
        LOOM_WAIT_TRUE(!f.api->undos.calls.isEmpty());
        LOOM_WAIT_TRUE(!f.chat->undoing());
        // The undone text goes first and a blank line parts it from the draft; with an empty
        // composer no separator is added.
        EXPECT_EQ(body.composerField()->toPlainText(),
                  typed.isEmpty() ? QStringLiteral("undone text") : QStringLiteral("undone text\n\ndraft"));
    }
}

// An empty title in the list counts as missing, so the controller's own is used. For the project
// it is the row that counts, not its value: a row without a project means none, although the
// controller has p-own, which is used when there is no row.
TEST(ChatTitleAndProject, TheListsNonEmptyTitleAndRowWinOverTheControllers) {
    EXPECT_EQ(chatTitle(QStringLiteral("From list"), QStringLiteral("Own")), QStringLiteral("From list"));
    EXPECT_EQ(chatTitle(QString(), QStringLiteral("Own")), QStringLiteral("Own"));
    EXPECT_EQ(chatTitle(std::nullopt, QStringLiteral("Own")), QStringLiteral("Own"));

    ConversationSummary row;
    row.projectId = QStringLiteral("p-list");
    EXPECT_EQ(chatProject(row, QStringLiteral("p-own")), QStringLiteral("p-list"));
    row.projectId.reset();
    EXPECT_EQ(chatProject(row, QStringLiteral("p-own")), std::nullopt); // a listed chat without a project
    EXPECT_EQ(chatProject(std::nullopt, QStringLiteral("p-own")), QStringLiteral("p-own"));
}

TEST(ChatPage, ANewChatInAProjectShowsItBeforeTheFirstSend) {
    ChatFixture f;
    // The page gets its controller from this function. release() gives up the fixture's ownership,
    // so that the controller is not deleted a second time with the fixture.
    ChatPage page(std::nullopt, QStringLiteral("p7"), nullptr, [&f](auto id, auto project) {
        f.make(id, project);
        return f.chat.release();
    });
    EXPECT_EQ(page.project(), QStringLiteral("p7"));
    ChatPage opened(QStringLiteral("c1"), QStringLiteral("p7"), nullptr, [&f](auto id, auto project) {
        f.make(id, project);
        return f.chat.release();
    });
    // With a conversation id, the p7 passed along is not shown as the chat's project; it applies
    // to a chat that does not exist yet.
    EXPECT_EQ(opened.project(), std::nullopt);
}

TEST(ChatPage, AForkOpensTheNewConversationAndLetsGoOfTheOldChat) {
    // Each conversation gets a chat of its own on one scripted service.
    auto api = std::make_shared<ScriptedChatApi>();
    // The same stored messages are served for both conversations, so the fork opens with 6
    // messages too.
    api->stored = conversationOf(6);
    // Guarded pointers, since the page disposes of the controllers it was given; one turning null
    // is how the test sees that the old chat was deleted.
    QList<QPointer<ChatController>> made;
    auto *speaker = new FakeSpeaker;
    ReadAloudController reader{std::unique_ptr<Speaker>(speaker)};
    // Declared after reader, so that the window and the widgets in it are destroyed before the
    // controller they look up through the scope.
    QWidget window;
    toolkit::Scope<ReadAloudController>::provide(&window, &reader);
    auto *page = new ChatPage(QStringLiteral("c1"), std::nullopt, &window, [&](auto id, auto project) {
        ChatController::Options options;
        options.api = api;
        options.conversationId = id;
        options.projectId = project;
        options.createConversation = []() -> QCoro::Task<QString> { co_return QStringLiteral("c-new"); };
        auto *c = new ChatController(std::move(options));
        toolkit::fireAndForget(c->load());
        made << c;
        return c;
    });
    window.resize(800, 600);
    window.show();
    page->resize(800, 600);
    LOOM_WAIT_EQ(page->body()->view()->count(), 6);
    QPointer<ChatController> first = page->controller();

    // An answer of the old chat is being read aloud; the fork starts a follow-end step too.
    toolkit::fireAndForget(reader.toggle(QStringLiteral("m1"), QStringLiteral("Some answer")));
    LOOM_WAIT_EQ(reader.speakingId(), std::optional<QString>(QStringLiteral("m1")));
    // Row 1 is m1, an answer, as messages with an odd index are. It is also the one being read
    // aloud, so the fork has a speech to stop.
    const MessageBubbleInput in = page->body()->inputOf(1);
    ASSERT_TRUE(bool(in.actions.onFork));
    in.actions.onFork();
    LOOM_WAIT_EQ(page->shownId(), std::optional<QString>(QStringLiteral("c-fork")));
    EXPECT_EQ(api->forks.calls.value(0), (QStringList{QStringLiteral("c1"), QStringLiteral("m1")}));
    LOOM_WAIT_TRUE(!reader.speakingId());
    EXPECT_TRUE(speaker->log.contains(QStringLiteral("stop")));
    LOOM_WAIT_TRUE(first.isNull()); // disposed and deleted
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(page->controller(), made.last().data());
    EXPECT_EQ(page->controller()->conversationId(), std::optional<QString>(QStringLiteral("c-fork")));
    // The view shows only the new chat's messages, laid out afresh.
    LOOM_WAIT_EQ(page->body()->view()->count(), 6);
    for (int i = 0; i < 30; ++i) QTest::qWait(2); // pending steps of the old chat would run now
    EXPECT_EQ(page->body()->controller(), page->controller());
    // Deleting a child takes it out of its parent, so the window does not delete the page again.
    delete page;
}

// The scripted chat fakes live one folder up; their meta-object code is made here.
#include "nembrix_ai/features/chat/moc_chat_fakes.cpp"
