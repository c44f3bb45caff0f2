// The desktop Google sign-in end to end against a fake OpenID provider; the browser is an HTTP
// client that follows the authorization redirect to the loopback address.
#include "nembrix_auth/social/nembrix_apple_native.h"
#include "nembrix_auth/social/nembrix_google_native.h"
#include "nembrix_auth/social/nembrix_nonce.h"
#include "support/async_test_util.h"
#include "support/fake_openid_provider.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Kind = NembrixSocialErrorKind;

namespace {

class GoogleSignInTest : public ::testing::Test {
protected:
    FakeOpenIdProvider provider;

    std::unique_ptr<NembrixGoogleNative> adapter(std::function<bool(const QUrl &)> browser = {}) {
        NembrixGoogleOAuthSettings settings;
        settings.clientId = provider.clientId;
        settings.authorizationEndpoint = provider.authorizationEndpoint();
        settings.tokenEndpoint = provider.tokenEndpoint();
        auto google = std::make_unique<NembrixGoogleNative>(settings, nullptr, browser ? browser : provider.browser());
        google->setBrowserTimeout(5s);
        return google;
    }

    static Kind kindOf(QCoro::Task<NembrixGoogleCredential> task, std::optional<QString> *message = nullptr) {
        try {
            testutil::run(std::move(task));
        } catch (const NembrixSocialException &e) {
            if (message) *message = e.message;
            return e.kind;
        }
        ADD_FAILURE() << "the sign-in did not fail";
        return Kind::failed;
    }
};

} // namespace

TEST_F(GoogleSignInTest, SignsInWithPkceStateAndTheServiceNonce) {
    auto google = adapter();
    const auto credential = testutil::run(google->authenticate(QStringLiteral("ignored"), "service-nonce-1", std::nullopt));
    EXPECT_EQ(credential.nonce, "service-nonce-1");
    EXPECT_EQ(credential.idToken, provider.issuedIdToken());
    EXPECT_FALSE(credential.toString().contains(credential.idToken));

    const QUrlQuery &auth = provider.lastAuthorization();
    EXPECT_EQ(auth.queryItemValue("nonce", QUrl::FullyDecoded), "service-nonce-1");
    EXPECT_EQ(auth.queryItemValue("scope", QUrl::FullyDecoded), "openid email profile");
    EXPECT_GE(auth.queryItemValue("state").size(), 32);
    EXPECT_TRUE(QUrl(auth.queryItemValue("redirect_uri", QUrl::FullyDecoded)).host() == "127.0.0.1");
    EXPECT_FALSE(provider.lastTokenRequest().hasQueryItem("client_secret"));
    EXPECT_EQ(provider.tokenRequests(), 1);
    EXPECT_TRUE(testutil::waitUntil([&] { return provider.browserFinalStatus() != 0; }));
    EXPECT_EQ(provider.browserFinalStatus(), 200); // the loopback page answered the browser

    // A second sign-in uses a fresh state and verifier.
    const QString firstState = auth.queryItemValue("state");
    const QString firstVerifier = provider.lastTokenRequest().queryItemValue("code_verifier");
    testutil::run(google->authenticate(std::nullopt, "service-nonce-2", std::nullopt));
    EXPECT_NE(provider.lastAuthorization().queryItemValue("state"), firstState);
    EXPECT_NE(provider.lastTokenRequest().queryItemValue("code_verifier"), firstVerifier);
}

TEST_F(GoogleSignInTest, OnlyTheRedirectWithOurStateEndsTheWait) {
    // Anything on this machine can reach the loopback port before the browser does: a page's
    // icon request, another program, a forged redirect. None of them is the user's answer.
    const QStringList strays{"/?state=forged&code=stolen", "/favicon.ico", "/?error=access_denied",
                             "/?state=forged&error=access_denied", "/?code=no-state"};
    QNetworkAccessManager elsewhere;
    int answered = 0;
    const auto browser = provider.browser();
    auto google = adapter([&](const QUrl &url) {
        const QUrl loopback(QUrlQuery(url).queryItemValue("redirect_uri", QUrl::FullyDecoded));
        for (const QString &stray : strays) {
            QNetworkReply *reply = elsewhere.get(QNetworkRequest(loopback.resolved(QUrl(stray))));
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, url] {
                reply->deleteLater();
                // The user's own redirect comes last.
                if (++answered == strays.size()) browser(url);
            });
        }
        return true;
    });
    const auto credential = testutil::run(google->authenticate(std::nullopt, "n", std::nullopt));
    EXPECT_EQ(answered, strays.size());
    EXPECT_EQ(credential.idToken, provider.issuedIdToken());
    EXPECT_EQ(provider.tokenRequests(), 1);
    EXPECT_NE(provider.lastTokenRequest().queryItemValue("code"), "stolen");
}

