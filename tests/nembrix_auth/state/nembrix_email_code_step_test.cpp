// The e-mail code step with a hand-driven clock and ticker: countdown, expiry, failures, the
// switch to a link and disposal.
#include "controller_fixture.h"

#include "nembrix_auth/state/nembrix_email_code_step.h"

using namespace std::chrono_literals;
using R = NembrixAuthFailureReason;

namespace {

class ManualTicker : public NembrixTicker {
public:
    void start(std::function<void()> onTick) override {
        onTick_ = std::move(onTick);
        active_ = true;
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }
    void tick(int times = 1) {
        for (int i = 0; i < times && active_; ++i) onTick_();
    }

private:
    std::function<void()> onTick_;
    bool active_ = false;
};

class CodeStepTest : public ControllerFixture {
protected:
    QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0));
    ManualTicker *ticker = nullptr;

    std::unique_ptr<NembrixEmailCodeStep> makeStep(std::optional<std::chrono::seconds> expiresIn = std::nullopt,
                                                   std::optional<QString> email = QStringLiteral("ada@example.com")) {
        NembrixAuthVerifyEmail outcome;
        outcome.verification = "code";
        outcome.verifyToken = "vt-1";
        outcome.expiresIn = expiresIn;
        outcome.email = email;
        auto owned = std::make_unique<ManualTicker>();
        ticker = owned.get();
        return std::make_unique<NembrixEmailCodeStep>(controller.get(), outcome, [this] { return now; },
                                                      std::move(owned));
    }
};

} // namespace

TEST_F(CodeStepTest, CountdownStartsAtSixtySecondsAndThenAllowsAResend) {
    auto step = makeStep();
    EXPECT_EQ(step->secondsLeft(), 60);
    EXPECT_FALSE(step->canResend());
    int notified = 0;
    QObject::connect(step.get(), &NembrixEmailCodeStep::changed, [&] { ++notified; });
    ticker->tick(59);
    EXPECT_EQ(step->secondsLeft(), 1);
    ticker->tick();
    EXPECT_EQ(step->secondsLeft(), 0);
    EXPECT_FALSE(ticker->isActive());
    EXPECT_EQ(notified, 60);
    EXPECT_TRUE(step->canResend());

    service.enqueue("verify-email/send", FakeAccountsService::reply(200, QStringLiteral("sent")));
    testutil::run(step->resend());
    EXPECT_TRUE(step->resent());
    EXPECT_EQ(step->secondsLeft(), 60);
    EXPECT_TRUE(ticker->isActive());
    EXPECT_EQ(toolkit::json::dumpBytes(service.calls("verify-email/send").last().body), R"({"verify_token":"vt-1"})");

    // A failed submit clears the note.
    service.enqueue("verify-email/code", FakeAccountsService::reply(400, QStringLiteral("invalid_code"),
                                                                    Json{{"attempts_left", 2}}));
    testutil::run(step->submit("123 456"));
    EXPECT_FALSE(step->resent());
    EXPECT_EQ(service.calls("verify-email/code").last().body["code"], "123456");
}

TEST_F(CodeStepTest, ExpiryEndsTheStepWithoutAServiceCall) {
    auto step = makeStep(600s);
    now = now.addSecs(599);
    EXPECT_FALSE(step->tokenExpired());
    now = now.addSecs(1);
    EXPECT_TRUE(step->tokenExpired());
    EXPECT_EQ(testutil::run(step->submit("123456")), std::nullopt);
    EXPECT_EQ(step->end(), NembrixEmailCodeEnd::expired);
    EXPECT_EQ(service.calls().size(), 0);

    auto resending = makeStep(600s);
    ticker->tick(60);
    now = now.addSecs(601);
    testutil::run(resending->resend());
    EXPECT_EQ(resending->end(), NembrixEmailCodeEnd::expired);
    EXPECT_EQ(service.calls().size(), 0);

    // Without an expiry the step never ends by time.
    auto open = makeStep(std::nullopt);
    now = now.addYears(1);
    EXPECT_FALSE(open->tokenExpired());
    service.enqueue("verify-email/code", FakeAccountsService::reply(200, QStringLiteral("already_verified")));
    testutil::run(open->submit("123456"));
    EXPECT_EQ(open->end(), NembrixEmailCodeEnd::alreadyVerified);
}

