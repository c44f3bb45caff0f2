// The conversation list controller against the local fake service: loading, placement, failures,
// pending deletes, title changes, the sort and what happens after dispose.
#include "conversation_list_fixture.h"

using namespace convtest;
using Op = MemoryKeyValueStore::Op;

namespace {


} // namespace

TEST_F(ConversationListTest, PagesAreListedOnceAndInOrder) {
    make();
    script("GET", "/assistant/conversations", 200,
           page(Json::array({conversation(1, "One"), conversation(2, "Two"), conversation(2, "Two again"),
                             conversation(3, "Three")}),
                "20"));
    auto first = start(list->refresh());
    EXPECT_TRUE(list->loading());
    EXPECT_TRUE(list->items().isEmpty());
    ASSERT_TRUE(testutil::waitUntil([&] { return first->done; }));
    EXPECT_FALSE(list->loading());
    EXPECT_EQ(rows(), QStringList({"1|One||", "2|Two||", "3|Three||"}));
    EXPECT_TRUE(list->hasMore());

    // The next page adds only ids not listed yet, each once.
    const QList<ConversationSummary> handedOut = list->items();
    script("GET", "/assistant/conversations", 200,
           page(Json::array({conversation(3, "Three later"), conversation(4, "Four"), conversation(4, "Four again"),
                             conversation(1, "One later"), conversation(5, "Five")})));
    auto more = start(list->loadMore());
    EXPECT_TRUE(list->loadingMore());
    ASSERT_TRUE(testutil::waitUntil([&] { return more->done; }));
    EXPECT_EQ(requests("GET", "/assistant/conversations").last().queryValue("cursor"), "20");
    EXPECT_FALSE(list->loadingMore());
    EXPECT_EQ(ids(), QStringList({"1", "2", "3", "4", "5"}));
    EXPECT_EQ(list->titleOf("3"), "Three");
    EXPECT_FALSE(list->hasMore());
    EXPECT_EQ(idsOf(handedOut), QStringList({"1", "2", "3"})); // a list handed out never changes

    // Without a next page nothing is asked.
    const auto asked = service.requests().size();
    testutil::run(list->loadMore());
    EXPECT_EQ(service.requests().size(), asked);
}

TEST_F(ConversationListTest, RowsWithOddFieldsAreReadTolerantly) {
    make();
    script("GET", "/assistant/conversations", 200,
           page(Json::array({Json{{"id", 7}, {"title", nullptr}, {"pinned", "1"}, {"last_message_at", "soon"},
                                  {"project_id", "  "}},
                             Json{{"id", "x y"}, {"title", 12}, {"archived", "yes"}}, Json("not a row")}),
                ""));
    testutil::run(list->refresh());
    ASSERT_EQ(list->items().size(), 3);
    const ConversationSummary odd = list->items()[0];
    EXPECT_EQ(odd.id, "7");
    EXPECT_EQ(odd.title, "");
    EXPECT_TRUE(odd.pinned);
    EXPECT_FALSE(odd.lastMessageAt);
    EXPECT_FALSE(odd.projectId);
    EXPECT_EQ(list->items()[1].id, "x y");
    EXPECT_FALSE(list->hasMore()); // an empty cursor is no cursor
}

TEST_F(ConversationListTest, FailedLoadsKeepWhatWasLoaded) {
    make();
    seed({conversation(1, "One")});
    script("GET", "/assistant/conversations", 200, page(Json::array({conversation(1, "One")}), "20"));
    testutil::run(list->refresh());

    script("GET", "/assistant/conversations", 503);
    testutil::run(list->loadMore());
    EXPECT_TRUE(list->error());
    EXPECT_EQ(ids(), QStringList({"1"}));
    EXPECT_EQ(list->nextCursor(), "20");
    EXPECT_FALSE(list->loadingMore());

    script("GET", "/assistant/conversations", 500);
    testutil::run(list->refresh());
    EXPECT_TRUE(list->error());
    EXPECT_EQ(ids(), QStringList({"1"}));
    EXPECT_EQ(list->nextCursor(), "20");
    EXPECT_FALSE(list->loading());

    // A load more waits while a refresh runs; a refresh that succeeds clears the failure.
    hold("GET", "/assistant/conversations");
    auto refreshing = start(list->refresh());
    EXPECT_FALSE(list->error());
    const auto asked = service.requests().size();
    testutil::run(list->loadMore());
    EXPECT_EQ(service.requests().size(), asked);
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return refreshing->done; }));
    EXPECT_FALSE(list->error());
    EXPECT_FALSE(list->hasMore());
}

