/*
 * Checks how a chat message becomes a column of parts, how the widgets placed on those parts
 * behave, and how pictures, wide formulas and long tables are shown. A test builds a Message,
 * wraps it with bubbleInput and hands it to a MessageLayout or a MessageBubble through setInput,
 * then reads the parts, widgets or painted pixels back. Width, context and services are given
 * before the input they apply to. Downloads, speech, formula typesetting and the save dialog are
 * replaced by local fakes, so each test decides when they end. The theme and the save dialog's
 * function are shared by the whole process, so tests that change them put them back.
 */
#include "nembrix_ai/features/chat/message/generated_image.h"
#include "nembrix_ai/features/chat/message/generated_image_slot.h"
#include "nembrix_ai/features/chat/message/message_action_row.h"
#include "nembrix_ai/features/chat/message/message_bubble.h"
#include "nembrix_ai/features/chat/message/message_editor.h"
#include "nembrix_ai/features/chat/message/message_export.h"
#include "nembrix_ai/features/chat/message/read_aloud_controller.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "nembrix_ai/app/app_theme.h"
#include "toolkit/theme.h"

#include "support/async_test_util.h"
#include "support/label_ink.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoroFuture>
#include <QEnterEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextTable>
#include <QToolButton>

#include <algorithm>
#include <memory>

using Kind = MessageLayout::PartKind;

namespace {

// What a bubble shows of a message, nothing else asked of it.
MessageBubbleInput bubbleInput(Message message, bool active = false) {
    MessageBubbleInput in;
    in.message = std::move(message);
    in.active = active;
    return in;
}

// The id is fixed at "m1", which is why tests can expect object names such as "copy-reply-m1". A
// test that shows several messages has to give each its own id.
Message assistant(const QString &content, MessageStatus status = MessageStatus::complete) {
    Message m;
    m.id = QStringLiteral("m1");
    m.role = MessageRole::assistant;
    m.content = content;
    m.status = status;
    return m;
}

// Keeps the order of the parts, so comparing the list checks their order down the column as well
// as their presence.
QList<Kind> kindsOf(const MessageLayout &layout) {
    QList<Kind> kinds;
    for (const MessageLayout::Part &p : layout.parts()) kinds << p.kind;
    return kinds;
}

// Returns a real encoded PNG rather than raw pixels, so the code under test can decode it and read
// its size.
QByteArray pngBytes(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Downloads that end when the test says so.
struct FakeFiles {
    // One open download for each id: a second request for the same id replaces the first. The
    // promise is held by shared_ptr because QPromise can only be moved, while QHash needs values
    // it can copy.
    QHash<QString, std::shared_ptr<QPromise<QByteArray>>> pending;
    // Requests in the order they came, repeats included, so a retry shows up as another entry.
    QStringList requests;
    LoadFile loader() {
        // The function holds a pointer to this object, so a FakeFiles has to outlive the bubble
        // that loads through it.
        return [this](const QString &id) {
            requests << id;
            auto promise = std::make_shared<QPromise<QByteArray>>();
            promise->start();
            pending.insert(id, promise);
            // The future stays unfinished until deliver or fail ends it, which leaves the picture
            // in its loading state meanwhile.
            return promise->future();
        };
    }
    void deliver(const QString &id, const QByteArray &bytes) {
        // Takes the promise out, so a later request for the same id starts clean. The id must have
        // an open request: for any other, take gives a null pointer, which the next line would
        // follow.
        auto promise = pending.take(id);
        promise->addResult(bytes);
        promise->finish();
        // The condition stays false, so the full 20 ms pass, giving the waiting code time to act
        // on the result before the test looks at its state.
        testutil::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    // Ends a download with an exception: a status makes it an HTTP failure with that code, no
    // status makes it an offline one.
    void fail(const QString &id, std::optional<int> status) {
        auto promise = pending.take(id);
        NembrixApiException e;
        e.failure = status ? NembrixApiFailure::http : NembrixApiFailure::offline;
        e.status = status;
        // Set before finish, because a finished promise takes no exception any more. The exception
        // pointer holds its own copy, so the local may go out of scope.
        promise->setException(std::make_exception_ptr(e));
        promise->finish();
        testutil::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }
};

// Sends the press and the release straight to the widget, so it needs neither the focus nor a turn
// of the event loop. With repeat set, both events are marked as coming from a key held down.
void sendKey(QWidget *to, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false,
             const QString &text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text, repeat);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text, repeat);
    QApplication::sendEvent(to, &release);
}

} // namespace

