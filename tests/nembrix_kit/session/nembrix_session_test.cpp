#include "nembrix_kit/session/nembrix_session.h"
#include "support/async_test_util.h"
#include "support/memory_key_value_store.h"
#include "toolkit/async.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Op = MemoryKeyValueStore::Op;

namespace {

QCoro::Task<> finishAfter(std::chrono::milliseconds delay) {
    if (delay.count() > 0) co_await toolkit::sleepFor(delay);
}

struct CleanerCall {
    QString name;
    NembrixCredentialPtr credential;
    NembrixSignOutReason reason;
};

class SessionTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    NembrixSession session{store};
    QList<CleanerCall> calls;
    NembrixCredentialPtr alice = NembrixCredential::make("tok-a", "alice", "ref-a");
    NembrixCredentialPtr bob = NembrixCredential::make("tok-b", "bob", "ref-b");

    // A cleaner that records its call and finishes after `delay`.
    NembrixSignOutCleaner recording(const QString &name, std::chrono::milliseconds delay = 0ms) {
        return [this, name, delay](NembrixSignOutContext context) -> QCoro::Task<> {
            calls.append({name, context.credential, context.reason});
            return finishAfter(delay);
        };
    }

    QStringList callNames() const {
        QStringList out;
        for (const auto &c : calls) out.append(c.name);
        return out;
    }

    std::optional<QString> stored() const { return store->value(NembrixSession::storageKey()); }
};

TEST_F(SessionTest, SigningOutTwiceRunsTheCleanersOnce) {
    session.addCleaner(recording("remote", 20ms));
    testutil::run(session.signIn(alice));
    QSignalSpy changed(&session, &NembrixSession::changed);
    const int generation = session.generation();

    QFuture<void> first = session.signOut();
    QFuture<void> second = session.signOut(NembrixSignOutReason::expired);
    EXPECT_EQ(session.credential(), nullptr); // visible at once
    EXPECT_EQ(session.generation(), generation + 1);
    EXPECT_EQ(changed.count(), 1);
    testutil::run(toolkit::awaitShared(second));
    testutil::run(toolkit::awaitShared(first));

    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].reason, NembrixSignOutReason::userRequested); // the later reason is not used
    EXPECT_EQ(calls[0].credential, alice);
    EXPECT_FALSE(stored());
    EXPECT_FALSE(session.isSigningOut());

    // Signed out already: nothing more happens.
    QFuture<void> third = session.signOut();
    EXPECT_TRUE(third.isFinished());
    EXPECT_EQ(calls.size(), 1);
    EXPECT_EQ(session.generation(), generation + 1);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SessionTest, OverdueOrFailingCleanersDelaySignOutOnlyByTheirLimit) {
    session.setCleanerTimeout(80ms);
    auto never = std::make_shared<QPromise<void>>();
    never->start();
    session.addCleaner([&, never](NembrixSignOutContext) -> QCoro::Task<> {
        calls.append({"stuck", {}, {}});
        return toolkit::awaitShared(never->future());
    });
    session.addCleaner([&](NembrixSignOutContext) -> QCoro::Task<> {
        calls.append({"throws", {}, {}});
        throw std::runtime_error("cleaner failed");
    });
    const auto removeLocal = session.addCleaner(recording("local-removed"), NembrixCleanupPhase::local);
    session.addCleaner(recording("local"), NembrixCleanupPhase::local);
    session.addCleaner(recording("remote-late"));
    removeLocal();
    testutil::run(session.signIn(alice));

    QElapsedTimer clock;
    clock.start();
    testutil::run(toolkit::awaitShared(session.signOut()));
    const auto elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 75);
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(callNames(), QStringList({"stuck", "throws", "remote-late", "local"}));
    never->finish();
}

TEST_F(SessionTest, AccountSwitchSignsTheOldAccountOutFirst) {
    session.addCleaner(recording("remote"));
    testutil::run(session.signIn(alice));
    EXPECT_EQ(session.generation(), 1);

    // Same account: replaced without cleaners, but a new generation.
    const auto alice2 = NembrixCredential::make("tok-a2", "alice");
    testutil::run(session.signIn(alice2));
    EXPECT_EQ(session.generation(), 2);
    EXPECT_TRUE(calls.isEmpty());

    testutil::run(session.signIn(bob));
    EXPECT_EQ(session.generation(), 4);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].reason, NembrixSignOutReason::accountSwitch);
    EXPECT_EQ(calls[0].credential, alice2);
    EXPECT_EQ(session.credential(), bob);
    EXPECT_EQ(NembrixCredential::fromJson(*toolkit::json::parse(stored()->toUtf8()))->accountId, "bob");
}

