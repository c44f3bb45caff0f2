// The home shell: its two layouts, which chat it keeps, its shortcuts through the window's key
// router, dropped files, the pages it pushes and the side panel on narrow windows.
#include "shell_fixture.h"
#include "support/app_language.h"
#include "support/label_ink.h"

#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/features/chat/composer/chat_drop_target.h"
#include "nembrix_ai/features/chat/composer/composer.h"
#include "nembrix_ai/features/chat/composer/composer_field.h"
#include "nembrix_ai/features/chat/composer/voice_input_controller.h"
#include "nembrix_ai/features/conversations/conversation_list_view.h"
#include "nembrix_ai/features/conversations/conversation_row_actions.h"
#include "nembrix_ai/features/projects/project_screen.h"
#include "nembrix_ai/features/projects/projects_view.h"
#include "nembrix_ai/features/settings/settings_screen.h"
#include "nembrix_ai/features/shell/scoped_routes.h"
#include "nembrix_ai/features/shell/sidebar_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "toolkit/app_bar.h"
#include "toolkit/async.h"
#include "toolkit/fonts.h"
#include "toolkit/icons.h"
#include "toolkit/modal.h"
#include "toolkit/snack_bar.h"

#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

using namespace std::chrono_literals;

TEST_F(ShellFixture, TheLayoutFollowsTheShellsOwnWidthAt840) {
    open(QSize(840, 700));
    EXPECT_TRUE(shell->isWide());
    EXPECT_TRUE(find("shell-wide"));
    EXPECT_FALSE(find("shell-narrow"));
    window->resize(839, 700);
    testutil::pump(5ms);
    EXPECT_FALSE(shell->isWide());
    EXPECT_TRUE(find("shell-narrow"));
    EXPECT_TRUE(find("list-new"));
    // Widening again shows the conversation the narrow layout selected.
    list->select(QStringLiteral("c-7"));
    window->resize(1000, 700);
    testutil::pump(5ms);
    EXPECT_TRUE(shell->isWide());
    ASSERT_TRUE(shell->chat());
    EXPECT_EQ(shell->chat()->conversationId(), QStringLiteral("c-7"));
}

TEST_F(ShellFixture, TheWideChatIsKeptForTheSameConversationAndReplacedLaterOtherwise) {
    open(QSize(1200, 800));
    QPointer<ChatController> first = shell->chat();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->conversationId(), std::nullopt);
    EXPECT_EQ(shell->chatFor(std::nullopt), first.data()) << "both none count as the same";
    QPointer<QWidget> firstPane = shell->chatPane();

    list->select(QStringLiteral("a"));
    QPointer<ChatController> a = shell->chat();
    EXPECT_NE(a.data(), first.data());
    EXPECT_NE(shell->chatPane(), firstPane.data()) << "a new chat, a new pane";
    EXPECT_EQ(made.last().chat, a.data());
    EXPECT_TRUE(first && !first->isDisposed()) << "the outgoing chat goes only later";
    list->select(QStringLiteral("a"));
    EXPECT_EQ(shell->chat(), a.data());
    testutil::pump(5ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_FALSE(firstPane);

    // A new chat is always fresh, also twice in a row.
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    QPointer<ChatController> fresh1 = shell->chat();
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    QPointer<ChatController> fresh2 = shell->chat();
    EXPECT_NE(fresh1.data(), a.data());
    EXPECT_NE(fresh2.data(), fresh1.data());
    EXPECT_EQ(list->selectedId(), std::nullopt);
    testutil::pump(5ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(fresh1);
    EXPECT_TRUE(fresh2);
}

TEST_F(ShellFixture, TheFirstSendOfANewChatKeepsItsChatWhenTheListSelectsTheNewConversation) {
    open(QSize(1200, 800));
    QPointer<ChatController> chat = shell->chat();
    ASSERT_TRUE(chat);
    const int panes = int(made.size());
    testutil::run(chat->send(QStringLiteral("hello")));
    ASSERT_TRUE(list->selectedId());
    EXPECT_EQ(chat->conversationId(), list->selectedId());
    EXPECT_EQ(shell->chat(), chat.data());
    EXPECT_EQ(made.size(), panes) << "no new pane, no reload";
}

TEST_F(ShellFixture, TheComposerKeepsTheKeyboardWhileTheFirstSendTurnsTheEmptyHomeIntoAConversation) {
    open(QSize(1200, 800), AppTheme::light(), /*standIn=*/false);
    ASSERT_TRUE(testutil::waitUntil([&] { return !list->loading(); }, 5s));
    const auto composerField = [&]() -> QWidget * {
        auto *composer = find<Composer>(QStringLiteral("composer"));
        return composer ? composer->field() : nullptr;
    };
    QWidget *field = composerField();
    ASSERT_TRUE(field);
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), field);
    // The answer holds after its first word: the new row stands selected in the list and the
    // messages have replaced the empty home meanwhile.
    FakeTurn turn;
    turn.tokens = {QStringLiteral("Bring "), QStringLiteral("bread.")};
    turn.pauseAfterEvents = 2;
    fake.service.setNextTurn(turn);
    const auto focusName = [] {
        QWidget *w = QApplication::focusWidget();
        return w ? (QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName()).toStdString()
                 : std::string("nothing");
    };

    QTest::keyClicks(field, QStringLiteral("Plan a picnic"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&] { return fake.service.heldCount() == 1; }, 5s));
    ASSERT_TRUE(list->selectedId());
    ASSERT_TRUE(testutil::waitUntil([&] { return list->rowOf(*list->selectedId()).has_value(); }, 5s));
    testutil::pump(50ms);
    ASSERT_TRUE(shell->chat()->streaming());
    EXPECT_EQ(QApplication::focusWidget(), composerField()) << "the keyboard is at " << focusName();

    fake.service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return !shell->chat()->streaming(); }, 5s));
    testutil::pump(50ms);
    EXPECT_EQ(QApplication::focusWidget(), composerField()) << "the keyboard is at " << focusName();
}