TEST(MessageLayout, AssistantColumnShowsThePartsItsStateAsks) {
    struct Case {
        const char *name;
        Message message;
        // Whether the reply is still being written: the same empty text gives the working line
        // when active and the failure when it ended in error.
        bool active;
        // Whether the input carries a turn status, which takes the place of the working line.
        bool status;
        QList<Kind> kinds;
    };
    Message withReceipt = assistant(QStringLiteral("Answer"));
    Receipt r;
    r.steps = 2;
    r.amountEur = 0.01;
    // Gives a line of its own below the receipt, so the case expects two plain texts and not one.
    r.toolsUnavailable = true;
    withReceipt.receipt = r;
    const Case cases[] = {
        // Only an unfinished think block while streaming: the live block (open) and the bar.
        {"thinking", assistant(QStringLiteral("<think>plan")), true, false,
         {Kind::thinkingToggle, Kind::thinkingText, Kind::progress}},
        {"waiting", assistant(QString()), true, false, {Kind::working}},
        {"status instead of working", assistant(QString()), true, true, {Kind::status}},
        {"failed empty", assistant(QString(), MessageStatus::error), false, false, {Kind::failure}},
        {"failed with text", assistant(QStringLiteral("part"), MessageStatus::error), false, false,
         {Kind::answer, Kind::actions}},
        {"streaming", assistant(QStringLiteral("Hel")), true, false, {Kind::answer, Kind::progress}},
        {"receipt", withReceipt, false, false, {Kind::answer, Kind::receipt, Kind::toolsUnavailable, Kind::actions}},
        // A closed, empty think block shows its header only.
        {"empty thinking", assistant(QStringLiteral("<think></think>")), false, false,
         {Kind::thinkingToggle, Kind::actions}},
    };
    for (const Case &c : cases) {
        MessageLayout layout;
        // The width comes first, so the parts are laid out for 500 as soon as the input arrives.
        layout.setWidth(500);
        MessageBubbleInput in = bubbleInput(c.message, c.active);
        if (c.status) {
            in.status = TurnStatus{};
            in.status->startedAt = QDateTime::currentDateTime();
        }
        layout.setInput(in);
        EXPECT_EQ(kindsOf(layout), c.kinds) << c.name;
        // The parts stack without overlapping, and the capture ends above the receipt.
        double bottom = 0;
        // Each part has to start at or below the bottom of the one before. Gaps are allowed, and
        // starting from 0 also keeps the first part from rising above the message.
        for (const MessageLayout::Part &p : layout.parts()) {
            EXPECT_GE(p.rect.top(), bottom) << c.name;
            bottom = p.rect.bottom();
        }
        // Exact equality: the height ends with the last part, with no space added below it.
        EXPECT_EQ(layout.height(), bottom) << c.name;
        // A document (laid out, its glyphs shaped) only for each plain text shown: a message has
        // six such texts and shows one or two. (A thinking kept closed still has its document.)
        const QList<Kind> plainTexts{Kind::thinkingText, Kind::working, Kind::failure, Kind::receipt, Kind::toolsUnavailable};
        // For "receipt" two of the four kinds count, the receipt and the unavailable tools, so two
        // documents are expected. For "streaming" it is none, which also shows that the answer's
        // own document is not a direct child of the layout.
        const auto shown = std::count_if(c.kinds.begin(), c.kinds.end(), [&](Kind k) { return plainTexts.contains(k); });
        EXPECT_EQ(layout.findChildren<QTextDocument *>(Qt::FindDirectChildrenOnly).size(), shown) << c.name;
        // Of the cases only "receipt" has this part; the others skip the check.
        if (const MessageLayout::Part *receipt = layout.part(Kind::receipt)) {
            EXPECT_LE(layout.captureRect().bottom(), receipt->rect.top());
        }
    }
}

TEST(MessageLayout, UserBubbleSitsAtTheLineEndAndMirrors) {
    MessageLayout layout;
    layout.setWidth(500);
    Message m;
    m.id = QStringLiteral("u1");
    m.role = MessageRole::user;
    // One long word without a space, wide enough to push the bubble to its limit: 80% of 500 is
    // 400.
    m.content = QString(400, QLatin1Char('x'));
    layout.setInput(bubbleInput(m));
    const MessageLayout::Part *bubble = layout.part(Kind::userText);
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->key, QStringLiteral("user-bubble-u1"));
    // For a QRectF the right edge is left plus width, so a bubble at the line end gives exactly
    // 500, not 499.
    EXPECT_EQ(bubble->rect.right(), 500);
    EXPECT_LE(bubble->rect.width(), 400); // at most 80%
    EXPECT_EQ(kindsOf(layout), QList<Kind>{Kind::userText}); // no actions offered: the bubble is all
    EXPECT_EQ(layout.findChildren<QTextDocument *>(Qt::FindDirectChildrenOnly).size(), 1) << "the bubble's text only";

    m.content = QStringLiteral("<b>short</b>");
    layout.setContext(toolkit::Theme::current(), AppStrings::current(), Qt::RightToLeft);
    layout.setInput(bubbleInput(m));
    // Looked up again, because the earlier pointer leads into the parts of the previous input.
    const MessageLayout::Part *mirrored = layout.part(Kind::userText);
    // In a right-to-left view the line ends at the left, so the edge to touch is 0 where it was
    // 500 before.
    EXPECT_EQ(mirrored->rect.left(), 0);
    // The text is laid out inside the bubble, so right-aligned lines stay in it.
    EXPECT_LE(layout.textDocument(layout.partIndex(Kind::userText))->textWidth(),
              mirrored->rect.width() - 2 * MessageLayout::bubblePaddingH);
    // Plain text, as typed.
    EXPECT_EQ(layout.textDocument(layout.partIndex(Kind::userText))->toPlainText(), QStringLiteral("<b>short</b>"));
}

