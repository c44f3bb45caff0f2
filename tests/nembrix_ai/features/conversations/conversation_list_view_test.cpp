// The conversation list view against the local fake service: list states, search across pages,
// sections, the row menu, rename in place, delete and archive with their undo bars, and paging.
#include "conversation_list_view_fixture.h"

#include "support/stall_bound.h"
#include "nembrix_ai/features/projects/projects_controller.h"

#include <QApplication>
#include <QLabel>

#include <time.h>

using namespace convtest;
using namespace std::chrono_literals;

namespace {


QString textOf(QWidget *w) {
    auto *label = qobject_cast<QLabel *>(w);
    return label ? label->text() : QString();
}

} // namespace

TEST_F(ConversationListViewTest, TheFirstLoadShowsOnlyTheSearchLineAndASpinnerThenTheRows) {
    seed({conversation(1, "Pinned plan", t08, true), conversation(2, "Budget", t09), conversation(3, "", t08)});
    hold("GET", "/assistant/conversations");
    make();
    w = std::make_unique<pagetest::Window>(QSize(360, 640));
    view = new ConversationListView(*list, [this](const QString &id) { selected << id; });
    auto *header = new QLabel(QStringLiteral("host header"));
    header->setObjectName(QStringLiteral("host-header"));
    view->setHeader(header);
    w->nav->setFirstPage(view);
    toolkit::fireAndForget(list->refresh());
    QCoreApplication::processEvents();
    view->rebuildNow();

    ASSERT_NE(view->statusView(), nullptr);
    EXPECT_EQ(view->statusView()->objectName(), "list-progress");
    EXPECT_TRUE(header->isVisible());
    EXPECT_TRUE(view->searchField()->isVisible());
    EXPECT_FALSE(view->archivedEntry()->isVisibleTo(view));
    EXPECT_TRUE(view->shownIds().isEmpty());
    EXPECT_EQ(view->footerView(), nullptr);

    releaseHeld();
    settle();
    EXPECT_EQ(view->statusView(), nullptr);
    EXPECT_TRUE(view->archivedEntry()->isVisibleTo(view));
    // Pinned first, then the older ones by activity.
    EXPECT_EQ(view->shownIds(), QStringList({"1", "2", "3"}));
    EXPECT_EQ(view->headerTexts(), QStringList({"Pinned", "Older"}));
    ASSERT_NE(row("3"), nullptr);
    EXPECT_EQ(row("3")->displayTitle(), "New conversation"); // no title: the untitled text
    EXPECT_EQ(row("2")->objectName(), "2");                  // a row's key is its id

    // A tap selects.
    QTest::mouseClick(row("2"), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(selected, QStringList({"2"}));
}

TEST_F(ConversationListViewTest, AnEmptyAccountSaysSoAndStillOffersTheArchive) {
    seed({});
    show();
    ASSERT_NE(view->statusView(), nullptr);
    EXPECT_EQ(textOf(view->statusView()), "No conversations yet.");
    EXPECT_TRUE(view->archivedEntry()->isVisibleTo(view));
    EXPECT_TRUE(view->headerTexts().isEmpty());
}

TEST_F(ConversationListViewTest, AFailedFirstLoadOffersARetryAndAFailedReloadKeepsTheRows) {
    script("GET", "/assistant/conversations", 500);
    show();
    ASSERT_NE(view->statusView(), nullptr);
    EXPECT_EQ(view->statusView()->objectName(), "list-error");

    seed({conversation(1, "Back again", t08)});
    auto *retry = view->statusView()->findChild<QPushButton *>();
    ASSERT_NE(retry, nullptr);
    retry->click();
    settle();
    EXPECT_EQ(view->shownIds(), QStringList({"1"}));
    EXPECT_EQ(view->statusView(), nullptr);

    script("GET", "/assistant/conversations", 500);
    testutil::run(list->refresh());
    settle();
    EXPECT_EQ(view->shownIds(), QStringList({"1"}));
    EXPECT_EQ(view->statusView(), nullptr);
}

TEST_F(ConversationListViewTest, SearchLoadsEveryPageAndSaysNoMatchOnlyAfterTheLast) {
    seedMany(45); // three pages of 20; the service lists the highest id first
    service.conversations[0]["title"] = "Quarterly résumé";
    show();
    ASSERT_EQ(view->shownIds().size(), 20);
    ASSERT_TRUE(list->hasMore());

    // The only match is on the last page: while pages load nothing is said.
    view->searchField()->setText(QStringLiteral("RESUME"));
    view->rebuildNow();
    EXPECT_EQ(view->statusView(), nullptr);
    ASSERT_TRUE(testutil::waitUntil([&] {
        view->rebuildNow();
        return !list->hasMore() && !list->loadingMore();
    }));
    view->rebuildNow();
    EXPECT_EQ(view->shownIds(), QStringList({"1"}));
    EXPECT_EQ(view->statusView(), nullptr);
    EXPECT_EQ(requests("GET", "/assistant/conversations").size(), 3);

    view->searchField()->setText(QStringLiteral("nothing like this"));
    view->rebuildNow();
    ASSERT_NE(view->statusView(), nullptr);
    EXPECT_EQ(textOf(view->statusView()), "No matching conversations");

    // Escape empties the field and takes the focus away.
    view->searchField()->setFocus();
    ASSERT_TRUE(testutil::waitUntil([&] { return view->searchField()->hasFocus(); }));
    sendKey(view->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(view->searchField()->text().isEmpty());
    EXPECT_FALSE(view->searchField()->hasFocus());
    view->rebuildNow();
    EXPECT_EQ(view->shownIds().size(), 45);
}

TEST_F(ConversationListViewTest, SpacesOnlyShowEveryRowAndLoadNoFurtherPage) {
    seedMany(25);
    show();
    view->searchField()->setText(QStringLiteral("   "));
    testutil::pump(30ms);
    view->rebuildNow();
    EXPECT_EQ(view->shownIds().size(), 20);
    EXPECT_EQ(requests("GET", "/assistant/conversations").size(), 1);
    EXPECT_TRUE(view->findChild<QToolButton *>(QStringLiteral("conversation-search-clear"))->isVisibleTo(view));
}

TEST_F(ConversationListViewTest, HeadersFollowTheSort) {
    seed({conversation(1, "b", t08), conversation(2, "a", t09)});
    show();
    EXPECT_EQ(view->headerTexts(), QStringList({"Older"}));

    // The title sort without pinned rows: no header at all; with one, Pinned and All chats.
    testutil::run(list->setSort(ConversationSort::title));
    view->rebuildNow();
    EXPECT_TRUE(view->headerTexts().isEmpty());
    EXPECT_EQ(view->shownIds(), QStringList({"2", "1"}));
    testutil::run(list->setPinned(QStringLiteral("1"), true));
    view->rebuildNow();
    EXPECT_EQ(view->headerTexts(), QStringList({"Pinned", "All chats"}));

    // The sort menu marks the current sort and sets another.
    view->sortButton()->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return view->openMenu() != nullptr; }));
    QMenu *menu = view->openMenu();
    EXPECT_EQ(keysOf(menu), QStringList({"conversation-sort-lastActivity", "conversation-sort-created",
                                         "conversation-sort-title"}));
    EXPECT_TRUE(menu->actions()[2]->isChecked());
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    ASSERT_TRUE(choose(menu, QStringLiteral("conversation-sort-created")));
    ASSERT_TRUE(testutil::waitUntil([&] { return list->sort() == ConversationSort::created; }));
}