TEST_F(GoogleSignInTest, AForgedStateIsNeverExchangedAndAWrongNonceIsRefused) {
    auto google = adapter();
    google->setBrowserTimeout(200ms);
    provider.stateOverride = QStringLiteral("forged-state");
    std::optional<QString> message;
    // Still waiting for the real redirect when the wait runs out.
    EXPECT_EQ(kindOf(google->authenticate(std::nullopt, "n", std::nullopt), &message), Kind::cancelled);
    EXPECT_EQ(message, "timeout");
    EXPECT_EQ(provider.tokenRequests(), 0); // the code is never exchanged

    provider.stateOverride.reset();
    provider.nonceOverride = QStringLiteral("replayed-nonce");
    google->setBrowserTimeout(5s);
    EXPECT_EQ(kindOf(google->authenticate(std::nullopt, "n", std::nullopt), &message), Kind::failed);
    EXPECT_EQ(message, "nonce mismatch");
}

TEST_F(GoogleSignInTest, ProviderErrorsAndMissingPiecesMapToKinds) {
    auto google = adapter();
    provider.redirectError = QStringLiteral("access_denied");
    EXPECT_EQ(kindOf(google->authenticate(std::nullopt, "n", std::nullopt)), Kind::cancelled);
    provider.redirectError = QStringLiteral("server_error");
    EXPECT_EQ(kindOf(google->authenticate(std::nullopt, "n", std::nullopt)), Kind::failed);
    provider.redirectError.reset();

    provider.omitIdToken = true;
    std::optional<QString> message;
    EXPECT_EQ(kindOf(google->authenticate(std::nullopt, "n", std::nullopt), &message), Kind::failed);
    EXPECT_EQ(message, "no id token");
}

TEST_F(GoogleSignInTest, UnavailableWithoutSettingsOrBrowserAndCancelledByTheUser) {
    NembrixGoogleNative unconfigured{NembrixGoogleOAuthSettings{}};
    EXPECT_EQ(kindOf(unconfigured.authenticate(std::nullopt, "n", std::nullopt)), Kind::unavailable);

    auto noBrowser = adapter([](const QUrl &) { return false; });
    EXPECT_EQ(kindOf(noBrowser->authenticate(std::nullopt, "n", std::nullopt)), Kind::unavailable);

    // The browser never comes back; the user cancels.
    auto google = adapter([](const QUrl &) { return true; });
    QTimer::singleShot(50ms, google.get(), [&] { google->cancel(); });
    EXPECT_EQ(kindOf(google->authenticate(std::nullopt, "n", std::nullopt)), Kind::cancelled);

    google->setBrowserTimeout(50ms);
    EXPECT_EQ(kindOf(google->authenticate(std::nullopt, "n", std::nullopt)), Kind::cancelled);
}

TEST(GoogleSettings, ReadFromTheSettingsFile) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("loomdesk.ini"), QSettings::IniFormat);
    EXPECT_FALSE(NembrixGoogleOAuthSettings::fromSettings(settings).isComplete());
    settings.setValue("google_sign_in/client_id", " abc.apps ");
    settings.setValue("google_sign_in/authorization_endpoint", "https://accounts.example/o/auth");
    settings.setValue("google_sign_in/token_endpoint", "https://oauth.example/token");
    auto read = NembrixGoogleOAuthSettings::fromSettings(settings);
    EXPECT_TRUE(read.isComplete());
    EXPECT_EQ(read.clientId, "abc.apps");
    EXPECT_EQ(read.clientSecret, std::nullopt);
    read.tokenEndpoint = QUrl("relative/token");
    EXPECT_FALSE(read.isComplete());
}

TEST(AppleSignIn, UnavailableOnThisDesktop) {
    NembrixAppleNative apple;
    EXPECT_FALSE(testutil::run(apple.isAvailable()));
    try {
        testutil::run(apple.authenticate("raw"));
        ADD_FAILURE() << "no Apple sign-in here";
    } catch (const NembrixSocialException &e) {
        EXPECT_EQ(e.kind, Kind::unavailable);
        EXPECT_EQ(e.message, std::nullopt);
        EXPECT_EQ(e.toString(), "NembrixSocialException(NembrixSocialErrorKind.unavailable)");
    }
}

TEST(SocialValues, NonceDigestAndAppleNames) {
    EXPECT_EQ(NembrixNonce::sha256OfString("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(NembrixNonce::sha256OfString("").size(), 64);
    NembrixAppleCredential apple{"ident", "code", "raw", QStringLiteral("  Ada  "), std::nullopt};
    EXPECT_EQ(apple.fullName(), "Ada");
    apple.familyName = QStringLiteral(" Lovelace");
    EXPECT_EQ(apple.fullName(), "Ada Lovelace");
    apple.givenName = QStringLiteral("  ");
    apple.familyName = QStringLiteral("");
    EXPECT_EQ(apple.fullName(), std::nullopt);
    EXPECT_FALSE(apple.toString().contains("ident"));
}
