// The memory controller against the local fake service: loading, adds and edits with their
// busy flag and failures, and deletes that are pending until committed or undone.
#include "memory_json.h"
#include "nembrix_ai/features/settings/memory_controller.h"

#include "support/api_failure.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using settingstest::memoriesOf;

// Keeps the controller's order, so comparing ids checks each memory's place as well as its
// presence.
QStringList idsOf(const MemoryController &c) {
    QStringList out;
    for (const Memory &m : c.memories()) out << m.id;
    return out;
}

// Each test calls load() itself, so it can still change the service's list beforehand, as the
// limit test does. The controller is declared after `fake` because its initialiser uses it, and so
// it is also destroyed first.
class MemoryControllerTest : public ::testing::Test {
protected:
    FakeServiceHub fake;
    std::shared_ptr<MemoryController> controller = MemoryController::create(fake.api());

    void SetUp() override {
        fake.signIn();
        fake.service.memories = memoriesOf(3);
    }
    // Counts requests that reached the fake service, not calls on the controller. Zero therefore
    // shows that a delete has stayed local.
    int deletes() const { return int(fake.requests("DELETE", "/assistant/memories/*").size()); }
    int deletesOf(const QString &id) const {
        return int(fake.requests("DELETE", "/assistant/memories/" + id.toUtf8()).size());
    }
};

TEST_F(MemoryControllerTest, LoadKeepsTheListThroughALaterFailure) {
    testutil::run(controller->load());
    EXPECT_TRUE(controller->loaded());
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "2", "3"}));

    fake.service.addFailure({.path = "/assistant/memories", .status = 500});
    // A QCoro task starts running when it is called and goes on to its first suspension, so
    // loading() can be checked before the task is waited for.
    QCoro::Task<> reload = controller->load();
    EXPECT_TRUE(controller->loading());
    testutil::run(std::move(reload));
    // load() leaves its failure in error(), with the earlier list untouched. add(), edit() and
    // commitDelete() instead pass theirs to the caller, which is why those go through failureOf.
    EXPECT_TRUE(controller->error());
    EXPECT_TRUE(controller->loaded());
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "2", "3"}));
}

TEST_F(MemoryControllerTest, AddsAndEditsSendTrimmedTextAndReportFailures) {
    testutil::run(controller->load());
    // Created after load(), so its signals are not counted. A successful add then signals exactly
    // twice from the call to its end.
    QSignalSpy changed(controller.get(), &MemoryController::changed);

    QCoro::Task<> adding = controller->add("  \t Likes short answers \n");
    EXPECT_TRUE(controller->busy());
    testutil::run(std::move(adding));
    EXPECT_FALSE(controller->busy());
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(controller->memories().size(), 4);
    EXPECT_EQ(controller->memories().last().text, "Likes short answers");
    // Compares the raw bytes: the text is trimmed before it is sent, not just before it is shown.
    EXPECT_EQ(fake.requests("POST", "/assistant/memories").last().body, R"({"text":"Likes short answers"})");

    // The answer replaces every memory with that id, where it stands.
    testutil::run(controller->edit("2", "  Writes in German  "));
    EXPECT_EQ(fake.requests("PATCH", "/assistant/memories/2").last().body, R"({"text":"Writes in German"})");
    EXPECT_EQ(controller->memories()[1].text, "Writes in German");
    // Only the first three ids are compared, because the id of the added memory is the service's
    // choice.
    EXPECT_EQ(idsOf(*controller).mid(0, 3), (QStringList{"1", "2", "3"}));

    fake.service.addFailure({.method = "POST", .path = "/assistant/memories", .status = 422});
    EXPECT_EQ(testutil::failureOf(controller->add("x")).status, std::optional<int>(422));
    EXPECT_FALSE(controller->busy()) << "a failure clears busy too";
    // Still four: a refused add leaves no provisional entry behind.
    EXPECT_EQ(controller->memories().size(), 4);
    fake.service.addFailure({.method = "PATCH", .path = "/assistant/memories/1", .status = 404});
    EXPECT_EQ(testutil::failureOf(controller->edit("1", "y")).status, std::optional<int>(404));
    // Even a 404 changes nothing locally; the old text stays and the memory is not dropped.
    EXPECT_EQ(controller->memories()[0].text, "note 1");
}