TEST_F(ConversationListViewTest, TheMenuOffersMoveOnlyWithProjectsAndTheSelectedRowAlwaysShowsItsButton) {
    seed({conversation(1, "Pinned", t08, true), conversation(2, "Plain", t09)});
    show();
    // A pinned row shows its pin mark until its actions button shows.
    ASSERT_NE(row("1"), nullptr);
    EXPECT_TRUE(row("1")->pinMark()->isVisibleTo(row("1")));
    EXPECT_FALSE(row("1")->moreButton()->isVisibleTo(row("1")));

    QMenu *menu = openMenuOf(QStringLiteral("2"));
    EXPECT_EQ(keysOf(menu), QStringList({"conversation-action-rename", "conversation-action-pin",
                                         "conversation-action-archive", "conversation-action-delete"}));
    EXPECT_EQ(menu->actions()[1]->text(), "Pin");
    menu->close();
    ASSERT_TRUE(testutil::waitUntil([&] { return view->openMenu() == nullptr; }));

    ProjectsController projects(hub->api());
    view->setProjects(&projects);
    menu = openMenuOf(QStringLiteral("1"));
    EXPECT_EQ(keysOf(menu), QStringList({"conversation-action-rename", "conversation-action-pin", "conversation-move",
                                         "conversation-action-archive", "conversation-action-delete"}));
    EXPECT_EQ(menu->actions()[1]->text(), "Unpin");
    menu->close();
    ASSERT_TRUE(testutil::waitUntil([&] { return view->openMenu() == nullptr; }));
    projects.dispose();

    // The selected row: button always there, so never its pin mark.
    list->select(QStringLiteral("1"));
    QTest::mouseMove(view->viewport(), QPoint(5, 5));
    view->rebuildNow();
    ASSERT_NE(row("1"), nullptr);
    EXPECT_TRUE(row("1")->moreButton()->isVisibleTo(row("1")));
    EXPECT_FALSE(row("1")->pinMark()->isVisibleTo(row("1")));
    EXPECT_TRUE(row("1")->isSelected());
}

