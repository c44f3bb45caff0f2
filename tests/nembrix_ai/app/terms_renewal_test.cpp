// The terms-renewal prompt as the terms gate's handler of the service hub, end to end
// against the local fake service: refusal, prompt, acceptance, resend, sign-out.
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/app/terms_changed_localizations.h"
#include "nembrix_ai/app/terms_renewal_page.h"
#include "nembrix_auth/ui/nembrix_auth_controls.h"
#include "nembrix_auth/ui/nembrix_terms_screen.h"
#include "support/async_test_util.h"
#include "support/fake_accounts_service.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"
#include "support/qt_printers.h"
#include "support/theme_switch.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"
#include "test_paths.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

template <typename T>
struct Pending {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // The refusal the call ended with, or none.
    std::optional<NembrixApiException> failure() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const NembrixApiException &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

// Starts `task` and records how it ends.
template <typename T>
std::shared_ptr<Pending<T>> start(QCoro::Task<T> task) {
    auto pending = std::make_shared<Pending<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Pending<T>> p) -> QCoro::Task<> {
        try {
            p->value.emplace(co_await std::move(t));
        } catch (...) {
            p->error = std::current_exception();
        }
        p->done = true;
    }(std::move(task), pending);
    return pending;
}

QString bearerOf(const TestHttpRequest &request) {
    const QByteArray value = request.header("Authorization").value_or(QByteArray());
    return QString::fromLatin1(value.startsWith("Bearer ") ? value.mid(7) : QByteArray());
}

} // namespace

class TermsRenewalTest : public ::testing::Test {
protected:
    FakeNembrixService service;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    QList<QUrl> opened;
    std::unique_ptr<AppServices> hub;
    std::unique_ptr<QWidget> host;
    toolkit::Navigator *nav = nullptr;
    QWidget *home = nullptr;
    NembrixCredentialPtr signedInCredential;

    void SetUp() override {
        AppServicesOptions options;
        options.site = service.origin();
        options.store = store;
        options.opener = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        hub = std::make_unique<AppServices>(
            nullptr, [] { return std::optional<QString>(QStringLiteral("en")); }, nullptr, options);
        hub->session().setCleanerTimeout(std::chrono::milliseconds(2000));
    }

    void TearDown() override {
        host.reset();
        hub.reset();
        toolkit::Theme::apply(AppTheme::light());
    }

    // The application's window: a root navigator whose first page stands for the home view.
    void makeRoot(const toolkit::ThemeData &theme = AppTheme::light(), QSize size = {1000, 760}) {
        toolkit::Theme::apply(theme);
        host = std::make_unique<QWidget>();
        host->setAutoFillBackground(true);
        toolkit::Theme::follow(host.get(), [w = host.get()] {
            QPalette p = w->palette();
            p.setColor(QPalette::Window, toolkit::Theme::current().pageBackground);
            w->setPalette(p);
        });
        nav = new toolkit::Navigator(host.get());
        auto *layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(nav);
        home = new QLabel(QStringLiteral("home"), nav);
        nav->setFirstPage(home);
        hub->navigatorKey().navigator = nav;
        host->resize(size);
        host->show();
        testutil::pump(std::chrono::milliseconds(10));
    }

    void signIn(const QString &email = QStringLiteral("ada@example.com")) {
        if (!std::any_of(service.users.begin(), service.users.end(), [&](const FakeUser &u) { return u.email == email; }))
            service.addUser(email, QStringLiteral("password1"), QStringLiteral("Ada"));
        const auto tokens = service.signIn(email);
        signedInCredential = NembrixCredential::make(tokens.accessToken, tokens.userId, tokens.refreshToken);
        testutil::run(hub->session().signIn(signedInCredential));
    }

    TermsRenewalPage *prompt() const { return nav ? qobject_cast<TermsRenewalPage *>(nav->currentPage()) : nullptr; }
    bool waitPrompt() { return testutil::waitUntil([&] { return prompt() != nullptr; }); }
    template <typename T = QWidget>
    T *inPrompt(const char *key) const {
        return prompt() ? prompt()->findChild<T *>(QString::fromLatin1(key)) : nullptr;
    }
    void press(const char *key) const {
        auto *button = inPrompt<QAbstractButton>(key);
        ASSERT_TRUE(button) << key;
        button->click();
    }

    QList<TestHttpRequest> requestsTo(const QByteArray &path) const {
        QList<TestHttpRequest> found;
        for (const TestHttpRequest &r : service.requests())
            if (r.path == path) found << r;
        return found;
    }
};