TEST_F(ShellFixture, ShortcutsThroughTheKeyRouter) {
    struct Case {
        const char *name;
        bool wide;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool handled;
    };
    const Case cases[] = {
        {"new chat, wide", true, Qt::Key_N, Qt::ControlModifier, true},
        {"new chat, narrow", false, Qt::Key_N, Qt::ControlModifier, true},
        {"search", true, Qt::Key_K, Qt::ControlModifier, true},
        {"toggle sidebar, wide", true, Qt::Key_B, Qt::ControlModifier, true},
        {"toggle sidebar, narrow", false, Qt::Key_B, Qt::ControlModifier, false},
        {"with Alt", true, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier, false},
        {"with Shift", true, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, false},
        {"another letter", true, Qt::Key_J, Qt::ControlModifier, false},
        {"copy the last answer", true, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, true},
        {"copy without a chat (narrow)", false, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false},
        {"C without Shift", true, Qt::Key_C, Qt::ControlModifier, false},
        {"a letter alone", true, Qt::Key_N, Qt::NoModifier, false},
        {"Esc with nothing to close", true, Qt::Key_Escape, Qt::NoModifier, false},
        {"Esc, narrow", false, Qt::Key_Escape, Qt::NoModifier, false},
        {"Meta does not stand in", true, Qt::Key_N, Qt::MetaModifier, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.wide ? QSize(1100, 700) : QSize(600, 700));
        ASSERT_EQ(shell->isWide(), c.wide);
        const QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(shell->handleKey(press), c.handled);
        const QKeyEvent repeat(QEvent::KeyPress, c.key, c.modifiers, QString(), true);
        EXPECT_FALSE(shell->handleKey(repeat)) << "repeats are not shortcuts";
        window.reset();
    }
}

TEST_F(ShellFixture, AKeyTheShellTakesNeverReachesTheFocusedField) {
    open(QSize(1100, 700));
    ASSERT_TRUE(searchField);
    searchField->setFocus();
    ASSERT_TRUE(searchField->hasFocus());
    // Ctrl+K would cut the field's text after the cursor; the shell takes it for the search.
    searchField->setText(QStringLiteral("hello"));
    searchField->setCursorPosition(2);
    QTest::keyClick(searchField, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(searchField->text(), "hello");
    ChatController *chat = shell->chat();
    QTest::keyClick(searchField, Qt::Key_N, Qt::ControlModifier);
    EXPECT_NE(shell->chat(), chat);
    EXPECT_EQ(searchField->text(), "hello");
}

// At once, and as the sidebar slides open over the frames of its animation, as it does for the
// user: the field is built on one of those frames, and the focus follows it there.
TEST_F(ShellFixture, SearchShortcutExpandsTheSidebarAndFocusesTheNewSearchField) {
    open(QSize(1100, 700));
    for (const auto slide : {0ms, 200ms}) {
        shell->sidebarDuration = 0ms;
        QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier);
        ASSERT_TRUE(shell->sidebar()->collapsed());
        testutil::pump(5ms);
        EXPECT_FALSE(shell->sidebarView()) << "a collapsed sidebar leaves the window";
        EXPECT_TRUE(find("sidebar-expand"));
        shell->sidebarDuration = slide;
        window->setFocus();
        QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
        EXPECT_FALSE(shell->sidebar()->collapsed());
        ASSERT_TRUE(testutil::waitUntil([&] { return searchField && searchField->hasFocus(); }, 2s))
            << slide.count() << " ms";
        EXPECT_TRUE(searchField->text().isEmpty());
        testutil::pump(slide + 50ms);
    }
}

TEST_F(ShellFixture, EscStopsTheStreamingAnswerThenClosesThePanelAndLeavesARecordingAlone) {
    open(QSize(1100, 700));
    QPointer<ChatController> chat = shell->chat();
    ASSERT_TRUE(chat);
    FakeTurn turn;
    for (int i = 0; i < 400; ++i) turn.tokens << QStringLiteral("w%1 ").arg(i);
    turn.tokenDelay = 5ms;
    fake.service.setNextTurn(turn);
    shell->sidePanel()->open(QStringLiteral("main.py"), QStringLiteral("python"), QStringLiteral("print(1)"));
    toolkit::fireAndForget([](QPointer<ChatController> c) -> QCoro::Task<> {
        if (c) co_await c->send(QStringLiteral("a long answer please"));
    }(chat));
    ASSERT_TRUE(testutil::waitUntil([&] { return chat->streaming(); }, 5s));
    const QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);

    // A recording anywhere keeps Escape for itself.
    VoiceActivity::instance()->set(true);
    EXPECT_FALSE(shell->handleKey(esc));
    VoiceActivity::instance()->set(false);
    EXPECT_TRUE(chat->streaming());
    EXPECT_TRUE(shell->sidePanel()->content());

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(chat->streaming()) << "the first Escape stops the answer";
    EXPECT_TRUE(shell->sidePanel()->content());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(shell->sidePanel()->content()) << "the second closes the panel";
    EXPECT_FALSE(shell->handleKey(esc)) << "nothing left to do";
}

TEST_F(ShellFixture, CopyTakesTheNewestCompleteAnswerWithoutItsThinking) {
    open(QSize(1100, 700));
    QPointer<ChatController> chat = shell->chat();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // No complete answer yet: handled, but nothing is copied and nothing is said.
    EXPECT_TRUE(shell->handleKey(copy));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_FALSE(toolkit::SnackBarHost::of(window.get())->currentBar());

    FakeTurn thinking;
    thinking.tokens = {QStringLiteral("<think>weighing "), QStringLiteral("it</think>"), QStringLiteral("Forty-two.")};
    fake.service.setNextTurn(thinking);
    ASSERT_TRUE(testutil::run(chat->send(QStringLiteral("the answer?"))));
    // The next answer is still streaming: the one before it is copied.
    FakeTurn slow;
    for (int i = 0; i < 400; ++i) slow.tokens << QStringLiteral("w%1 ").arg(i);
    slow.tokenDelay = 5ms;
    fake.service.setNextTurn(slow);
    toolkit::fireAndForget([](QPointer<ChatController> c) -> QCoro::Task<> {
        if (c) co_await c->send(QStringLiteral("more"));
    }(chat));
    ASSERT_TRUE(testutil::waitUntil([&] { return chat->streaming() && chat->messageCount() == 4; }, 5s));
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Forty-two.");
    QWidget *bar = toolkit::SnackBarHost::of(window.get())->currentBar();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->findChild<QLabel *>() && bar->findChild<QLabel *>()->text() == AppStrings::current().copied());
    chat->stop();
}

TEST_F(ShellFixture, FilesDroppedAnywhereOnTheWideLayoutReachTheChatOnlyWhileNothingIsAbove) {
    open(QSize(1100, 700));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("some notes");
    file.close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    ChatDropTarget *target = shell->dropTarget();
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->isAncestorOf(shell->sidebarView())) << "the sidebar takes drops too";
    auto drop = [&] {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent e(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    };

    root->pushPage(new QWidget);
    testutil::pump(5ms);
    EXPECT_FALSE(drop()) << "a page above the shell";
    testutil::pump(20ms);
    EXPECT_TRUE(shell->chat()->attachments().isEmpty());
    root->pop();
    testutil::pump(5ms);

    EXPECT_TRUE(drop());
    ASSERT_TRUE(testutil::waitUntil([&] { return shell->chat()->attachments().size() == 1; }, 5s));
    EXPECT_EQ(shell->chat()->attachments()[0]->name, "notes.txt");
}