// A menu still open, or just closed, when the list goes (the window closes, the layout changes):
// the menu goes with the list, and the step that ends the menu's wait must not touch it.
TEST_F(ConversationListViewTest, AMenuOpenWhenTheListGoesEndsWithoutTouchingIt) {
    struct Case {
        const char *name;
        std::function<void()> open;
        bool closeFirst; // closed, and the list gone before the close is decided
    };
    const auto openRowMenu = [&] { openMenuOf(QStringLiteral("1")); };
    const auto openSortMenu = [&] {
        auto *sort = view->findChild<QAbstractButton *>(QStringLiteral("conversation-sort"));
        ASSERT_TRUE(sort);
        sort->click();
    };
    const Case cases[] = {
        {"row menu", openRowMenu, false},
        {"row menu just closed", openRowMenu, true},
        {"sort menu", openSortMenu, false},
        {"sort menu just closed", openSortMenu, true},
    };
    seed({conversation(1, "One", t08)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show();
        c.open();
        QPointer<QMenu> menu = view->openMenu();
        ASSERT_TRUE(menu);
        if (c.closeFirst) menu->close();
        w.reset();
        EXPECT_FALSE(menu);
        testutil::pump(50ms);
    }
}

TEST_F(ConversationListViewTest, RenameInPlaceCommitsByEnterOrFocusLossAndNotByEscape) {
    seed({conversation(1, "Old title", t08), conversation(2, "Other", t09)});
    show();
    auto renames = [&] { return int(requests("PATCH", "/assistant/conversations/1").size()); };

    // Escape: nothing is sent.
    ASSERT_TRUE(choose(openMenuOf(QStringLiteral("1")), QStringLiteral("conversation-action-rename")));
    EXPECT_EQ(view->renamingId(), "1");
    QLineEdit *field = view->renameField();
    ASSERT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->parentWidget(), row("1"));
    EXPECT_EQ(field->selectedText(), "Old title");
    QTest::keyClicks(field, QStringLiteral("Typed"));
    sendKey(field, Qt::Key_Escape);
    EXPECT_FALSE(view->renamingId());
    testutil::pump(30ms);
    EXPECT_EQ(renames(), 0);
    EXPECT_EQ(list->titleOf("1"), "Old title");

    // The same title after trimming, or blanks: nothing is sent either.
    for (const QString &typed : {QStringLiteral("  Old title "), QStringLiteral("   ")}) {
        view->startRename(QStringLiteral("1"));
        field->setText(typed);
        sendKey(field, Qt::Key_Return);
        testutil::pump(20ms);
        EXPECT_EQ(renames(), 0) << typed.toStdString();
    }

    // Enter sends the trimmed text.
    view->startRename(QStringLiteral("1"));
    ASSERT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); }));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("  New title  "));
    sendKey(field, Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&] { return renames() == 1; }));
    EXPECT_EQ(bodyOf(requests("PATCH", "/assistant/conversations/1")[0]), (Json{{"title", "New title"}}));
    EXPECT_EQ(list->titleOf("1"), "New title");

    // Losing the focus commits.
    view->startRename(QStringLiteral("1"));
    ASSERT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); }));
    field->setText(QStringLiteral("By focus"));
    view->searchField()->setFocus();
    ASSERT_TRUE(testutil::waitUntil([&] { return renames() == 2; }));
    EXPECT_EQ(list->titleOf("1"), "By focus");
    EXPECT_FALSE(view->renamingId());
}

