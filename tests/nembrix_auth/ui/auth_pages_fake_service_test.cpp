// The account flow as a user drives it with the keyboard, end to end against the local fake
// service: the controller the application makes, its own Google sign-in, a shown and active window.
#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/app/sign_up_elsewhere_note.h"
#include "manual_ticker.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_auth/ui/nembrix_auth_flow.h"
#include "nembrix_auth/ui/nembrix_two_factor_screen.h"
#include "nembrix_auth/ui/nembrix_verify_email_screen.h"
#include "support/async_test_util.h"
#include "support/fake_service/fake_nembrix_service.h"
#include "support/memory_key_value_store.h"
#include "toolkit/controls.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs the flow against a service that keeps users, reset tokens and a log of requests, so tests
// can compare what the user sees with what was sent. SetUp() loads the configuration once, and
// each open() builds a fresh window on the same controller and session. Whatever a case leaves in
// the session, the service or the counter is therefore still there for the next.
class AuthPagesFakeServiceTest : public ::testing::Test {
protected:
    // The order matters: the client uses the session and the transport, and the controller uses
    // the client. Members are destroyed in reverse, so users go before what they use.
    FakeNembrixService service;
    HttpTransport transport;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    NembrixSession session{store};
    std::unique_ptr<NembrixApiClient> client;
    NembrixAuthConfig config;
    std::unique_ptr<NembrixAuthController> controller;
    std::unique_ptr<QWidget> host;
    QPointer<NembrixAuthFlow> flow;
    int signedOutcomes = 0;

    void SetUp() override {
        // Unverified, so that her correct password leads to the verify page instead of a signed
        // session.
        service.addUser("ada@example.com", "password-1", "Ada").verified = false;
        FakeUser &two = service.addUser("two@example.com", "password-2", "Two");
        // The second account leads to the two-factor page in the same way.
        two.twoFactor = true;
        client = std::make_unique<NembrixApiClient>(service.apiBase(), session, transport.transport());
        config.siteUrl = service.origin();
        config.productName = QStringLiteral("Loomdesk");
        controller.reset(NembrixAuthController::create(
            config, *client, session, [](const NembrixAuthSigned &s) { return s.userId(); }, store));
        // Loaded here, so that flows opened later start with their pages and tests need not wait
        // for them.
        testutil::run(controller->loadConfig());
        ASSERT_TRUE(controller->serverConfig());
    }

    void TearDown() override {
        // The pages go first; the controller has to outlive them and finish what they started.
        host.reset();
        testutil::waitUntil([&] { return !controller->busy(); });
    }

    // Also shows and activates the window, since the tests below depend on real keyboard focus.
    void open(std::optional<QString> resetToken = std::nullopt, std::optional<QString> resetEmail = std::nullopt) {
        toolkit::Theme::apply(AppTheme::light());
        host = std::make_unique<QWidget>();
        NembrixAuthLocalizations::install(
            host.get(), std::make_shared<NembrixAuthLocalizations>(NembrixAuthLocalizations::forLanguage(u"en")));
        auto *layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        flow = new NembrixAuthFlow(config, controller.get(), [this](const NembrixAuthSigned &) { ++signedOutcomes; },
                                   std::move(resetToken), std::move(resetEmail), host.get());
        layout->addWidget(flow, 1);
        // Under the flow, as the sign-in gate has it: links that open the browser.
        layout->addWidget(new SignUpElsewhereNote(host.get()));
        // Like the application's root: a signed-in session replaces the flow.
        QObject::connect(&session, &NembrixSession::changed, host.get(), [this] {
            if (session.credential() && flow) flow->deleteLater();
        });
        host->resize(1000, 800);
        host->show();
        QApplication::setActiveWindow(host.get());
        testutil::pump(20ms);
    }

