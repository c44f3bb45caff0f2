// The chat as the home shell composes it (real panes, pages, controllers and side panel against
// the fake service), where the parts meet: code opened in the side panel wide and narrow, tool
// servers named by their connections, the keyboard staying in the chat, the composer's Tab
// order, Select all in the messages' menu, and the collapsed sidebar's tools in the title row.
#include "shell_fixture.h"

#include "support/qt_printers.h"

#include "nembrix_ai/features/chat/composer/composer.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/message/working_line.h"
#include "nembrix_ai/features/chat/screen/chat_title_bar.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "nembrix_ai/features/shell/sidebar_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "toolkit/modal.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QMenu>
#include <QScopeGuard>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Builds one message in the shape the fake service hands out: complete, with a fixed time. Cases
// that need another state change the returned object afterwards, as seed() does with the status,
// task id and time of the pending answer.
Json message(qint64 id, const char *role, const char *content) {
    return Json{{"id", id},          {"role", role},
                {"content", content}, {"status", "complete"},
                {"created_at", "2026-12-14T09:30:00Z"}};
}

// The messages come by value and are moved into the object, so a caller can build the array in
// place. Json() for the project is a JSON null: the conversation belongs to no project.
Json conversation(qint64 id, const char *title, Json messages) {
    return Json{{"id", id},
                {"title", title},
                {"pinned", false},
                {"archived", false},
                {"project_id", Json()},
                {"last_message_at", "2026-12-15T16:02:00Z"},
                {"messages", std::move(messages)}};
}

// The fenced block is what gives a message the "open-in-panel" and "copy-code" buttons the tests
// look up by name; several of them also check for "def total", so that line of the snippet must
// stay.
const char *kCodeAnswer = "A function:\n\n```python\ndef total(costs):\n    return sum(costs.values())\n```\n";

// Names a widget for a failure text. It takes null because the focus widget and QWidget::childAt()
// can both be null, and a failed check should report "nothing" rather than crash.
QString describe(const QWidget *w) {
    return w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName()
             : QStringLiteral("nothing");
}

// Walks up the parents starting with the widget itself, so a widget bearing the key counts as
// within it. A null widget gives false: a lookup that found nothing fails the expectation without
// being dereferenced.
bool within(const QWidget *w, const QString &ancestorKey) {
    for (; w; w = w->parentWidget())
        if (w->objectName() == ancestorKey) return true;
    return false;
}