// A rename ended from the keyboard leaves the keyboard on the conversation's row, also once the
// new title is in and the list is redrawn: Space then opens it.
TEST_F(ConversationListViewTest, AfterARenameTheKeyboardStaysOnTheRow) {
    seed({conversation(1, "Old title", t08), conversation(2, "Other", t09)});
    show();
    QLineEdit *field = view->renameField();
    for (const Qt::Key end : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(end == Qt::Key_Return ? "Enter" : "Escape");
        selected.clear();
        view->startRename(QStringLiteral("1"));
        ASSERT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); }));
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Renamed"));
        QTest::keyClick(field, end);
        if (end == Qt::Key_Return) {
            ASSERT_TRUE(testutil::waitUntil([&] { return list->titleOf("1") == "Renamed"; }));
        }
        view->rebuildNow();
        testutil::pump(30ms);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_EQ(focus->objectName(), "1");
        QTest::keyClick(focus, Qt::Key_Space);
        EXPECT_EQ(selected, QStringList{"1"});
    }
}

TEST_F(ConversationListViewTest, ATitleCannotBeTypedPast120Characters) {
    seed({conversation(1, "Short", t08)});
    show();
    view->startRename(QStringLiteral("1"));
    QLineEdit *field = view->renameField();
    ASSERT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); }));
    field->selectAll();
    field->insert(QStringLiteral("abc"));
    const QString face = QString::fromUtf8("😀"); // two UTF-16 units, one character
    field->insert(face.repeated(130));             // pasted
    emit field->textEdited(field->text());
    EXPECT_EQ(field->text(), QStringLiteral("abc") + face.repeated(117));
    sendKey(field, Qt::Key_Escape);
}

// A title longer than can be typed shows cut in the field; ending the rename without an edit, by
// Enter or by a click elsewhere, keeps the whole title on the service. An edit still renames.
TEST_F(ConversationListViewTest, AnUneditedLongTitleIsNotSentCut) {
    const std::string longTitle = std::string(150, 'x') + " end";
    seed({conversation(1, longTitle.c_str(), t08), conversation(2, "Other", t09)});
    show();
    auto renames = [&] { return int(requests("PATCH", "/assistant/conversations/1").size()); };
    QLineEdit *field = view->renameField();

    for (const bool byEnter : {true, false}) {
        ASSERT_TRUE(choose(openMenuOf(QStringLiteral("1")), QStringLiteral("conversation-action-rename")));
        ASSERT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); }));
        EXPECT_EQ(field->text().size(), 120);
        if (byEnter) sendKey(field, Qt::Key_Return);
        else view->searchField()->setFocus();
        ASSERT_TRUE(testutil::waitUntil([&] { return !view->renamingId(); }));
        testutil::pump(30ms);
        EXPECT_EQ(renames(), 0) << (byEnter ? "Enter" : "focus loss");
        EXPECT_EQ(list->titleOf("1"), QString::fromStdString(longTitle));
    }

    view->startRename(QStringLiteral("1"));
    ASSERT_TRUE(testutil::waitUntil([&] { return field->hasFocus(); }));
    field->end(false);
    QTest::keyClick(field, Qt::Key_Backspace);
    sendKey(field, Qt::Key_Return);
    ASSERT_TRUE(testutil::waitUntil([&] { return renames() == 1; }));
    EXPECT_EQ(list->titleOf("1"), QString(119, QLatin1Char('x')));
}