// In a right-to-left window each paragraph of a user message takes the direction of its own first
// letter (an English question keeps its question mark at its end); one without a letter of its
// own takes the window's.
TEST(MessageLayout, UserParagraphsTakeTheirOwnDirectionInAMirroredView) {
    MessageLayout layout;
    layout.setWidth(500);
    layout.setContext(toolkit::Theme::current(), AppStrings::current(), Qt::RightToLeft);
    Message m;
    m.id = QStringLiteral("u1");
    m.role = MessageRole::user;
    // Three paragraphs: one that starts with a Latin letter, one with an Arabic letter, and one of
    // digits and signs only, which has no letter to take a direction from.
    m.content = QStringLiteral("How do I oil a worktop?\n\u0643\u064a\u0641 \u061f\n42 + 7");
    layout.setInput(bubbleInput(m));
    const QTextDocument *doc = layout.textDocument(layout.partIndex(Kind::userText));
    ASSERT_NE(doc, nullptr);
    // The first two follow their own letters. The third takes the window's direction, here right
    // to left.
    const QList<Qt::LayoutDirection> expected{Qt::LeftToRight, Qt::RightToLeft, Qt::RightToLeft};
    QList<Qt::LayoutDirection> directions;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) directions << b.textDirection();
    EXPECT_EQ(directions, expected);

    // Only the context changes, not the input. The same document is read again, so the new
    // direction has to reach paragraphs already laid out, and only the third one turns.
    layout.setContext(toolkit::Theme::current(), AppStrings::current(), Qt::LeftToRight);
    directions.clear();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) directions << b.textDirection();
    EXPECT_EQ(directions, (QList<Qt::LayoutDirection>{Qt::LeftToRight, Qt::RightToLeft, Qt::LeftToRight}));
}

