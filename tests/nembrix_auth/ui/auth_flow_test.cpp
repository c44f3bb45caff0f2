// The account flow: configuration loading, its three displays, the initial pages,
// the outcome handler, back requests and arrow-key focus.
#include "english_texts.h"
#include "auth_flow_fixture.h"

#include "nembrix_auth/ui/nembrix_auth_theme.h"
#include "nembrix_auth/ui/nembrix_auth_scope.h"
#include "nembrix_auth/ui/nembrix_register_screen.h"
#include "nembrix_auth/ui/nembrix_reset_password_screen.h"
#include "nembrix_auth/ui/nembrix_set_password_sheet.h"
#include "nembrix_auth/ui/nembrix_sign_in_screen.h"
#include "nembrix_auth/ui/nembrix_terms_screen.h"
#include "nembrix_auth/ui/nembrix_two_factor_screen.h"
#include "nembrix_auth/ui/nembrix_verify_email_screen.h"
#include "toolkit/async.h"
#include "toolkit/modal.h"

#include "support/qt_printers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
using authtexts::en;
} // namespace

// Adds to the fixture a configuration reply that can be held back, a wait for one of the flow's
// displays and a shortcut to a second page.
class AuthFlowTest : public AuthFlowFixture {
protected:
    // A delay keeps the load running long enough for a test to see the waiting display; without
    // one the answer comes as soon as the service sends it.
    static TestHttpReply configReply(std::chrono::milliseconds delay = {}) {
        TestHttpReply reply = TestHttpReply::json(200, configJson);
        reply.headDelay = delay;
        return reply;
    }
    bool waitDisplay(NembrixAuthFlow::Display d) {
        // The flow can be deleted during the wait, so it is checked on each poll; a deleted flow
        // counts as not having reached the display.
        return testutil::waitUntil([&] { return flow && flow->display() == d; });
    }
    // Needs the flow to be on its sign-in page. The result is null when some other page is on top,
    // so callers assert it before use.
    NembrixRegisterScreen *openRegister() {
        press("nembrix-auth-register-link");
        testutil::pump(std::chrono::milliseconds(10));
        return qobject_cast<NembrixRegisterScreen *>(nav()->currentPage());
    }
};

TEST_F(AuthFlowTest, LoadedConfigurationShowsSignInAtOnceWithoutANewLoad) {
    loadConfig();
    open(std::nullopt, QStringLiteral("link@example.com"));
    // Before any event is processed: no waiting frame, the pages are there.
    EXPECT_EQ(flow->display(), NembrixAuthFlow::Display::pages);
    // Searches the flow itself, because find() would look only inside the current page and miss a
    // leftover waiting frame.
    EXPECT_FALSE(flow->findChild<QWidget *>(QStringLiteral("nembrix-auth-waiting")));
    ASSERT_TRUE(nav());
    EXPECT_EQ(nav()->depth(), 1);
    EXPECT_TRUE(qobject_cast<NembrixSignInScreen *>(nav()->currentPage()));
    EXPECT_EQ(field("nembrix-auth-email")->text(), "link@example.com");
    show();
    testutil::pump(std::chrono::milliseconds(30));
    // The one call is the fixture's own loadConfig(). The events pumped just before give a
    // deferred second load the chance to show up here as 2.
    EXPECT_EQ(service.callCount("config"), 1);
    EXPECT_FALSE(controller->loadingConfig());
    // The first field has the keyboard.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(field("nembrix-auth-email")->lineEdit()));
}

TEST_F(AuthFlowTest, PagesFollowASwitchBetweenLightAndDark) {
    loadConfig();
    open();
    show();
    type("nembrix-auth-email", QStringLiteral("kept@example.com"));
    // Looks the theme up anew on each call, so the same expression gives the light colour before
    // the switch and the dark one after it.
    const auto pageBackground = [&] { return toolkit::Theme::of(nav()->currentPage()).pageBackground; };
    EXPECT_EQ(pageBackground(), NembrixAuthTheme::themeFrom(AppTheme::light()).pageBackground);
    // Applied while the page is open. The typed address checked below would be lost if the flow
    // answered the switch by building new pages.
    toolkit::Theme::apply(AppTheme::dark());
    EXPECT_EQ(pageBackground(), NembrixAuthTheme::themeFrom(AppTheme::dark()).pageBackground);
    EXPECT_EQ(field("nembrix-auth-email")->text(), "kept@example.com") << "nothing typed is lost";
}

