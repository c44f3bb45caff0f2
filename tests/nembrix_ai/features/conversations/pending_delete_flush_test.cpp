// Deletions the user was told about reach the service under the account that made them: before a
// sign-out the user starts and before another account signs in, and never under anyone else.
#include "conversation_list_fixture.h"

#include "toolkit/async.h"

using namespace convtest;

namespace {

class PendingDeleteFlushTest : public ConversationListTest {
protected:
    void SetUp() override {
        ConversationListTest::SetUp();
        make();
        seed({conversation(1, "One"), conversation(2, "Two"), conversation(3, "Three")});
        testutil::run(list->refresh());
    }

    int idOfFirst(const QByteArray &method, const QByteArray &path) const {
        for (const TestHttpRequest &r : service.requests())
            if (r.method == method && r.path == "/api" + path) return r.id;
        return -1;
    }
};

} // namespace

TEST_F(PendingDeleteFlushTest, SigningOutSendsThemUnderTheOldTokenFirst) {
    list->softDelete("2");
    hold("DELETE", "/assistant/conversations/3");
    auto inFlight = start(list->commitDelete(list->softDelete("3")));
    ASSERT_TRUE(testutil::waitUntil([&] { return service.heldCount() == 1; }));

    auto signingOut = start(hub->auth().signOut());
    ASSERT_TRUE(testutil::waitUntil([&] { return requests("DELETE", "/assistant/conversations/2").size() == 1; }));
    // The deletion in flight is waited for too, with the account still signed in.
    testutil::pump(30ms);
    EXPECT_FALSE(signingOut->done);
    ASSERT_TRUE(hub->session().credential());
    service.releaseHeld();
    ASSERT_TRUE(testutil::waitUntil([&] { return signingOut->done; }));
    EXPECT_FALSE(hub->session().credential());

    const QList<TestHttpRequest> sent = requests("DELETE", "/assistant/conversations/");
    ASSERT_EQ(sent.size(), 2);
    for (const TestHttpRequest &r : sent) {
        EXPECT_EQ(bearerOf(r), ada.accessToken) << r.path.toStdString();
        EXPECT_LT(r.id, idOfFirst("POST", "/nembrix/auth/logout"));
    }
    EXPECT_TRUE(list->pendingDeletes().isEmpty());
    EXPECT_EQ(ids(), QStringList({"1"}));

    // The owner disposes the list after the sign-out: nothing is left to send.
    list->dispose();
    testutil::pump(20ms);
    EXPECT_EQ(deletes(), 2);
}

TEST_F(PendingDeleteFlushTest, AnotherAccountSigningInSendsTheFirstAccountsDeletesBeforeTheSwitch) {
    service.addUser(QStringLiteral("grace@example.com"), QStringLiteral("password2"), QStringLiteral("Grace"));
    list->softDelete("2");
    QList<std::optional<QString>> signedInWhenDeleteArrived;
    QObject::connect(&service.http(), &TestHttpServer::requestReceived, listener.get(), [&](int id) {
        for (const TestHttpRequest &r : service.requests())
            if (r.id == id && r.method == "DELETE") {
                const NembrixCredentialPtr now = hub->session().credential();
                signedInWhenDeleteArrived << (now ? now->accountId : std::nullopt);
            }
    });

    auto signingIn = start(hub->auth().signIn(QStringLiteral("grace@example.com"), QStringLiteral("password2")));
    ASSERT_TRUE(testutil::waitUntil([&] { return signingIn->done; }));
    const NembrixCredentialPtr now = hub->session().credential();
    ASSERT_TRUE(now);
    EXPECT_NE(now->accountId, ada.userId);

    const QList<TestHttpRequest> sent = requests("DELETE", "/assistant/conversations/");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].path, "/api/assistant/conversations/2");
    EXPECT_EQ(bearerOf(sent[0]), ada.accessToken);
    EXPECT_EQ(signedInWhenDeleteArrived, QList<std::optional<QString>>({ada.userId}));
    EXPECT_LT(sent[0].id, idOfFirst("POST", "/nembrix/auth/logout"));
    EXPECT_TRUE(list->pendingDeletes().isEmpty());
}

// An expired credential is not flushed (it can send nothing); what is pending then is never sent
// without a credential or under the next account's.
TEST_F(PendingDeleteFlushTest, AfterAnExpiredSignOutNothingIsSentUnderAnyoneElse) {
    service.addUser(QStringLiteral("grace@example.com"), QStringLiteral("password2"), QStringLiteral("Grace"));
    const auto second = list->softDelete("2");
    list->softDelete("3");
    testutil::run(toolkit::awaitShared(hub->session().signOut(NembrixSignOutReason::expired)));

    auto signedOut = start(list->commitDelete(second));
    ASSERT_TRUE(testutil::waitUntil([&] { return signedOut->done; }));
    EXPECT_TRUE(signedOut->failedWith<PendingDeleteAccountGone>());
    EXPECT_EQ(ids(), QStringList({"1", "2"})); // told by the row coming back

    signInAs(QStringLiteral("grace@example.com"));
    list->dispose();
    ASSERT_TRUE(testutil::waitUntil([&] { return list->pendingDeletes().isEmpty(); }));
    testutil::pump(20ms);
    EXPECT_EQ(deletes(), 0);
}