TEST(MessageBubble, HoverRevealsTheActionsWithoutChangingTheHeight) {
    auto *speaker = new ReadAloudController();
    MessageServices services;
    services.readAloud = speaker;
    MessageBubble bubble(services);
    bubble.resize(500, 10);
    bubble.setInput(bubbleInput(assistant(QStringLiteral("Hello **there**"))));
    // The height depends on the width, so the width is set first and the bubble is then given the
    // height that fits it.
    bubble.resize(500, bubble.heightForWidth(500));
    bubble.show();
    const int height = bubble.heightForWidth(500);
    auto *row = qobject_cast<MessageActionRow *>(bubble.partWidget(Kind::actions));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isRevealed());
    // The row keeps its place while not revealed, so it has to let the mouse through, or a click
    // there would hit a button nobody sees.
    EXPECT_TRUE(row->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(row->isHidden()); // hidden rows keep their place

    // Sent by hand, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&bubble, &enter);
    EXPECT_TRUE(row->isRevealed());
    EXPECT_FALSE(row->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Hovering must not change the height, or the messages below would move whenever the pointer
    // passes over.
    EXPECT_EQ(bubble.heightForWidth(500), height);
    ASSERT_NE(row->button(MessageActionRow::Action::copy), nullptr);
    EXPECT_EQ(row->button(MessageActionRow::Action::copy)->objectName(), QStringLiteral("copy-reply-m1"));

    // An empty id means that no message is hovered.
    bubble.partWidgets()->setHovered(QString());
    EXPECT_FALSE(row->isRevealed());
    EXPECT_EQ(bubble.heightForWidth(500), height);
    // Deleted while the bubble still exists, so the bubble's destructor runs here with its
    // controller already gone.
    delete speaker;
}

TEST(MessageBubble, CopyTakesOnlyTheAnswerAndReadAloudKeepsTheRowShown) {
    // A speaker that keeps speaking until stopped.
    struct HoldingSpeaker : Speaker {
        // The speech in progress. It is empty until the first speak, which is why stop checks it
        // before use.
        std::shared_ptr<QPromise<void>> current;
        QString spoken;
        QCoro::Task<> speak(QString text) override {
            spoken = text;
            current = std::make_shared<QPromise<void>>();
            current->start();
            QFuture<void> f = current->future();
            // Suspends here until stop finishes the promise, so the speech lasts exactly as long
            // as the test wants.
            co_await f;
        }
        QCoro::Task<> stop() override {
            if (current) current->finish();
            co_return;
        }
    };
    // The controller takes ownership in the next line. The plain pointer is kept only to read what
    // was spoken, and stays valid as long as the controller does.
    auto *holding = new HoldingSpeaker;
    ReadAloudController speech{std::unique_ptr<Speaker>(holding)};
    MessageServices services;
    services.readAloud = &speech;
    MessageBubble bubble(services);
    bubble.resize(500, 300);
    bubble.setInput(bubbleInput(assistant(QStringLiteral("<think>secret plan</think>\n\nThe *answer*."))));
    bubble.move(2000, 2000); // away from the pointer
    bubble.show();
    auto *row = qobject_cast<MessageActionRow *>(bubble.partWidget(Kind::actions));
    ASSERT_NE(row, nullptr);
    row->button(MessageActionRow::Action::copy)->click();
    // The copy leaves out the thinking but keeps the Markdown signs as written. Reading aloud,
    // further down, gets the same answer without its asterisks.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The *answer*."));

    // The pointer and the focus are elsewhere (once the window has settled).
    testutil::pump(std::chrono::milliseconds(20));
    bubble.partWidgets()->setHovered(QString());
    // The focus is cleared as well as the hover, so that speech is the only thing left that can
    // reveal the row.
    if (QWidget *focus = QApplication::focusWidget()) focus->clearFocus();
    EXPECT_FALSE(row->isRevealed());
    row->button(MessageActionRow::Action::readAloud)->click();
    // Lets the speech start and its state reach the row before the row is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(holding->spoken, QStringLiteral("The answer."));
    EXPECT_TRUE(row->isRevealed()); // not hovered, but spoken
    EXPECT_TRUE(row->isSpeaking());
    row->button(MessageActionRow::Action::readAloud)->click(); // Stop reading
    QCoreApplication::processEvents();
    EXPECT_FALSE(row->isRevealed());
    EXPECT_FALSE(row->isSpeaking());
}

TEST(MessageBubble, SavesTheAnswerAsAPictureAtTwiceItsSize) {
    QTemporaryDir dir;
    // The dialog's function is a global that other tests share, so it is kept here and put back at
    // the end.
    const auto saved = pickImageSavePath;
    // What the user picks in the dialog: a path here, and after reset nothing, which stands for
    // cancelling.
    std::optional<QString> answer = dir.filePath(QStringLiteral("pic"));
    QString suggested;
    // Holds references to the test's locals, so a save has to finish before the test returns;
    // testutil::run sees to that by waiting for the result. The name is taken by value, so that
    // the coroutine owns it.
    pickImageSavePath = [&](QString name) -> QCoro::Task<std::optional<QString>> {
        suggested = name;
        co_return answer;
    };
    MessageBubble bubble;
    bubble.resize(400, 300);
    Message m = assistant(QStringLiteral("# Title\n\nSome text."));
    Receipt r;
    r.steps = 1;
    m.receipt = r;
    bubble.setInput(bubbleInput(m));
    bubble.show();
    const QRectF area = bubble.messageLayout()->captureRect();
    ASSERT_FALSE(area.isEmpty());
    const std::optional<QString> path = testutil::run(bubble.saveAsImage());
    EXPECT_EQ(suggested, QStringLiteral("answer.png"));
    // The path was picked as "pic", without an ending; saving adds ".png" and returns the path
    // really written.
    ASSERT_EQ(path, dir.filePath(QStringLiteral("pic.png")));
    const QImage png(*path);
    // Two pixels for each unit, rounded up so that no part of a pixel is lost: an area 61.3 high
    // gives 122.6, so 123 pixels.
    EXPECT_EQ(png.size(), QSize(int(std::ceil(area.width() * 2)), int(std::ceil(area.height() * 2))));
    // The page's background, not transparency.
    EXPECT_EQ(png.pixelColor(1, 1).alpha(), 255);

    // Cancelled: nothing is written.
    answer.reset();
    EXPECT_EQ(testutil::run(bubble.saveAsImage()), std::nullopt);
    // Still the one file from the first save.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);

    // A user message has nothing to capture.
    Message user;
    user.id = QStringLiteral("u");
    user.role = MessageRole::user;
    user.content = QStringLiteral("hi");
    bubble.setInput(bubbleInput(user));
    EXPECT_TRUE(bubble.capture().isNull());
    pickImageSavePath = saved;
}

// A theme switched while a message is being edited: the draft is written in the new text colour.
TEST(MessageEditor, TheDraftTakesTheTextColourOfAThemeSwitchedWhileEditing) {
    // A guard and not a last line, because a failed ASSERT leaves the test early and the dark
    // theme would stay on for the tests after it.
    const auto restore = qScopeGuard([] { toolkit::Theme::apply(AppTheme::light()); });
    toolkit::Theme::apply(AppTheme::light());
    Message m;
    m.id = QStringLiteral("u1");
    m.role = MessageRole::user;
    m.content = QStringLiteral("first");
    MessageBubbleInput in = bubbleInput(m);
    in.editing = true;
    // Wide letters with thick strokes, so some pixels carry the full text colour and not just a
    // blend with the background at the edges.
    in.editDraft = QStringLiteral("MMMM draft");
    in.actions.onEditCancel = [] {};
    in.actions.onEditSubmit = [](const QString &) {};
    MessageBubble bubble;
    bubble.resize(500, 300);
    bubble.setInput(in);
    bubble.show();
    auto *editor = qobject_cast<MessageEditor *>(bubble.partWidget(Kind::editor));
    ASSERT_NE(editor, nullptr);
    QWidget *text = editor->input()->viewport();
    editor->input()->setCursorWidth(0); // the caret is drawn in a colour of its own
    // Dark comes first, since the test starts in the light theme: both rounds are then real
    // switches, one in each direction.
    for (const bool dark : {true, false}) {
        toolkit::Theme::apply(dark ? AppTheme::dark() : AppTheme::light());
        // Gives the switch time to reach the open editor before it is drawn.
        testutil::pump(std::chrono::milliseconds(20));
        const QImage shot = text->grab().toImage();
        EXPECT_PRED2(testutil::inkNear, testutil::strongestInk(shot, shot.rect()),
                     toolkit::Theme::current().colorScheme.onSurface)
            << (dark ? "dark" : "light");
    }
}

TEST(MessageEditor, EnterSendsShiftEnterBreaksAndEscCancels) {
    QStringList sent;
    int cancelled = 0;
    Message m;
    m.id = QStringLiteral("u1");
    m.role = MessageRole::user;
    m.content = QStringLiteral("first");
    MessageBubbleInput in = bubbleInput(m);
    in.editing = true;
    // Spaces at both ends, to tell what the editor shows from what it sends. The length is 2 + 5 +
    // 1 = 8, the caret position expected below.
    in.editDraft = QStringLiteral("  draft ");
    in.actions.onEditCancel = [&] { ++cancelled; };
    in.actions.onEditSubmit = [&](const QString &t) { sent << t; };
    MessageBubble bubble;
    bubble.resize(500, 300);
    bubble.setInput(in);
    bubble.show();
    auto *editor = qobject_cast<MessageEditor *>(bubble.partWidget(Kind::editor));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->objectName(), QStringLiteral("edit-u1"));
    QTextEdit *input = editor->input();
    EXPECT_EQ(input->toPlainText(), QStringLiteral("  draft "));
    EXPECT_EQ(input->textCursor().position(), 8); // caret at the end

    sendKey(input, Qt::Key_Return, Qt::ShiftModifier, false, QStringLiteral("\r"));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("  draft \n"));
    EXPECT_TRUE(sent.isEmpty());

    // Enter held down must not send, or one long press could send the draft more than once.
    sendKey(input, Qt::Key_Return, Qt::NoModifier, true); // auto-repeat
    EXPECT_TRUE(sent.isEmpty());
    // The keypad's Enter sends too, although it arrives with a modifier of its own.
    sendKey(input, Qt::Key_Enter, Qt::KeypadModifier);
    // The spaces and the added line break are trimmed from what is sent, while the input keeps its
    // text as typed.
    EXPECT_EQ(sent, QStringList{QStringLiteral("draft")});
    EXPECT_EQ(input->toPlainText(), QStringLiteral("  draft \n")); // no line added

    // An input method composing: Enter commits the composition and sends nothing.
    QInputMethodEvent compose(QStringLiteral("ni"), {});
    QApplication::sendEvent(input, &compose);
    sendKey(input, Qt::Key_Return);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_TRUE(input->toPlainText().endsWith(QStringLiteral("ni")));

    // Blank: nothing is sent, the key is still taken, Send is off.
    input->setPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(editor->sendButton()->isEnabled());
    sendKey(input, Qt::Key_Return);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(input->toPlainText(), QStringLiteral("  \n "));

    // A held Esc is ignored in the same way as a held Enter; only a fresh press cancels.
    sendKey(input, Qt::Key_Escape, Qt::NoModifier, true);
    EXPECT_EQ(cancelled, 0);
    sendKey(input, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    editor->cancelButton()->click();
    EXPECT_EQ(cancelled, 2);

    input->setPlainText(QStringLiteral("new text"));
    EXPECT_TRUE(editor->sendButton()->isEnabled());
    editor->sendButton()->click();
    EXPECT_EQ(sent.last(), QStringLiteral("new text"));

    // The editor grows with its text and the bubble with it.
    const double before = bubble.messageLayout()->height();
    input->setPlainText(QStringLiteral("1\n2\n3\n4"));
    EXPECT_GT(bubble.messageLayout()->height(), before);
}