TEST_F(ShellFixture, ADroppedPipeOrLinkBecomesARejectedChipAndTheOtherFilesStillAttach) {
    open(QSize(1100, 700));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("x.png")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/environ"), dir.filePath("environ.png")));
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath("red.png")));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir.filePath("x.png")), QUrl::fromLocalFile(dir.filePath("environ.png")),
                  QUrl::fromLocalFile(dir.filePath("red.png"))});
    ChatDropTarget *target = shell->dropTarget();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    ASSERT_TRUE(testutil::waitUntil([&] { return shell->chat()->attachments().size() == 3; }, 5s));
    const auto attachments = shell->chat()->attachments();
    EXPECT_EQ(attachments[0]->name, "x.png");
    EXPECT_EQ(errorTextOf(nullptr, attachments[0]->error), AppStrings::current().attachNotImage());
    EXPECT_EQ(attachments[1]->name, "environ.png");
    EXPECT_EQ(errorTextOf(nullptr, attachments[1]->error), AppStrings::current().attachNotImage());
    EXPECT_FALSE(attachments[1]->bytes) << "nothing of what the link points to was read";
    EXPECT_EQ(attachments[2]->name, "red.png");
    EXPECT_FALSE(attachments[2]->error);
}

TEST_F(ShellFixture, NothingActsWhileAPageOrADialogStandsAboveTheShell) {
    open(QSize(1100, 700));
    const QKeyEvent newChat(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier);
    root->pushPage(new QWidget);
    testutil::pump(5ms);
    ChatController *chat = shell->chat();
    EXPECT_FALSE(shell->handleKey(newChat));
    EXPECT_EQ(shell->chat(), chat);
    root->pop();
    auto *dialog = toolkit::ModalOverlay::open(shell, new QLabel(QStringLiteral("x")), toolkit::ModalKind::dialog);
    EXPECT_FALSE(shell->handleKey(newChat));
    dialog->close();
    testutil::pump(5ms);
    EXPECT_TRUE(shell->handleKey(newChat));
}

TEST_F(ShellFixture, NarrowChatsArePushedScopedAndTheListIsRefreshedAfter) {
    open(QSize(600, 800));
    const int loadsBefore = fake.requests("GET", "/assistant/conversations*").size();
    shell->open(QStringLiteral("c-3"));
    testutil::pump(5ms);
    ASSERT_EQ(root->depth(), 2);
    EXPECT_EQ(list->selectedId(), QStringLiteral("c-3"));
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.last().kind, "page");
    EXPECT_EQ(made.last().id, QStringLiteral("c-3"));
    // The page sees the signed-in controllers although it stands beside the shell.
    QWidget *page = root->currentPage()->findChild<QWidget *>(QStringLiteral("chat-page"));
    ASSERT_TRUE(page);
    EXPECT_EQ(toolkit::Scope<ConversationListController>::of(page), list.get());
    EXPECT_EQ(toolkit::Scope<SidePanelController>::of(page), shell->sidePanel());
    EXPECT_EQ(fake.requests("GET", "/assistant/conversations*").size(), loadsBefore);
    root->pop();
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return fake.requests("GET", "/assistant/conversations*").size() == loadsBefore + 1; }, 5s));

    find<QAbstractButton>(QStringLiteral("list-new"))->click();
    testutil::pump(5ms);
    EXPECT_EQ(root->depth(), 2);
    EXPECT_EQ(made.last().id, std::nullopt);
}

TEST_F(ShellFixture, ANarrowSidePanelIsAPageThatEmptiesThePanelWhenItCloses) {
    open(QSize(600, 800));
    shell->sidePanel()->open(QStringLiteral("main.py"), QStringLiteral("python"), QStringLiteral("print(1)"));
    testutil::pump(5ms);
    ASSERT_EQ(root->depth(), 2);
    EXPECT_TRUE(root->currentPage()->findChild<QWidget *>() != nullptr);
    // Opening other code while the page shows pushes nothing more.
    shell->sidePanel()->open(QStringLiteral("b.py"), QStringLiteral("python"), QStringLiteral("print(2)"));
    testutil::pump(5ms);
    EXPECT_EQ(root->depth(), 2);
    QTest::keyClick(root->currentPage(), Qt::Key_Escape); // back
    ASSERT_TRUE(testutil::waitUntil([&] { return !shell->sidePanel()->content(); }, 2s));
    EXPECT_EQ(root->depth(), 1);
    window->resize(1100, 800);
    testutil::pump(5ms);
    EXPECT_FALSE(shell->sidePanel()->content()) << "widening shows no panel";
}

TEST_F(ShellFixture, SettingsFromTheSidebarSeeTheSignedInControllers) {
    open(QSize(1100, 800));
    auto *settings = find<QToolButton>(QStringLiteral("sidebar-settings"));
    ASSERT_TRUE(settings);
    settings->click();
    testutil::pump(10ms);
    ASSERT_EQ(root->depth(), 2);
    auto *screen = root->currentPage()->findChild<SettingsScreen *>();
    ASSERT_TRUE(screen);
    EXPECT_EQ(toolkit::Scope<MeController>::of(screen), me.get());
    EXPECT_EQ(toolkit::Scope<ModelsController>::of(screen), models.get());
    EXPECT_EQ(toolkit::Scope<AppServices>::of(screen), fake.hub.get());
}

// A project's page opens from the sidebar; a chat started there shows in the wide pane once the
// page has closed.
TEST_F(ShellFixture, AProjectsNewChatGoesToTheWidePaneAfterThePageCloses) {
    fake.service.projects = Json::array({Json{{"id", "p1"}, {"name", "Garden"}, {"files", Json::array()}}});
    testutil::run(projects->refresh());
    open(QSize(1100, 800));
    list->select(QStringLiteral("c-1"));
    if (!projects->expanded()) projects->toggleExpanded();
    testutil::pump(5ms);
    auto *row = find<QAbstractButton>(QStringLiteral("project-p1"));
    ASSERT_TRUE(row);
    row->click();
    testutil::pump(10ms);
    ASSERT_EQ(root->depth(), 2);
    auto *page = root->currentPage()->findChild<ProjectScreen *>();
    ASSERT_TRUE(page);
    EXPECT_EQ(toolkit::Scope<ProjectsController>::of(page), projects.get());
    QAbstractButton *fresh = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] {
        fresh = find<QAbstractButton>(QStringLiteral("project-new-chat"));
        return fresh && fresh->isEnabled();
    }, 5s));
    fresh->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 1; }, 2s));
    ASSERT_TRUE(shell->chat());
    EXPECT_EQ(shell->chat()->projectId(), QStringLiteral("p1"));
    EXPECT_EQ(shell->chat()->conversationId(), std::nullopt);
    EXPECT_EQ(list->selectedId(), std::nullopt);
}

