// Plain calls: unwrapping, normalized refusals, the terms gate and the one resend.
#include "assistant_api_access.h"
#include "nembrix_kit/api/api_fakes.h"
#include "support/async_test_util.h"
#include "support/api_failure.h"

#include <gtest/gtest.h>

#include <QCoroFuture>

using namespace std::chrono_literals;
using apitest::FakeSource;
using apitest::FakeTransport;
using apitest::jsonResponse;

namespace {

// The token "ct" makes this a complete demand; a refusal whose token is blank fails without
// reaching the prompt.
const QByteArray termsBody = R"({"error":{"code":"terms_required","message":"Accept","continue_token":"ct"}})";

// Members are built in the order they are declared, so source and transport must stay above
// client, and client, manager and gate above api. The gate's callback goes through prompt(), which
// reads onPrompt only when a prompt opens, so a test can choose the answer after the fixture is
// built.
class AssistantApiTermsTest : public ::testing::Test {
protected:
    FakeSource source;
    FakeTransport transport;
    QNetworkAccessManager manager;
    NembrixApiClient client{"https://ai.example/api", source, transport.callback()};
    int prompts = 0;
    // Left empty, it means the user declines.
    std::function<QCoro::Task<bool>(AssistantTermsRequired)> onPrompt;
    TermsGate gate{[this](AssistantTermsRequired demand) { return prompt(std::move(demand)); }};
    AssistantApi api{client, manager, gate};

    // first and renewed differ in token but share acc-1, so a resend from one to the other is
    // allowed. otherAccount differs in both, which rules a resend out.
    NembrixCredentialPtr first = NembrixCredential::make("t1", "acc-1");
    NembrixCredentialPtr renewed = NembrixCredential::make("t2", "acc-1");
    NembrixCredentialPtr otherAccount = NembrixCredential::make("t9", "acc-9");

    QCoro::Task<bool> prompt(AssistantTermsRequired demand) {
        // Counted before the answer is known, so declined and failed prompts show up in the total
        // too.
        ++prompts;
        if (!onPrompt) co_return false;
        co_return co_await onPrompt(std::move(demand));
    }

    // The user accepts after a moment and the accounts side hands over `next`.
    void acceptWith(NembrixCredentialPtr next) {
        // The lambda is no coroutine itself: it hands its captures to a static one as parameters,
        // which are copied into the coroutine frame. Captures of a coroutine lambda would live
        // only as long as the lambda object.
        onPrompt = [this, next](AssistantTermsRequired) -> QCoro::Task<bool> { return accept(this, next); };
    }
    static QCoro::Task<bool> accept(AssistantApiTermsTest *self, NembrixCredentialPtr next) {
        co_await toolkit::sleepFor(20ms);
        // The credential has to change before the answer is given, because the waiting call looks
        // at the current credential once the prompt says yes.
        self->source.current = next;
        co_return true;
    }

    static QCoro::Task<bool> declineWhenBothArrived(AssistantApiTermsTest *self) {
        while (self->transport.requests.size() < 2) co_await toolkit::sleepFor(5ms);
        co_await toolkit::sleepFor(100ms); // the second refusal is 5 ms behind its request
        co_return false;
    }
    // A request is recorded when it is sent, but its refusal comes 5 ms later. The extra 100 ms
    // lets both calls reach the gate while the old credential is still current; otherwise the
    // second could find it replaced and resend without joining the prompt.
    static QCoro::Task<bool> acceptWhenBothArrived(AssistantApiTermsTest *self, NembrixCredentialPtr next) {
        while (self->transport.requests.size() < 2) co_await toolkit::sleepFor(5ms);
        co_await toolkit::sleepFor(100ms);
        self->source.current = next;
        co_return true;
    }