TEST_F(TermsRenewalTest, RefusedCallShowsThePromptAndAcceptingResendsWithTheNewBearer) {
    makeRoot();
    signIn();
    const int generation = hub->session().generation();
    service.termsRequired = true;

    auto call = start(hub->api().me());
    ASSERT_TRUE(waitPrompt());
    EXPECT_EQ(nav->depth(), 2);
    EXPECT_EQ(inPrompt<QLabel>("nembrix-auth-title")->text(), "Our terms have changed");
    EXPECT_FALSE(prompt()->findChildren<QLabel *>().isEmpty());
    bool bodyShown = false;
    for (QLabel *label : prompt()->findChildren<QLabel *>())
        bodyShown |= label->isVisibleTo(prompt()) &&
                     label->text() == "Please review and accept the updated Loomdesk terms to continue.";
    EXPECT_TRUE(bodyShown);
    // The demand's terms address is on the page.
    ASSERT_TRUE(inPrompt("nembrix-auth-terms-link"));
    press("nembrix-auth-terms-link");
    ASSERT_EQ(testutil::waitUntil([&] { return !opened.isEmpty(); }), true);
    EXPECT_EQ(opened.front(), QUrl("https://example.invalid/terms"));
    EXPECT_FALSE(call->done);

    press("nembrix-auth-accept");
    ASSERT_TRUE(testutil::waitUntil([&] { return call->done; }));
    ASSERT_FALSE(call->error) << call->failure().value_or(NembrixApiException()).toString().toStdString();

    const NembrixCredentialPtr now = hub->session().credential();
    ASSERT_TRUE(now);
    EXPECT_NE(now, signedInCredential);
    EXPECT_NE(now->accessToken, signedInCredential->accessToken);
    EXPECT_EQ(now->accountId, signedInCredential->accountId);
    EXPECT_EQ(hub->session().generation(), generation); // the signed-in views stay
    const auto meCalls = requestsTo("/api/assistant/me");
    ASSERT_EQ(meCalls.size(), 2);
    EXPECT_EQ(bearerOf(meCalls[0]), signedInCredential->accessToken);
    EXPECT_EQ(bearerOf(meCalls[1]), now->accessToken);
    // Stored for the next run.
    EXPECT_TRUE(store->value(NembrixSession::storageKey()).value_or(QString()).contains(now->accessToken));
    ASSERT_TRUE(testutil::waitUntil([&] { return nav->depth() == 1; }));
    EXPECT_EQ(requestsTo("/api/nembrix/auth/logout").size(), 0);
}

TEST_F(TermsRenewalTest, TwoConcurrentRefusalsShareOnePrompt) {
    makeRoot();
    signIn();
    service.termsRequired = true;
    auto first = start(hub->api().me());
    auto second = start(hub->api().memories());
    ASSERT_TRUE(testutil::waitUntil([&] {
        return requestsTo("/api/assistant/me").size() == 1 && requestsTo("/api/assistant/memories").size() == 1;
    }));
    ASSERT_TRUE(waitPrompt());
    testutil::pump(std::chrono::milliseconds(50));
    EXPECT_EQ(nav->depth(), 2);

    press("nembrix-auth-accept");
    ASSERT_TRUE(testutil::waitUntil([&] { return first->done && second->done; }));
    EXPECT_FALSE(first->error);
    EXPECT_FALSE(second->error);
    EXPECT_EQ(requestsTo("/api/nembrix/auth/accept-terms").size(), 1);
    const QString bearer = hub->session().credential()->accessToken;
    EXPECT_EQ(bearerOf(requestsTo("/api/assistant/me").last()), bearer);
    EXPECT_EQ(bearerOf(requestsTo("/api/assistant/memories").last()), bearer);
    EXPECT_EQ(nav->depth(), 1);
}