TEST(GeneratedImages, ShowEveryStateOfADownload) {
    FakeFiles files;
    MessageServices services;
    services.loadFile = files.loader();
    MessageBubble bubble(services);
    bubble.resize(300, 400); // narrower than the placeholder's 320
    Message m = assistant(QStringLiteral("Here."));
    // Builds a picture file. Without a second argument it has no expiry date and is requested.
    const auto file = [](const char *id, std::optional<QDateTime> expires = std::nullopt) {
        return GeneratedFile{QString::fromLatin1(id), QStringLiteral("pic.png"), QStringLiteral("image/png"),
                             QStringLiteral("image"), expires};
    };
    m.files = {file("ok"), file("gone"), file("down"), file("junk"), file("old", QDateTime::currentDateTime().addDays(-1)),
               GeneratedFile{QStringLiteral("doc"), QStringLiteral("a.pdf"), QStringLiteral("application/pdf"),
                             QStringLiteral("document"), std::nullopt}};
    bubble.setInput(bubbleInput(m));
    bubble.show();
    // The expired file and the PDF are never requested.
    EXPECT_EQ(files.requests, QStringList({QStringLiteral("ok"), QStringLiteral("gone"), QStringLiteral("down"),
                                           QStringLiteral("junk")}));
    MessageLayout *layout = bubble.messageLayout();
    // Six files less the PDF. The expired picture counts too, as it still has a place that says
    // so.
    ASSERT_EQ(layout->imageCount(), 5);
    // The index counts pictures, not parts, so 0 is the first picture although the answer stands
    // above it.
    const MessageLayout::Part *placeholder = layout->part(Kind::image, 0);
    EXPECT_EQ(placeholder->key, QStringLiteral("image-loading-ok"));
    // The placeholder is a square that shrinks with the message, from 320 to the 300 available.
    EXPECT_EQ(placeholder->rect.size(), QSizeF(300, 300));
    EXPECT_EQ(layout->part(Kind::image, 4)->key, QStringLiteral("image-expired-old"));

    files.deliver(QStringLiteral("ok"), pngBytes(QSize(600, 200)));
    files.fail(QStringLiteral("gone"), 404);
    files.fail(QStringLiteral("down"), 500);
    files.deliver(QStringLiteral("junk"), QByteArray("not a picture"));
    using State = GeneratedImageSlot::State;
    EXPECT_EQ(layout->image(0)->state(), State::shown);
    // A picture of 600 by 200 in a width of 300 is halved, so it becomes 300 by 100 and keeps its
    // proportions.
    EXPECT_EQ(layout->part(Kind::image, 0)->rect.size(), QSizeF(300, 100)); // scaled to the width
    // How a download ends decides what can be done next: a 404 means the file is gone and counts
    // as expired, a 500 may be tried again, and bytes that are no picture would be the same the
    // next time.
    EXPECT_EQ(layout->image(1)->state(), State::expired);
    EXPECT_EQ(layout->image(2)->state(), State::failed);
    EXPECT_EQ(layout->image(3)->state(), State::failedNoRetry);
    auto *shown = qobject_cast<GeneratedImage *>(bubble.partWidget(Kind::image, 0));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->objectName(), QStringLiteral("image-ok"));
    EXPECT_EQ(bubble.partWidget(Kind::image, 1)->objectName(), QStringLiteral("image-expired-gone"));

    // Only the failure with a retry is tappable, and a tap downloads again.
    EXPECT_FALSE(qobject_cast<GeneratedImage *>(bubble.partWidget(Kind::image, 1))->isEnabled());
    EXPECT_FALSE(qobject_cast<GeneratedImage *>(bubble.partWidget(Kind::image, 3))->isEnabled());
    auto *failed = qobject_cast<GeneratedImage *>(bubble.partWidget(Kind::image, 2));
    // The failed download was taken out of the pending ones, so this tap opens a new one under the
    // same id, which the test delivers below.
    failed->click();
    EXPECT_EQ(files.requests.last(), QStringLiteral("down"));
    EXPECT_EQ(layout->image(2)->state(), State::loading);
    files.deliver(QStringLiteral("down"), pngBytes(QSize(50, 50)));
    EXPECT_EQ(layout->image(2)->state(), State::shown);

    // A new input with the same files downloads nothing again.
    const int requests = int(files.requests.size());
    bubble.setInput(bubbleInput(m));
    EXPECT_EQ(files.requests.size(), requests);
}