// Ids follow a pattern the tests rely on: conversation 12 holds messages 121 (question) and 122
// (answer), 15 holds 151 and 152, 14 holds 141 and 142. Buttons carry the message id in their
// object names, such as "regenerate-122", so renumbering a message means renaming the control a
// test looks for.
struct ChatShell : ShellFixture {
    // A conversation with an answer holding code, and one whose task waits for an approval of a
    // tool on a server the connections name "Blender".
    void seed() {
        Json code = message(122, "assistant", kCodeAnswer);
        code["can_retry_stronger"] = true;
        Json code2 = message(152, "assistant", kCodeAnswer);
        code2["can_retry_stronger"] = true;
        fake.service.conversations = Json::array(
            {conversation(12, "Cost calculator", Json::array({message(121, "user", "Write a calculator"), code})),
             conversation(15, "Sum", Json::array({message(151, "user", "Sum the costs"), code2}))});
        // Steps and approvals carry only the id "srv-7f3"; the name "Blender" exists only here.
        // That is how a test can tell whether a row was resolved through the connections.
        fake.service.connections.push_back(Json{{"server", "srv-7f3"}, {"name", "Blender"}, {"status", "active"}});
        // The empty, pending answer points at task 31, which holds the rest of the turn. Its time
        // is set to one minute before now in place of message()'s fixed date, so the turn has the
        // same age on whatever day the test runs.
        Json pending = message(142, "assistant", "");
        pending["status"] = "pending";
        pending["task_id"] = "31";
        pending["created_at"] = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate).toStdString();
        // Taken from the clock too, so the approval is still a day from expiring when the card is
        // shown.
        const std::string inADay = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate).toStdString();
        // The task is stored under the string "31", the same text as the message's task_id, while
        // its own id is the number 31. The message inside it repeats id 142 with the finished
        // text: it is the final form of the pending answer, not a further message.
        fake.service.tasks.insert(
            QStringLiteral("31"),
            Json{{"id", 31},
                 {"status", "awaiting_approval"},
                 {"steps", Json::array({Json{{"n", 1}, {"type", "tool"}, {"server", "srv-7f3"},
                                             {"tool", "create_object"}, {"status", "ok"}, {"ms", 1250}}})},
                 {"approval", Json{{"id", 41}, {"server", "srv-7f3"}, {"tool", "create_object"}, {"risk", "write"},
                                   {"arguments", Json{{"name", "Cube"}}}, {"expires_at", inADay}}},
                 {"message", message(142, "assistant", "The cube is there.")}});
        // Must follow the assignment of the conversations array above, which replaces the whole
        // list and would drop this entry.
        fake.service.conversations.push_back(conversation(
            14, "Make a cube", Json::array({message(141, "user", "Make a cube in my scene"), pending})));
    }

    // The data is put in place before the shell opens, so the first load of the list already finds
    // it. Waiting for that load lets the tests select a conversation by id straight away.
    void openReal(QSize size) {
        seed();
        open(size, AppTheme::light(), /*standIn=*/false);
        ASSERT_TRUE(testutil::waitUntil([&] { return !list->loading(); }, 5s));
    }

    // Shows conversation `id` in the wide pane and waits until `key` stands on screen.
    template <typename T = QWidget>
    T *showWide(const char *id, const QString &key) {
        // The result of the wait is not checked here: on a timeout `found` is still null, and the
        // caller has to assert on it. The predicate assigns as it polls, so the pointer returned
        // is the one from the last lookup.
        list->select(QString::fromLatin1(id));
        T *found = nullptr;
        testutil::waitUntil([&] { return (found = find<T>(key)) != nullptr; }, 5s);
        return found;
    }

    // Looked up anew on each call, because the composer on screen can be another one after a
    // conversation or layout change. Null while no composer is shown.
    QWidget *composerField() const {
        auto *composer = find<Composer>(QStringLiteral("composer"));
        return composer ? composer->field() : nullptr;
    }

    // A click and keys as the user gives them: through the window, the keys to whatever has
    // the keyboard.
    void clickAt(QWidget *w) {
        // The events go to the native window, so the centre has to be in window coordinates. Qt
        // then does its own hit testing: a widget lying over `w` would get the click, and the
        // click moves the focus as a real one does.
        const QPoint at = w->mapTo(window.get(), w->rect().center());
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at);
    }
    void type(const QString &text) {
        // toLatin1() limits this to Latin-1 text, which is enough for the short English words the
        // tests type.
        for (const QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
    }
    // A missing composer yields a text that no test expects, so the comparison fails readably.
    QString composerText() const {
        auto *composer = find<Composer>(QStringLiteral("composer"));
        return composer ? composer->field()->toPlainText() : QStringLiteral("(no composer)");
    }
};

} // namespace

// Opens the same code block through both layouts. Wide, the panel stands beside the chat and the
// page stack is untouched; narrow, each step adds a page: shell 1, chat 2, panel 3.
TEST_F(ChatShell, CodeInAnAnswerOpensInTheSidePanelBesideTheChatAndAsAPageAboveANarrowChat) {
    openReal(QSize(1200, 800));
    auto *open = showWide<QAbstractButton>("12", QStringLiteral("open-in-panel"));
    ASSERT_TRUE(open) << "code blocks of the chat offer the side panel";
    open->click();
    testutil::pump(5ms);
    ASSERT_TRUE(shell->sidePanel()->content());
    EXPECT_EQ(shell->sidePanel()->content()->language, QStringLiteral("python"));
    EXPECT_TRUE(shell->sidePanel()->content()->code.contains(QStringLiteral("def total")));
    EXPECT_TRUE(find("side-panel")) << "beside the chat";
    EXPECT_TRUE(find("panel-divider"));
    // Closed before the window narrows, so that the panel seen in the second half can come only
    // from the second click.
    shell->sidePanel()->close();

    // Narrow: the chat is a page above the (hidden) shell, and the panel a page above the chat.
    window->resize(700, 800);
    testutil::pump(5ms);
    // Guards the rest of the test: 700 pixels must really be below the width at which the shell
    // shows its panes side by side.
    ASSERT_FALSE(shell->isWide());
    shell->open(QStringLiteral("12"));
    QAbstractButton *narrowOpen = nullptr;
    // The depth is tested first, so the button is looked up only once the chat's page is on the
    // stack. Both are needed: the page can be there before the conversation's code is.
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return root->depth() == 2 && (narrowOpen = find<QAbstractButton>(QStringLiteral("open-in-panel"))); },
        5s));
    narrowOpen->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 3; }, 2s)) << "the panel's page is pushed";
    EXPECT_EQ(root->currentPage()->objectName(), QStringLiteral("side-panel-page"));
    EXPECT_TRUE(find("side-panel"));
    QTest::keyClick(root->currentPage(), Qt::Key_Escape);
    ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 2; }, 2s)) << "back to the chat";
    // Leaving the page by Escape must also empty the controller, otherwise it would still hold
    // content that is no longer on screen. Waited for separately from the depth, as the two need
    // not change in the same moment.
    EXPECT_TRUE(testutil::waitUntil([&] { return !shell->sidePanel()->content(); }, 2s));
}