// Refreshes overlap when a chat finishes a turn while another refresh runs: only the one started
// last applies its answer, so an older answer cannot bring back a title the user just renamed.
TEST_F(ConversationListTest, OnlyTheLatestOfOverlappingRefreshesApplies) {
    make();
    seed({conversation(1, "Old")});
    testutil::run(list->refresh());
    const Json stale = page(Json::array({conversation(1, "Old")}));

    // The older one answers first: ignored, and loading stays set until the latest ends.
    script("GET", "/assistant/conversations", 200, stale, true);
    auto older = start(list->refresh());
    testutil::run(list->rename("1", "New"));
    hold("GET", "/assistant/conversations");
    auto latest = start(list->refresh());
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 2; }));
    service.releaseHeld(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return older->done; }));
    EXPECT_TRUE(list->loading());
    EXPECT_EQ(list->titleOf("1"), "New");
    service.releaseHeld(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return latest->done; }));
    EXPECT_FALSE(list->loading());
    EXPECT_EQ(list->titleOf("1"), "New");

    // The older one answers last: it changes nothing and tells nobody.
    script("GET", "/assistant/conversations", 200, stale, true);
    older = start(list->refresh());
    latest = start(list->refresh());
    ASSERT_TRUE(testutil::waitUntil([&] { return latest->done; }));
    EXPECT_FALSE(list->loading());
    const int seen = notifications;
    service.releaseHeld(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return older->done; }));
    EXPECT_EQ(list->titleOf("1"), "New");
    EXPECT_FALSE(list->loading());
    EXPECT_EQ(notifications, seen);
}

TEST_F(ConversationListTest, PlacementOfPinnedCreatedAndUnarchivedRows) {
    make();
    seed({conversation(1, "P", t07, true), conversation(2, "A", t10), conversation(3, "N"), conversation(4, "B", t09),
          conversation(5, "C", t08)});
    testutil::run(list->refresh());
    ASSERT_EQ(ids(), QStringList({"1", "2", "3", "4", "5"}));

    testutil::run(list->setPinned("4", true));
    EXPECT_EQ(ids(), QStringList({"4", "1", "2", "3", "5"}));
    // Unpinned again: after the rows without activity and the newer ones, before the first older one.
    testutil::run(list->setPinned("4", false));
    EXPECT_EQ(ids(), QStringList({"1", "2", "3", "4", "5"}));
    const auto asked = service.requests().size();
    testutil::run(list->setPinned("4", false)); // already so: nothing sent
    testutil::run(list->setPinned("99", true));
    EXPECT_EQ(service.requests().size(), asked);

    // A new conversation in a project heads the unpinned rows and is selected.
    const QString created = testutil::run(list->create(std::optional<QString>("7")));
    EXPECT_EQ(ids(), QStringList({"1", created, "2", "3", "4", "5"}));
    EXPECT_EQ(list->rowOf(created)->projectId, "7");
    EXPECT_EQ(list->titleOf(created), "");
    EXPECT_EQ(list->selectedId(), created);

    // Archived rows come back placed by their activity, with the pin that the service kept.
    const auto archived = testutil::run(list->archive("1"));
    ASSERT_TRUE(archived);
    EXPECT_FALSE(archived->pinned);
    EXPECT_TRUE(archived->archived);
    EXPECT_EQ(ids(), QStringList({created, "2", "3", "4", "5"}));
    const auto archivedA = testutil::run(list->archive("2"));
    testutil::run(list->unarchive(*archivedA));
    testutil::run(list->unarchive(*archived));
    EXPECT_EQ(rows(), QStringList({"1|P|pin|", created + "|||7", "3|N||", "2|A||", "4|B||", "5|C||"}));
    EXPECT_EQ(requests("PATCH", "/assistant/conversations/1").last().body, QByteArray(R"({"archived":false})"));

    // Archiving an id that is not listed asks nothing.
    const auto before = service.requests().size();
    EXPECT_FALSE(testutil::run(list->archive("99")));
    EXPECT_EQ(service.requests().size(), before);
}

