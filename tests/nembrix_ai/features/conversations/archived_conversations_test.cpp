// The archive against the local fake service: its controller's pages and restore with rollback,
// and the page's states, restore button and paging.
#include "conversation_list_view_fixture.h"

#include "nembrix_ai/features/conversations/archived_conversations_controller.h"
#include "nembrix_ai/features/conversations/archived_conversations_screen.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

using namespace convtest;
using namespace std::chrono_literals;

namespace {


// Gives each archived row the same t08, so tests that need a certain order get it from the order
// in which the rows are stored.
Json archivedConversation(int id, const char *title) {
    Json c = conversation(id, title, t08);
    c["archived"] = true;
    return c;
}

} // namespace

class ArchivedConversationsTest : public ConversationListViewTest {
protected:
    // Archived conversations 1..n as the service stores them (the highest id listed first).
    void seedArchived(int n) {
        // Ids start at 101, so seedArchived(30) stores 101 to 130, clear of the small ids used
        // elsewhere. The title pointer comes from a temporary byte array that lives until the end
        // of the push_back statement, so it must not be kept beyond it.
        for (int i = 1; i <= n; ++i)
            service.conversations.push_back(
                archivedConversation(100 + i, QStringLiteral("Archived %1").arg(i).toUtf8().constData()));
    }
};

// Needs no make(): the archive controller works on the API alone, and a main list matters only
// when a row is restored.
TEST_F(ArchivedConversationsTest, PagesKeepEachIdOnceAndAFailedPageKeepsTheCursor) {
    ArchivedConversationsController archived(hub->api());
    script("GET", "/assistant/conversations", 200,
           page(Json::array({archivedConversation(1, "One"), archivedConversation(2, "Two")}), "2"));
    testutil::run(archived.refresh());
    EXPECT_EQ(requests("GET", "/assistant/conversations")[0].queryValue("archived"), "1");
    EXPECT_EQ(idsOf(archived.items()), QStringList({"1", "2"}));

    // The failed page must leave both the rows and cursor "2" in place, because the next loadMore
    // asks with that cursor again.
    script("GET", "/assistant/conversations", 500);
    testutil::run(archived.loadMore());
    EXPECT_TRUE(archived.error());
    EXPECT_EQ(archived.nextCursor(), "2");
    EXPECT_EQ(idsOf(archived.items()), QStringList({"1", "2"}));

    // The retried page overlaps in both ways: 2 is already listed from the first page, and 3 comes
    // twice within this one. The first copy seen wins, so the titles stay "Two" and "Three". The
    // page carries no cursor, which ends the paging.
    script("GET", "/assistant/conversations", 200,
           page(Json::array({archivedConversation(2, "Two again"), archivedConversation(3, "Three"),
                             archivedConversation(3, "Three again")})));
    testutil::run(archived.loadMore());
    EXPECT_EQ(requests("GET", "/assistant/conversations").last().queryValue("cursor"), "2");
    EXPECT_EQ(describe(archived.items()), QStringList({"1|One||", "2|Two||", "3|Three||"}));
    EXPECT_FALSE(archived.nextCursor());

    // Without a cursor nothing is asked.
    const auto asked = service.requests().size();
    testutil::run(archived.loadMore());
    EXPECT_EQ(service.requests().size(), asked);
    archived.dispose();
}