// A click as the pointer brings it, through the window (the toolbar's mask, the chat view under
// it, the hover it starts): pressed the moment the pointer arrives, from wherever it came.
TEST_F(ChatShell, OpenInPanelTakesAClickTheMomentThePointerArrives) {
    openReal(QSize(1200, 800));
    ASSERT_TRUE(showWide<QAbstractButton>("12", QStringLiteral("open-in-panel")));
    QWindow *handle = window->windowHandle();
    ASSERT_TRUE(handle);
    // A missing widget gives a point just outside the window, so the pointer then simply arrives
    // from outside.
    const auto centreOf = [&](const char *key) {
        QWidget *w = find<QWidget>(QString::fromLatin1(key));
        return w ? w->mapTo(window.get(), w->rect().center()) : QPoint(-1, -1);
    };
    for (const char *from : {"sidebar", "composer", "chat-messages"}) {
        testutil::pump(20ms); // painted and still
        // Found again in each round, since the panel opening and closing lays the chat out anew
        // and the button's position must be current.
        auto *open = find<QAbstractButton>(QStringLiteral("open-in-panel"));
        ASSERT_TRUE(open && open->isVisible()) << from;
        const QPoint at = open->mapTo(window.get(), open->rect().center());
        // No pump stands between the moves, the press and the release: the press must work without
        // waiting for whatever the hover starts, such as the button fading in.
        QTest::mouseMove(handle, centreOf(from));
        QTest::mouseMove(handle, at);
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
        testutil::pump(5ms);
        ASSERT_TRUE(shell->sidePanel()->content()) << "a click coming from the " << from;
        EXPECT_TRUE(shell->sidePanel()->content()->code.contains(QStringLiteral("def total")));
        // Emptied after each round, so the content asserted in the next one proves that round's
        // own click.
        shell->sidePanel()->close();
    }
}