    toolkit::Navigator *nav() const { return flow ? flow->navigator() : nullptr; }
    int depth() const { return nav() ? nav()->depth() : 0; }
    template <typename T = QWidget>
    T *find(const char *key) const {
        // There is no fallback to the flow itself: before the pages exist, or after the flow is
        // deleted, lookups return null.
        QWidget *page = nav() ? nav()->currentPage() : nullptr;
        return page ? page->findChild<T *>(QString::fromLatin1(key)) : nullptr;
    }
    QLineEdit *edit(const char *key) const {
        auto *field = find<toolkit::TextField>(key);
        return field ? field->lineEdit() : nullptr;
    }
    void type(const char *key, const QString &text) const {
        QLineEdit *e = edit(key);
        ASSERT_TRUE(e) << key;
        // Replaces the text without key events. Where the keyboard itself is tested, QTest sends
        // the keys.
        e->setText(text);
    }
    void press(const char *key) const {
        auto *button = find<QAbstractButton>(key);
        ASSERT_TRUE(button) << key;
        button->click();
        testutil::pump(10ms);
    }
    // Counts over the whole life of the service, not per window. Tables that compare with 1
    // therefore use a different request in each case.
    int requests(const QString &name) const {
        const QByteArray path = "/api/nembrix/auth/" + name.toUtf8();
        int n = 0;
        for (const TestHttpRequest &r : service.requests()) n += r.path == path;
        return n;
    }
    void slowDown(const QString &name) {
        // The path here lacks the "/api" that requests() compares with: "login" is
        // "/nembrix/auth/login" here and "/api/nembrix/auth/login" there. The 300 ms keep the
        // request running while a test presses more keys.
        service.addFailure({.method = "POST", .path = "/nembrix/auth/" + name.toUtf8(), .delay = 300ms, .times = -1});
    }
    // Until the answers are in and whatever they started has settled.
    bool settle() {
        const bool idle = testutil::waitUntil([&] { return !controller->busy(); });
        testutil::pump(50ms);
        // Asked again because an answer may start another request during the 50 ms, and then the
        // page has not settled.
        return idle && !controller->busy();
    }
    QWidget *focused() const { return QApplication::focusWidget(); }
};

} // namespace