// Pending work goes out under the outgoing credential, before another account replaces it and
// before anything of the sign-out; only an account switch (and the user's sign-out, through the
// accounts controller) flushes it.
TEST_F(SessionTest, PendingWorkIsFlushedUnderTheOutgoingAccountBeforeASwitch) {
    QStringList log;
    const auto work = [&](const QString &name, std::chrono::milliseconds delay) -> NembrixPendingWork {
        return [&, name, delay]() -> QCoro::Task<> {
            const NembrixCredentialPtr current = session.credential();
            log << name + QLatin1Char(':') + (current ? current->accountId.value_or("?") : QStringLiteral("none"));
            return finishAfter(delay);
        };
    };
    session.addPendingWork(work("first", 20ms));
    const auto removeWork = session.addPendingWork(work("removed", 0ms));
    session.addPendingWork([&]() -> QCoro::Task<> { throw std::runtime_error("flush failed"); });
    session.addPendingWork(work("last", 0ms));
    removeWork();
    session.addCleaner([&](NembrixSignOutContext) -> QCoro::Task<> {
        log << QStringLiteral("cleaner");
        return finishAfter(0ms);
    });

    testutil::run(session.flushPendingWork()); // nobody signed in: nothing to send with
    testutil::run(session.signIn(alice));
    testutil::run(session.signIn(NembrixCredential::make("tok-a2", "alice"))); // the same account
    EXPECT_TRUE(log.isEmpty());

    testutil::run(session.signIn(bob));
    EXPECT_EQ(log, QStringList({"first:alice", "last:alice", "cleaner"}));
    EXPECT_EQ(session.credential(), bob);

    // A plain or expired sign-out does not flush.
    log.clear();
    testutil::run(toolkit::awaitShared(session.signOut(NembrixSignOutReason::expired)));
    EXPECT_EQ(log, QStringList({"cleaner"}));
}

TEST_F(SessionTest, OverduePendingWorkHoldsASwitchUpOnlyForItsLimit) {
    session.setCleanerTimeout(60ms);
    auto never = std::make_shared<QPromise<void>>();
    never->start();
    session.addPendingWork([never]() { return toolkit::awaitShared(never->future()); });
    testutil::run(session.signIn(alice));
    QElapsedTimer clock;
    clock.start();
    testutil::run(session.signIn(bob));
    EXPECT_GE(clock.elapsed(), 55);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(session.credential(), bob);
    never->finish();
}

TEST_F(SessionTest, ImmediateStoreSignOutSignInSignOutReallySignsOut) {
    session.addCleaner(recording("remote"));
    testutil::run(session.signIn(alice));
    testutil::run(toolkit::awaitShared(session.signOut()));
    EXPECT_FALSE(session.isSigningOut());
    testutil::run(session.signIn(bob));
    testutil::run(toolkit::awaitShared(session.signOut()));
    EXPECT_EQ(session.credential(), nullptr);
    EXPECT_FALSE(stored());
    EXPECT_EQ(callNames(), QStringList({"remote", "remote"}));
    EXPECT_EQ(calls[1].credential, bob);
    EXPECT_EQ(store->count(Op::remove), 2);
    EXPECT_EQ(session.generation(), 4);
}

TEST_F(SessionTest, SignInWaitsForASignOutInProgress) {
    session.addCleaner(recording("remote", 40ms));
    testutil::run(session.signIn(alice));
    session.signOut();
    auto signIn = session.signIn(bob);
    testutil::pump(10ms);
    EXPECT_EQ(session.credential(), nullptr);
    EXPECT_EQ(store->count(Op::write), 1);
    testutil::run(std::move(signIn));
    EXPECT_EQ(session.credential(), bob);
    EXPECT_EQ(calls.size(), 1); // bob's sign-in found nobody signed in
    EXPECT_TRUE(stored());
}

TEST_F(SessionTest, RenewalFinishingAfterSignOutStoresNothing) {
    testutil::run(session.signIn(alice));
    store->setBehaviour(Op::write, {30ms, false});
    const auto renewed = NembrixCredential::make("tok-a-new", "alice");
    auto refresh = session.credentialRefreshed(alice, renewed);
    session.signOut();
    testutil::run(std::move(refresh));
    testutil::waitUntil([&] { return store->inFlight() == 0 && !session.isSigningOut(); });
    EXPECT_EQ(session.credential(), nullptr);
    EXPECT_FALSE(stored());
}