// Content that scrolls under a still pointer takes the hover with it: the code block's button
// that leaves the pointer is no longer hovered, and the one that comes back under it is.
TEST_F(ChatShell, ScrollingUnderAStillPointerMovesTheHoverWithTheContent) {
    // seed() and open() are called apart, not through openReal(), because the long conversation
    // has to be added between them.
    seed();
    std::string longAnswer;
    // Forty paragraphs make the chat much taller than its view; the wait below asks for more than
    // 400 pixels of scroll range. The code stands only in the first answer, so a single
    // "open-in-panel" button exists, near the top.
    for (int i = 0; i < 40; ++i) longAnswer += "A paragraph of the plan, long enough to fill the line. \n\n";
    fake.service.conversations.push_back(conversation(
        16, "Long plan",
        Json::array({message(161, "user", "Write a calculator"), message(162, "assistant", kCodeAnswer),
                     message(163, "user", "And the plan"), message(164, "assistant", longAnswer.c_str())})));
    open(QSize(1200, 800), AppTheme::light(), /*standIn=*/false);
    ASSERT_TRUE(testutil::waitUntil([&] { return !list->loading(); }, 5s));
    // The test moves the real cursor. The guard takes it far off the window even when an assertion
    // returns early, so it does not hover widgets in the tests that follow.
    const auto restore = qScopeGuard([] { QCursor::setPos(-1000, -1000); });
    auto *view = showWide<ChatView>("16", QStringLiteral("chat-messages"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(testutil::waitUntil([&] { return view->count() == 4 && view->maxOffset() > 400; }, 5s));
    // The pointer rests on the button at the top, once the chat has stopped following its end.
    QPoint pointer;
    // Each poll undoes any scroll the chat made by itself, measures the button again and moves the
    // cursor only if it is off target. It ends when Qt itself reports the button as hovered.
    // `pointer` keeps that global position, and the cursor is not moved again until the guard
    // runs.
    ASSERT_TRUE(testutil::waitUntil(
        [&] {
            if (view->offset() != 0) view->setOffset(0);
            auto *button = find<QAbstractButton>(QStringLiteral("open-in-panel"));
            if (!button || !button->isVisible()) return false;
            pointer = button->mapToGlobal(button->rect().center());
            if (QCursor::pos() != pointer) QCursor::setPos(pointer);
            return button->underMouse();
        },
        5s))
        << "the pointer hovers the button";

    // Whatever stands under the pointer is hovered, and nothing else of the messages is.
    QString wrong;
    // Compares the widget at the pointer with Qt's hover flags. Ancestors of that widget are left
    // out, since Qt marks the parents of a hovered widget as hovered too. `wrong` lives outside
    // the lambda, so after a timeout it still describes the last poll for the failure text.
    const auto hoverFollows = [&] {
        QWidget *there = window->childAt(window->mapFromGlobal(pointer));
        wrong = there && there->underMouse() ? QString() : describe(there) + QStringLiteral(" is not hovered");
        for (QWidget *w : view->viewport()->findChildren<QWidget *>())
            if (w->isVisible() && w->underMouse() && w != there && !w->isAncestorOf(there))
                wrong = describe(w) + QStringLiteral(" stays hovered");
        return wrong.isEmpty();
    };
    view->setOffset(120);
    EXPECT_TRUE(testutil::waitUntil(hoverFollows, 2s)) << "scrolled away: " << wrong.toStdString();
    view->setOffset(0);
    EXPECT_TRUE(testutil::waitUntil(hoverFollows, 2s)) << "scrolled back: " << wrong.toStdString();
    // hoverFollows alone would also hold if some other widget stood under the pointer; this pins
    // it to the button the test began with.
    auto *open = find<QAbstractButton>(QStringLiteral("open-in-panel"));
    EXPECT_TRUE(open && open->underMouse()) << "back under the pointer";
}

TEST_F(ChatShell, TheStepsOfAToolNameItsServerAsTheConnectionsDo) {
    openReal(QSize(1200, 800));
    ASSERT_TRUE(showWide("14", QStringLiteral("approval-card")));
    auto *line = find<WorkingLine>(QStringLiteral("working-line"));
    ASSERT_TRUE(line);
    ASSERT_FALSE(line->rows().isEmpty());
    // Waited for rather than read once: the name comes from the connections, not from the task's
    // step, so the row can exist before its server has a name.
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return line->rows().first().text.contains(QStringLiteral("Blender \u00B7 create_object")); }, 5s))
        << line->rows().first().text.toStdString();
    // Rules out a row that shows the name and the raw id together, which the check above would
    // accept.
    EXPECT_FALSE(line->rows().first().text.contains(QStringLiteral("srv-7f3")));
}