    // Terms refusal for the first credential, success for any other.
    void refuseTermsFor(NembrixCredentialPtr refused) {
        // The header text is worked out here and captured by value, so the script keeps matching
        // this token whatever the source holds later.
        const QString bearer = "Bearer " + refused->accessToken;
        transport.script = [bearer](const NembrixRequest &r) {
            if (r.headers.value("Authorization") == bearer) return FakeTransport::Answer{jsonResponse(409, termsBody), 5ms};
            return FakeTransport::Answer{jsonResponse(200, R"({"data":{"ok":true}})")};
        };
    }

    // The request is passed as a function, not as a started task, because the resend has to issue
    // it a second time. The path is captured by value since the caller's string may be gone by
    // then.
    QCoro::Task<NembrixDecoded> plainCall(const QString &path) {
        return AssistantApiTestAccess::data(api, [this, path] { return client.get(path); });
    }
};

using testutil::failureOf;

TEST_F(AssistantApiTermsTest, DataUnwrapsAndRefusalsAreNormalized) {
    source.current = first;
    transport.script = [](const NembrixRequest &r) {
        const QString path = r.uri.path();
        if (path.endsWith("/wrapped")) return FakeTransport::Answer{jsonResponse(200, R"({"data":[1,2]})")};
        if (path.endsWith("/null")) return FakeTransport::Answer{jsonResponse(200, R"({"data":null})")};
        if (path.endsWith("/bare")) return FakeTransport::Answer{jsonResponse(200, R"([3])")};
        return FakeTransport::Answer{
            jsonResponse(400, R"({"error":{"code":"model_no_vision","message":"No images","errors":{"f":"x"}}})")};
    };
    // Only the content of "data" comes back. An explicit null there gives an empty value rather
    // than the surrounding object, and a body with no such wrapper, like [3], is returned whole.
    EXPECT_EQ(testutil::run(plainCall("/wrapped")), NembrixDecoded(Json::array({1, 2})));
    EXPECT_EQ(testutil::run(plainCall("/null")), NembrixDecoded());
    EXPECT_EQ(testutil::run(plainCall("/bare")), NembrixDecoded(Json::array({3})));
    const NembrixApiException e = failureOf(plainCall("/refused"));
    EXPECT_EQ(e.code, "model_no_vision");
    EXPECT_EQ(e.message, "No images");
    // A field error sent as a single string becomes a list of one.
    EXPECT_EQ(e.errors.value("f"), QStringList({"x"}));
    EXPECT_TRUE(AssistantErrors::isModelNoVision(e));
    EXPECT_EQ(prompts, 0);
}

TEST_F(AssistantApiTermsTest, OtherFailuresPassUnchanged) {
    // The co_return after the throw is what makes this lambda a coroutine. The exception is
    // therefore kept in the task and surfaces where the task is awaited, not at the call.
    auto call = [] () -> QCoro::Task<NembrixDecoded> {
        throw std::logic_error("not a service failure");
        co_return NembrixDecoded();
    };
    EXPECT_THROW(testutil::run(AssistantApiTestAccess::data(api, call)), std::logic_error);
}

TEST_F(AssistantApiTermsTest, ConcurrentRefusalsShareOnePromptAndBothResend) {
    source.current = first;
    refuseTermsFor(first);
    onPrompt = [this](AssistantTermsRequired) -> QCoro::Task<bool> { return acceptWhenBothArrived(this, renewed); };
    // Both calls must be started before either is waited for: the prompt stays open until two
    // requests were sent, so running the first alone would never finish.
    auto a = plainCall("/a");
    auto b = plainCall("/b");
    EXPECT_EQ(testutil::run(std::move(a)), NembrixDecoded(Json{{"ok", true}}));
    EXPECT_EQ(testutil::run(std::move(b)), NembrixDecoded(Json{{"ok", true}}));
    EXPECT_EQ(prompts, 1);
    // Both t1 sends come before any t2 send, since the credential changes only after the second
    // refusal is in. Two calls with one resend each make four requests.
    EXPECT_EQ(transport.bearers(), QStringList({"Bearer t1", "Bearer t1", "Bearer t2", "Bearer t2"}));
}

TEST_F(AssistantApiTermsTest, DeclinedPromptFailsEveryWaitingCall) {
    source.current = first;
    refuseTermsFor(first);
    // The prompt stays open until both refusals are in, however slow the machine.
    onPrompt = [this](AssistantTermsRequired) -> QCoro::Task<bool> { return declineWhenBothArrived(this); };
    auto a = plainCall("/a");
    auto b = plainCall("/b");
    EXPECT_EQ(failureOf(std::move(a)).code, "terms_required");
    EXPECT_EQ(failureOf(std::move(b)).code, "terms_required");
    EXPECT_EQ(prompts, 1);
    // Two requests are the two first sends, so the single no stopped both resends.
    EXPECT_EQ(transport.requests.size(), 2);
}

// The credential is swapped while the t1 request is under way. When the refusal arrives, the
// current credential is t2 and not the one that was sent, but still acc-1, so the call goes
// straight to its resend.
TEST_F(AssistantApiTermsTest, ResendWithoutPromptWhenTheCredentialWasReplacedMeanwhile) {
    source.current = first;
    transport.script = [this](const NembrixRequest &r) {
        if (r.headers.value("Authorization") == "Bearer t1") {
            source.current = renewed; // another call renewed while this one ran
            return FakeTransport::Answer{jsonResponse(409, termsBody), 5ms};
        }
        return FakeTransport::Answer{jsonResponse(200, R"({"data":1})")};
    };
    EXPECT_EQ(testutil::run(plainCall("/a")), NembrixDecoded(Json(1)));
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(transport.bearers(), QStringList({"Bearer t1", "Bearer t2"}));
}

TEST_F(AssistantApiTermsTest, NoResendWhenAnotherAccountTookOver) {
    // Replaced meanwhile by another account's credential: no resend under its token.
    source.current = first;
    // Every token is refused here, so a resend under t9 would show up as a second bearer in the
    // list.
    transport.script = [this](const NembrixRequest &r) {
        if (r.headers.value("Authorization") == "Bearer t1") source.current = otherAccount;
        return FakeTransport::Answer{jsonResponse(409, termsBody), 5ms};
    };
    EXPECT_EQ(failureOf(plainCall("/a")).code, "terms_required");
    EXPECT_EQ(transport.bearers(), QStringList({"Bearer t1"}));
    EXPECT_EQ(prompts, 0);

    // The prompt ends with another account signed in: no resend either.
    transport.requests.clear();
    // The part above left the other account signed in, so the starting credential is put back. The
    // prompt counter needs no reset because it is still 0.
    source.current = first;
    refuseTermsFor(first);
    acceptWith(otherAccount);
    EXPECT_EQ(failureOf(plainCall("/b")).code, "terms_required");
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(transport.bearers(), QStringList({"Bearer t1"}));
}

TEST_F(AssistantApiTermsTest, NoResendWithoutANewCredentialOrASecondPrompt) {
    // Accepted, but the credential stayed the very same object.
    source.current = first;
    refuseTermsFor(first);
    acceptWith(first);
    // A yes alone is not enough: with the same credential object still current, the call fails
    // with its original 409 and sends nothing more.
    EXPECT_EQ(failureOf(plainCall("/a")).status, 409);
    EXPECT_EQ(transport.requests.size(), 1);
    EXPECT_EQ(prompts, 1);

    // The resend is refused again: it fails, no second prompt.
    transport.requests.clear();
    prompts = 0;
    // Refuses whatever the token is, so the resend under t2 meets the same 409 as the first send.
    // Two requests and one prompt show that the second refusal ends the call.
    transport.script = [](const NembrixRequest &) { return FakeTransport::Answer{jsonResponse(409, termsBody)}; };
    acceptWith(renewed);
    EXPECT_EQ(failureOf(plainCall("/b")).code, "terms_required");
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(transport.requests.size(), 2);

    // Made while signed out: not resent, no prompt.
    transport.requests.clear();
    prompts = 0;
    // The accepting prompt and the refusing script from above stay in place, so a count of 0 means
    // the gate was not asked, not that it said no.
    source.current.reset();
    EXPECT_EQ(failureOf(plainCall("/c")).code, "terms_required");
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(transport.requests.size(), 1);

    // A blank continue token is no demand: fails at once.
    transport.requests.clear();
    source.current = first;
    transport.script = [](const NembrixRequest &) {
        return FakeTransport::Answer{
            jsonResponse(409, R"({"error":{"code":"terms_required","continue_token":"   "}})")};
    };
    // The token is three spaces, which counts as blank. The code is still reported, and because a
    // code is present the 409 is not taken for a closed approval.
    const NembrixApiException blank = failureOf(plainCall("/d"));
    EXPECT_EQ(blank.code, "terms_required");
    EXPECT_FALSE(AssistantErrors::isApprovalClosed(blank));
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(transport.requests.size(), 1);
}

TEST(TermsGate, OnePromptAtATimeAndFailuresAreNo) {
    int calls = 0;
    QList<QString> shown;
    // Held by the test, so the prompt stays open until the test answers it. Each new prompt
    // replaces it with a fresh promise.
    std::shared_ptr<QPromise<bool>> answer;
    TermsGate gate([&](AssistantTermsRequired demand) -> QCoro::Task<bool> {
        ++calls;
        shown.append(demand.continueToken);
        answer = std::make_shared<QPromise<bool>>();
        answer->start();
        // The future travels as a parameter so that the coroutine frame owns a copy; a capture
        // would die with this temporary lambda.
        return [](QFuture<bool> f) -> QCoro::Task<bool> { co_return co_await f; }(answer->future());
    });
    const QFuture<bool> a = gate.resolve({"first", {}, {}});
    // Arrives while the first prompt is open, so it joins that answer and its own token is not
    // shown.
    const QFuture<bool> b = gate.resolve({"second", {}, {}});
    EXPECT_TRUE(gate.isPending());
    // answer is used right after resolve returns, so the gate has to call the prompt before
    // resolve gives back its future.
    answer->addResult(true);
    answer->finish();
    EXPECT_TRUE(testutil::run(toolkit::awaitShared(a)));
    EXPECT_TRUE(testutil::run(toolkit::awaitShared(b)));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(shown, QList<QString>({"first"}));
    EXPECT_FALSE(gate.isPending());

    // A later demand runs a new prompt; a prompt that fails answers no.
    const QFuture<bool> c = gate.resolve({"third", {}, {}});
    // Here the prompt has already returned a task and fails later. The gate turns the exception
    // into false instead of passing it on to the waiting call.
    answer->setException(std::make_exception_ptr(std::runtime_error("closed")));
    answer->finish();
    EXPECT_FALSE(testutil::run(toolkit::awaitShared(c)));
    EXPECT_EQ(calls, 2);

    // This lambda throws during the call itself, before there is a task to await. That path must
    // also answer no and clear the pending state, or later demands would join a prompt that never
    // ends.
    TermsGate throwing([](AssistantTermsRequired) -> QCoro::Task<bool> { throw std::runtime_error("at once"); });
    EXPECT_FALSE(testutil::run(toolkit::awaitShared(throwing.resolve({"x", {}, {}}))));
    EXPECT_FALSE(throwing.isPending());
}

} // namespace