TEST_F(ConversationListViewTest, ASecondDeleteSendsTheFirstAndUndoBringsBackOnlyTheSecond) {
    seed({conversation(1, "One", t08), conversation(2, "Two", t09), conversation(3, "Three", t09)});
    show();
    ASSERT_TRUE(choose(openMenuOf(QStringLiteral("1")), QStringLiteral("conversation-action-delete")));
    view->rebuildNow();
    EXPECT_FALSE(view->shownIds().contains("1"));
    EXPECT_EQ(w->snackText(), "Conversation deleted");
    EXPECT_EQ(deletes(), 0);

    ASSERT_TRUE(choose(openMenuOf(QStringLiteral("2")), QStringLiteral("conversation-action-delete")));
    // The second bar replaced the first: the first deletion goes out now.
    ASSERT_TRUE(testutil::waitUntil([&] { return deletes() == 1; }));
    EXPECT_EQ(requests("DELETE", "/assistant/conversations/")[0].path, "/api/assistant/conversations/1");
    ASSERT_TRUE(testutil::waitUntil([&] { return w->snackText() == "Conversation deleted"; }));

    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("snack-bar-action")));
    view->rebuildNow();
    EXPECT_TRUE(view->shownIds().contains("2"));
    EXPECT_FALSE(view->shownIds().contains("1"));
    testutil::pump(30ms);
    EXPECT_EQ(deletes(), 1);
}

TEST_F(ConversationListViewTest, UndoOfAnArchiveBeforeItsAnswerWaitsThenListsItAgainAsTheServiceKeepsIt) {
    seed({conversation(1, "Pinned one", t08, true), conversation(2, "Other", t09)});
    show();
    hold("PATCH", "/assistant/conversations/1");
    ASSERT_TRUE(choose(openMenuOf(QStringLiteral("1")), QStringLiteral("conversation-action-archive")));
    view->rebuildNow();
    EXPECT_EQ(view->shownIds(), QStringList({"2"}));
    ASSERT_EQ(w->snackText(), "Conversation archived");
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("snack-bar-action")));
    // The archive's request may reach the service only now; nothing follows it while it is held.
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    testutil::pump(20ms);
    EXPECT_EQ(requests("PATCH", "/assistant/conversations/1").size(), 1); // only the archive, held

    releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return requests("PATCH", "/assistant/conversations/1").size() == 2; }));
    EXPECT_EQ(bodyOf(requests("PATCH", "/assistant/conversations/1")[1]), (Json{{"archived", false}}));
    view->rebuildNow();
    EXPECT_TRUE(view->shownIds().contains("1"));
    // The service kept the pin through the archive: the row is pinned again, as a refresh shows it.
    ASSERT_TRUE(testutil::waitUntil([&] { return list->rowOf("1") && list->rowOf("1")->pinned; }));
    view->rebuildNow();
    EXPECT_EQ(view->shownIds().first(), "1");
}

TEST_F(ConversationListViewTest, ARefusedActionSaysWhyAndLeavesTheListAsItWas) {
    seed({conversation(1, "One", t08), conversation(2, "Two", t09)});
    show();
    const QStringList before = view->shownIds();
    script("PATCH", "/assistant/conversations/2", 500);
    ASSERT_TRUE(choose(openMenuOf(QStringLiteral("2")), QStringLiteral("conversation-action-pin")));
    ASSERT_TRUE(testutil::waitUntil([&] { return !w->snackText().isEmpty(); }));
    view->rebuildNow();
    EXPECT_EQ(view->shownIds(), before);
    EXPECT_FALSE(list->rowOf("2")->pinned);
}