TEST_F(CodeStepTest, SubmitOutcomes) {
    struct Case {
        TestHttpReply reply;
        std::optional<NembrixEmailCodeEnd> end;
        bool needsNewCode;
        std::optional<R> error;
        bool switchedToLink;
    };
    const QList<Case> cases{
        {FakeAccountsService::reply(400, QStringLiteral("invalid_code"), Json{{"attempts_left", 0}}), {}, true,
         R::invalidCode, false},
        {FakeAccountsService::reply(400, QStringLiteral("invalid_code"), Json{{"attempts_left", 2}}), {}, false,
         R::invalidCode, false},
        {FakeAccountsService::reply(400, QStringLiteral("code_expired")), {}, true, R::codeExpired, false},
        {FakeAccountsService::reply(401, QStringLiteral("unauthenticated")), NembrixEmailCodeEnd::expired, false, {}, false},
        {FakeAccountsService::reply(400, QStringLiteral("token_invalid")), NembrixEmailCodeEnd::expired, false, {}, false},
        {FakeAccountsService::reply(200, QStringLiteral("already_verified")), NembrixEmailCodeEnd::alreadyVerified,
         false, {}, false},
        {FakeAccountsService::reply(200, QStringLiteral("ok")), {}, false, R::unknown, false},
        {FakeAccountsService::reply(200, QStringLiteral("verify_email"), Json{{"verification", "link"}}), {}, false, {},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.body.toStdString());
        auto step = makeStep();
        service.enqueue("verify-email/code", c.reply);
        EXPECT_TRUE(testutil::run(step->submit("111111")).has_value());
        EXPECT_EQ(step->end(), c.end);
        EXPECT_EQ(step->needsNewCode(), c.needsNewCode);
        EXPECT_EQ(step->error() ? std::optional<R>(step->error()->reason) : std::nullopt, c.error);
        EXPECT_EQ(step->switchedToLink(), c.switchedToLink);
    }

    // A signed answer signs the session in and the flow takes it from there.
    auto step = makeStep();
    service.enqueue("verify-email/code", signedReply());
    const auto outcome = testutil::run(step->submit("111111"));
    ASSERT_TRUE(outcome && std::holds_alternative<NembrixAuthSigned>(*outcome));
    EXPECT_TRUE(session.credential());
    EXPECT_FALSE(step->error());
}

TEST_F(CodeStepTest, NothingIsSentWhileTheControllerIsBusyOrTheStepIsOver) {
    auto step = makeStep();
    TestHttpReply slow = FakeAccountsService::reply(200, QStringLiteral("sent"));
    slow.headDelay = 30ms;
    service.enqueue("forgot", slow);
    auto busy = controller->forgotPassword("a@b.c");
    ASSERT_TRUE(controller->busy());
    ticker->tick(60);
    EXPECT_FALSE(step->canResend());
    EXPECT_EQ(testutil::run(step->submit("123456")), std::nullopt);
    testutil::run(std::move(busy));
    EXPECT_EQ(service.callCount("verify-email/code"), 0);
    EXPECT_TRUE(step->canResend());

    service.enqueue("verify-email/send", FakeAccountsService::reply(200, QStringLiteral("sent"),
                                                                    Json{{"verification", "link"}}));
    testutil::run(step->resend());
    EXPECT_TRUE(step->switchedToLink());
    EXPECT_FALSE(step->canResend());
    EXPECT_EQ(testutil::run(step->submit("123456")), std::nullopt);
    EXPECT_EQ(service.callCount("verify-email/code"), 0);
}

TEST_F(CodeStepTest, ThrottledResendRestartsTheCountdown) {
    for (const auto &[data, expected] : {std::pair{Json{{"retry_after", 45}}, 45}, std::pair{Json(), 60}}) {
        auto step = makeStep();
        ticker->tick(60);
        service.enqueue("verify-email/send", FakeAccountsService::reply(429, QStringLiteral("throttled"), data));
        testutil::run(step->resend());
        EXPECT_EQ(step->secondsLeft(), expected);
        EXPECT_TRUE(ticker->isActive());
        ASSERT_TRUE(step->error());
        EXPECT_EQ(step->error()->reason, R::throttled);
        EXPECT_FALSE(step->resent());
    }
    // A resend that ends or fails otherwise.
    auto step = makeStep();
    ticker->tick(60);
    service.enqueue("verify-email/send", FakeAccountsService::reply(401, std::nullopt));
    testutil::run(step->resend());
    EXPECT_EQ(step->end(), NembrixEmailCodeEnd::expired);
}

TEST_F(CodeStepTest, EmailFallsBackToTheControllersLastEmail) {
    EXPECT_EQ(makeStep()->email(), "ada@example.com");
    service.enqueue("login", FakeAccountsService::reply(200, QStringLiteral("verify_email")));
    testutil::run(controller->signIn(" me@example.com ", "pw"));
    EXPECT_EQ(makeStep(std::nullopt, QString())->email(), "me@example.com");
}

TEST_F(CodeStepTest, DisposeStopsTheTickerAndIgnoresLateAnswers) {
    auto step = makeStep();
    int notified = 0;
    QObject::connect(step.get(), &NembrixEmailCodeStep::changed, [&] { ++notified; });
    TestHttpReply late = FakeAccountsService::reply(400, QStringLiteral("code_expired"));
    late.headDelay = 30ms;
    service.enqueue("verify-email/code", late);
    auto submitting = step->submit("123456");
    step->dispose();
    step->dispose();
    EXPECT_FALSE(ticker->isActive());
    const auto outcome = testutil::run(std::move(submitting));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<NembrixAuthFailure>(*outcome));
    EXPECT_FALSE(step->error());
    EXPECT_FALSE(step->needsNewCode());
    EXPECT_EQ(notified, 0);

    // A step torn down while its call runs is left alone.
    auto gone = makeStep();
    service.enqueue("verify-email/code", late);
    auto orphan = gone->submit("123456");
    gone.reset();
    EXPECT_TRUE(testutil::run(std::move(orphan)).has_value());
}