// Every change that the service refuses leaves the rows as they were and passes the failure on.
TEST_F(ConversationListTest, RefusedChangesPutTheRowsBack) {
    struct Case {
        const char *what;
        QByteArray method;
        QByteArray path;
        std::function<std::shared_ptr<Outcome<bool>>(ConversationListController &)> act;
    };
    const auto asVoid = [](auto task) {
        return start([](auto t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)));
    };
    const std::vector<Case> cases = {
        {"create", "POST", "/assistant/conversations", [&](auto &c) { return asVoid(c.create()); }},
        {"archive", "PATCH", "/assistant/conversations/2", [&](auto &c) { return asVoid(c.archive("2")); }},
        {"unarchive", "PATCH", "/assistant/conversations/9",
         [&](auto &c) {
             ConversationSummary back;
             back.id = "9";
             back.title = "Nine";
             return asVoid(c.unarchive(back));
         }},
        {"rename", "PATCH", "/assistant/conversations/2", [&](auto &c) { return asVoid(c.rename("2", "Deux")); }},
        {"pin", "PATCH", "/assistant/conversations/3", [&](auto &c) { return asVoid(c.setPinned("3", true)); }},
        {"unpin", "PATCH", "/assistant/conversations/1", [&](auto &c) { return asVoid(c.setPinned("1", false)); }},
        {"move", "PATCH", "/assistant/conversations/2",
         [&](auto &c) { return asVoid(c.moveToProject("2", std::optional<QString>("7"))); }},
        {"delete", "DELETE", "/assistant/conversations/3",
         [&](auto &c) { return asVoid(c.commitDelete(c.softDelete("3"))); }},
    };
    make();
    seed({conversation(1, "One", t10, true), conversation(2, "Two", t09), conversation(3, "Three", t08),
          conversation(4, "Four")});
    testutil::run(list->refresh());
    list->select(QStringLiteral("2"));
    const QStringList before = rows();
    for (const Case &c : cases) {
        script(c.method, c.path, 500);
        const auto outcome = c.act(*list);
        ASSERT_TRUE(testutil::waitUntil([&] { return outcome->done; })) << c.what;
        EXPECT_EQ(outcome->failedStatus(), 500) << c.what;
        EXPECT_EQ(rows(), before) << c.what;
        EXPECT_TRUE(list->pendingDeletes().isEmpty()) << c.what;
    }
    EXPECT_EQ(list->selectedId(), "2");
}