TEST(MessagePartWidgets, RecycleWidgetsAcrossMessages) {
    QWidget surface;
    surface.resize(600, 2000);
    MessagePartWidgets parts(&surface);
    // Each layout sits behind its own pointer, so its address stays the same while the vector
    // grows. The widgets are placed by those addresses.
    std::vector<std::unique_ptr<MessageLayout>> layouts;
    for (int i = 0; i < 20; ++i) {
        auto layout = std::make_unique<MessageLayout>();
        layout->setWidth(600);
        Message m = assistant(QStringLiteral("Answer %1\n\n```cpp\nint x = %1;\n```").arg(i));
        // Replaces the shared "m1": widgets are found by message id, so two messages on the
        // surface must not have the same one.
        m.id = QStringLiteral("m%1").arg(i);
        layout->setInput(bubbleInput(m));
        layouts.push_back(std::move(layout));
    }
    // Two messages at a time, scrolled through all of them.
    parts.place({{layouts[0].get(), {0, 0}}, {layouts[1].get(), {0, 300}}});
    // The number of widgets two messages need. As the messages are alike, this should be enough
    // for any two of them.
    const int warm = parts.widgetCount();
    EXPECT_GT(warm, 0);
    // Each step lets one message go and takes one in: after 0 and 1 come 1 and 2, and the last
    // pair is 18 and 19.
    for (int i = 1; i + 1 < 20; ++i) {
        parts.place({{layouts[i].get(), {0, 0}}, {layouts[i + 1].get(), {0, 300}}});
        // Looks up both ways, from message to widget and back, so a reused widget must belong to
        // its new message and not to the one it served before.
        EXPECT_EQ(parts.messageOf(parts.widget(layouts[i]->id(), Kind::actions)), layouts[i]->id());
    }
    EXPECT_EQ(parts.widgetCount(), warm);
    // Only the messages placed last have widgets: m19 is on the surface, while m0 left it at the
    // first step.
    EXPECT_NE(parts.codeToolbar(QStringLiteral("m19"), 0), nullptr);
    EXPECT_EQ(parts.codeToolbar(QStringLiteral("m0"), 0), nullptr);
    parts.clear();
    EXPECT_EQ(parts.widget(QStringLiteral("m19"), Kind::actions), nullptr);
}

