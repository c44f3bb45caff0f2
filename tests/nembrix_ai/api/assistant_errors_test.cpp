/*
 * Checks how a refused service reply becomes a typed failure and how that failure is then
 * classified. The failures are built by hand, so no network or event loop is involved. Normalizing
 * lays the nested "error" object over the fields already read, and a refused stream goes from raw
 * response to the same kind of failure. The predicates and the terms demand then decide from
 * status and code, and they must also cope with errors that did not come from the service.
 */
#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/api/assistant_terms_required.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Code, message and field errors are left unset, so whatever a test later finds there was read
// from the body or set by that test.
NembrixApiException refusal(int status, const Json &body) {
    NembrixApiException e;
    e.failure = NembrixApiFailure::http;
    e.status = status;
    e.body = body;
    e.method = "GET";
    e.uri = QUrl("https://ai.example/api/assistant/x");
    return e;
}

// The code sits only inside the body. Tests that pass this failure on without normalizing it
// therefore rely on the nested code being read directly.
NembrixApiException coded(int status, const char *code) {
    return refusal(status, Json{{"error", {{"code", code}}}});
}

} // namespace

TEST(AssistantErrors, NormalizeReadsTheNestedBody) {
    // Covers each shape a field error can take: a list keeps its order and turns 3 into "3", null
    // gives an empty list, and the bare 5 becomes a list of one. Code and message lose their outer
    // spaces.
    NembrixApiException kit = refusal(422, Json::parse(R"({"error":{"code":"  bad_input ","message":" Fix it ",
        "errors":{"title":["too long",3],"body":null,"count":5}}})"));
    // These stand for what was read before normalizing. The nested code and "title" must win over
    // them, while "kept" has no nested counterpart and must survive.
    kit.code = "from_kit";
    kit.errors.insert("title", {"old"});
    kit.errors.insert("kept", {"k"});
    kit.retryAfter = 4s;
    const NembrixApiException n = AssistantErrors::normalize(kit);
    EXPECT_EQ(n.code, "bad_input");
    EXPECT_EQ(n.message, "Fix it");
    EXPECT_EQ(n.errors.value("title"), QStringList({"too long", "3"}));
    EXPECT_EQ(n.errors.value("body"), QStringList());
    // Checked apart from the value, because a null must keep the field with an empty list rather
    // than drop it.
    EXPECT_TRUE(n.errors.contains("body"));
    EXPECT_EQ(n.errors.value("count"), QStringList({"5"}));
    EXPECT_EQ(n.errors.value("kept"), QStringList({"k"}));
    // The kit's fields first, a nested one replacing its own in place, new ones in the service's order.
    EXPECT_EQ(n.errors.keys(), QStringList({"title", "kept", "body", "count"}));
    EXPECT_EQ(n.status, 422);
    EXPECT_EQ(n.retryAfter, 4s);
    EXPECT_EQ(n.method, "GET");

    // Blank nested texts keep what the kit read.
    NembrixApiException blank = refusal(400, Json{{"error", {{"code", "   "}, {"message", 7}}}});
    blank.code = "kit_code";
    blank.message = "kit message";
    EXPECT_EQ(AssistantErrors::normalize(blank).code, "kit_code");
    EXPECT_EQ(AssistantErrors::normalize(blank).message, "kit message");
}

TEST(AssistantErrors, NormalizeLeavesOtherBodiesAlone) {
    // In none of these is "error" an object: it is a plain text, or the body is an array, a string
    // or empty. Normalizing must then leave both the code and the body as they were.
    for (const NembrixDecoded &body : {NembrixDecoded(Json{{"error", "text"}}), NembrixDecoded(Json::array({1})),
                                       NembrixDecoded(QStringLiteral("<html>")), NembrixDecoded()}) {
        NembrixApiException e;
        e.status = 500;
        e.body = body;
        e.code = "flat";
        const NembrixApiException n = AssistantErrors::normalize(e);
        EXPECT_EQ(n.code, "flat");
        EXPECT_EQ(n.body, body);
    }
}

