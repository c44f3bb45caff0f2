#include "nembrix_kit/session/nembrix_credential.h"

#include <gtest/gtest.h>

namespace {

TEST(NembrixCredential, JsonFormKeepsOrderSkipsAbsentFieldsAndWritesUtcMilliseconds) {
    const QDateTime expiry(QDate(2024, 3, 5), QTime(7, 8, 9, 45), Qt::OffsetFromUTC, 2 * 3600);
    const auto full = NembrixCredential::make("a-tok", "acc", "r-tok", expiry);
    EXPECT_EQ(toolkit::json::dump(full->toJson()),
              R"({"access_token":"a-tok","account_id":"acc","refresh_token":"r-tok","expires_at":"2024-03-05T05:08:09.045Z"})");
    EXPECT_EQ(toolkit::json::dump(NembrixCredential::make("a-tok")->toJson()), R"({"access_token":"a-tok"})");

    const auto back = NembrixCredential::fromJson(full->toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->accessToken, "a-tok");
    EXPECT_EQ(back->accountId, "acc");
    EXPECT_EQ(back->refreshToken, "r-tok");
    EXPECT_EQ(back->expiresAt, expiry);
}

TEST(NembrixCredential, FromJsonAcceptsOnlyTheStoredForm) {
    struct Case {
        const char *json;
        bool valid;
    };
    const Case cases[] = {
        {R"({"access_token":"t"})", true},
        {R"({"access_token":"t","account_id":null,"refresh_token":null})", true},
        {R"({"access_token":"t","expires_at":5})", true},
        {R"({"access_token":"t","expires_at":"tomorrow"})", true},
        {R"({})", false},
        {R"({"access_token":5})", false},
        {R"({"access_token":null})", false},
        {R"({"access_token":"t","account_id":7})", false},
        {R"({"access_token":"t","refresh_token":["r"]})", false},
        {R"(["t"])", false},
        {R"("t")", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(NembrixCredential::fromJson(*toolkit::json::parse(std::string_view(c.json))) != nullptr, c.valid);
    }
}

TEST(NembrixCredential, ExpiryIsReadFromIsoTextsOnly) {
    struct Case {
        const char *text;
        std::optional<QDateTime> expected;
    };
    const QDateTime base(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
    const Case cases[] = {
        {"2024-03-05T07:08:09Z", base},
        {"2024-03-05T07:08:09.123Z", base.addMSecs(123)},
        {"2024-03-05T07:08:09.123456Z", base.addMSecs(123)},
        {"2024-03-05T09:08:09.5+02:00", base.addMSecs(500)},
        {"2024-03-05 07:08:09.000z", base},
        {"2024-03-05T25:00:00Z", std::nullopt},
        {"2024-02-30T07:08:09Z", std::nullopt},
        {"05.03.2024", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto credential = NembrixCredential::fromJson(Json{{"access_token", "t"}, {"expires_at", c.text}});
        ASSERT_TRUE(credential);
        EXPECT_EQ(credential->expiresAt, c.expected);
        if (credential->expiresAt) {
            EXPECT_EQ(credential->expiresAt->timeSpec(), Qt::UTC);
        }
    }
}

TEST(NembrixCredential, TextFormShowsTheAccountOnly) {
    EXPECT_EQ(NembrixCredential::make("secret-a", "acc-1", "secret-r")->toString(), "NembrixCredential(account: acc-1)");
    EXPECT_EQ(NembrixCredential::make("secret-a")->toString(), "NembrixCredential(account: null)");
}

} // namespace