TEST(MessagePartWidgets, WideFormulasGetAScrollBarInsteadOfBeingClipped) {
    // Every formula comes back at once, 60 ex wide: far wider than the message.
    MathTypesetter math(MathTypesetterOptions{nullptr, std::chrono::seconds(1), 4000, 1 << 20,
                                              [](const QString &, bool) {
                                                  // Finished before it is returned. The future keeps
                                                  // the result after this local promise is gone.
                                                  QPromise<TypesetFormula> p;
                                                  p.start();
                                                  p.addResult(TypesetFormula{
                                                      QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                                                        "viewBox=\"0 0 10 10\"><rect width=\"10\" "
                                                                        "height=\"10\"/></svg>"),
                                                      60, 2, 0.5});
                                                  p.finish();
                                                  return p.future();
                                              }});
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction);
        QWidget surface;
        surface.setLayoutDirection(direction);
        surface.resize(400, 800);
        MessagePartWidgets parts(&surface);
        MessageLayout layout;
        layout.setContext(layout.theme(), layout.texts(), direction);
        layout.setWidth(300);
        layout.setInput(bubbleInput(assistant(QStringLiteral("Before\n\n$$a+b+c$$\n\nafter"))));
        ASSERT_NE(layout.answer(), nullptr);
        // Possible only after setInput, since the answer's document comes with the input.
        layout.answer()->setMathTypesetter(&math);
        // Asks again at each call, because the result is a snapshot: the one stored below does not
        // follow later scrolling.
        const auto wideNow = [&] {
            return layout.answer()->wideFormulasIn(QRectF(0, 0, layout.width(), layout.height()));
        };
        ASSERT_TRUE(testutil::waitUntil([&] { return wideNow().size() == 1; }));

        // Not zero in either direction, so a bar placed without the message's offset would fail
        // the check.
        const QPointF origin(20, 40);
        parts.place({{&layout, origin}});
        const QList<QScrollBar *> bars = surface.findChildren<QScrollBar *>(QStringLiteral("formula-scroll"));
        ASSERT_EQ(bars.size(), 1);
        const AnswerDocument::WideFormula wide = wideNow().value(0);
        // The formula's rectangles count from the answer, the answer's from the message, and the
        // message's from the surface. A bar at (0, 50) in an answer at (0, 0) therefore lands at
        // (20, 90).
        const QPointF answerOrigin = origin + layout.part(Kind::answer)->rect.topLeft();
        EXPECT_TRUE(bars[0]->isVisibleTo(&surface));
        EXPECT_EQ(bars[0]->geometry(), wide.scrollBar.translated(answerOrigin).toAlignedRect());
        EXPECT_GE(wide.viewport.left(), 0);
        EXPECT_LE(wide.viewport.right(), 300);
        bars[0]->setValue(bars[0]->maximum());
        // Scrolled to the end, the hidden width is all on one side: content 480 wide in a view of
        // 300 gives 180. The tolerance of 1 is there because a scroll bar counts in whole numbers.
        EXPECT_NEAR(wideNow().value(0).scroll, wide.contentWidth - wide.viewport.width(), 1);

        // The scroll is kept with the message: placed again, the bar shows where it was.
        parts.clear();
        // The same bar is used after clear, so clear has to hide it and not delete it.
        EXPECT_FALSE(bars[0]->isVisibleTo(&surface));
        parts.place({{&layout, origin}});
        EXPECT_TRUE(bars[0]->isVisibleTo(&surface));
        EXPECT_NEAR(bars[0]->value(), bars[0]->maximum(), 1);

        // Room enough: no scroll bar.
        layout.setWidth(4000);
        parts.place({{&layout, origin}});
        EXPECT_FALSE(bars[0]->isVisibleTo(&surface));
    }
}