// Narrow: the projects entry opens the projects page, a project's page above it, and a chat
// started there stands above the project's page.
TEST_F(ShellFixture, NarrowProjectsArePagesAboveEachOther) {
    fake.service.projects = Json::array({Json{{"id", "p1"}, {"name", "Garden"}, {"files", Json::array()}}});
    testutil::run(projects->refresh());
    open(QSize(600, 800));
    auto *entry = find<QAbstractButton>(QStringLiteral("projects-entry"));
    ASSERT_TRUE(entry);
    entry->click();
    testutil::pump(10ms);
    ASSERT_EQ(root->depth(), 2);
    ASSERT_TRUE(root->currentPage()->findChild<ProjectsScreen *>());
    QAbstractButton *row = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] { return (row = find<QAbstractButton>(QStringLiteral("project-p1"))); }, 2s));
    row->click();
    testutil::pump(10ms);
    ASSERT_EQ(root->depth(), 3);
    QAbstractButton *fresh = nullptr;
    ASSERT_TRUE(testutil::waitUntil([&] {
        fresh = find<QAbstractButton>(QStringLiteral("project-new-chat"));
        return fresh && fresh->isEnabled();
    }, 5s));
    fresh->click();
    testutil::pump(10ms);
    ASSERT_EQ(root->depth(), 4);
    EXPECT_EQ(made.last().kind, "page");
    EXPECT_EQ(made.last().projectId, QStringLiteral("p1"));
    EXPECT_TRUE(root->currentPage()->findChild<QWidget *>(QStringLiteral("chat-page")));
}

// A project deleted from its own page closes that page, which the shell pushed inside a host of
// its own: wide from the sidebar, narrow above the projects page.
TEST_F(ShellFixture, AProjectDeletedFromItsPageClosesThePage) {
    struct Case {
        const char *name;
        QSize size;
        int depthBefore; // with the project's page on top
    };
    for (const Case &c : {Case{"wide", QSize(1100, 800), 2}, Case{"narrow", QSize(600, 800), 3}}) {
        SCOPED_TRACE(c.name);
        fake.service.projects = Json::array({Json{{"id", "p1"}, {"name", "Garden"}, {"files", Json::array()}},
                                             Json{{"id", "p2"}, {"name", "Thesis"}, {"files", Json::array()}}});
        testutil::run(projects->refresh());
        open(c.size);
        if (c.depthBefore == 3) {
            auto *entry = find<QAbstractButton>(QStringLiteral("projects-entry"));
            ASSERT_TRUE(entry);
            entry->click();
        } else if (!projects->expanded()) {
            projects->toggleExpanded();
        }
        QAbstractButton *row = nullptr;
        ASSERT_TRUE(testutil::waitUntil([&] { return (row = find<QAbstractButton>(QStringLiteral("project-p1"))); }, 2s));
        row->click();
        ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == c.depthBefore; }, 2s));
        QPointer<ProjectScreen> page = root->currentPage()->findChild<ProjectScreen *>();
        ASSERT_TRUE(page);
        QAbstractButton *remove = nullptr;
        ASSERT_TRUE(testutil::waitUntil([&] { return (remove = find<QAbstractButton>(QStringLiteral("project-delete"))); }, 5s));
        remove->click();
        QAbstractButton *confirm = nullptr;
        ASSERT_TRUE(testutil::waitUntil(
            [&] { return (confirm = find<QAbstractButton>(QStringLiteral("project-delete-confirm"))); }, 2s));
        const qsizetype deletes = fake.requests("DELETE", "/assistant/projects/p1").size();
        confirm->click();
        ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == c.depthBefore - 1; }, 5s))
            << "the page of the deleted project stays open";
        EXPECT_EQ(fake.requests("DELETE", "/assistant/projects/p1").size(), deletes + 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(page);
        window.reset();
    }
}

TEST_F(ShellFixture, WithoutProjectsThereIsNoProjectsSectionNorEntry) {
    withProjects = false;
    open(QSize(1100, 800));
    EXPECT_FALSE(find("projects-toggle"));
    window->resize(600, 800);
    testutil::pump(5ms);
    EXPECT_FALSE(find("projects-entry"));
}

// The appearance is changed in the settings while the shell stays: the sidebar's own fill and the
// colours it set on its texts follow, so that no text stands in the old theme's colours.
TEST_F(ShellFixture, TheSidebarTakesTheNewThemesColoursWhenTheThemeChanges) {
    open(QSize(1100, 700));
    const auto fillOf = [this] { return find<QWidget>(QStringLiteral("home-sidebar"))->palette().color(QPalette::Window); };
    const auto textOf = [this](const char *key) {
        return find<QWidget>(QString::fromLatin1(key))->palette().color(QPalette::WindowText);
    };
    ASSERT_TRUE(find<QWidget>(QStringLiteral("home-sidebar")));
    EXPECT_GT(fillOf().lightness(), 200);
    for (const toolkit::ThemeData &theme : {AppTheme::dark(), AppTheme::light()}) {
        toolkit::Theme::apply(theme);
        testutil::pump(5ms);
        EXPECT_EQ(fillOf().lightness() < 128, theme.isDark());
        EXPECT_EQ(textOf("sidebar-title"), theme.colorScheme.onSurface);
        EXPECT_EQ(textOf("sidebar-new-label"), theme.colorScheme.onSurface);
        EXPECT_EQ(textOf("sidebar-new-hint"), theme.colorScheme.onSurfaceVariant);
    }
}

