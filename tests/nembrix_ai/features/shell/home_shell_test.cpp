// The home shell: its two layouts, which chat pane it keeps, its shortcuts through the window's
// key router, the pages it pushes and the side panel on narrow windows.
#include "shell_fixture.h"

#include "nembrix_ai/features/settings/settings_screen.h"
#include "nembrix_ai/features/shell/scoped_routes.h"
#include "nembrix_ai/features/shell/sidebar_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "toolkit/modal.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>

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
    EXPECT_EQ(shell->chatPaneId(), QStringLiteral("c-7"));
}

TEST_F(ShellFixture, TheWidePaneIsKeptForTheSameConversationAndReplacedLaterOtherwise) {
    open(QSize(1200, 800));
    QPointer<QWidget> first = shell->chatPane();
    ASSERT_TRUE(first);
    EXPECT_EQ(shell->chatPaneId(), std::nullopt);
    EXPECT_EQ(shell->chatFor(std::nullopt), first.data()) << "both none count as the same";

    list->select(QStringLiteral("a"));
    QPointer<QWidget> a = shell->chatPane();
    EXPECT_NE(a.data(), first.data());
    EXPECT_TRUE(first) << "the outgoing pane is deleted only later";
    list->select(QStringLiteral("a"));
    EXPECT_EQ(shell->chatPane(), a.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);

    // A new chat is always a fresh pane, also twice in a row.
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    QPointer<QWidget> fresh1 = shell->chatPane();
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    QPointer<QWidget> fresh2 = shell->chatPane();
    EXPECT_NE(fresh1.data(), a.data());
    EXPECT_NE(fresh2.data(), fresh1.data());
    EXPECT_EQ(list->selectedId(), std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(fresh1);
    EXPECT_TRUE(fresh2);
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
        {"copy without a chat", true, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false},
        {"a letter alone", true, Qt::Key_N, Qt::NoModifier, false},
        {"Esc with nothing to close", true, Qt::Key_Escape, Qt::NoModifier, false},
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
    QWidget *pane = shell->chatPane();
    QTest::keyClick(searchField, Qt::Key_N, Qt::ControlModifier);
    EXPECT_NE(shell->chatPane(), pane);
    EXPECT_EQ(searchField->text(), "hello");
}

TEST_F(ShellFixture, SearchShortcutExpandsTheSidebarAndFocusesTheNewSearchField) {
    open(QSize(1100, 700));
    QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(shell->sidebar()->collapsed());
    testutil::pump(5ms);
    EXPECT_FALSE(shell->sidebarView()) << "a collapsed sidebar leaves the window";
    EXPECT_TRUE(find("sidebar-expand"));
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(shell->sidebar()->collapsed());
    ASSERT_TRUE(testutil::waitUntil([&] { return searchField && searchField->hasFocus(); }, 2s));
    EXPECT_TRUE(searchField->text().isEmpty());
}

TEST_F(ShellFixture, EscClosesTheSidePanelOnlyOnWideWindows) {
    open(QSize(1100, 700));
    shell->sidePanel()->open(QStringLiteral("main.py"), QStringLiteral("python"), QStringLiteral("print(1)"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(shell->sidePanel()->content());
    const QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(shell->handleKey(esc));
}

TEST_F(ShellFixture, NothingActsWhileAPageOrADialogStandsAboveTheShell) {
    open(QSize(1100, 700));
    const QKeyEvent newChat(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier);
    root->pushPage(new QWidget);
    testutil::pump(5ms);
    QWidget *pane = shell->chatPane();
    EXPECT_FALSE(shell->handleKey(newChat));
    EXPECT_EQ(shell->chatPane(), pane);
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