TEST_F(ConversationListViewTest, MovingAsksForTheProjectWithTheCurrentOneMarked) {
    service.projects = Json::array({Json{{"id", 7}, {"name", "Launch"}, {"files", Json::array()}}});
    seed({conversation(1, "One", t08)});
    ProjectsController projects(hub->api());
    testutil::run(projects.refresh());
    show();
    view->setProjects(&projects);

    // Dismissed: nothing is sent.
    ASSERT_TRUE(choose(openMenuOf(QStringLiteral("1")), QStringLiteral("conversation-move")));
    ASSERT_TRUE(testutil::waitUntil([&] { return w->dialog() != nullptr; }));
    EXPECT_NE(w->inDialog<QWidget>(QStringLiteral("move-to-7")), nullptr);
    w->dialog()->close();
    testutil::pump(20ms);
    EXPECT_TRUE(requests("PATCH", "/assistant/conversations/1").isEmpty());

    ASSERT_TRUE(choose(openMenuOf(QStringLiteral("1")), QStringLiteral("conversation-move")));
    ASSERT_TRUE(testutil::waitUntil([&] { return w->inDialog<QWidget>(QStringLiteral("move-to-7")) != nullptr; }));
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("move-to-7")));
    ASSERT_TRUE(testutil::waitUntil([&] { return !requests("PATCH", "/assistant/conversations/1").isEmpty(); }));
    EXPECT_EQ(bodyOf(requests("PATCH", "/assistant/conversations/1")[0]), (Json{{"project_id", 7}}));
    EXPECT_EQ(list->rowOf("1")->projectId, "7");
    // The projects are asked again afterwards.
    ASSERT_TRUE(testutil::waitUntil([&] { return requests("GET", "/assistant/projects").size() == 2; }));
    projects.dispose();
}

TEST_F(ConversationListViewTest, OnlyRowsOnScreenAreWidgetsAndScrollingNearTheEndLoadsTheNextPageOnce) {
    seedMany(60);
    show(QSize(360, 400));
    ASSERT_EQ(view->shownIds().size(), 20);
    const int visibleRows = 400 / ConversationRow::rowHeight + 2;
    EXPECT_LE(view->rowWidgets().size(), visibleRows);

    hold("GET", "/assistant/conversations");
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() - 10);
    QCoreApplication::processEvents();
    EXPECT_TRUE(list->loadingMore());
    view->rebuildNow();
    ASSERT_NE(view->footerView(), nullptr);
    EXPECT_EQ(view->footerView()->objectName(), "conversation-loading-more");
    releaseHeld();
    settle();
    EXPECT_EQ(view->shownIds().size(), 40);
    EXPECT_EQ(requests("GET", "/assistant/conversations").size(), 2);
    EXPECT_LE(view->rowWidgets().size(), visibleRows);
    ASSERT_NE(view->footerView(), nullptr);
    EXPECT_EQ(view->footerView()->objectName(), "conversation-load-more");
}

TEST_F(ConversationListViewTest, TitlesAreOneLineOfPlainText) {
    seed({conversation(1, "<b>bold</b>\nsecond line \u202e evil", t08)});
    show();
    ASSERT_NE(row("1"), nullptr);
    EXPECT_EQ(row("1")->displayTitle(), QString::fromUtf8("<b>bold</b>\nsecond line \u202e evil"));
    // Painted without crashing, one line high.
    EXPECT_EQ(row("1")->height(), ConversationRow::rowHeight);
    row("1")->grab();
}