// The constructor only schedules the load. Each case changes the situation between construction
// and the scheduled call, which has to look again at whether a load is still needed and whether
// the flow still exists.
TEST_F(AuthFlowTest, FirstLoadIsDeferredAndRecheckedWhenItRuns) {
    struct Case {
        const char *name;
        std::function<void()> afterOpen; // runs before the deferred call
        int loads;
    };
    const Case cases[] = {
        {"loads after the frame", [] {}, 1},
        {"a load started meanwhile is not doubled", [this] { toolkit::fireAndForget(controller->loadConfig()); }, 1},
        {"a flow removed meanwhile loads nothing", [this] { delete flow.data(); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Called again by hand, as the configuration loaded by one case would make the next flow
        // open its pages at once.
        SetUp(); // a controller without a configuration
        // Taken for each case, so that the comparison below concerns this case alone.
        const int before = service.callCount("config");
        makeHost();
        // The 100 ms delay leaves the load visibly running after the 30 ms pump. In the last case
        // no request comes to fetch this reply.
        service.enqueue("config", configReply(std::chrono::milliseconds(100)));
        open();
        EXPECT_EQ(flow->display(), NembrixAuthFlow::Display::waiting);
        EXPECT_FALSE(controller->loadingConfig()); // not in the constructor
        // No events have been processed since open(), so the deferred call is still pending here.
        c.afterOpen();
        show();
        testutil::pump(std::chrono::milliseconds(30));
        // In the case without loads the flow has been deleted, so anything that touches it stays
        // inside this branch.
        if (c.loads) {
            EXPECT_TRUE(controller->loadingConfig());
            auto *waiting = flow->findChild<QWidget *>(QStringLiteral("nembrix-auth-waiting"));
            ASSERT_TRUE(waiting);
            EXPECT_TRUE(waiting->isVisible());
            EXPECT_TRUE(waiting->findChild<toolkit::BusySpinner *>()->isVisible());
            ASSERT_TRUE(waitDisplay(NembrixAuthFlow::Display::pages));
            EXPECT_TRUE(qobject_cast<NembrixSignInScreen *>(nav()->currentPage()));
        }
        // A load started twice would still be counted here, since the comparison comes after
        // loading has ended.
        testutil::waitUntil([&] { return !controller->loadingConfig(); });
        EXPECT_EQ(service.callCount("config") - before, c.loads);
        host.reset();
    }
}

// The controller is already loading when the flow is built: the reply takes 150 ms and the flow
// opens after about 10. The flow has to follow that load to its end, and a call count of 1 shows
// that it started none itself.
TEST_F(AuthFlowTest, FlowBuiltDuringARunningLoadWaitsForIt) {
    makeHost();
    service.enqueue("config", configReply(std::chrono::milliseconds(150)));
    toolkit::fireAndForget(controller->loadConfig());
    testutil::pump(std::chrono::milliseconds(10));
    ASSERT_TRUE(controller->loadingConfig());
    open();
    show();
    EXPECT_EQ(flow->display(), NembrixAuthFlow::Display::waiting);
    ASSERT_TRUE(waitDisplay(NembrixAuthFlow::Display::pages));
    EXPECT_EQ(service.callCount("config"), 1);
}

TEST_F(AuthFlowTest, FailingConfigurationShowsTheErrorViewAndRetryShowsThePages) {
    makeHost();
    service.enqueue("config", FakeAccountsService::reply(500, QStringLiteral("server_error")));
    open();
    show();
    ASSERT_TRUE(waitDisplay(NembrixAuthFlow::Display::error));
    // The navigator exists only with the pages, so find() now searches the whole flow and reaches
    // the widgets of the error view.
    EXPECT_FALSE(nav());
    auto *view = flow->findChild<QWidget *>(QStringLiteral("nembrix-auth-config-error"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    // The application's product name: the server's has not loaded.
    EXPECT_EQ(find<QLabel>("nembrix-auth-title")->text(), "Sign in to Loomdesk");
    auto *banner = find<NembrixAuthMessage>("nembrix-auth-banner");
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->isError());
    // The banner has two lines, a general sentence and the text for the particular error. The
    // second line is taken from the controller's current error, so it has to be computed again
    // after each failure.
    const QString firstText = en().configFailed() + "\n" + en().errorText().of(controller->configError());
    EXPECT_EQ(banner->text(), firstText);
    auto *retry = find<QPushButton>("nembrix-auth-retry");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), en().retry());
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_EQ(service.callCount("config"), 1); // nothing retried without the user

    // Retry that fails differently: waiting while it runs (not the old error), then the new error.
    TestHttpReply slowFailure = FakeAccountsService::reply(429, QStringLiteral("throttled"));
    // Without this delay the waiting display between the two errors could pass before the test
    // sees it.
    slowFailure.headDelay = std::chrono::milliseconds(150);
    service.enqueue("config", slowFailure);
    retry->click();
    ASSERT_TRUE(waitDisplay(NembrixAuthFlow::Display::waiting));
    // The old view may be gone or merely hidden; either will do while the retry runs.
    EXPECT_FALSE(flow->findChild<QWidget *>(QStringLiteral("nembrix-auth-config-error")) &&
                 flow->findChild<QWidget *>(QStringLiteral("nembrix-auth-config-error"))->isVisible());
    ASSERT_TRUE(waitDisplay(NembrixAuthFlow::Display::error));
    const QString secondText = en().configFailed() + "\n" + en().errorText().of(controller->configError());
    // Guards the next check: if 500 and 429 gave the same text, a banner left over from the first
    // failure would pass as the new one.
    EXPECT_NE(secondText, firstText);
    EXPECT_EQ(find<NembrixAuthMessage>("nembrix-auth-banner")->text(), secondText);

    service.enqueue("config", configReply(std::chrono::milliseconds(50)));
    press("nembrix-auth-retry");
    ASSERT_TRUE(waitDisplay(NembrixAuthFlow::Display::pages));
    EXPECT_TRUE(qobject_cast<NembrixSignInScreen *>(nav()->currentPage()));
    // One 500, one 429 and one success: each press of the button costs exactly one request.
    EXPECT_EQ(service.callCount("config"), 3);
    // Views that are removed with a deferred delete need another turn of the event loop before
    // they are missing from the child list.
    testutil::pump(std::chrono::milliseconds(20));
    EXPECT_TRUE(flow->findChildren<QWidget *>(QStringLiteral("nembrix-auth-config-error")).isEmpty());
    EXPECT_TRUE(flow->findChildren<QWidget *>(QStringLiteral("nembrix-auth-waiting")).isEmpty());
}

// A missing token and an empty one are different. Without a token the flow starts on sign-in
// alone; with an empty one the reset page still opens on top, but it asks for the code because the
// link brought none.
TEST_F(AuthFlowTest, InitialPagesFollowTheResetLink) {
    struct Case {
        const char *name;
        std::optional<QString> token, email;
        QString signInEmail;
        // resetPage says whether the second page is there, linkToken whether that page got a token
        // it can use. For "tok-1" both are true; for the empty string just the first is.
        bool resetPage, linkToken;
    };
    const Case cases[] = {
        {"no link", std::nullopt, std::nullopt, QString(), false, false},
        {"link with e-mail", QStringLiteral("tok-1"), QStringLiteral("link@example.com"),
         QStringLiteral("link@example.com"), true, true},
        {"link without e-mail", QStringLiteral("tok-1"), std::nullopt, QString(), true, true},
        {"empty token", QString(), QStringLiteral("link@example.com"), QStringLiteral("link@example.com"), true, false},
    };
    loadConfig();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        makeHost();
        open(c.token, c.email);
        show();
        ASSERT_TRUE(nav());
        // Page 0 is the bottom of the stack, so sign-in is found here even when the reset page
        // covers it.
        auto *signIn = qobject_cast<NembrixSignInScreen *>(nav()->page(0));
        ASSERT_TRUE(signIn);
        // Looked up from the sign-in page directly, because field() would return the e-mail field
        // of the reset page on top.
        EXPECT_EQ(signIn->findChild<toolkit::TextField *>(QStringLiteral("nembrix-auth-email"))->text(), c.signInEmail);
        // The reset page lies above sign-in rather than replacing it, which is what gives back a
        // page to return to.
        ASSERT_EQ(nav()->depth(), c.resetPage ? 2 : 1);
        if (c.resetPage) {
            auto *reset = qobject_cast<NembrixResetPasswordScreen *>(nav()->currentPage());
            ASSERT_TRUE(reset);
            EXPECT_EQ(reset->hasToken(), c.linkToken);
            EXPECT_EQ(field("nembrix-auth-email")->text(), c.email.value_or(QString()));
            // Without a usable token the page asks for the code itself.
            EXPECT_EQ(field("nembrix-auth-reset-token") != nullptr, !c.linkToken);
            // Back from the reset page lands on sign-in with the link's e-mail.
            EXPECT_TRUE(flow->handleBack());
            EXPECT_EQ(nav()->currentPage(), signIn);
        }
        host.reset();
    }
}