// A message bar in a conversation, where the composer stands at the bottom of the window: the bar
// stands above the composer, whose microphone and model buttons stay reachable, and goes back to
// the bottom once the composer is gone.
TEST_F(ShellFixture, MessageBarsStandAboveTheComposerNotOverItsButtons) {
    ASSERT_TRUE(openAndAsk(QStringLiteral("Plan a picnic")));
    testutil::pump(50ms);
    auto *composer = find<Composer>(QStringLiteral("composer"));
    ASSERT_TRUE(composer);
    const QRect composerArea(composer->mapTo(window.get(), QPoint(0, 0)), composer->size());
    ASSERT_GT(composerArea.bottom(), window->height() - 120) << "the composer stands at the bottom";

    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier); // says "Copied"
    toolkit::SnackBarHost *host = toolkit::SnackBarHost::of(window.get());
    ASSERT_TRUE(testutil::waitUntil([&] { return host->currentBar() != nullptr; }, 2s));
    testutil::pump(20ms);
    // The bar's painted part lies inside its shadow margins.
    const auto painted = [&] { return host->geometry().adjusted(8, 4, -8, -12); };
    for (const char *key : {"voice-mic", "model-picker", "composer-attach", "send"}) {
        QWidget *button = find(QString::fromLatin1(key));
        if (!button && QByteArray(key) == "voice-mic") continue; // no microphone on this machine
        ASSERT_TRUE(button) << key;
        const QRect area(button->mapTo(window.get(), QPoint(0, 0)), button->size());
        EXPECT_FALSE(painted().intersects(area)) << key;
    }
    EXPECT_FALSE(painted().intersects(composerArea));
    EXPECT_GE(painted().top(), 0);

    // Without a composer in the window (the settings above the shell), the bar is at the bottom.
    host->hideCurrent();
    root->pushPage(new QWidget);
    testutil::pump(30ms);
    toolkit::sayNow(window.get(), QStringLiteral("Saved"));
    ASSERT_TRUE(testutil::waitUntil([&] { return host->currentBar() != nullptr; }, 2s));
    EXPECT_GT(painted().bottom(), window->height() - 40);
}

// With the service gone, a failed row action says so in a message bar and a failed send in the
// chat's error line above the composer: the bar stands above that line too, whichever came first.
TEST_F(ShellFixture, AMessageBarLeavesTheChatsErrorLineInView) {
    ASSERT_TRUE(openAndAsk(QStringLiteral("Plan a picnic")));
    auto *composer = find<Composer>(QStringLiteral("composer"));
    ASSERT_TRUE(composer);
    const QString id = shell->chat()->conversationId().value_or(QString());
    ASSERT_FALSE(id.isEmpty());
    fake.service.addFailure({.path = "/assistant/*", .dropConnection = true, .times = -1});

    toolkit::SnackBarHost *host = toolkit::SnackBarHost::of(window.get());
    const auto pinFails = [&] {
        toolkit::fireAndForget(setConversationPinned(shell, id, true));
        ASSERT_TRUE(testutil::waitUntil([&] { return host->currentBar() != nullptr; }, 5s));
    };
    const auto checkClear = [&] {
        testutil::pump(30ms);
        auto *error = find<QLabel>(QStringLiteral("chat-error"));
        ASSERT_TRUE(error && error->isVisible());
        const QRect errorArea(error->mapTo(window.get(), QPoint(0, 0)), error->size());
        composer = find<Composer>(QStringLiteral("composer"));
        const QRect composerArea(composer->mapTo(window.get(), QPoint(0, 0)), composer->size());
        // The bar's painted part lies inside its shadow margins.
        const QRect painted = host->geometry().adjusted(8, 4, -8, -12);
        EXPECT_FALSE(painted.intersects(errorArea)) << "bar " << painted.y() << "+" << painted.height()
                                                    << ", error line " << errorArea.y();
        EXPECT_FALSE(painted.intersects(composerArea));
        EXPECT_GE(painted.top(), 0);
    };

    // The bar first, then the error line shows under it.
    pinFails();
    ASSERT_FALSE(HasFatalFailure());
    QTest::keyClicks(composer->field(), QStringLiteral("And a barbecue"));
    QTest::keyClick(composer->field(), Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&] { return shell->chat()->error() && !shell->chat()->busy(); }, 5s));
    checkClear();

    // The error line first, then a bar.
    host->hideCurrent();
    ASSERT_TRUE(testutil::waitUntil([&] { return host->currentBar() == nullptr; }, 2s));
    pinFails();
    ASSERT_FALSE(HasFatalFailure());
    checkClear();
    fake.service.clearFailures();
}