// Each action removes or replaces the very control that had the focus or was clicked. Qt would
// then pass the focus to some other widget or to none, so the chat has to bring it back to the
// composer.
TEST_F(ChatShell, AfterAnActionOnAControlThatGoesTheKeyboardStaysInTheChat) {
    struct Case {
        const char *name;
        const char *conversation;
        QString control;
        Qt::Key key; // pressed with this key, else (Key_unknown) clicked from the composer
        std::function<bool()> done; // the action has run its course
    };
    // Each `done` must be false before the action, or the wait would end at once. For "regenerate"
    // the chat is already idle with 2 messages, so only the new text, starting with "Echo", tells
    // the fresh answer from the old. For "stronger" the count goes from 2 to 3; for the approval,
    // the card disappears.
    const Case cases[] = {
        // Enter presses the card's focused button, as in a dialog.
        {"approve with Enter", "14", QStringLiteral("approval-approve"), Qt::Key_Return,
         [&] { return !find(QStringLiteral("approval-card")) && !shell->chat()->busy(); }},
        {"regenerate", "12", QStringLiteral("regenerate-122"), Qt::Key_unknown,
         [&] { return !shell->chat()->busy() && shell->chat()->messageCount() == 2 &&
                      shell->chat()->messageAt(1).content.startsWith(QStringLiteral("Echo")); }},
        {"stronger", "15", QStringLiteral("retry-stronger-152"), Qt::Key_Space,
         [&] { return !shell->chat()->busy() && shell->chat()->messageCount() == 3; }},
    };
    openReal(QSize(1200, 800));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *control = showWide<QAbstractButton>(c.conversation, c.control);
        ASSERT_TRUE(control);
        // Both kinds of case start from the composer. The mouse case leaves the focus there before
        // clicking; the key cases then move it to the control, and the assertion confirms the
        // control really took it.
        composerField()->setFocus(Qt::OtherFocusReason);
        testutil::pump(5ms);
        if (c.key == Qt::Key_unknown) {
            QTest::mouseClick(control, Qt::LeftButton);
        } else {
            control->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), control);
            QTest::keyClick(control, c.key);
        }
        ASSERT_TRUE(testutil::waitUntil(c.done, 5s));
        // Gives focus changes that are queued or delayed time to happen, so a late move away from
        // the composer is caught as well.
        testutil::pump(50ms);
        EXPECT_EQ(QApplication::focusWidget(), composerField()) << describe(QApplication::focusWidget()).toStdString();
        // The next conversation starts from another one.
        list->select(std::nullopt);
        testutil::pump(5ms);
    }
}

// The conversation loads after the click, and its composer shows only then.
TEST_F(ChatShell, KeysTypedAfterAConversationOpensFromTheListLandInItsComposer) {
    openReal(QSize(1200, 800));
    testutil::run(list->refresh());
    // Holds every load of conversation 12 (-1 sets no limit), because the test opens it three
    // times. With no status given, a released request gets its normal answer. The list was
    // refreshed just before, ahead of the hold.
    fake.service.addFailure({.method = "GET", .path = "/assistant/conversations/12", .times = -1, .hold = true});
    // The rows of the list use the conversation id as their object name.
    const auto rowOf = [&](const char *id) {
        QAbstractButton *row = nullptr;
        testutil::waitUntil([&] { return (row = find<QAbstractButton>(QString::fromLatin1(id))) != nullptr; }, 5s);
        return row;
    };
    // A held count of 1 proves the click has started the load while nothing is shown yet. The pump
    // lets the focus settle in that gap, and "copy-code" appearing after the release shows that
    // the messages have arrived.
    const auto openFromList = [&](const char *id) {
        QAbstractButton *row = rowOf(id);
        ASSERT_TRUE(row);
        clickAt(row);
        ASSERT_TRUE(testutil::waitUntil([&] { return fake.service.heldCount() == 1; }, 5s));
        testutil::pump(20ms);
        fake.service.releaseHeld();
        ASSERT_TRUE(testutil::waitUntil([&] { return find(QStringLiteral("copy-code")) != nullptr; }, 5s));
        testutil::pump(20ms);
    };

    openFromList("12");
    // The keys go to the window, not to the composer, so the text arrives there only if the
    // composer has the focus.
    type(QStringLiteral("Hi"));
    EXPECT_EQ(composerText(), QStringLiteral("Hi")) << "wide; the keyboard is at "
                                                    << describe(QApplication::focusWidget()).toStdString();

    // A field the user went to while the chat loaded keeps the keyboard.
    list->select(std::nullopt);
    testutil::pump(20ms);
    // openFromList() is spelled out here because the click into the search field has to fall
    // between the held request and its release.
    QAbstractButton *row = rowOf("12");
    ASSERT_TRUE(row);
    clickAt(row);
    ASSERT_TRUE(testutil::waitUntil([&] { return fake.service.heldCount() == 1; }, 5s));
    auto *search = find(QStringLiteral("conversation-search"));
    ASSERT_TRUE(search);
    clickAt(search);
    ASSERT_TRUE(search->hasFocus());
    fake.service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return find(QStringLiteral("copy-code")) != nullptr; }, 5s));
    testutil::pump(20ms);
    EXPECT_TRUE(search->hasFocus()) << describe(QApplication::focusWidget()).toStdString();

    // Narrow: the chat is a page above the list, and the side panel a page above the chat.
    window->resize(700, 800);
    testutil::pump(5ms);
    ASSERT_FALSE(shell->isWide());
    openFromList("12");
    ASSERT_EQ(root->depth(), 2);
    type(QStringLiteral("Hi"));
    // An exact comparison: the "Hi" typed in the wide layout must not be in this composer as well.
    EXPECT_EQ(composerText(), QStringLiteral("Hi")) << "narrow; the keyboard is at "
                                                    << describe(QApplication::focusWidget()).toStdString();
    auto *open = find<QAbstractButton>(QStringLiteral("open-in-panel"));
    ASSERT_TRUE(open);
    clickAt(open);
    ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 3; }, 2s));
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 2; }, 2s));
    testutil::pump(20ms);
    type(QStringLiteral(" there"));
    // Shows two things after the panel's page has gone: the draft is still there, and the cursor
    // is at its end, so " there" continues "Hi".
    EXPECT_EQ(composerText(), QStringLiteral("Hi there")) << "after the side panel's page; the keyboard is at "
                                                          << describe(QApplication::focusWidget()).toStdString();
}