// A restore changes both lists before the service answers, so a refusal has to undo both: the row
// returns to the archive and leaves the main list. The answers are held back to make the state in
// between observable.
TEST_F(ArchivedConversationsTest, AFailedRestorePutsTheRowBackOnceAtItsClampedPlace) {
    make();
    ArchivedConversationsController archived(hub->api());
    // Stored as 3, 2, 1 and listed as 1, 2, 3, which puts "2" at index 1 and "3" at index 2 for
    // the rollbacks below.
    service.conversations = Json::array({archivedConversation(3, "C"), archivedConversation(2, "B"),
                                         archivedConversation(1, "A")});
    testutil::run(archived.refresh());
    ASSERT_EQ(idsOf(archived.items()), QStringList({"1", "2", "3"}));

    struct Case {
        const char *name;
        QString id;
        bool refreshMeanwhile; // a refresh brings the row back before the failure arrives
        QStringList after;
    };
    const Case cases[] = {
        {"back at its place", QStringLiteral("2"), false, {"1", "2", "3"}},
        {"not twice", QStringLiteral("2"), true, {"1", "2", "3"}},
    };
    for (const Case &c : cases) {
        // The last argument holds the 500 until releaseHeld(), so the checks after start() see the
        // lists while the request is still open.
        script("PATCH", "/assistant/conversations/" + c.id.toUtf8(), 500, Json(), true);
        auto restoring = start(archived.restore(c.id, list.get()));
        EXPECT_FALSE(idsOf(archived.items()).contains(c.id)) << c.name;
        EXPECT_TRUE(list->rowOf(c.id)) << c.name; // listed again at once
        // The scripted PATCH changes nothing in the service's store, so this refresh lists "2" as
        // archived again. The rollback that follows must notice the row is there and not insert it
        // a second time.
        if (c.refreshMeanwhile) testutil::run(archived.refresh());
        releaseHeld();
        ASSERT_TRUE(testutil::waitUntil([&] { return restoring->done; })) << c.name;
        EXPECT_EQ(restoring->failedStatus(), 500) << c.name;
        EXPECT_EQ(idsOf(archived.items()), c.after) << c.name;
        EXPECT_FALSE(list->rowOf(c.id)) << c.name; // the main list takes it out again
    }

    // A shorter list meanwhile: the row goes to the end.
    script("PATCH", "/assistant/conversations/3", 500, Json(), true);
    auto restoring = start(archived.restore(QStringLiteral("3"), list.get()));
    // "3" was taken from index 2, but the refreshed list holds just "1". The remembered index is
    // clamped from 2 to the list's length, 1, which gives 1, 3.
    service.conversations = Json::array({archivedConversation(1, "A")});
    testutil::run(archived.refresh());
    releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return restoring->done; }));
    EXPECT_EQ(idsOf(archived.items()), QStringList({"1", "3"}));
    archived.dispose();
}

TEST_F(ArchivedConversationsTest, ThePageListsRestoresAndSaysWhenEmpty) {
    seed({conversation(1, "Active", t08)});
    service.conversations.push_back(archivedConversation(9, ""));
    show();
    // Holds the archive page's first load, so that its progress indicator can be checked before
    // any row arrives.
    hold("GET", "/assistant/conversations");
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("conversation-archived")));
    ASSERT_TRUE(testutil::waitUntil([&] { return w->find<QWidget>(QStringLiteral("archived-conversations")); }));
    auto *page = w->find<ArchivedConversationsScreen>(QStringLiteral("archived-conversations"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("list-progress"))->isVisible());

    releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return w->find<QWidget>(QStringLiteral("archived-9")) != nullptr; }));
    // The row was stored with an empty title, so its accessible name falls back to the placeholder
    // text.
    EXPECT_EQ(w->find<QWidget>(QStringLiteral("archived-9"))->accessibleName(), "New conversation");

    // Restoring the only one leaves the empty text and lists it, unpinned, in the main list.
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("restore-9")));
    ASSERT_TRUE(testutil::waitUntil([&] { return !requests("PATCH", "/assistant/conversations/9").isEmpty(); }));
    // The whole body is compared: a restore sends the archived flag and nothing about the pin.
    EXPECT_EQ(bodyOf(requests("PATCH", "/assistant/conversations/9")[0]), (Json{{"archived", false}}));
    // findChild also returns hidden widgets, so the label's visibility is what tells that the page
    // is empty.
    ASSERT_TRUE(testutil::waitUntil([&] { return page->findChild<QLabel *>(QStringLiteral("list-empty"))->isVisible(); }));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("list-empty"))->text(), "No archived conversations");
    ASSERT_TRUE(list->rowOf("9"));
    EXPECT_FALSE(list->rowOf("9")->pinned);
    EXPECT_TRUE(selected.isEmpty()); // nothing is selected

    // A failed restore says why; the page stays.
    service.conversations.push_back(archivedConversation(10, "Again"));
    // The row was added straight to the service's store, so the open page learns of it through a
    // refresh.
    testutil::run(page->controller()->refresh());
    script("PATCH", "/assistant/conversations/10", 500);
    ASSERT_TRUE(testutil::waitUntil([&] { return w->find<QWidget>(QStringLiteral("restore-10")) != nullptr; }));
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("restore-10")));
    ASSERT_TRUE(testutil::waitUntil([&] { return !w->snackText().isEmpty(); }));
    // The button went away with its row when the restore began; finding it again shows that the
    // rollback has reached the page.
    ASSERT_TRUE(testutil::waitUntil([&] { return w->find<QWidget>(QStringLiteral("restore-10")) != nullptr; }));
    EXPECT_EQ(w->nav->currentPage(), page);
}