// The sidebar's list grows past its height and scrolls: the search line keeps its width, and the
// scroll bar covers neither the field nor the sort button.
TEST_F(ShellFixture, TheSidebarsScrollBarLeavesTheSearchLineAlone) {
    open(QSize(1100, 760), AppTheme::light(), /*standIn=*/false);
    ASSERT_TRUE(testutil::waitUntil([&] { return !list->loading(); }, 5s));
    auto *field = find<QLineEdit>(QStringLiteral("conversation-search"));
    ASSERT_TRUE(field);
    const int shortWidth = field->width();

    for (int i = 0; i < 40; ++i)
        fake.service.conversations.push_back(
            Json{{"id", 500 + i}, {"title", "Trip idea " + std::to_string(i)}, {"pinned", false},
                 {"archived", false}, {"project_id", nullptr}, {"last_message_at", nullptr},
                 {"messages", Json::array()}});
    testutil::run(list->refresh());
    testutil::pump(50ms);
    QScrollBar *shown = nullptr;
    for (QScrollBar *bar : shell->sidebarView()->findChildren<QScrollBar *>())
        if (bar->isVisibleTo(window.get()) && bar->orientation() == Qt::Vertical) shown = bar;
    ASSERT_TRUE(shown) << "the list scrolls";
    EXPECT_EQ(field->width(), shortWidth);
    const QRect barArea(shown->mapTo(window.get(), QPoint(0, 0)), shown->size());
    for (const char *key : {"conversation-search", "conversation-sort"}) {
        QWidget *control = find(QString::fromLatin1(key));
        ASSERT_TRUE(control) << key;
        EXPECT_FALSE(QRect(control->mapTo(window.get(), QPoint(0, 0)), control->size()).intersects(barArea)) << key;
    }
    // It still scrolls the list.
    auto *view = find<ConversationListView>(QStringLiteral("conversation-list"));
    ASSERT_TRUE(view);
    shown->setValue(shown->maximum());
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

// The narrow list's header gets its balance card once the account summary arrives, after the list
// has measured the header: the list makes room for the whole card, and the new-chat button stays
// below it rather than over it.
TEST_F(ShellFixture, TheNarrowListMakesRoomForTheBalanceCardThatArrivesLater) {
    open(QSize(600, 800), AppTheme::light(), /*standIn=*/false);
    ASSERT_TRUE(testutil::waitUntil([&] { return !list->loading(); }, 5s));
    ASSERT_FALSE(me->me()) << "the summary comes after the list was laid out";
    testutil::run(me->refresh());
    ASSERT_TRUE(me->me());

    // The card, and the header's new height, reach the list through a few turns of the event loop.
    QWidget *card = nullptr;
    const auto cardFits = [&] {
        card = find<QWidget>(QStringLiteral("balance-card"));
        return card && card->height() >= card->heightForWidth(card->width());
    };
    ASSERT_TRUE(testutil::waitUntil(cardFits)) << "the card has the height it needs";
    auto *amount = find<QWidget>(QStringLiteral("balance-available"));
    auto *fresh = find<QWidget>(QStringLiteral("list-new"));
    ASSERT_TRUE(amount && fresh);
    const QRect amountArea(amount->mapTo(window.get(), QPoint(0, 0)), amount->size());
    const QRect cardArea(card->mapTo(window.get(), QPoint(0, 0)), card->size());
    const QRect freshArea(fresh->mapTo(window.get(), QPoint(0, 0)), fresh->size());
    EXPECT_TRUE(cardArea.contains(amountArea)) << "the amount is inside the card, not cut off";
    EXPECT_GT(freshArea.top(), cardArea.bottom());
}

// The balance card in the narrow list's header draws its muted texts in the muted colour, in the
// theme it was built in and after a switch while shown, although it stands over the list's viewport.
TEST_F(ShellFixture, TheNarrowListsBalanceCardDrawsItsMutedTextsMuted) {
    open(QSize(600, 800), AppTheme::light(), /*standIn=*/false);
    testutil::run(me->refresh());
    ASSERT_TRUE(testutil::waitUntil([&] { return find<QWidget>(QStringLiteral("balance-card")); }));
    auto *card = find<QWidget>(QStringLiteral("balance-card"));
    for (const toolkit::ThemeData &theme : {AppTheme::light(), AppTheme::dark()}) {
        toolkit::Theme::apply(theme);
        testutil::pump(50ms);
        const QImage image = card->grab().toImage();
        struct Case {
            const char *key;
            QColor ink;
        };
        for (const Case &c : {Case{"balance-title", theme.colorScheme.onSurfaceVariant},
                              Case{"plan-period-end", theme.colorScheme.onSurfaceVariant},
                              Case{"balance-free", theme.colorScheme.onSurfaceVariant},
                              Case{"balance-available", theme.colorScheme.onSurface}}) {
            SCOPED_TRACE(std::string(c.key) + (theme.isDark() ? " dark" : " light"));
            auto *label = card->findChild<QWidget *>(QString::fromLatin1(c.key));
            ASSERT_TRUE(label && label->isVisible());
            const QColor ink =
                testutil::strongestInk(image, QRect(label->mapTo(card, QPoint(0, 0)), label->size()));
            EXPECT_TRUE(testutil::inkNear(ink, c.ink)) << ink.name().toStdString() << " for "
                                                       << c.ink.name().toStdString();
        }
    }
}

// The settings' account page scrolls only when its content needs more height than the window
// gives: its wrapped texts are measured at the page's width, not at the narrowest width they allow.
TEST_F(ShellFixture, TheSettingsPageScrollsOnlyWhenItsContentDoesNotFit) {
    open(QSize(1100, 760), AppTheme::light(), /*standIn=*/false);
    testutil::run(me->refresh());
    find<QToolButton>(QStringLiteral("sidebar-settings"))->click();
    testutil::pump(30ms);
    auto *page = find<QScrollArea>(QStringLiteral("settings-page-account"));
    ASSERT_TRUE(page);
    int fitting = 0;
    for (int height = 560; height <= 900; height += 10) {
        window->resize(1100, height);
        testutil::pump(5ms);
        const int needed = page->widget()->heightForWidth(page->viewport()->width());
        const int shown = page->viewport()->height();
        if (needed > shown) {
            EXPECT_GE(page->verticalScrollBar()->maximum(), needed - shown) << "window height " << height;
            continue;
        }
        ++fitting;
        EXPECT_EQ(page->verticalScrollBar()->maximum(), 0) << "window height " << height << ": needs " << needed
                                                            << " of " << shown;
    }
    EXPECT_GT(fitting, 0);
    EXPECT_LT(fitting, 35) << "some heights are too small for the page";
}

// The chevrons that lead on (the narrow list's Projects entry, the narrow settings' rows) point
// the way the language reads: right in English, left in Arabic.
TEST_F(ShellFixture, ForwardChevronsPointTheWayTheLanguageReads) {
    toolkit::Fonts::ensureLoaded(); // the icons' font, as the program loads it
    // Which way a chevron drawn by `w` points: its open end is tall, its tip short. Above 0 the
    // tip is at the right.
    const auto inkLeaning = [](QWidget *w) {
        QImage image(w->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QList<int> spans; // the height of the ink in each column that has some
        for (int x = 0; x < image.width(); ++x) {
            int top = -1, bottom = -1;
            for (int y = 0; y < image.height(); ++y)
                if (qAlpha(image.pixel(x, y)) > 100) {
                    if (top < 0) top = y;
                    bottom = y;
                }
            if (top >= 0) spans.append(bottom - top + 1);
        }
        if (spans.size() < 2) return 0.0;
        return double(spans.first() - spans.last());
    };
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        const testutil::AppLanguage inLanguage(language);
        const bool rtl = AppStrings::current().layoutDirection() == Qt::RightToLeft;
        open(QSize(600, 800));
        auto *entry = find(QStringLiteral("projects-entry"));
        ASSERT_TRUE(entry);
        toolkit::IconView *chevron = nullptr;
        for (auto *icon : entry->findChildren<toolkit::IconView *>())
            if (icon->name() == QStringLiteral("chevron_right")) chevron = icon;
        ASSERT_TRUE(chevron);
        const double leaning = inkLeaning(chevron);
        EXPECT_TRUE(rtl ? leaning < 0 : leaning > 0) << "the Projects entry's leans " << leaning;

        find<QToolButton>(QStringLiteral("shell-settings"))->click();
        QWidget *row = nullptr;
        ASSERT_TRUE(testutil::waitUntil([&] { return (row = find(QStringLiteral("settings-section-account"))); }, 2s));
        testutil::pump(20ms);
        toolkit::IconView *rowChevron = nullptr;
        for (auto *icon : row->findChildren<toolkit::IconView *>())
            if (icon->name() == QStringLiteral("chevron_right")) rowChevron = icon;
        ASSERT_TRUE(rowChevron && rowChevron->isVisible());
        const double rowLeaning = inkLeaning(rowChevron);
        EXPECT_TRUE(rtl ? rowLeaning < 0 : rowLeaning > 0) << "a settings row's leans " << rowLeaning;
        window.reset();
    }
}

// The settings' section list names each section next to its icon, in English and in Arabic: the
// Arabic window puts the name at the right beside the icon, not at the far side of the entry.
TEST_F(ShellFixture, TheSettingsSectionNamesStandNextToTheirIconsInBothDirections) {
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        const testutil::AppLanguage inLanguage(language);
        const Qt::LayoutDirection direction = AppStrings::current().layoutDirection();
        open(QSize(1100, 760));
        find<QToolButton>(QStringLiteral("sidebar-settings"))->click();
        testutil::pump(30ms);
        QWidget *entry = find(QStringLiteral("settings-nav-assistant"));
        ASSERT_TRUE(entry);
        ASSERT_EQ(entry->layoutDirection(), direction);

        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window->repaint();
        const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
        const QImage image = shown.copy(QRect(entry->mapTo(window.get(), QPoint(0, 0)), entry->size()));
        const QRgb background = image.pixel(image.width() / 2, 2);
        // The name's ink, leaving out the icon and the padding at either end.
        const int inner = 12 + 20 + 4;
        int first = -1, last = -1;
        for (int x = inner; x < image.width() - inner; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (std::abs(qGray(image.pixel(x, y)) - qGray(background)) > 60) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        ASSERT_GE(first, 0) << "the name is drawn";
        ASSERT_LT(last - first, image.width() / 2) << "a name shorter than the entry";
        if (direction == Qt::LeftToRight)
            EXPECT_LT(first, inner + 20) << "the name starts after the icon at the left";
        else
            EXPECT_GT(last, image.width() - inner - 20) << "the name ends before the icon at the right";
        window.reset();
    }
}

// A title too long for its place is cut at its own end, in the list and over the chat: an
// English title ends with the ellipsis at the right also in Arabic, an Arabic one at the left also
// in English, so that nothing reads "...Make a web page".
TEST_F(ShellFixture, ACutTitleEndsWithTheEllipsisAtItsOwnEndInEitherLanguage) {
    const QString english = QStringLiteral("Make a web page with a diagram of the kitchen and the garden, ").repeated(3);
    const QString arabic = QStringLiteral("\u0645\u062e\u0637\u0637 \u0627\u0644\u0645\u0637\u0628\u062e "
                                          "\u0648\u0627\u0644\u062d\u062f\u064a\u0642\u0629 \u0641\u064a "
                                          "\u0635\u0641\u062d\u0629 \u0648\u064a\u0628 \u0648\u0627\u062d\u062f\u0629 "
                                          "\u0645\u0639 \u0631\u0633\u0645 ")
                               .repeated(4);
    const struct {
        const char *language;
        QString title;
        bool ellipsisAtTheLeft;
    } cases[] = {
        {"en", english, false},
        {"ar", english, false},
        {"en", arabic, true},
        {"ar", arabic, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.ellipsisAtTheLeft ? ", Arabic title" : ", English title"));
        const testutil::AppLanguage inLanguage(c.language);
        fake.service.conversations = Json::array({Json{{"id", 900}, {"title", c.title.toStdString()}, {"pinned", false},
                                                       {"archived", false}, {"project_id", nullptr},
                                                       {"last_message_at", nullptr}, {"messages", Json::array()}}});
        open(QSize(1100, 760), AppTheme::light(), /*standIn=*/false);
        testutil::run(list->refresh());
        ASSERT_TRUE(testutil::waitUntil([&] { return find(QStringLiteral("900")) != nullptr; }, 5s));
        list->select(QStringLiteral("900"));
        ASSERT_TRUE(testutil::waitUntil([&] { return find(QStringLiteral("chat-title")) != nullptr; }, 5s));
        testutil::pump(50ms);

        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window->repaint();
        const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
        const bool rtl = AppStrings::current().layoutDirection() == Qt::RightToLeft;
        // Whether the ink at the left of the widget's text is a few pixels high, as the ellipsis'
        // dots are; `end` leaves out that many pixels at the widget's end (a button there).
        const auto ellipsisAtTheLeft = [&](QWidget *w, int end) {
            const QImage image = shown.copy(QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()));
            const QRgb background = image.pixel(image.width() / 2, 1);
            const int from = rtl ? end : 0, to = rtl ? image.width() : image.width() - end;
            const auto inked = [&](int x, int y) { return std::abs(qGray(image.pixel(x, y)) - qGray(background)) > 80; };
            int left = -1;
            for (int x = from; x < to && left < 0; ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (inked(x, y)) {
                        left = x;
                        break;
                    }
            EXPECT_GE(left, 0) << "the title is drawn";
            int top = image.height(), bottom = -1;
            for (int x = std::max(left, 0); x < left + 2; ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (inked(x, y)) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            return bottom - top <= 3;
        };
        QWidget *row = find(QStringLiteral("900")); // its menu button leaves the title less room
        QWidget *title = find(QStringLiteral("chat-title"));
        ASSERT_TRUE(row && title);
        EXPECT_EQ(ellipsisAtTheLeft(row, 40), c.ellipsisAtTheLeft) << "in the list";
        EXPECT_EQ(ellipsisAtTheLeft(title, 0), c.ellipsisAtTheLeft) << "over the chat";
        window.reset();
    }
}

// A conversation archived from the list leaves it: when the wide pane shows it, the pane turns to
// a new chat, as for a deleted one; archiving another one leaves the pane alone.
TEST_F(ShellFixture, ArchivingTheOpenConversationTurnsThePaneToANewChat) {
    struct Case {
        const char *name;
        const char *archived;
        std::optional<QString> paneAfter;
    };
    const Case cases[] = {{"the open one", "7", std::nullopt}, {"another one", "8", QStringLiteral("7")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.service.conversations = Json::array();
        for (int id : {7, 8})
            fake.service.conversations.push_back(
                Json{{"id", id}, {"title", "Trip " + std::to_string(id)}, {"pinned", false}, {"archived", false},
                     {"project_id", nullptr}, {"last_message_at", "2026-03-01T10:00:00Z"},
                     {"messages", Json::array()}});
        open(QSize(1200, 800), AppTheme::light(), /*standIn=*/false);
        testutil::run(list->refresh());
        shell->open(QStringLiteral("7"));
        ASSERT_TRUE(testutil::waitUntil([&] { return shell->chat() && shell->chat()->conversationId() == "7"; }, 5s));

        auto *view = find<ConversationListView>(QStringLiteral("conversation-list"));
        ASSERT_TRUE(view);
        ConversationRow *row = nullptr;
        ASSERT_TRUE(testutil::waitUntil([&] {
            view->scrollToRow(QString::fromLatin1(c.archived));
            row = view->findChild<ConversationRow *>(QString::fromLatin1(c.archived));
            return row && row->isVisible();
        }, 5s));
        QTest::mouseMove(row, row->rect().center());
        QCoreApplication::processEvents();
        QTest::mouseClick(row->moreButton(), Qt::LeftButton);
        ASSERT_TRUE(testutil::waitUntil([&] { return view->openMenu() != nullptr; }, 1s));
        QAction *archive = nullptr;
        for (QAction *action : view->openMenu()->actions())
            if (action->objectName() == QStringLiteral("conversation-action-archive")) archive = action;
        ASSERT_TRUE(archive);
        archive->trigger();
        QApplication::setActiveWindow(window.get()); // the offscreen platform keeps it with the popup
        ASSERT_TRUE(testutil::waitUntil([&] { return !list->rowOf(QString::fromLatin1(c.archived)); }, 5s));
        testutil::pump(20ms);
        EXPECT_EQ(list->selectedId(), c.paneAfter);
        ASSERT_TRUE(shell->chat());
        EXPECT_EQ(shell->chat()->conversationId(), c.paneAfter);
        window.reset();
        testutil::pump(5ms);
    }
}

// Each page the shell opens takes the keyboard in its own content, never on its bar's Back
// button, where Space would close it again; closing it gives the keyboard back where it was (the
// chat's composer, the conversation list), not to the first button Qt finds.
TEST_F(ShellFixture, APageOpensWithTheKeyboardInItsContentAndGivesItBackWhenItCloses) {
    struct Case {
        const char *name;
        bool wide;
        const char *opener; // the control clicked
    };
    const Case cases[] = {
        {"settings, wide", true, "sidebar-settings"},
        {"connections, wide", true, "sidebar-connections"},
        {"recipes, wide", true, "sidebar-recipes"},
        {"archived, wide", true, "conversation-archived"},
        {"a project, wide", true, "project-7"},
        {"settings, narrow", false, "shell-settings"},
        {"connections, narrow", false, "shell-connections"},
        {"recipes, narrow", false, "shell-recipes"},
        {"projects, narrow", false, "projects-entry"},
        {"archived, narrow", false, "conversation-archived"},
    };
    fake.service.me["recipes"] = true;
    fake.service.projects.push_back(Json{{"id", 7}, {"name", "Kitchen"}, {"instructions", ""}, {"files", Json::array()}});
    const auto within = [](const QWidget *w, const auto &test) {
        for (; w; w = w->parentWidget())
            if (test(w)) return true;
        return false;
    };
    const auto describe = [](const QWidget *w) {
        return (w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName()
                  : QStringLiteral("nothing"))
            .toStdString();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.wide ? QSize(1100, 760) : QSize(700, 760), AppTheme::light(), /*standIn=*/false);
        testutil::run(me->refresh());
        testutil::run(projects->refresh());
        testutil::pump(20ms);
        QWidget *before = QApplication::focusWidget();
        ASSERT_TRUE(before);
        EXPECT_EQ(before->objectName(), c.wide ? "composer-input" : "conversation-list");
        QWidget *opener = nullptr;
        ASSERT_TRUE(testutil::waitUntil([&] { return (opener = find(QString::fromLatin1(c.opener))) != nullptr; }, 5s));
        const QPoint at = opener->mapTo(window.get(), opener->rect().center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 2; }, 2s));
        testutil::pump(200ms); // its content loaded
        QWidget *page = root->currentPage();
        QWidget *focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && (focus == page || page->isAncestorOf(focus))) << describe(focus);
        EXPECT_FALSE(within(focus, [](const QWidget *w) { return qobject_cast<const toolkit::AppBar *>(w); }))
            << "the keyboard is on the bar: " << describe(focus);
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 1; }, 2s));
        testutil::pump(20ms);
        // Narrow: the control that opened the page, when the click gave it the keyboard.
        QWidget *back = QApplication::focusWidget();
        EXPECT_TRUE(back == before || (!c.wide && back == opener)) << "back at " << describe(back);
        window.reset();
    }
}