TEST_F(ChatShell, AChipClickedOnTheEmptyHomeLeavesTheKeyboardInTheComposer) {
    openReal(QSize(1200, 800));
    QWidget *field = composerField();
    ASSERT_TRUE(field);
    testutil::pump(20ms);
    // A precondition: the empty home gives its composer the focus by itself. Without it, the check
    // after the click would prove nothing about the focus having stayed.
    ASSERT_EQ(QApplication::focusWidget(), field);
    type(QStringLiteral("Hi"));
    auto *chip = find(QStringLiteral("suggestion-group-code"));
    ASSERT_TRUE(chip);
    clickAt(chip);
    // Asserted with no wait, so the panel has to open within the click itself.
    ASSERT_TRUE(find(QStringLiteral("suggestion-panel-code")));
    EXPECT_EQ(QApplication::focusWidget(), field) << describe(QApplication::focusWidget()).toStdString();
    type(QStringLiteral(" there"));
    EXPECT_EQ(composerText(), QStringLiteral("Hi there"));
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(find(QStringLiteral("suggestion-panel-code"))) << "Escape still closes the panel";
}

// A model picked from the keyboard: what is typed next is the message, not lost on the chip.
TEST_F(ChatShell, APickedModelSendsTheKeyboardToTheMessage) {
    openReal(QSize(1200, 800));
    // The catalog loads on its own, and "model-strong" can be offered only once it has items.
    ASSERT_TRUE(testutil::waitUntil([&] { return !models->catalog().items.isEmpty(); }, 5s));
    auto *picker = find<QAbstractButton>(QStringLiteral("model-picker"));
    ASSERT_TRUE(picker);
    picker->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picker, Qt::Key_Space);
    QWidget *row = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] { return (row = find(QStringLiteral("model-strong"))) != nullptr; }, 2s));
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return shell->chat()->model() == QStringLiteral("strong"); }, 2s));
    // Time for the sheet to close and hand its focus on. Returning it to the picker that opened
    // the sheet would be the usual thing for a dialog; here it has to end up in the message field.
    testutil::pump(50ms);
    EXPECT_FALSE(toolkit::ModalOverlay::topOf(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), composerField()) << describe(QApplication::focusWidget()).toStdString();
    type(QStringLiteral("Hi"));
    EXPECT_EQ(composerText(), QStringLiteral("Hi"));
}