TEST_F(ConversationListViewTest, ThePinMarkStaysAtTheRowEndWhenTheWindowTurnsRightToLeft) {
    seed({conversation(1, "Pinned plan", t08, true)});
    show();
    ConversationRow *r = row("1");
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->pinMark()->geometry().left(), r->width() / 2);

    // The same row, no resize: only the direction changes.
    w->window.setLayoutDirection(Qt::RightToLeft);
    QCoreApplication::processEvents();
    view->rebuildNow();
    ASSERT_EQ(row("1"), r);
    EXPECT_LT(r->pinMark()->geometry().right(), r->width() / 2);
    EXPECT_LT(r->moreButton()->geometry().right(), r->width() / 2);
}

namespace {

// Processor time of this (the UI) thread: what a step cost it, whatever else the machine runs.
double uiThreadMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

} // namespace

// Titles of half a megabyte, as the service may send them: each row shows the title's start, cut
// before it is elided, so that listing, repainting and searching cost what a screen shows.
TEST_F(ConversationListViewTest, HugeTitlesAreCutBeforeTheRowsLayThemOut) {
    service.conversations = Json::array();
    for (int i = 1; i <= 30; ++i) {
        std::string title = "Plan " + std::to_string(i) + " ";
        while (title.size() < 512 * 1024) title += "and more words of it ";
        service.conversations.push_back(conversation(i, title.c_str(), t08));
    }
    // Loaded first: the local service runs on this thread too, and what it costs to make and read
    // ten megabytes of reply is not the rows'.
    show();
    ASSERT_FALSE(list->items().isEmpty());
    const QString id = list->items().first().id;
    ConversationRow *first = row(id);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->displayTitle().startsWith(QStringLiteral("Plan %1 and more words").arg(id)));
    EXPECT_LE(first->displayTitle().size(), 600);
    EXPECT_LE(list->titleOf(id).value_or(QString()).size(), 600);

    double start = uiThreadMs();
    for (int i = 0; i < 3; ++i) w->window.repaint();
    const double repainted = uiThreadMs() - start;

    start = uiThreadMs();
    QTest::keyClicks(view->searchField(), QStringLiteral("words"));
    settle();
    w->window.repaint();
    const double searched = uiThreadMs() - start;
    EXPECT_NE(row(id), nullptr) << "a match in the title's start";

    EXPECT_LT(repainted, testutil::stallBoundMs);
    EXPECT_LT(searched, testutil::stallBoundMs);
}

// A search keystroke changes the rows: the controls above them (the sort button) are not drawn
// again, and the rows shown and their order are those of the search.
TEST_F(ConversationListViewTest, ASearchKeystrokeRedrawsTheRowsAndNotTheControlsAboveThem) {
    seed({conversation(1, "Pinned plan", t08, true), conversation(2, "Budget plan", t09), conversation(3, "Trip", t08),
          conversation(4, "Plan B", "2025-03-10T07:00:00Z")});
    show();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } sortPaints, rowPaints;
    view->sortButton()->installEventFilter(&sortPaints);
    for (ConversationRow *r : view->rowWidgets()) r->installEventFilter(&rowPaints);
    view->searchField()->setFocus();
    QCoreApplication::processEvents();
    sortPaints.paints = rowPaints.paints = 0;

    for (const char *typed : {"p", "l"}) {
        QTest::keyClicks(view->searchField(), QString::fromLatin1(typed));
        QCoreApplication::processEvents(); // the rebuild, then the frame
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
    EXPECT_EQ(view->shownIds(), QStringList({"1", "2", "4"}));
    EXPECT_EQ(view->headerTexts(), QStringList({"Pinned", "Older"}));
    EXPECT_GT(rowPaints.paints, 0); // "Plan B" moved up
    EXPECT_EQ(sortPaints.paints, 0);

    sendKey(view->searchField(), Qt::Key_Backspace);
    sendKey(view->searchField(), Qt::Key_Backspace);
    QCoreApplication::processEvents();
    view->rebuildNow();
    EXPECT_EQ(view->shownIds(), QStringList({"1", "2", "3", "4"}));
    view->sortButton()->removeEventFilter(&sortPaints);
    for (ConversationRow *r : view->rowWidgets()) r->removeEventFilter(&rowPaints);
}