TEST_F(SessionTest, RenewalReplacesOnlyTheCurrentCredential) {
    testutil::run(session.signIn(alice));
    QSignalSpy changed(&session, &NembrixSession::changed);
    const auto renewed = NembrixCredential::make("tok-a-new", "alice");
    testutil::run(session.credentialRefreshed(bob, renewed)); // not current: ignored
    EXPECT_EQ(session.credential(), alice);
    testutil::run(session.credentialRefreshed(alice, renewed));
    EXPECT_EQ(session.credential(), renewed);
    EXPECT_EQ(session.generation(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(stored()->contains("tok-a-new"));

    store->setBehaviour(Op::write, {0ms, true});
    const auto third = NembrixCredential::make("tok-3", "alice");
    EXPECT_THROW(testutil::run(session.credentialRefreshed(renewed, third)), MemoryKeyValueStore::StoreFailure);
    EXPECT_EQ(session.credential(), renewed);
}

TEST_F(SessionTest, RejectionSignsOutOnlyTheCurrentCredential) {
    session.addCleaner(recording("remote"));
    testutil::run(session.signIn(alice));
    testutil::run(session.credentialRejected(NembrixCredential::make("tok-a", "alice"))); // equal, not the same
    EXPECT_EQ(session.credential(), alice);
    testutil::run(session.credentialRejected(alice));
    EXPECT_EQ(session.credential(), nullptr);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].reason, NembrixSignOutReason::expired);
}

TEST_F(SessionTest, StoreFailuresAtSignInKeepTheCredentialOut) {
    store->setBehaviour(Op::write, {0ms, true});
    EXPECT_THROW(testutil::run(session.signIn(alice)), MemoryKeyValueStore::StoreFailure);
    EXPECT_EQ(session.credential(), nullptr);
    EXPECT_EQ(session.generation(), 0);

    store->setBehaviour(Op::write, {});
    testutil::run(session.signIn(alice));
    store->setBehaviour(Op::write, {0ms, true});
    store->setBehaviour(Op::remove, {5ms, true}); // a failed deletion at sign-out is ignored
    EXPECT_THROW(testutil::run(session.signIn(bob)), MemoryKeyValueStore::StoreFailure);
    EXPECT_EQ(session.credential(), nullptr); // the switch signed alice out
    EXPECT_EQ(session.generation(), 2);
}

TEST_F(SessionTest, RestoreAdoptsAStoredCredentialAndDeletesBadValues) {
    store->setValue(NembrixSession::storageKey(), R"({"access_token":"t","account_id":"alice"})");
    QSignalSpy changed(&session, &NembrixSession::changed);
    testutil::run(session.restore());
    ASSERT_TRUE(session.credential());
    EXPECT_EQ(session.credential()->accountId, "alice");
    EXPECT_EQ(session.generation(), 1);
    EXPECT_EQ(changed.count(), 1);

    const char *bad[] = {"{}", "not json", "[1]", R"({"access_token":5})",
                         R"({"access_token":"t","account_id":7})", ""};
    for (const char *value : bad) {
        SCOPED_TRACE(value);
        auto badStore = std::make_shared<MemoryKeyValueStore>();
        badStore->setValue(NembrixSession::storageKey(), value);
        NembrixSession fresh(badStore);
        EXPECT_NO_THROW(testutil::run(fresh.restore()));
        EXPECT_EQ(fresh.credential(), nullptr);
        EXPECT_EQ(fresh.generation(), 0);
        EXPECT_FALSE(badStore->contains(NembrixSession::storageKey()));
    }

    auto failing = std::make_shared<MemoryKeyValueStore>();
    failing->setBehaviour(Op::read, {5ms, true});
    NembrixSession unreadable(failing);
    EXPECT_THROW(testutil::run(unreadable.restore()), MemoryKeyValueStore::StoreFailure);
}

TEST(SessionWithoutStore, SignsInAndOutAndStoresNothing) {
    NembrixSession session;
    const auto c = NembrixCredential::make("t", "a");
    testutil::run(session.restore());
    testutil::run(session.signIn(c));
    EXPECT_EQ(session.credential(), c);
    const auto renewed = NembrixCredential::make("t2", "a");
    testutil::run(session.credentialRefreshed(c, renewed));
    EXPECT_EQ(session.credential(), renewed);
    testutil::run(toolkit::awaitShared(session.signOut()));
    EXPECT_EQ(session.credential(), nullptr);
    EXPECT_EQ(session.generation(), 2);
}

} // namespace