// A page whose form stands in a scrolling area opens with the keyboard in the form's first
// field, so what is typed lands there: deleting the account from the settings.
TEST_F(ShellFixture, APageWithAFormInAScrollingAreaOpensWithTheKeyboardInItsFirstField) {
    open(QSize(1100, 760), AppTheme::light(), /*standIn=*/false);
    testutil::run(me->refresh());
    const auto click = [&](const char *key) {
        QWidget *w = nullptr;
        ASSERT_TRUE(testutil::waitUntil([&] { return (w = find(QString::fromLatin1(key))) && w->isVisible(); }, 5s));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, w->mapTo(window.get(), w->rect().center()));
    };
    click("sidebar-settings");
    ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 2; }, 2s));
    click("settings-delete-account");
    ASSERT_TRUE(testutil::waitUntil([&] { return root->depth() == 3; }, 2s));
    testutil::pump(100ms);
    QWidget *field = root->currentPage()->findChild<QWidget *>(QStringLiteral("nembrix-auth-password"));
    ASSERT_TRUE(field);
    auto *edit = field->findChild<QLineEdit *>();
    ASSERT_TRUE(edit);
    for (const char c : {'s', 'e', 'c'}) QTest::keyClick(window->windowHandle(), c);
    EXPECT_EQ(edit->text(), QStringLiteral("sec"));
}

// The key typed right after the shortcut, while the sidebar still slides in, is the search's.
TEST_F(ShellFixture, AKeyTypedRightAfterTheSearchShortcutGoesToTheSearchWhileTheSidebarSlidesIn) {
    open(QSize(1100, 700), AppTheme::light(), /*standIn=*/false);
    QWindow *handle = window->windowHandle();
    QTest::keyClick(handle, Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(shell->sidebar()->collapsed());
    testutil::pump(20ms);
    auto *composer = find<Composer>(QStringLiteral("composer"));
    ASSERT_TRUE(composer);
    ASSERT_EQ(QApplication::focusWidget(), composer->field());
    shell->sidebarDuration = 200ms;
    QTest::keyClick(handle, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(handle, 'a');
    auto *search = find<QLineEdit>(QStringLiteral("conversation-search"));
    ASSERT_TRUE(search);
    EXPECT_EQ(search->text(), QStringLiteral("a"));
    EXPECT_TRUE(composer->field()->toPlainText().isEmpty());
    testutil::pump(250ms);
}