TEST_F(AuthPagesFakeServiceTest, EnterPressedTwiceSendsOneRequest) {
    // The second Enter comes while the first request is on its way.
    struct Case {
        const char *name;
        const char *request;
        std::function<void()> reachPage; // fills the form; its last field gets the keys
        const char *lastField;
        std::function<void()> check;
    };
    const std::vector<Case> cases{
        {"sign in", "login",
         [&] {
             open();
             type("nembrix-auth-email", "ada@example.com");
             type("nembrix-auth-password", "password-1");
         },
         "nembrix-auth-password", [&] { EXPECT_EQ(depth(), 2) << "one verify page"; }},
        {"register", "register",
         [&] {
             open();
             press("nembrix-auth-register-link");
             type("nembrix-auth-name", "Bea");
             type("nembrix-auth-email", "bea@example.com");
             type("nembrix-auth-password", "password-3");
             type("nembrix-auth-password-confirm", "password-3");
             find<QCheckBox>("nembrix-auth-accept-terms")->setChecked(true);
         },
         "nembrix-auth-password-confirm",
         [&] { EXPECT_EQ(depth(), 3) << "one verify page above the register page"; }},
        {"forgot", "forgot",
         [&] {
             open();
             // Typed on the sign-in page before following the link; the case counts on the forgot
             // page taking the address over, as it enters none there.
             type("nembrix-auth-email", "ada@example.com");
             press("nembrix-auth-forgot-link");
         },
         "nembrix-auth-email", [&] { EXPECT_EQ(service.resetTokens.size(), 1) << "one mail"; }},
        {"reset", "reset",
         [&] {
             // Put straight into the service, as if the mail had been requested earlier, so no
             // "forgot" request is needed.
             service.resetTokens.insert("reset-1", "ada@example.com");
             open(QStringLiteral("reset-1"), QStringLiteral("ada@example.com"));
             type("nembrix-auth-password", "password-4");
             type("nembrix-auth-password-confirm", "password-4");
         },
         "nembrix-auth-password-confirm", [&] { EXPECT_EQ(signedOutcomes, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the page is filled in, so that the request started by the first Enter is
        // already slowed down.
        slowDown(QString::fromLatin1(c.request));
        c.reachPage();
        QLineEdit *last = edit(c.lastField);
        ASSERT_TRUE(last);
        QTest::keyClick(last, Qt::Key_Return);
        // The answer is still up to 300 ms away, so the page and this field are alive and could
        // submit again.
        QTest::keyClick(last, Qt::Key_Return);
        ASSERT_TRUE(settle());
        EXPECT_EQ(requests(QString::fromLatin1(c.request)), 1);
        c.check();
        host.reset();
    }
}

TEST_F(AuthPagesFakeServiceTest, APushedPageOpensWithTheKeyboardInItsFirstField) {
    // What is typed at once lands in the page's first field and goes on from there.
    struct Case {
        const char *name;
        std::function<void()> reachPage;
        const char *firstField;
        QString typed;
        bool enter; // the six-digit code goes on by itself
        std::function<void()> check;
    };
    const QString code = QString::fromLatin1(FakeNembrixService::code);
    // Returns after the answer has settled, so the page that it leads to is already on top.
    const auto signIn = [&](const char *email, const char *password) {
        type("nembrix-auth-email", email);
        type("nembrix-auth-password", password);
        press("nembrix-auth-submit");
        ASSERT_TRUE(settle());
    };
    const auto signedIn = [&] {
        ASSERT_TRUE(settle());
        EXPECT_EQ(signedOutcomes, 1);
    };
    const std::vector<Case> cases{
        {"verify e-mail code", [&] { signIn("ada@example.com", "password-1"); }, "nembrix-auth-email-code", code, false,
         signedIn},
        {"two-factor code", [&] { signIn("two@example.com", "password-2"); }, "nembrix-auth-code", code, true, signedIn},
        {"forgot password", [&] { press("nembrix-auth-forgot-link"); }, "nembrix-auth-email", "ada@example.com", true,
         [&] {
             ASSERT_TRUE(settle());
             EXPECT_EQ(requests("forgot"), 1);
         }},
        {"register", [&] { press("nembrix-auth-register-link"); }, "nembrix-auth-name", "Bea", false,
         [&] { EXPECT_EQ(edit("nembrix-auth-name")->text(), "Bea"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases that sign in expect exactly 1, so the count of an earlier case must not carry
        // over.
        signedOutcomes = 0;
        open();
        const int before = depth();
        c.reachPage();
        // Exactly one page was pushed: from sign-in at depth 1 this expects 2.
        ASSERT_EQ(depth(), before + 1);
        // Qt reports a focus widget only for the active window, so without this a focus failure
        // below would be misleading.
        ASSERT_TRUE(host->isActiveWindow());
        QLineEdit *first = edit(c.firstField);
        ASSERT_TRUE(first);
        EXPECT_EQ(focused(), static_cast<QWidget *>(first));
        // Typed into whatever has the keyboard.
        if (focused()) {
            // Sent to the focused widget rather than to the expected field, so text that lands
            // elsewhere makes the case's own check fail.
            QTest::keyClicks(focused(), c.typed);
            if (c.enter) QTest::keyClick(focused(), Qt::Key_Return);
        }
        c.check();
        host.reset();
        // The session outlives the window. Two of the cases leave it signed in, and the next one
        // has to start signed out.
        testutil::run(controller->signOut());
    }
}

// A button the page disables while its operation runs, pressed from the keyboard: the keyboard
// stays in the page, so that the digits typed next land in the code field and Enter opens nothing.
TEST_F(AuthPagesFakeServiceTest, TheKeyboardStaysInThePageWhileThePressedButtonIsBusy) {
    struct Case {
        const char *name;
        const char *operation; // slowed down, so that it is still running
        std::function<void()> reachPage;
        const char *button;
        const char *field; // where the keyboard waits
    };
    // Declared outside the cases because the verify page's timing callback holds a reference to it
    // for as long as the page lives.
    std::set<ManualTicker *> tickers;
    // Puts a page on the stack without the login that would normally lead there, so the test
    // controls exactly what the page is given.
    const auto pushOnFlow = [&](QWidget *page) {
        nav()->pushPage(page);
        testutil::pump(20ms);
    };
    const Case cases[] = {
        {"two-factor, send a new code", "two-factor",
         [&] {
             NembrixAuthTwoFactorRequired challenge;
             challenge.challengeToken = QStringLiteral("challenge-1");
             challenge.channels = {QStringLiteral("email")};
             challenge.serverCanResend = true;
             pushOnFlow(new NembrixTwoFactorScreen(challenge, nav()));
         },
         "nembrix-auth-resend", "nembrix-auth-code"},
        {"verify e-mail, resend code", "verify-email/send",
         [&] {
             NembrixAuthVerifyEmail outcome;
             outcome.status = QStringLiteral("verify_email");
             outcome.verification = QStringLiteral("code");
             outcome.email = QStringLiteral("ada@example.com");
             outcome.verifyToken = QStringLiteral("verify-1");
             NembrixVerifyEmailTiming timing;
             // Replaces the page's real timer, so the countdown moves when the test says so.
             timing.makeTicker = [&] { return std::make_unique<ManualTicker>(tickers); };
             pushOnFlow(new NembrixVerifyEmailScreen(outcome, 60s, nav(), timing));
             // Sixty ticks use up the 60 s passed to the page without waiting for them; before
             // that the resend button could not be pressed.
             ManualTicker::tickAll(tickers, 60); // the wait before a new code is over
         },
         "nembrix-auth-resend-code", "nembrix-auth-email-code"},
        {"create account", "register",
         [&] {
             press("nembrix-auth-register-link");
             type("nembrix-auth-name", QStringLiteral("Bea"));
             type("nembrix-auth-email", QStringLiteral("bea@example.com"));
             type("nembrix-auth-password", QStringLiteral("password-3"));
             type("nembrix-auth-password-confirm", QStringLiteral("password-3"));
             find<QCheckBox>("nembrix-auth-accept-terms")->setChecked(true);
         },
         "nembrix-auth-submit", "nembrix-auth-name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open();
        slowDown(QString::fromLatin1(c.operation));
        c.reachPage();
        auto *button = find<QAbstractButton>(c.button);
        ASSERT_TRUE(button && button->isEnabled());
        // Focus is given as Tab would give it, so the button really holds the keyboard when it
        // gets disabled.
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused(), static_cast<QWidget *>(button));
        // Sent to the window and not to the button, so that Qt passes the key to the focus widget
        // as it does for a real key press.
        QTest::keyClick(host->windowHandle(), Qt::Key_Space);
        // The slowed request keeps the controller busy for about 300 ms, in which the disabled
        // button and the new focus can be observed.
        ASSERT_TRUE(testutil::waitUntil([&] { return controller->busy(); }, 2s));
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(focused(), static_cast<QWidget *>(edit(c.field)))
            << "the keyboard is at " << (focused() ? focused()->objectName().toStdString() : "nothing");
        ASSERT_TRUE(settle());
        host.reset();
        // The delays are kept in the service, not in the window, so they are removed before the
        // next case sets its own.
        service.clearFailures();
    }
}

TEST_F(AuthPagesFakeServiceTest, GoogleIsNotOfferedWithoutItsClientSettings) {
    // The service enables Google, but this installation has no client to sign in with.
    ASSERT_TRUE(controller->serverConfig()->googleEnabled);
    open();
    // SetUp() gives the configuration a site address and a product name but no Google client, and
    // that has to outweigh the server's setting.
    EXPECT_FALSE(find("nembrix-auth-google"));
    press("nembrix-auth-register-link");
    EXPECT_FALSE(find("nembrix-auth-google"));
    EXPECT_FALSE(find("nembrix-auth-apple"));
}