TEST_F(TermsRenewalTest, ClosingThePromptSignsOutAndTheCallFailsWithItsRefusal) {
    struct Case {
        const char *name;
        std::function<void()> close;
    };
    const QList<Case> cases{
        {"cancel", [this] { press("nembrix-auth-cancel"); }},
        {"back key", [this] { QTest::keyClick(prompt(), Qt::Key_Escape); }},
        {"back to sign in after an expired token",
         [this] {
             FakeFailure expired;
             expired.method = "POST";
             expired.path = "/nembrix/auth/accept-terms";
             expired.status = 410;
             expired.body = FakeAccountsService::envelope(QStringLiteral("expired"), Json::object(),
                                                          QStringLiteral("This step has expired."));
             service.addFailure(expired);
             press("nembrix-auth-accept");
             ASSERT_TRUE(testutil::waitUntil([&] { return inPrompt("nembrix-auth-back-to-sign-in") &&
                                                           inPrompt("nembrix-auth-back-to-sign-in")->isVisible(); }));
             EXPECT_FALSE(inPrompt("nembrix-auth-accept")->isVisible());
             // Accepting on the prompt never touched the application's session.
             EXPECT_EQ(hub->session().credential(), signedInCredential);
             press("nembrix-auth-back-to-sign-in");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeRoot();
        signIn();
        service.termsRequired = true;
        const int logouts = requestsTo("/api/nembrix/auth/logout").size();
        const int meCalls = requestsTo("/api/assistant/me").size();
        auto call = start(hub->api().me());
        ASSERT_TRUE(waitPrompt());
        c.close();
        ASSERT_TRUE(testutil::waitUntil([&] { return call->done; }));
        const auto failure = call->failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->status, 409);
        EXPECT_EQ(failure->code, "terms_required");
        EXPECT_FALSE(hub->session().credential());
        EXPECT_EQ(requestsTo("/api/assistant/me").size(), meCalls + 1); // not sent again
        // The server-side logout ran for the sign-out.
        EXPECT_TRUE(testutil::waitUntil([&] { return requestsTo("/api/nembrix/auth/logout").size() == logouts + 1; }));
        EXPECT_EQ(nav->depth(), 1);
        host.reset();
    }
}

TEST_F(TermsRenewalTest, ASessionChangedWhileThePromptIsOpenIsLeftAlone) {
    makeRoot();
    signIn();
    service.termsRequired = true;
    auto call = start(hub->api().me());
    ASSERT_TRUE(waitPrompt());
    // Signed out and in again from elsewhere, then the prompt is closed.
    const QFuture<void> signingOut = hub->session().signOut();
    ASSERT_TRUE(testutil::waitUntil([&] { return signingOut.isFinished(); }));
    signIn(QStringLiteral("grace@example.com"));
    const NembrixCredentialPtr other = hub->session().credential();
    press("nembrix-auth-cancel");
    ASSERT_TRUE(testutil::waitUntil([&] { return call->done; }));
    EXPECT_TRUE(call->failure());
    EXPECT_EQ(hub->session().credential(), other);
}

TEST_F(TermsRenewalTest, AcceptanceForAnotherAccountSwitchesAccounts) {
    makeRoot();
    signIn();
    const int generation = hub->session().generation();
    service.termsRequired = true;
    auto call = start(hub->api().me());
    ASSERT_TRUE(waitPrompt());
    // A later demand shares the prompt and its answer.
    AssistantTermsRequired later;
    later.continueToken = QStringLiteral("continue-later");
    const QFuture<bool> answer = hub->termsGate().resolve(later);

    // The accounts service answers for another account.
    service.addUser(QStringLiteral("grace@example.com"), QStringLiteral("password2"), QStringLiteral("Grace"));
    const auto tokens = service.signIn(QStringLiteral("grace@example.com"));
    FakeFailure other;
    other.method = "POST";
    other.path = "/nembrix/auth/accept-terms";
    other.status = 200;
    other.body = FakeAccountsService::envelope(
        QStringLiteral("ok"), Json{{"token", tokens.accessToken.toStdString()},
                                   {"refresh_token", tokens.refreshToken.toStdString()},
                                   {"user", {{"id", tokens.userId.toStdString()}}}});
    service.addFailure(other);
    press("nembrix-auth-accept");
    ASSERT_TRUE(testutil::waitUntil([&] { return call->done && answer.isFinished(); }));
    EXPECT_TRUE(answer.result());
    const NembrixCredentialPtr now = hub->session().credential();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->accountId, tokens.userId);
    EXPECT_EQ(now->accessToken, tokens.accessToken);
    EXPECT_GT(hub->session().generation(), generation); // signed out, then the other account in
    // The first account's call is not sent again under the other account.
    ASSERT_TRUE(call->failure());
    EXPECT_EQ(call->failure()->code, "terms_required");
    EXPECT_EQ(requestsTo("/api/assistant/me").size(), 1);
}

TEST_F(TermsRenewalTest, WithoutARootNavigatorTheUserIsSignedOut) {
    signIn();
    service.termsRequired = true;
    auto call = start(hub->api().me());
    ASSERT_TRUE(testutil::waitUntil([&] { return call->done; }));
    ASSERT_TRUE(call->failure());
    EXPECT_EQ(call->failure()->code, "terms_required");
    EXPECT_FALSE(hub->session().credential());
}