// A pinned conversation archived from its menu and restored from the archive page: the main list
// shows it with the pin state that the service keeps, the same before and after a refresh.
TEST_F(ArchivedConversationsTest, ARestoredRowHasThePinStateTheServiceKeeps) {
    seed({conversation(1, "Pinned", t08, true), conversation(2, "Other", t09)});
    show();
    ASSERT_TRUE(choose(openMenuOf(QStringLiteral("1")), QStringLiteral("conversation-action-archive")));
    ASSERT_TRUE(testutil::waitUntil([&] { return !requests("PATCH", "/assistant/conversations/1").isEmpty(); }));
    ASSERT_FALSE(list->rowOf("1"));

    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("conversation-archived")));
    ASSERT_TRUE(testutil::waitUntil([&] { return w->find<QWidget>(QStringLiteral("restore-1")) != nullptr; }));
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("restore-1")));
    // The first PATCH was the archiving from the menu, so the restore is the second one.
    ASSERT_TRUE(testutil::waitUntil([&] { return requests("PATCH", "/assistant/conversations/1").size() == 2; }));
    // The row is listed at once and takes the pin from the answer, which may come late.
    const auto kept = std::find_if(service.conversations.begin(), service.conversations.end(),
                                   [](const Json &c) { return c["id"] == 1; });
    ASSERT_NE(kept, service.conversations.end());
    // The expected pin is read from the service's store instead of being written here as true or
    // false, so the check follows whatever the service keeps.
    const bool keptPinned = (*kept)["pinned"].get<bool>();
    // rowOf is tested before pinned is read, since the row may not be listed yet while waiting.
    ASSERT_TRUE(testutil::waitUntil([&] { return list->rowOf("1") && list->rowOf("1")->pinned == keptPinned; }))
        << "the restored row's pin as the service has it";
    const bool shown = list->rowOf("1")->pinned;
    // Pin and order are recorded before the refresh. Equal values afterwards show that the local
    // placement of the restored row matches the service's own listing.
    const QStringList order = idsOf(list->items());

    testutil::run(list->refresh());
    ASSERT_TRUE(list->rowOf("1"));
    EXPECT_EQ(shown, list->rowOf("1")->pinned) << "the restored row's pin as the service has it";
    EXPECT_EQ(order, idsOf(list->items()));
}

TEST_F(ArchivedConversationsTest, OpeningFromThePageClosesItAndSelectsWithoutAHostHandler) {
    seed({conversation(1, "Active", t08)});
    service.conversations.push_back(archivedConversation(9, "Old"));
    show();
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("conversation-archived")));
    ASSERT_TRUE(testutil::waitUntil([&] { return w->find<QWidget>(QStringLiteral("archived-9")) != nullptr; }));
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("archived-9")));
    // Depth 1 means the archive page has been closed and the main page is left.
    ASSERT_TRUE(testutil::waitUntil([&] { return w->nav->depth() == 1; }));
    EXPECT_EQ(selected, QStringList({"9"}));

    // With a host handler, that decides.
    QStringList opened;
    // This handler just records the id and closes nothing, so the depth stays 2 below, whereas
    // without a handler it went back to 1.
    view->setOnOpenArchived([&](QWidget *, const QString &id) { opened << id; });
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("conversation-archived")));
    ASSERT_TRUE(testutil::waitUntil([&] { return w->find<QWidget>(QStringLiteral("archived-9")) != nullptr; }));
    ASSERT_TRUE(pagetest::press(*w, QStringLiteral("archived-9")));
    EXPECT_EQ(opened, QStringList({"9"}));
    EXPECT_EQ(w->nav->depth(), 2);
}

// With 30 archived rows the first page brings 20 and the second the other 10, so exactly two GET
// requests are expected.
TEST_F(ArchivedConversationsTest, ScrollingNearTheEndLoadsTheNextPageOnce) {
    seed({});
    seedArchived(30);
    make();
    // The window is kept low so that 20 rows do not fit and the scroll bar gets a range.
    w = std::make_unique<pagetest::Window>(QSize(360, 400));
    auto *page = new ArchivedConversationsScreen(*list, [](QWidget *, const QString &) {});
    w->nav->setFirstPage(page);
    ASSERT_TRUE(testutil::waitUntil([&] { return page->controller()->items().size() == 20; }));
    auto *area = page->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    // The rows are laid out (and the list scrolls) once the posted layout requests have run.
    ASSERT_TRUE(testutil::waitUntil([&] { return area->verticalScrollBar()->maximum() > 0; }));
    // Holding the second page keeps loadingMore set across both scroll moves. The move to 5 below
    // the maximum is still near the end and would ask again if a running load did not block it.
    hold("GET", "/assistant/conversations");
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() - 5);
    EXPECT_TRUE(page->controller()->loadingMore());
    releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return page->controller()->items().size() == 30; }));
    EXPECT_EQ(requests("GET", "/assistant/conversations").size(), 2);
}