TEST_F(AuthFlowTest, SignInReachesASignedSessionAndTellsTheHost) {
    loadConfig();
    open();
    show();
    // Tracked separately from the flow, to see that the page is destroyed too and does not survive
    // its parent.
    QPointer<QWidget> page = nav()->currentPage();
    service.enqueue("login", signedReply("access-9", 9));
    type("nembrix-auth-email", "user@example.com");
    type("nembrix-auth-password", "secret");
    press("nembrix-auth-submit");
    // The host deletes the flow on the session change, with the page's coroutine suspended.
    ASSERT_TRUE(testutil::waitUntil([&] { return flow.isNull() && page.isNull() && !controller->busy(); }));
    ASSERT_TRUE(session.credential());
    EXPECT_EQ(session.credential()->accessToken, "access-9");
    // The outcome is stored in the fixture, so it can still be read after the flow that reported
    // it is gone.
    ASSERT_EQ(signedOutcomes.size(), 1);
    EXPECT_EQ(signedOutcomes.front().userId(), std::optional<QString>(QStringLiteral("9")));
    // Gives anything still queued for the deleted page a chance to run inside this test, where a
    // crash would be noticed.
    testutil::pump(std::chrono::milliseconds(20));
}

// The same teardown with two pages on the stack: the signed outcome comes from the register page
// while sign-in lies below it, and both have to go.
TEST_F(AuthFlowTest, SignedOutcomeFromAPushedPageTearsTheFlowDown) {
    loadConfig();
    open();
    show();
    QPointer<NembrixRegisterScreen> page = openRegister();
    ASSERT_TRUE(page);
    ASSERT_EQ(nav()->depth(), 2);
    QPointer<QWidget> first = nav()->page(0);
    service.enqueue("register", signedReply("access-7", 7));
    type("nembrix-auth-name", "Ada Lovelace");
    type("nembrix-auth-email", "ada@example.com");
    // Eleven characters, above the minimum of 8 in configJson; the confirmation has to match as
    // well.
    type("nembrix-auth-password", "long enough");
    type("nembrix-auth-password-confirm", "long enough");
    find<QCheckBox>("nembrix-auth-accept-terms")->setChecked(true);
    press("nembrix-auth-submit");
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return flow.isNull() && page.isNull() && first.isNull() && !controller->busy(); }));
    EXPECT_TRUE(session.credential());
    // Exactly one report, although two pages of the flow were alive when the session was signed
    // in.
    EXPECT_EQ(signedOutcomes.size(), 1);
    testutil::pump(std::chrono::milliseconds(20));
}