TEST_F(TermsRenewalTest, PageTakesItsAddressesFromTheDemandThenTheServerConfiguration) {
    makeRoot();
    signIn();
    struct Case {
        const char *name;
        bool loadConfig;
        std::optional<QString> demandTerms;
        std::optional<QString> product, terms, privacy;
    };
    const QList<Case> cases{
        {"nothing loaded, no address", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"demand's address, no configuration", false, "https://loom.example/terms-v2", std::nullopt,
         "https://loom.example/terms-v2", std::nullopt},
        {"configuration fills in", true, std::nullopt, "Loomdesk", "https://example.invalid/terms",
         "https://example.invalid/privacy"},
        {"demand's address wins", true, "https://loom.example/terms-v2", "Loomdesk", "https://loom.example/terms-v2",
         "https://example.invalid/privacy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.loadConfig) testutil::run(hub->auth().loadConfig());
        AssistantTermsRequired demand;
        demand.continueToken = QStringLiteral("continue-x");
        demand.termsUrl = c.demandTerms;
        auto *page = new TermsRenewalPage(hub->auth(), hub->authConfig(), demand, nav);
        nav->pushPage(page);
        testutil::pump(std::chrono::milliseconds(10));
        EXPECT_EQ(page->terms().continueToken, "continue-x");
        EXPECT_EQ(page->terms().productName, c.product);
        EXPECT_EQ(page->terms().termsUrl, c.terms);
        EXPECT_EQ(page->terms().privacyUrl, c.privacy);
        EXPECT_TRUE(page->terms().otherProducts.isEmpty());
        auto *termsLink = page->findChild<QWidget *>(QStringLiteral("nembrix-auth-terms-link"));
        EXPECT_EQ(termsLink && termsLink->isVisibleTo(page), c.terms.has_value());
        auto *privacyLink = page->findChild<QWidget *>(QStringLiteral("nembrix-auth-privacy-link"));
        EXPECT_EQ(privacyLink && privacyLink->isVisibleTo(page), c.privacy.has_value());
        // Its own controller over a session that stores nothing.
        EXPECT_NE(&page->controller(), &hub->auth());
        EXPECT_FALSE(page->scratchSession().store());
        EXPECT_EQ(page->controller().api(), hub->auth().api());
        nav->pop();
        testutil::pump(std::chrono::milliseconds(5));
    }
}

TEST(TermsChangedLocalizationsTest, TermsPageTextsSayTheTermsChangedWhateverTheProduct) {
    for (const char *language : {"en", "de", "ar"}) {
        SCOPED_TRACE(language);
        const AppStrings strings{QString::fromLatin1(language)};
        const TermsChangedLocalizations texts(QString::fromLatin1(language), strings);
        EXPECT_EQ(texts.languageCode(), QString::fromLatin1(language));
        for (const QString &product : {QStringLiteral("Loomdesk"), QStringLiteral("Other"), QString()}) {
            EXPECT_EQ(texts.termsTitle(product), strings.termsChangedTitle());
            EXPECT_EQ(texts.termsBody(product), strings.termsChangedBody());
        }
        // Everything else is the application's usual account text.
        const AppAuthLocalizations plain{QString::fromLatin1(language)};
        EXPECT_EQ(texts.acceptAndContinue(), plain.acceptAndContinue());
        NembrixAuthFailure failure;
        failure.reason = NembrixAuthFailureReason::expired;
        EXPECT_EQ(texts.failure(failure), plain.failure(failure));
    }
    EXPECT_EQ(TermsChangedLocalizations("en", AppStrings("en")).termsTitle("x"), "Our terms have changed");
}

// Renders the prompt to build/screenshots/ for people to look at.
TEST_F(TermsRenewalTest, Screenshots) {
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    testutil::run(hub->auth().loadConfig());
    for (bool dark : {false, true}) {
        for (QSize size : {QSize(1000, 760), QSize(380, 640)}) {
            makeRoot(dark ? AppTheme::dark() : AppTheme::light(), size);
            AssistantTermsRequired demand;
            demand.continueToken = QStringLiteral("continue-x");
            demand.termsUrl = QStringLiteral("https://loom.example/terms-v2");
            nav->pushPage(new TermsRenewalPage(hub->auth(), hub->authConfig(), demand, nav));
            QApplication::setActiveWindow(host.get());
            testutil::pump(std::chrono::milliseconds(30));
            const QString file = QStringLiteral("%1/terms_renewal_prompt_%2_%3x%4.png")
                                     .arg(dir, dark ? "dark" : "light")
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_TRUE(host->grab().save(file)) << file.toStdString();
            host.reset();
        }
    }
}

// The prompt shown while the theme switches to dark and back looks as the prompt opened in that theme.
TEST_F(TermsRenewalTest, ThePromptFollowsAThemeSwitchWhileShown) {
    testutil::run(hub->auth().loadConfig());
    const auto show = [&]() -> QWidget * {
        const toolkit::ThemeData theme = toolkit::Theme::current();
        makeRoot(theme);
        AssistantTermsRequired demand;
        demand.continueToken = QStringLiteral("continue-x");
        nav->pushPage(new TermsRenewalPage(hub->auth(), hub->authConfig(), demand, nav));
        QApplication::setActiveWindow(host.get());
        return host.get();
    };
    const testutil::ThemeSwitchPictures pictures =
        testutil::switchWhileShown(QStringLiteral("terms_renewal"), show, [&] { host.reset(); });
    EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
    EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
}