// Failure paths find the row again by id: other changes may have moved it meanwhile.
TEST_F(ConversationListTest, RefusalsAfterOtherChangesRespectThoseChanges) {
    make();
    seed({conversation(1, "One", t10), conversation(2, "Two", t09), conversation(3, "Three", t08)});
    testutil::run(list->refresh());

    // The archived last row goes back at its old index, clamped to the shorter list.
    script("PATCH", "/assistant/conversations/3", 500, Json(), true);
    auto archiving = start(list->archive("3"));
    list->softDelete("2");
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return archiving->done; }));
    EXPECT_EQ(ids(), QStringList({"1", "3"}));

    // A pin refused after the row was unpinned again by the user stays as the user left it.
    script("PATCH", "/assistant/conversations/1", 500, Json(), true);
    auto pinning = start(list->setPinned("1", true));
    testutil::run(list->setPinned("1", false));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return pinning->done; }));
    EXPECT_EQ(rows(), QStringList({"1|One||", "3|Three||"}));

    // A refused move while the user moved it elsewhere keeps the user's project.
    script("PATCH", "/assistant/conversations/3", 500, Json(), true);
    auto moving = start(list->moveToProject("3", std::optional<QString>("7")));
    testutil::run(list->moveToProject("3", std::optional<QString>("8")));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return moving->done; }));
    EXPECT_EQ(list->rowOf("3")->projectId, "8");
    // Moving a conversation that is not listed is still sent.
    testutil::run(list->moveToProject("2", std::nullopt));
    EXPECT_EQ(requests("PATCH", "/assistant/conversations/2").size(), 1);
}

TEST_F(ConversationListTest, SoftDeleteCommitsAfterTheGraceUnlessUndone) {
    make();
    list->deleteGrace = 40ms;
    seed({conversation(1, "One"), conversation(2, "Two"), conversation(3, "Three")});
    testutil::run(list->refresh());
    list->select(QStringLiteral("2"));

    // Undone in time: back at its place, nothing sent, not selected again.
    const auto undone = list->softDelete("2");
    ASSERT_TRUE(undone);
    EXPECT_EQ(ids(), QStringList({"1", "3"}));
    EXPECT_FALSE(list->selectedId());
    list->undoDelete(undone);
    EXPECT_EQ(ids(), QStringList({"1", "2", "3"}));
    EXPECT_FALSE(list->selectedId());
    testutil::pump(80ms);
    EXPECT_EQ(deletes(), 0);

    // Left alone: the timer sends it once; undo and commit afterwards do nothing.
    const auto committed = list->softDelete("2");
    ASSERT_TRUE(testutil::waitUntil([&] { return list->pendingDeletes().isEmpty(); }));
    EXPECT_EQ(deletes(), 1);
    list->undoDelete(committed);
    testutil::run(list->commitDelete(committed));
    EXPECT_EQ(deletes(), 1);
    EXPECT_EQ(ids(), QStringList({"1", "3"}));
    EXPECT_FALSE(list->softDelete("2")); // not listed any more
}

TEST_F(ConversationListTest, PendingDeletesStayHiddenAndComeBackWhereTheyWere) {
    make();
    seed({conversation(1, "One"), conversation(2, "Two"), conversation(3, "Three"), conversation(4, "Four")});
    testutil::run(list->refresh());

    // A refresh during the grace does not bring the row back; undo puts it at its recorded index.
    const auto second = list->softDelete("2");
    testutil::run(list->refresh());
    EXPECT_EQ(ids(), QStringList({"1", "3", "4"}));
    list->undoDelete(second);
    EXPECT_EQ(ids(), QStringList({"1", "2", "3", "4"}));

    // With fewer rows listed by then, at the end.
    const auto fourth = list->softDelete("4");
    service.conversations = Json::array({conversation(1, "One")});
    testutil::run(list->refresh());
    EXPECT_EQ(ids(), QStringList({"1"}));
    list->undoDelete(fourth);
    EXPECT_EQ(ids(), QStringList({"1", "4"}));
}

// A second delete closes the first one's undo bar, which commits it; the second stays undoable.
TEST_F(ConversationListTest, TwoPendingDeletesAreCommittedOrUndoneEachOnItsOwn) {
    make();
    seed({conversation(1, "One"), conversation(2, "Two"), conversation(3, "Three")});
    testutil::run(list->refresh());
    const auto first = list->softDelete("1");
    const auto second = list->softDelete("3");
    EXPECT_EQ(list->pendingDeletes(), QList<std::shared_ptr<PendingDelete>>({first, second}));
    testutil::run(list->commitDelete(first));
    EXPECT_EQ(requests("DELETE", "/assistant/conversations/1").size(), 1);
    EXPECT_EQ(list->pendingDeletes(), QList<std::shared_ptr<PendingDelete>>({second}));
    list->undoDelete(second);
    EXPECT_EQ(ids(), QStringList({"2", "3"}));
    EXPECT_EQ(deletes(), 1);
}