// The hardest teardown: the sign-in page is suspended in the middle of its outcome handler,
// waiting for the verify page, when the verify page signs the session in. The flow is then deleted
// with both pages and the suspended coroutine.
TEST_F(AuthFlowTest, SignedOutcomeWhileTheSignInPageAwaitsThePageAboveIt) {
    loadConfig();
    open();
    show();
    QPointer<QWidget> signIn = nav()->currentPage();
    // Sign-in answers with a code step: the flow pushes the verify page and the
    // sign-in page's coroutine waits inside the handler until that page closes.
    service.enqueue("login", FakeAccountsService::reply(200, QStringLiteral("verify_email"),
                                                        Json{{"email", "user@example.com"}, {"verification", "code"},
                                                             {"verify_token", "vt-1"}}));
    type("nembrix-auth-email", "user@example.com");
    type("nembrix-auth-password", "secret");
    press("nembrix-auth-submit");
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return qobject_cast<NembrixVerifyEmailScreen *>(nav()->currentPage()) && !controller->busy(); }));
    QPointer<QWidget> verifyPage = nav()->currentPage();
    // The code field is there because the reply asked for verification by "code"; the typing below
    // depends on it.
    ASSERT_TRUE(field("nembrix-auth-email-code"));

    service.enqueue("verify-email/code", signedReply("access-5", 5));
    // Typed as keys, with no button pressed afterwards: the sixth digit alone has to send the
    // code.
    QTest::keyClicks(field("nembrix-auth-email-code")->lineEdit(), QStringLiteral("123456"));
    ASSERT_TRUE(testutil::waitUntil([&] {
        return flow.isNull() && signIn.isNull() && verifyPage.isNull() && !controller->busy();
    }));
    EXPECT_EQ(session.credential()->accessToken, "access-5");
    EXPECT_EQ(signedOutcomes.size(), 1);
    testutil::pump(std::chrono::milliseconds(30)); // the suspended coroutines resume to nothing
}

