#include "nembrix_ai/app/error_text.h"

#include "nembrix_ai/api/assistant_errors.h"
#include "nembrix_ai/api/attachment_rules.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <functional>
#include <stdexcept>

namespace {

NembrixApiException refusal(int status, const Json &body) {
    NembrixApiException e;
    e.failure = NembrixApiFailure::http;
    e.status = status;
    e.body = body;
    e.method = "POST";
    e.uri = QUrl("https://ai.example/api/assistant/x");
    return e;
}

NembrixApiException coded(int status, const char *code) {
    return refusal(status, Json{{"error", {{"code", code}}}});
}

NembrixApiException freeLimit(const char *scope) {
    return refusal(402, Json{{"error", {{"code", "free_limit_reached"}, {"scope", scope}}}});
}

NembrixApiException offline() {
    NembrixApiException e;
    e.failure = NembrixApiFailure::offline;
    e.method = "GET";
    e.uri = QUrl("https://ai.example/api/assistant/me");
    return e;
}

// Texts in German, so a case that fell through to another language's table shows.
class ErrorTextOf : public ::testing::Test {
protected:
    void SetUp() override {
        AppStrings::clearCurrent();
        context.setLocale(QLocale(QStringLiteral("de")));
    }

    QWidget context;
    const AppStrings de{QStringLiteral("de")};
    const NembrixErrorText general = NembrixAuthLocalizations::forLanguage(u"de").errorText();
};

struct Case {
    const char *name;
    std::function<std::exception_ptr()> error;
    std::function<QString(const AppStrings &, const NembrixErrorText &)> expected;
};

template <typename E>
std::function<std::exception_ptr()> thrown(E e) {
    return [e]() { return std::make_exception_ptr(e); };
}

} // namespace

TEST_F(ErrorTextOf, EachRuleInOrder) {
    const Case cases[] = {
        {"attachment too large", thrown(AttachmentRejected(AttachmentProblem::tooLarge)),
         [](auto &s, auto &) { return s.attachTooLarge(); }},
        {"attachment not an image", thrown(AttachmentRejected(AttachmentProblem::notImage)),
         [](auto &s, auto &) { return s.attachNotImage(); }},
        {"attachment unreadable", thrown(AttachmentRejected(AttachmentProblem::unreadable)),
         [](auto &s, auto &) { return s.attachUnreadable(); }},
        {"approval closed", thrown(coded(409, "approval_closed")), [](auto &s, auto &) { return s.approvalClosed(); }},
        {"bare 409 is a closed approval", thrown(refusal(409, Json::object())),
         [](auto &s, auto &) { return s.approvalClosed(); }},
        {"conversation busy", thrown(coded(409, "conversation_busy")),
         [](auto &s, auto &) { return s.conversationBusy(); }},
        {"nothing to undo", thrown(coded(409, "nothing_to_undo")), [](auto &s, auto &) { return s.nothingToUndo(); }},
        {"free limit, monthly", thrown(freeLimit("monthly")), [](auto &s, auto &) { return s.freeLimitMonthly(); }},
        {"free limit, stronger", thrown(freeLimit("stronger")), [](auto &s, auto &) { return s.freeLimitStronger(); }},
        {"free limit, unknown scope", thrown(freeLimit("weekly")), [](auto &s, auto &) { return s.freeLimitReached(); }},
        {"free limit without scope", thrown(coded(402, "free_limit_reached")),
         [](auto &s, auto &) { return s.freeLimitReached(); }},
        {"offline", thrown(offline()), [](auto &, auto &g) { return g.offline(); }},
        {"server failure", thrown(refusal(500, Json::object())), [](auto &, auto &g) { return g.server(); }},
        {"plain exception", thrown(std::runtime_error("boom")), [](auto &, auto &g) { return g.unknown(); }},
        {"nothing thrown", []() { return std::exception_ptr(); }, [](auto &, auto &g) { return g.unknown(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = c.expected(de, general);
        EXPECT_EQ(errorTextOf(&context, c.error()), expected);
        if (const std::exception_ptr error = c.error()) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                EXPECT_EQ(errorTextOf(&context, e), expected);
            }
        }
    }
}

TEST_F(ErrorTextOf, UsesTheLanguageOfTheContext) {
    const AppStrings en{QStringLiteral("en")};
    ASSERT_NE(de.attachTooLarge(), en.attachTooLarge());
    ASSERT_NE(general.unknown(), NembrixAuthLocalizations::forLanguage(u"en").errorText().unknown());

    const auto tooLarge = std::make_exception_ptr(AttachmentRejected(AttachmentProblem::tooLarge));
    EXPECT_EQ(errorTextOf(&context, tooLarge), de.attachTooLarge());
    EXPECT_EQ(errorTextOf(nullptr, tooLarge), en.attachTooLarge());

    // Installed account texts for the view tree decide the general sentences.
    NembrixAuthLocalizations::install(&context, std::make_shared<const NembrixAuthLocalizations>(QStringLiteral("fr")));
    const auto plain = std::make_exception_ptr(std::runtime_error("boom"));
    EXPECT_EQ(errorTextOf(&context, plain), NembrixAuthLocalizations::forLanguage(u"fr").errorText().unknown());
}