TEST_F(ConversationListTest, DisposeSendsEveryPendingDeleteAndPutsNothingBack) {
    make();
    seed({conversation(1, "One"), conversation(2, "Two"), conversation(3, "Three")});
    testutil::run(list->refresh());
    list->softDelete("1");
    list->softDelete("3");
    script("DELETE", "/assistant/conversations/1", 500);
    script("DELETE", "/assistant/conversations/3", 500);
    const int seen = notifications;
    list->dispose();
    ASSERT_TRUE(testutil::waitUntil([&] { return deletes() == 2; }));
    ASSERT_TRUE(testutil::waitUntil([&] { return list->pendingDeletes().isEmpty(); }));
    EXPECT_EQ(ids(), QStringList({"2"}));
    EXPECT_EQ(notifications, seen);
}

TEST_F(ConversationListTest, AnIdThatCannotGoIntoAPathIsRefusedBeforeSending) {
    make();
    script("GET", "/assistant/conversations", 200, page(Json::array({conversation(1, "One"), Json{{"id", ".."}}})));
    testutil::run(list->refresh());
    const auto asked = service.requests().size();
    const auto outcome = start(list->commitDelete(list->softDelete("..")));
    ASSERT_TRUE(testutil::waitUntil([&] { return outcome->done; }));
    EXPECT_TRUE(outcome->failedWith<NembrixArgumentError>());
    EXPECT_EQ(ids(), QStringList({"1", ".."}));
    EXPECT_EQ(service.requests().size(), asked);
}

TEST_F(ConversationListTest, RenameSendsTitleChangesAfterTheSendingStep) {
    make();
    seed({conversation(1, "One"), conversation(2, "Two")});
    testutil::run(list->refresh());

    // Nothing for a blank or unchanged title or a conversation that is not listed.
    for (const char *title : {"   ", "One", " One "}) testutil::run(list->rename("1", title));
    testutil::run(list->rename("9", "Nine"));
    testutil::pump(10ms);
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_TRUE(requests("PATCH", "/assistant/conversations").isEmpty());

    // The typed title at once, then the service's own when it differs.
    Json answered = conversation(1, "Uno (renamed)");
    answered.erase("messages");
    script("PATCH", "/assistant/conversations/1", 200, answered, true);
    auto renaming = start(list->rename("1", "  Uno "));
    EXPECT_EQ(list->titleOf("1"), "Uno");
    EXPECT_TRUE(titles.isEmpty()); // delivered after the sending step, not inside it
    QObject late;
    QList<TitleChange> lateTitles;
    list->titleChanges(&late, [&](const TitleChange &change) { lateTitles << change; });
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return renaming->done && titles.size() == 2; }));
    EXPECT_EQ(titles[0].id, "1");
    EXPECT_EQ(titles[0].title, "Uno");
    EXPECT_EQ(titles[1].title, "Uno (renamed)");
    EXPECT_EQ(list->titleOf("1"), "Uno (renamed)");
    EXPECT_EQ(lateTitles.size(), 1); // it was not listening when the first was sent
    EXPECT_EQ(requests("PATCH", "/assistant/conversations/1").last().body, QByteArray(R"({"title":"Uno"})"));
}