// Calls the outcome handler directly, without a request, to see what it opens for each kind of
// outcome. Verify e-mail, two-factor and terms push a page, passwordless opens a sheet over the
// host, and done and failure leave everything as it was.
TEST_F(AuthFlowTest, OutcomeHandlerMovesTheFlowOnlyForPageOutcomes) {
    NembrixAuthFailure failure;
    failure.reason = NembrixAuthFailureReason::invalidCredentials;
    NembrixAuthVerifyEmail verify;
    verify.email = QStringLiteral("ada@example.com");
    NembrixAuthPasswordless passwordless;
    passwordless.email = QStringLiteral("ada@example.com");
    NembrixAuthTwoFactorRequired challenge;
    challenge.challengeToken = QStringLiteral("ch-1");
    NembrixAuthTermsRequired terms;
    terms.continueToken = QStringLiteral("ct-1");
    using PageCheck = std::function<bool(QWidget *)>;
    struct Case {
        const char *name;
        NembrixAuthOutcome outcome;
        PageCheck pushed;                            // the page pushed over the asking one, if any
        // Two levels of optional: an empty outer one means no sheet, and an empty inner one means
        // a sheet that knows no address. So std::nullopt expects no sheet, while
        // std::optional<QString>() expects one without an e-mail.
        std::optional<std::optional<QString>> sheet; // a passwordless sheet with this e-mail
    };
    const Case cases[] = {
        {"done", NembrixAuthDone{}, {}, std::nullopt},
        {"failure", failure, {}, std::nullopt},
        {"verify e-mail", verify,
         [&](QWidget *p) {
             // Besides the address, the page must arrive with the 60 seconds before another code
             // can be requested already running.
             auto *v = qobject_cast<NembrixVerifyEmailScreen *>(p);
             return v && v->outcome().email == verify.email && v->resendCooldown() == std::chrono::seconds(60);
         },
         std::nullopt},
        {"two-factor", challenge,
         [](QWidget *p) {
             auto *t = qobject_cast<NembrixTwoFactorScreen *>(p);
             return t && t->challenge().challengeToken == "ch-1";
         },
         std::nullopt},
        {"terms", terms,
         [](QWidget *p) {
             auto *t = qobject_cast<NembrixTermsScreen *>(p);
             return t && t->terms().continueToken == "ct-1";
         },
         std::nullopt},
        {"passwordless", passwordless, {}, std::optional<QString>(QStringLiteral("ada@example.com"))},
        {"passwordless without e-mail", NembrixAuthPasswordless{}, {}, std::optional<QString>()},
    };
    loadConfig();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        makeHost();
        open();
        show();
        QPointer<NembrixRegisterScreen> page = openRegister();
        ASSERT_TRUE(page);
        bool finished = false;
        // Taken from the scope around the register page, so the handler is the one that the flow
        // provides to its pages.
        auto handler = NembrixAuthScope::of(page).onOutcome();
        QWidget *context = page;
        NembrixAuthOutcome outcome = c.outcome;
        // The lambda captures nothing on purpose. The temporary closure is gone at the end of this
        // statement, while the coroutine may stay suspended for longer; parameters live in the
        // coroutine's own frame.
        toolkit::fireAndForget([](auto h, QWidget *ctx, NembrixAuthOutcome o, bool &done) -> QCoro::Task<> {
            co_await h(ctx, o);
            // Reached once the handler has returned. The flag is a reference to a local of the
            // loop body, so the wait below belongs in the same iteration.
            done = true;
        }(handler, context, outcome, finished));
        testutil::pump(std::chrono::milliseconds(20));
        // Sign-in and register make 2; a pushed page makes 3. A sheet is no page and leaves the
        // depth at 2.
        EXPECT_EQ(nav()->depth(), c.pushed ? 3 : 2);
        EXPECT_EQ(flow->display(), NembrixAuthFlow::Display::pages);
        auto *overlay = toolkit::ModalOverlay::topOf(host.get());
        EXPECT_EQ(overlay != nullptr, c.sheet.has_value());
        // The handler ends when what it opened closes; at once when it opened nothing.
        EXPECT_EQ(finished, !c.pushed && !c.sheet);
        if (c.pushed) {
            EXPECT_TRUE(c.pushed(nav()->currentPage()));
            // Closing the page is what lets the suspended handler go on and set the flag.
            nav()->pop();
        }
        if (c.sheet && overlay) {
            auto *sheet = qobject_cast<NembrixSetPasswordSheet *>(overlay->content());
            ASSERT_TRUE(sheet);
            EXPECT_TRUE(sheet->passwordless());
            EXPECT_EQ(sheet->knownEmail(), *c.sheet);
            // Closing the sheet ends the handler's wait in the same way as popping a page.
            overlay->close();
        }
        ASSERT_TRUE(testutil::waitUntil([&] { return finished; }));
        EXPECT_EQ(nav()->depth(), 2);
        // The page that asked is on top again and is the same object, not a new register page.
        EXPECT_EQ(nav()->currentPage(), page.data());
        EXPECT_TRUE(signedOutcomes.isEmpty());
        host.reset();
        // Lets deferred deletions from this case finish before the next one builds its host.
        testutil::pump(std::chrono::milliseconds(10));
    }
}