namespace {

QCoro::Task<NembrixCredentialPtr> renewTo(NembrixCredentialPtr next) { co_return next; }

} // namespace

TEST_F(AssistantApiTermsTest, TermsRefusalAfterARenewalInsideTheCallPromptsAndResends) {
    // The first send is refused as expired; the client renews and sends again, and that send is
    // refused for new terms. The decision is made about the credential that send carried.
    NembrixApiClient renewing{"https://ai.example/api", source, transport.callback(), {},
                              [this](NembrixCredentialPtr) { return renewTo(renewed); }};
    // Uses the fixture's gate, so prompts and acceptWith still apply although the client is a
    // different one.
    AssistantApi renewingApi{renewing, manager, gate};
    source.current = first;
    acceptWith(NembrixCredential::make("t3", "acc-1"));
    // Traced by token: t1 gets 401 and the client renews to t2, t2 gets 409 and opens the prompt,
    // accepting brings t3, and t3 succeeds. Judged against t1 instead, a current t2 would look
    // like a replacement and no prompt would open.
    transport.script = [](const NembrixRequest &r) {
        const std::optional<QString> bearer = r.headers.value("Authorization");
        if (bearer == "Bearer t1") return FakeTransport::Answer{jsonResponse(401, R"({"code":"token_expired"})")};
        if (bearer == "Bearer t2") return FakeTransport::Answer{jsonResponse(409, termsBody)};
        return FakeTransport::Answer{jsonResponse(200, R"({"data":{"ok":true}})")};
    };
    const NembrixDecoded reply =
        testutil::run(AssistantApiTestAccess::data(renewingApi, [&renewing] { return renewing.get("/a"); }));
    EXPECT_EQ(reply, NembrixDecoded(Json{{"ok", true}}));
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(transport.bearers(), QStringList({"Bearer t1", "Bearer t2", "Bearer t3"}));
}