TEST_F(MemoryControllerTest, DeletesWaitUntilCommittedAndUndoRestoresThePlace) {
    testutil::run(controller->load());
    // An id that is not in the list gives a null handle, and nothing becomes pending.
    EXPECT_FALSE(controller->softDelete("nope"));

    const PendingMemoryDeletePtr second = controller->softDelete("2");
    ASSERT_TRUE(second);
    // The zero-based place the memory had when it was taken out, which undoDelete uses to put it
    // back.
    EXPECT_EQ(second->index, 1);
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "3"}));
    EXPECT_EQ(controller->pendingDeletes().size(), 1);
    EXPECT_EQ(deletes(), 0);

    controller->undoDelete(second);
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "2", "3"}));
    controller->undoDelete(second); // once only
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "2", "3"}));
    testutil::run(controller->commitDelete(second));
    EXPECT_EQ(deletes(), 0) << "an undone delete is never sent";

    // Positions are clamped to the list as it is when the memory comes back.
    const PendingMemoryDeletePtr last = controller->softDelete("3");
    // Traced: from 1, 2, 3, taking "3" out records index 2, and taking "1" out records index 0,
    // which leaves just "2". Undoing "3" first finds one entry, so index 2 is clamped to 1 and
    // gives 2, 3. Undoing "1" at index 0 then restores the full order.
    const PendingMemoryDeletePtr first = controller->softDelete("1");
    controller->undoDelete(last);
    EXPECT_EQ(idsOf(*controller), (QStringList{"2", "3"}));
    controller->undoDelete(first);
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "2", "3"}));

    const PendingMemoryDeletePtr gone = controller->softDelete("2");
    testutil::run(controller->commitDelete(gone));
    EXPECT_EQ(deletesOf("2"), 1);
    EXPECT_TRUE(controller->pendingDeletes().isEmpty());
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "3"}));
    // The handle outlives its delete, so a caller may commit it again without harm; the second
    // call ends without a request.
    testutil::run(controller->commitDelete(gone));
    EXPECT_EQ(deletesOf("2"), 1) << "a committed delete is sent once";
}

// A failed commit does two things: the caller gets the failure, and the memory returns to its old
// place as if undone. It does not stay pending for a later attempt.
TEST_F(MemoryControllerTest, ARefusedDeleteBringsTheMemoryBack) {
    testutil::run(controller->load());
    const PendingMemoryDeletePtr pending = controller->softDelete("2");
    fake.service.addFailure({.method = "DELETE", .path = "/assistant/memories/2", .status = 500});
    EXPECT_EQ(testutil::failureOf(controller->commitDelete(pending)).status, std::optional<int>(500));
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "2", "3"}));
    EXPECT_TRUE(controller->pendingDeletes().isEmpty());
}

// A delete already on its way (sent before a sign-out) is neither sent twice nor undone.
TEST_F(MemoryControllerTest, ADeleteOnItsWayIsSentOnceAndCannotBeUndone) {
    testutil::run(controller->load());
    const PendingMemoryDeletePtr pending = controller->softDelete("2");
    // Without a status this is no failure, just an answer held back by 100 ms, which leaves the
    // time to try a second commit and an undo.
    fake.service.addFailure({.method = "DELETE", .path = "/assistant/memories/2", .delay = 100ms});
    // Started but not yet waited for. The request belongs to this first commit; the calls that
    // follow must neither repeat it nor put the memory back.
    QCoro::Task<> sending = controller->commitDelete(pending);
    testutil::run(controller->commitDelete(pending));
    controller->undoDelete(pending);
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "3"}));
    testutil::run(std::move(sending));
    EXPECT_EQ(deletesOf("2"), 1);
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "3"}));
    EXPECT_TRUE(controller->pendingDeletes().isEmpty());
}

// A pending memory keeps its slot because it may still come back through an undo or a refusal.
// With 100 loaded and one soft-deleted, 99 + 1 still fills the limit; once the commit succeeds 99
// remain and an add is possible.
TEST_F(MemoryControllerTest, PendingDeletesCountTowardsTheLimit) {
    fake.service.memories = memoriesOf(100);
    testutil::run(controller->load());
    EXPECT_FALSE(controller->canAdd());
    const PendingMemoryDeletePtr pending = controller->softDelete("5");
    EXPECT_EQ(controller->memories().size(), 99);
    EXPECT_FALSE(controller->canAdd()) << "99 shown and one pending";
    testutil::run(controller->commitDelete(pending));
    EXPECT_TRUE(controller->canAdd());
}

TEST_F(MemoryControllerTest, DisposingSendsNothingAndACommitOutlivesThePage) {
    testutil::run(controller->load());
    const PendingMemoryDeletePtr pending = controller->softDelete("1");
    QSignalSpy changed(controller.get(), &MemoryController::changed);
    controller->dispose();
    EXPECT_EQ(deletes(), 0);

    // The page lets go; the commit holds the controller until it is done.
    std::weak_ptr<MemoryController> watched = controller;
    // The controller is passed as a parameter, which is copied into the coroutine's frame. A
    // capture would live in the temporary lambda and be gone after the first suspension. Moving
    // the fixture's pointer in leaves the coroutine as the owner.
    QCoro::Task<> commit = [](std::shared_ptr<MemoryController> c, PendingMemoryDeletePtr p) -> QCoro::Task<> {
        co_await c->commitDelete(p);
    }(std::move(controller), pending);
    testutil::run(std::move(commit));
    EXPECT_EQ(deletesOf("1"), 1);
    // After dispose() the controller emits nothing, even though the commit still completes.
    EXPECT_EQ(changed.count(), 0);
    testutil::pump(10ms);
    // Shows that neither the session nor a finished request keeps a reference that would hold the
    // controller alive.
    EXPECT_TRUE(watched.expired());
}

} // namespace