TEST_F(ChatShell, TabGoesThroughTheComposersControlsInTheirOrder) {
    openReal(QSize(1200, 800));
    ASSERT_TRUE(testutil::waitUntil([&] { return find(QStringLiteral("model-picker")) != nullptr; }, 5s));
    QWidget *field = composerField();
    ASSERT_TRUE(field);
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, QStringLiteral("Hello")); // Send is offered with text only
    // The microphone is offered where a recorder is.
    QStringList expected{QStringLiteral("composer-attach")};
    // A disabled microphone is skipped by Tab, so it is expected only where it is enabled. The
    // order is then attach, microphone, picker, send, or three stops without it, and the loop
    // below presses Tab exactly as often as there are expected stops.
    if (QWidget *mic = find(QStringLiteral("voice-mic")); mic && mic->isEnabled()) expected << mic->objectName();
    expected << QStringLiteral("model-picker") << QStringLiteral("send");
    QStringList order;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Sent to whichever widget has the focus now, as each Tab moves it on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order, expected);
    // And back again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("model-picker"));
}

TEST_F(ChatShell, TheMessagesMenuSelectsAllOfTheConversation) {
    openReal(QSize(1200, 800));
    ASSERT_TRUE(showWide("12", QStringLiteral("copy-code")));
    auto *view = find<ChatView>(QStringLiteral("chat-messages"));
    ASSERT_TRUE(view);
    ASSERT_FALSE(view->hasSelection());
    const QPoint at = view->viewport()->rect().center();
    // Sent as an event because a simulated right click does not reliably produce one. The menu is
    // looked up right after sendEvent() returns, so the view must show it without blocking; a menu
    // run with exec() would hold the test here.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    auto *menu = view->findChild<QMenu *>(QStringLiteral("chat-context-menu"));
    ASSERT_TRUE(menu);
    QAction *all = menu->findChild<QAction *>(QStringLiteral("chat-select-all"));
    ASSERT_TRUE(all) << "the menu offers Select all";
    EXPECT_EQ(all->text(), QStringLiteral("Select all"));
    EXPECT_TRUE(all->isEnabled());
    all->trigger();
    menu->close();
    // Starting with the question and reaching the code of the answer shows that the selection
    // crosses messages instead of covering just the one under the pointer.
    EXPECT_TRUE(view->selectedText().startsWith(QStringLiteral("Write a calculator")));
    EXPECT_TRUE(view->selectedText().contains(QStringLiteral("def total")));
}

TEST_F(ChatShell, ACollapsedSidebarsToolsStandAtTheStartOfTheTitleRow) {
    openReal(QSize(1200, 800));
    ASSERT_TRUE(showWide("12", QStringLiteral("copy-code")));
    EXPECT_FALSE(find(QStringLiteral("sidebar-expand")));
    shell->sidebar()->toggle();
    testutil::pump(5ms);
    auto *bar = find<ChatTitleBar>(QStringLiteral("chat-title-bar"));
    auto *expand = find(QStringLiteral("sidebar-expand"));
    auto *fresh = find(QStringLiteral("collapsed-new"));
    ASSERT_TRUE(bar && expand && fresh);
    EXPECT_TRUE(within(expand, QStringLiteral("chat-title-bar")));
    // The tools must fit into the row without making it taller.
    EXPECT_EQ(bar->height(), ChatTitleBar::barHeight);
    // Both left edges are taken in the bar's coordinates, since the button and the title can have
    // different parents.
    const QPoint inBar = expand->mapTo(bar, QPoint(0, 0));
    const QWidget *title = find(QStringLiteral("chat-title"));
    ASSERT_TRUE(title);
    EXPECT_LT(inBar.x(), title->mapTo(bar, QPoint(0, 0)).x()) << "before the title";
    EXPECT_EQ(bar->mapTo(window.get(), QPoint(0, 0)).y(), 0) << "no row of their own above the title bar";
    // They stay with a new chat, and leave with the sidebar's return.
    fresh->setFocus();
    QTest::keyClick(fresh, Qt::Key_Space);
    testutil::pump(5ms);
    // Looked up again instead of using `expand`, as the new chat may have built another title bar.
    // If the button were gone, within() would get null and the check would fail.
    EXPECT_TRUE(within(find(QStringLiteral("sidebar-expand")), QStringLiteral("chat-title-bar")));
    shell->sidebar()->toggle();
    testutil::pump(5ms);
    EXPECT_FALSE(find(QStringLiteral("sidebar-expand")));
}