TEST(AssistantErrors, FromResponseOfARefusedStream) {
    NembrixResponse r;
    r.status = 429;
    r.headers = {{"content-type", "application/json"}, {"retry-after", "30"}};
    r.bodyBytes = R"({"error":{"code":"rate_limited","message":"Slow down"}})";
    const NembrixApiException e = AssistantErrors::fromResponse(r, QUrl("https://ai.example/api/assistant/m"));
    EXPECT_EQ(e.failure, NembrixApiFailure::http);
    EXPECT_EQ(e.status, 429);
    // The response carries no method, so POST is filled in for a stream; the address comes from
    // the second argument.
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(e.retryAfter, 30s);
    EXPECT_EQ(e.code, "rate_limited");
    EXPECT_EQ(e.message, "Slow down");

    // Only a number of seconds is understood, as with "30" above. A date leaves the wait time
    // unset instead of failing the whole conversion.
    r.headers = {{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}};
    r.bodyBytes = R"({"code":"flat_code","message":"flat"})";
    const NembrixApiException dated = AssistantErrors::fromResponse(r, QUrl("https://ai.example/x"));
    EXPECT_FALSE(dated.retryAfter);
    EXPECT_FALSE(dated.code); // only the nested body is read for a stream
    EXPECT_FALSE(dated.message);
}

TEST(AssistantErrors, PredicatesTable) {
    struct Case {
        const char *name;
        NembrixApiException error;
        // The row values below follow this order, so a flag added in the middle shifts the meaning
        // of every value after it.
        bool freeLimit, balance, approval, busy, undo, vision, transcription;
    };
    // No row sets more than one flag. A known code decides whatever the status, as with
    // insufficient_balance on a 400. The bare status counts only when there is no code: 402 means
    // balance, 409 a closed approval, 503 no transcription. So a 503 with "maintenance" matches
    // nothing.
    const std::vector<Case> cases = {
        {"free limit", coded(402, "free_limit_reached"), true, false, false, false, false, false, false},
        {"balance code", coded(400, "insufficient_balance"), false, true, false, false, false, false, false},
        {"402 without code", refusal(402, Json::object()), false, true, false, false, false, false, false},
        {"approval code", coded(400, "approval_closed"), false, false, true, false, false, false, false},
        {"409 without code", refusal(409, Json::object()), false, false, true, false, false, false, false},
        {"409 terms", coded(409, "terms_required"), false, false, false, false, false, false, false},
        {"busy", coded(409, "conversation_busy"), false, false, false, true, false, false, false},
        {"undo", coded(400, "nothing_to_undo"), false, false, false, false, true, false, false},
        {"vision", coded(400, "model_no_vision"), false, false, false, false, false, true, false},
        {"transcription code", coded(400, "transcription_unavailable"), false, false, false, false, false, false, true},
        {"503 without code", refusal(503, Json::object()), false, false, false, false, false, false, true},
        {"503 other code", coded(503, "maintenance"), false, false, false, false, false, false, false},
        {"case matters", coded(400, "Conversation_Busy"), false, false, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AssistantErrors::isFreeLimitReached(c.error), c.freeLimit) << c.name;
        EXPECT_EQ(AssistantErrors::isInsufficientBalance(c.error), c.balance) << c.name;
        EXPECT_EQ(AssistantErrors::isApprovalClosed(c.error), c.approval) << c.name;
        EXPECT_EQ(AssistantErrors::isConversationBusy(c.error), c.busy) << c.name;
        EXPECT_EQ(AssistantErrors::isNothingToUndo(c.error), c.undo) << c.name;
        EXPECT_EQ(AssistantErrors::isModelNoVision(c.error), c.vision) << c.name;
        EXPECT_EQ(AssistantErrors::isTranscriptionUnavailable(c.error), c.transcription) << c.name;
        // The same through a caught failure.
        const auto caught = std::make_exception_ptr(c.error);
        EXPECT_EQ(AssistantErrors::isApprovalClosed(caught), c.approval) << c.name;
        EXPECT_EQ(AssistantErrors::isTranscriptionUnavailable(caught), c.transcription) << c.name;
    }
}