namespace {

// Deletes still pending when the account changes go out first, under the account that made them.
class MemoryAccountChangeTest : public ::testing::Test {
protected:
    FakeServiceHub fake;
    // The token of the account that makes the deletes. Comparing it with the Authorization header
    // shows under whom a delete went out, which the path alone cannot tell.
    QString adaToken;
    std::shared_ptr<MemoryController> controller;

    void SetUp() override {
        adaToken = fake.signIn("ada@example.com");
        fake.service.memories = memoriesOf(3);
        // Given the session here, unlike in the plain controller tests, so that the controller can
        // take part in a change of account.
        controller = MemoryController::create(fake.api(), &fake.hub->session());
        testutil::run(controller->load());
    }
    // A request without the header adds an empty entry instead of being skipped, so it still
    // counts and shows up as a mismatch.
    QList<QByteArray> deleteTokens() const {
        QList<QByteArray> out;
        for (const TestHttpRequest &r : fake.requests("DELETE", "/assistant/memories/*"))
            out << r.header("Authorization").value_or(QByteArray());
        return out;
    }
};

TEST_F(MemoryAccountChangeTest, PendingDeletesGoOutBeforeTheAccountChanges) {
    struct Case {
        const char *name;
        std::function<void(FakeServiceHub &)> change;
    };
    const Case cases[] = {
        {"the user signs out", [](FakeServiceHub &f) { testutil::run(f.hub->auth().signOut()); }},
        {"another account signs in", [](FakeServiceHub &f) { f.signIn("bob@example.com"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run this once; calling it again gives each case a
        // signed-in account, a full list and a new controller. The fake is the same throughout, so
        // its earlier requests have to be left out by offset: the second case starts after the two
        // deletes of the first.
        SetUp();
        const int before = int(deleteTokens().size());
        // The returned handles are dropped on purpose: the controller keeps its own record of what
        // is pending and does not need the page to hold on to it.
        controller->softDelete("1");
        controller->softDelete("3");
        c.change(fake);
        EXPECT_EQ(deleteTokens().mid(before), (QList<QByteArray>{"Bearer " + adaToken.toUtf8(),
                                                                  "Bearer " + adaToken.toUtf8()}));
        EXPECT_TRUE(controller->pendingDeletes().isEmpty());
        EXPECT_EQ(idsOf(*controller), QStringList{"2"});
    }
}

TEST_F(MemoryAccountChangeTest, ASignOutWaitsForADeleteOnItsWay) {
    const PendingMemoryDeletePtr pending = controller->softDelete("2");
    fake.service.addFailure({.method = "DELETE", .path = "/assistant/memories/2", .delay = 150ms});
    QCoro::Task<> sending = controller->commitDelete(pending);
    // Runs the sign-out to its end while `sending` has not been waited for. The empty pending list
    // right afterwards shows that the sign-out itself waited out the 150 ms, and the single token
    // below that it did not send the delete again.
    testutil::run(fake.hub->auth().signOut());
    EXPECT_TRUE(controller->pendingDeletes().isEmpty()) << "the sign-out ended only after the delete";
    EXPECT_EQ(deleteTokens(), QList<QByteArray>{"Bearer " + adaToken.toUtf8()});
    testutil::run(std::move(sending));
}

// An expired credential signs out without a flush: the delete must then never go out under
// whoever signs in next.
TEST_F(MemoryAccountChangeTest, ADeleteLeftOverIsNeverSentForAnotherAccount) {
    const PendingMemoryDeletePtr pending = controller->softDelete("2");
    // Ends the session directly and not through auth().signOut(), the path that sends pending
    // deletes first. The delete is therefore still unsent when the account is gone.
    fake.hub->session().signOut(NembrixSignOutReason::expired).waitForFinished();
    testutil::run(controller->commitDelete(pending));
    fake.signIn("bob@example.com");
    // Tried again with a valid credential in place, but another account's. Ids alone do not show
    // whose memory is meant, so the handle must not become usable again.
    testutil::run(controller->commitDelete(pending));
    EXPECT_TRUE(deleteTokens().isEmpty());
    EXPECT_EQ(idsOf(*controller), (QStringList{"1", "2", "3"})) << "the memory is back in its place";
    EXPECT_TRUE(controller->pendingDeletes().isEmpty());

    // A controller that went away leaves nothing registered behind.
    controller.reset();
    testutil::pump(10ms);
    // A callback left with the session would now run for a controller that no longer exists.
    // Getting past this sign-out is the whole check, so there is no value to compare.
    testutil::run(fake.hub->auth().signOut());
    SUCCEED();
}

} // namespace