// A long table is written as several tables ("chunks") that look like one. A selection
// from a cell of one to a cell of another highlights the cells between them row by row,
// as a copy takes them, not the chunks whole; so does one within a chunk.
TEST(MessageLayout, ASelectionInALongTableHighlightsTheCellsBetweenItsEnds) {
    QString text = QStringLiteral("Intro.\n\n| a | b | c | d |\n|---|---|---|---|\n");
    // Each %1 in the line takes the same number, so row 7 reads r7a, r7b, r7c, r7d and each cell
    // has a text of its own.
    for (int r = 0; r < 40; ++r) text += QStringLiteral("| r%1a | r%1b | r%1c | r%1d |\n").arg(r);
    text += QStringLiteral("\nAfter.\n");
    MessageLayout layout;
    layout.setWidth(700);
    layout.setInput(bubbleInput(assistant(text)));
    const int part = layout.partIndex(Kind::answer);
    ASSERT_GE(part, 0);
    const QTextDocument *doc = layout.textDocument(part);
    QList<QTextTableCell> cells; // all chunks' cells, row by row
    // The chunks come in document order, so a cell's index in the list is its row times 4 plus its
    // column, with the header as row 0.
    for (QTextFrame *frame : doc->rootFrame()->childFrames())
        if (auto *t = qobject_cast<QTextTable *>(frame))
            for (int r = 0; r < t->rows(); ++r)
                for (int c = 0; c < t->columns(); ++c) cells << t->cellAt(r, c);
    // One header and 40 rows of 4 cells make 164. A header repeated in each chunk would give more
    // and shift the indexes used below.
    ASSERT_EQ(cells.size(), 41 * 4);
    ASSERT_GE(doc->rootFrame()->childFrames().size(), 3); // the test needs chunks

    // The highlight (the theme's primary colour, see-through) is the only blue on the page.
    const QColor highlight = toolkit::Theme::paletteFor(layout.theme()).color(QPalette::Highlight);
    // The test tells a highlight by how much bluer than red a pixel is, so the colour has to
    // differ clearly. It is blended with white when painted, hence the much lower limit of 20 in
    // the search.
    ASSERT_GT(highlight.blue() - highlight.red(), 100);
    const QRectF area = layout.parts()[part].rect;
    // Takes a rectangle in the document's coordinates, moves it to where the answer sits in the
    // message, and stops at the first bluish pixel.
    const auto highlighted = [&](const QImage &image, QRectF rect) {
        rect = rect.translated(area.topLeft());
        for (int y = int(rect.top()); y < int(rect.bottom()); ++y)
            for (int x = int(rect.left()); x < int(rect.right()); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.blue() - pixel.red() > 20) return true;
            }
        return false;
    };
    const QAbstractTextDocumentLayout *docLayout = doc->documentLayout();
    const QTextBlock intro = doc->begin();
    // Searched from the end by its text, so the test does not rely on this paragraph being the
    // very last block.
    QTextBlock after = doc->lastBlock();
    while (after.isValid() && after.text() != QStringLiteral("After.")) after = after.previous();
    ASSERT_TRUE(after.isValid());
    struct Case {
        const char *name;
        int from; // a cell index, or -1 for inside "Intro."
        int to;   // a cell index, or -1 for inside "After."
    };
    // Cells are written as row times 4 plus column: 5 * 4 + 1 is 21, the second cell of row 5,
    // which reads "r4b" because the header is row 0.
    const Case cases[] = {
        {"chunk 1 to chunk 2", 5 * 4 + 1, 19 * 4 + 2},
        {"over a whole chunk", 3 * 4 + 2, 36 * 4 + 1},
        {"from the last column to the first", 12 * 4 + 3, 20 * 4 + 0},
        {"within a chunk, end left of start", 2 * 4 + 2, 6 * 4 + 1},
        {"from text before the table", -1, 18 * 4 + 1},
        {"over the whole table", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The ends lie inside the text and not at its edges: in "r4b" a selection starts after the
        // "r", and one that ends there stops before the "b". The cell is still expected to be
        // highlighted as a cell.
        const int from = c.from < 0 ? intro.position() + 2 : cells[c.from].firstPosition() + 1;
        const int to = c.to < 0 ? after.position() + 3 : cells[c.to].lastPosition() - 1;
        const int last = c.to < 0 ? int(cells.size()) - 1 : c.to;
        // Large enough to reach the answer's far corner, counted from the message's origin. The
        // corner of a QRect is its last pixel, so the size is one more.
        QImage image(area.toAlignedRect().bottomRight().x() + 1, area.toAlignedRect().bottomRight().y() + 1,
                     QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            // Lives in a block of its own, so that painting has ended before the pixels are read.
            QPainter painter(&image);
            layout.paint(&painter, QRectF(image.rect()), {{part, from, to}});
        }
        // The paragraphs around the table are highlighted only when the selection starts or ends
        // in them.
        EXPECT_EQ(highlighted(image, docLayout->blockBoundingRect(intro)), c.from < 0);
        EXPECT_EQ(highlighted(image, docLayout->blockBoundingRect(after)), c.to < 0);
        const int first = std::max(c.from, 0);
        for (int k = 0; k < cells.size(); ++k) {
            const QRectF rect = docLayout->blockBoundingRect(cells[k].firstCursorPosition().block());
            // A selection runs in reading order, not as a rectangle. From 2 * 4 + 2 to 6 * 4 + 1,
            // cells 10 to 25, it takes the last two cells of row 2, rows 3 to 5 whole and the
            // first two cells of row 6.
            EXPECT_EQ(highlighted(image, rect), k >= first && k <= last) << "cell " << k / 4 << "," << k % 4;
        }
    }
}