// The reply has status 200 but brings no credential, so the session stays signed out and the flow
// stays alive. In contrast to the test above, it holds neither a kind of verification nor a token,
// and the verify page still has to open with the address.
TEST_F(AuthFlowTest, SignInThatNeedsAVerifiedAddressOpensTheVerifyPage) {
    loadConfig();
    open();
    show();
    service.enqueue("login", FakeAccountsService::reply(200, QStringLiteral("verify_email"),
                                                        Json{{"email", "user@example.com"}}));
    type("nembrix-auth-email", "user@example.com");
    type("nembrix-auth-password", "secret");
    press("nembrix-auth-submit");
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return qobject_cast<NembrixVerifyEmailScreen *>(nav()->currentPage()) && !controller->busy(); }));
    EXPECT_EQ(nav()->depth(), 2);
    EXPECT_EQ(qobject_cast<NembrixVerifyEmailScreen *>(nav()->currentPage())->outcome().email, "user@example.com");
}

// Two navigators are nested here, and a back request must use up the inner one first. Both start
// at depth 2 once register is open; the first request gives inner 1 and outer 2, and only a
// request after that may take the outer one to 1.
TEST_F(AuthFlowTest, BackRequestsGoToTheFlowsNavigatorFirst) {
    loadConfig();
    makeHost();
    // The flow on the second page of an outer navigator, beside a button of the host.
    auto *outer = new toolkit::Navigator(host.get());
    hostLayout->addWidget(outer);
    outer->setFirstPage(new QWidget);
    auto *shell = new QWidget;
    auto *shellLayout = new QVBoxLayout(shell);
    auto *outside = new QPushButton(QStringLiteral("outside"), shell);
    outer->pushPage(shell);
    // Passing the shell as parent keeps open() from putting the flow into the host's own layout.
    open(std::nullopt, std::nullopt, shell);
    shellLayout->addWidget(flow);
    shellLayout->addWidget(outside);
    show();

    // From the host: the flow's page first, then (nothing left in the flow) the outer page.
    ASSERT_TRUE(openRegister());
    // With the focus on the host's button, the key press starts outside the flow and still has to
    // reach the flow's navigator.
    outside->setFocus();
    QTest::keyClick(outside, Qt::Key_Escape);
    EXPECT_EQ(nav()->depth(), 1);
    EXPECT_EQ(outer->depth(), 2);
    // False says that the flow has nothing to close, with sign-in as its last page, so the caller
    // may handle the request itself.
    EXPECT_FALSE(flow->handleBack());

    // The mouse's back button outside the flow, and the host's own call.
    ASSERT_TRUE(openRegister());
    QTest::mousePress(outside, Qt::BackButton);
    EXPECT_EQ(nav()->depth(), 1);
    EXPECT_EQ(outer->depth(), 2);
    ASSERT_TRUE(openRegister());
    EXPECT_TRUE(flow->handleBack());
    EXPECT_EQ(nav()->depth(), 1);

    // Inside the flow: Esc on a field of a pushed page closes that page.
    ASSERT_TRUE(openRegister());
    // Here the key starts in an input of the pushed page, so the field must not swallow it.
    field("nembrix-auth-email")->lineEdit()->setFocus();
    QTest::keyClick(field("nembrix-auth-email")->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(nav()->depth(), 1);

    // The flow is back on its first page, so the same key on the same button now closes the outer
    // page.
    outside->setFocus();
    QTest::keyClick(outside, Qt::Key_Escape);
    EXPECT_EQ(outer->depth(), 1);
}

TEST_F(AuthFlowTest, ArrowKeysMoveFocusOnlyWithinThePage) {
    loadConfig();
    makeHost();
    open();
    // A neighbour below the flow that arrow keys could reach if focus were free to leave the page.
    auto *outside = new QPushButton(QStringLiteral("outside"), host.get());
    hostLayout->addWidget(outside);
    show();
    QWidget *page = nav()->currentPage();
    auto *submit = find<QPushButton>("nembrix-auth-submit");
    auto *registerLink = find<QPushButton>("nembrix-auth-register-link");
    ASSERT_TRUE(submit && registerLink);

    // Without this flag the test would also pass if the arrow keys did nothing at all.
    bool movedWithin = false;
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
        for (QPushButton *start : {submit, registerLink}) {
            start->setFocus();
            // Twelve presses from each of two starting points for each of four keys, 96 in all, to
            // run into the page's edges and go on pressing there.
            for (int i = 0; i < 12; ++i) {
                QWidget *before = QApplication::focusWidget();
                ASSERT_TRUE(before);
                // Goes to whatever has the focus at that moment, so each press continues from
                // where the last one ended.
                QTest::keyClick(before, key);
                QWidget *after = QApplication::focusWidget();
                ASSERT_TRUE(after && page->isAncestorOf(after)) << "key " << key << " press " << i;
                movedWithin = movedWithin || after != before;
            }
        }
    }
    EXPECT_TRUE(movedWithin); // the keys still move focus inside the page
    // Tab is not held back.
    registerLink->setFocus();
    // The limit of 30 ends the loop if Tab keeps circling inside the page; the check below then
    // fails instead of hanging.
    for (int i = 0; i < 30 && QApplication::focusWidget() != outside; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), outside);
}