TEST_F(ConversationListTest, RefusedRenameTellsTheTitleTheRowHasNow) {
    make();
    seed({conversation(1, "One")});
    testutil::run(list->refresh());

    // Alone: a third change gives the old title back.
    script("PATCH", "/assistant/conversations/1", 500);
    auto alone = start(list->rename("1", "Uno"));
    ASSERT_TRUE(testutil::waitUntil([&] { return alone->done && titles.size() == 2; }));
    EXPECT_EQ(alone->failedStatus(), 500);
    EXPECT_EQ(titles[0].title, "Uno");
    EXPECT_EQ(titles[1].title, "One");
    EXPECT_EQ(list->titleOf("1"), "One");

    // Overtaken by a later rename: the row keeps the later title and the change carries it.
    titles.clear();
    script("PATCH", "/assistant/conversations/1", 500, Json(), true);
    auto refused = start(list->rename("1", "Eins"));
    testutil::run(list->rename("1", "Un"));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return refused->done && titles.size() == 3; }));
    EXPECT_EQ(refused->failedStatus(), 500);
    EXPECT_EQ(list->titleOf("1"), "Un");
    EXPECT_EQ(titles[2].title, "Un");
}

TEST_F(ConversationListTest, TheSortIsStoredAndTheUsersChoiceWins) {
    const QString key = QString::fromLatin1(ConversationListController::sortKey);
    struct Stored {
        std::optional<QString> text;
        ConversationSort sort;
    };
    for (const Stored &s : {Stored{"title", ConversationSort::title}, Stored{"created", ConversationSort::created},
                            Stored{"Title", ConversationSort::lastActivity}, Stored{std::nullopt, ConversationSort::lastActivity}}) {
        if (s.text) store->setValue(key, *s.text);
        else testutil::run(store->remove(key));
        make();
        EXPECT_EQ(list->sort(), s.sort) << s.text.value_or("(none)").toStdString();
        list->dispose();
        list.reset();
    }

    // Chosen before the stored value is read: the choice stays.
    store->setValue(key, "title");
    store->setBehaviour(Op::read, {.delay = 30ms});
    make();
    testutil::run(list->setSort(ConversationSort::created));
    EXPECT_EQ(store->value(key), "created");
    testutil::pump(60ms);
    EXPECT_EQ(list->sort(), ConversationSort::created);
    EXPECT_TRUE(list->sortChosen());

    // The current sort is not written again; a failed write keeps the choice.
    const int writes = store->count(Op::write);
    testutil::run(list->setSort(ConversationSort::created));
    EXPECT_EQ(store->count(Op::write), writes);
    store->setBehaviour(Op::write, {.fail = true});
    testutil::run(list->setSort(ConversationSort::title));
    EXPECT_EQ(list->sort(), ConversationSort::title);
}

TEST_F(ConversationListTest, LateAnswersAfterDisposeChangeNothing) {
    make();
    seed({conversation(1, "One"), conversation(2, "Two"), conversation(3, "Three")});
    testutil::run(list->refresh());

    script("PATCH", "/assistant/conversations/1", 500, Json(), true);
    auto renaming = start(list->rename("1", "Uno"));
    script("DELETE", "/assistant/conversations/2", 500, Json(), true);
    auto deleting = start(list->commitDelete(list->softDelete("2")));
    script("PATCH", "/assistant/conversations/3", 500, Json(), true);
    auto pinning = start(list->setPinned("3", true));
    script("GET", "/assistant/conversations", 200, page(Json::array({conversation(9, "Nine")})), true);
    auto refreshing = start(list->refresh());
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 4; }));
    testutil::pump(10ms);
    const QStringList before = rows();
    const int titlesBefore = int(titles.size());
    const int seen = notifications;

    list->dispose();
    while (service.heldCount() > 0) service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return renaming->done && deleting->done && pinning->done && refreshing->done; }));
    testutil::pump(10ms);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(notifications, seen);
    EXPECT_EQ(titles.size(), titlesBefore);
    EXPECT_TRUE(list->pendingDeletes().isEmpty());

    // Nothing after dispose notifies or tells a title, whatever is called.
    testutil::run(list->setSort(ConversationSort::title));
    list->select(QStringLiteral("3"));
    testutil::pump(10ms);
    EXPECT_EQ(notifications, seen);
}