TEST(AssistantErrors, FreeLimitScopeAndOtherErrorValues) {
    // The scope keeps its spaces, unlike code and message, which are trimmed when normalizing.
    EXPECT_EQ(AssistantErrors::freeLimitScope(refusal(402, Json{{"error", {{"scope", " monthly "}}}})),
              " monthly ");
    EXPECT_FALSE(AssistantErrors::freeLimitScope(refusal(402, Json{{"error", {{"scope", ""}}}})));
    // Neither a 402 nor the free limit code is needed for the scope to be read.
    EXPECT_EQ(AssistantErrors::freeLimitScope(refusal(400, Json{{"error", {{"code", "x"}, {"scope", "stronger"}}}})),
              "stronger");

    // A failure of another type answers no everywhere, so callers can ask without checking the
    // type first.
    const std::runtime_error other("attachment rejected");
    EXPECT_FALSE(AssistantErrors::freeLimitScope(other));
    EXPECT_FALSE(AssistantErrors::isInsufficientBalance(other));
    EXPECT_FALSE(AssistantErrors::isApprovalClosed(other));
    EXPECT_FALSE(AssistantErrors::isTranscriptionUnavailable(other));
    // A thrown int is not even a std::exception, so catching that base alone would let it escape.
    EXPECT_FALSE(AssistantErrors::isFreeLimitReached(std::make_exception_ptr(42)));
    // An empty pointer has to be checked before it is rethrown, since rethrowing a null one is
    // undefined.
    EXPECT_FALSE(AssistantErrors::isApprovalClosed(std::exception_ptr()));
    EXPECT_FALSE(AssistantTermsRequired::of(other));
}

TEST(AssistantTermsRequired, ReadsOnlyACompleteDemand) {
    const auto demand = AssistantTermsRequired::of(refusal(
        409, Json{{"error",
                   {{"code", "terms_required"}, {"continue_token", " ct-1 "}, {"terms_url", " https://t.example "},
                    {"terms_version", "  "}}}}));
    // Stops the test here if there is no demand, because the next lines dereference it. Token and
    // address come back trimmed, and the blank version counts as absent.
    ASSERT_TRUE(demand);
    EXPECT_EQ(demand->continueToken, "ct-1");
    EXPECT_EQ(demand->termsUrl, "https://t.example");
    EXPECT_FALSE(demand->termsVersion);
    // The text form names only the version, so the continue token does not end up in it.
    EXPECT_EQ(demand->toString(), "AssistantTermsRequired(version: null)");

    const auto versioned = AssistantTermsRequired::of(refusal(
        409, Json{{"error", {{"code", "terms_required"}, {"continue_token", "c"}, {"terms_version", "v2"}}}}));
    ASSERT_TRUE(versioned);
    EXPECT_EQ(versioned->toString(), "AssistantTermsRequired(version: v2)");

    // A complete body, so the first check fails on the status alone. Each of the others keeps the
    // 409 and breaks one condition: a blank token, a code in the wrong case, a token that is a
    // number, and fields outside "error".
    const Json ok = {{"error", {{"code", "terms_required"}, {"continue_token", "c"}}}};
    EXPECT_FALSE(AssistantTermsRequired::of(refusal(403, ok)));
    EXPECT_FALSE(AssistantTermsRequired::of(refusal(409, {{"error", {{"code", "terms_required"}, {"continue_token", "  "}}}})));
    EXPECT_FALSE(AssistantTermsRequired::of(refusal(409, {{"error", {{"code", "Terms_Required"}, {"continue_token", "c"}}}})));
    EXPECT_FALSE(AssistantTermsRequired::of(refusal(409, {{"error", {{"code", "terms_required"}, {"continue_token", 5}}}})));
    EXPECT_FALSE(AssistantTermsRequired::of(refusal(409, {{"code", "terms_required"}, {"continue_token", "c"}})));
    // A blank continue token is no demand and no closed approval either.
    const NembrixApiException blank =
        AssistantErrors::normalize(refusal(409, {{"error", {{"code", "terms_required"}, {"continue_token", " "}}}}));
    // The code survives normalizing, so this is not the 409 without a code that would mean a
    // closed approval.
    EXPECT_FALSE(AssistantErrors::isApprovalClosed(blank));
}
