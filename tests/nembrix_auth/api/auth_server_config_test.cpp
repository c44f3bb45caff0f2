#include "nembrix_auth/api/nembrix_auth_server_config.h"

#include <QList>

#include <gtest/gtest.h>

namespace {
NembrixAuthServerConfig parse(const char *text) { return NembrixAuthServerConfig::fromJson(*toolkit::json::parse(std::string_view(text))); }
} // namespace

TEST(AuthServerConfig, EmptyObjectGivesDefaults) {
    for (const char *text : {"{}", "[]", "null", "\"x\""}) {
        const auto c = parse(text);
        EXPECT_EQ(c.productName, std::nullopt);
        EXPECT_EQ(c.registration, NembrixRegistrationMode::closed);
        EXPECT_FALSE(c.googleEnabled);
        EXPECT_FALSE(c.appleEnabled);
        EXPECT_EQ(c.googleServerClientId, std::nullopt);
        EXPECT_EQ(c.termsUrl, std::nullopt);
        EXPECT_EQ(c.passwordMinLength, 8);
    }
}

TEST(AuthServerConfig, ProvidersAndTheirFlags) {
    struct Case {
        const char *providers;
        bool google;
        bool apple;
    };
    const QList<Case> cases{
        {R"(["google","apple"])", true, true},
        {R"(["apple", 1])", false, true},
        {R"({"google":{"enabled":"true"},"apple":true})", true, true},
        {R"({"google":1,"apple":{"enabled":1}})", true, true},
        {R"({"google":{"enabled":"yes"},"apple":{"enabled":"1"}})", false, false},
        {R"({"google":{"enabled":0},"apple":false})", false, false},
        {R"({"google":{},"apple":"true"})", false, true},
        {R"("google")", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.providers);
        const auto config = parse((std::string(R"({"providers":)") + c.providers + "}").c_str());
        EXPECT_EQ(config.googleEnabled, c.google);
        EXPECT_EQ(config.appleEnabled, c.apple);
    }
    const auto ids = parse(R"({"providers":{"google":{"enabled":"true","server_client_id":"  srv  ","ios_client_id":" "}}})");
    EXPECT_TRUE(ids.googleEnabled);
    EXPECT_EQ(ids.googleServerClientId, "srv");
    EXPECT_EQ(ids.googleIosClientId, std::nullopt);
    EXPECT_EQ(parse(R"({"providers":{"google":1}})").googleServerClientId, std::nullopt);
}

TEST(AuthServerConfig, ScalarMembers) {
    struct Registration {
        const char *value;
        NembrixRegistrationMode mode;
    };
    const QList<Registration> registrations{{"\"open\"", NembrixRegistrationMode::open},
                                                         {"true", NembrixRegistrationMode::open},
                                                         {"\"invite_only\"", NembrixRegistrationMode::inviteOnly},
                                                         {"\"INVITE_ONLY\"", NembrixRegistrationMode::closed},
                                                         {"\"closed\"", NembrixRegistrationMode::closed},
                                                         {"1", NembrixRegistrationMode::closed}};
    for (const auto &[value, mode] : registrations) {
        SCOPED_TRACE(value);
        EXPECT_EQ(parse((std::string(R"({"registration":)") + value + "}").c_str()).registration, mode);
    }
    for (const char *length : {"0", "-1", "\"10\"", "10.0", "null"})
        EXPECT_EQ(parse((std::string(R"({"password_min_length":)") + length + "}").c_str()).passwordMinLength, 8) << length;
    EXPECT_EQ(parse(R"({"password_min_length":12})").passwordMinLength, 12);

    EXPECT_EQ(parse(R"({"product":{"name":"  "},"product_name":" Loom "})").productName, "Loom");
    EXPECT_EQ(parse(R"({"product":{"name":"Nembrix AI"},"product_name":"Loom"})").productName, "Nembrix AI");
    EXPECT_EQ(parse(R"({"product":"Str","product_name":"Loom"})").productName, "Loom");
    const auto urls = parse(R"({"terms_url":" https://t ","privacy_url":5,"account_deletion":true})");
    EXPECT_EQ(urls.termsUrl, "https://t");
    EXPECT_EQ(urls.privacyUrl, std::nullopt);
}