TEST_F(AssistantApiTermsTest, ResendOnlyUnderTheSameAccountTwoAbsentIdsIncluded) {
    struct Case {
        const char *name;
        // An absent id is a value of its own here: two absent ids count as the same account, while
        // absent against "acc-1" counts as a change in either direction.
        std::optional<QString> before;
        std::optional<QString> after;
        bool resent;
    };
    const Case cases[] = {
        {"both without an account id", std::nullopt, std::nullopt, true},
        {"the same account", "acc-1", "acc-1", true},
        {"an id where there was none", std::nullopt, "acc-1", false},
        {"no id where there was one", "acc-1", std::nullopt, false},
        {"another account", "acc-1", "acc-2", false},
    };
    for (const Case &c : cases) {
        // Each row runs twice because the account is compared on two paths: when the refusal finds
        // a replaced credential, and after an accepted prompt.
        for (const bool meanwhile : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (meanwhile ? ", replaced while the call ran" : ", after the prompt"));
            const NembrixCredentialPtr before = NembrixCredential::make("b", c.before);
            const NembrixCredentialPtr after = NembrixCredential::make("a", c.after);
            transport.requests.clear();
            prompts = 0;
            // Drops the accepting prompt of the previous round, so an unexpected prompt in the
            // replaced-meanwhile round would be counted and declined.
            onPrompt = {};
            source.current = before;
            if (meanwhile) {
                transport.script = [this, after](const NembrixRequest &r) {
                    if (r.headers.value("Authorization") != "Bearer b")
                        return FakeTransport::Answer{jsonResponse(200, R"({"data":1})")};
                    source.current = after;
                    return FakeTransport::Answer{jsonResponse(409, termsBody)};
                };
            } else {
                refuseTermsFor(before);
                acceptWith(after);
            }
            if (c.resent) {
                // The two scripts answer with different data, so only success is checked here; the
                // bearers show that a resend took place.
                EXPECT_NO_THROW(testutil::run(plainCall("/a")));
                EXPECT_EQ(transport.bearers(), QStringList({"Bearer b", "Bearer a"}));
            } else {
                EXPECT_EQ(failureOf(plainCall("/a")).code, "terms_required");
                EXPECT_EQ(transport.bearers(), QStringList({"Bearer b"}));
            }
            // The count depends on the path and not on the row: a credential replaced meanwhile
            // skips the prompt even when the account differs, and otherwise the user is asked
            // once, even if no resend follows.
            EXPECT_EQ(prompts, meanwhile ? 0 : 1);
        }
    }
}
