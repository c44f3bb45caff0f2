// Every account page of the flow, shown while the theme switches to dark and back, looks as the
// same page built in that theme.
#include "auth_flow_fixture.h"
#include "manual_ticker.h"

#include "nembrix_auth/ui/nembrix_forgot_password_screen.h"
#include "nembrix_auth/ui/nembrix_register_screen.h"
#include "nembrix_auth/ui/nembrix_reset_password_screen.h"
#include "nembrix_auth/ui/nembrix_terms_screen.h"
#include "nembrix_auth/ui/nembrix_two_factor_screen.h"
#include "nembrix_auth/ui/nembrix_verify_email_screen.h"
#include "support/label_ink.h"
#include "support/theme_switch.h"
#include "toolkit/controls.h"

#include <set>

using namespace std::chrono_literals;

class AuthPagesThemeSwitchTest : public AuthFlowFixture {
protected:
    // Passed to the manual tickers that the verify pages create.
    std::set<ManualTicker *> tickers;

    AuthPagesThemeSwitchTest() {
        // The application's mark on sign-in, on a tile of the theme's colour.
        config.appMark = [](QWidget *parent) -> QWidget * {
            // A bare child widget paints nothing itself, so what is seen in its place comes from
            // the page behind it.
            auto *mark = new QWidget(parent);
            mark->setFixedSize(40, 40);
            return mark;
        };
    }

    void TearDown() override {
        // The applied theme is shared by the whole process, and a test that stops half way may
        // leave the dark one on. Light is restored after the base teardown, for the tests that
        // follow.
        AuthFlowFixture::TearDown();
        toolkit::Theme::apply(AppTheme::light());
    }

    // Builds the page for either kind of verification; the token is set for "code" alone. The
    // clock returns the same moment at every call and the ticker is a manual one, so two pages
    // built at different times can be compared pixel by pixel.
    NembrixVerifyEmailScreen *verifyPage(const QString &verification, toolkit::Navigator *nav) {
        NembrixAuthVerifyEmail outcome;
        outcome.verification = verification;
        outcome.email = QStringLiteral("user@example.com");
        if (verification == QLatin1String("code")) outcome.verifyToken = QStringLiteral("vt-1");
        NembrixVerifyEmailTiming timing;
        timing.clock = [] { return QDateTime(QDate(2026, 5, 1), QTime(12, 0)); };
        timing.makeTicker = [this] { return std::make_unique<ManualTicker>(tickers); };
        return new NembrixVerifyEmailScreen(outcome, 60s, nav, timing);
    }
};

TEST_F(AuthPagesThemeSwitchTest, EveryPageFollowsASwitchWhileShown) {
    loadConfig();
    // The page builders below capture this and the terms by reference, so both are declared
    // outside the loop that calls them.
    NembrixAuthTwoFactorRequired challenge;
    challenge.challengeToken = QStringLiteral("ch-1");
    challenge.channels = {QStringLiteral("email")};
    challenge.destination = QStringLiteral("a***@example.com");
    NembrixAuthTermsRequired terms;
    terms.continueToken = QStringLiteral("continue-1");
    terms.otherProducts = {QStringLiteral("Nembrix Draw"), QStringLiteral("Nembrix Sheets")};

    // One page and the state to bring it to. The page function receives the navigator as parent;
    // after runs once the page is pushed, because press and type look on the current page.
    struct Case {
        const char *name;
        // The page pushed over sign-in; none for sign-in itself.
        std::function<QWidget *(toolkit::Navigator *)> page;
        std::function<void(QWidget *)> after;
    };
    const QList<Case> cases = {
        {"sign_in", {}, {}},
        {"register", [](toolkit::Navigator *nav) { return new NembrixRegisterScreen(nav); }, {}},
        {"register_unchecked", [](toolkit::Navigator *nav) { return new NembrixRegisterScreen(nav); },
         [&](QWidget *) {
             // The fields' messages and the terms' own, in the error colour.
             press("nembrix-auth-submit");
             // isVisibleTo asks whether the label would show along with its page, so the check
             // does not depend on the host being on screen yet.
             ASSERT_TRUE(find<QWidget>("nembrix-auth-accept-terms-error")->isVisibleTo(nav()->currentPage()));
         }},
        {"forgot_password",
         [](toolkit::Navigator *nav) { return new NembrixForgotPasswordScreen(QStringLiteral("user@example.com"), nav); },
         {}},
        {"reset_password",
         [](toolkit::Navigator *nav) {
             return new NembrixResetPasswordScreen(QStringLiteral("tok-1"), QStringLiteral("user@example.com"), nav);
         },
         {}},
        {"two_factor_failed", [&](toolkit::Navigator *nav) { return new NembrixTwoFactorScreen(challenge, nav); },
         [&](QWidget *page) {
             // A banner and a field message on the page.
             auto *screen = static_cast<NembrixTwoFactorScreen *>(page);
             type("nembrix-auth-code", QStringLiteral("111111"));
             screen->submit();
             // Waiting for the failure alone could end while the controller is still busy, and the
             // picture would then catch the page in its busy look.
             testutil::waitUntil([&] { return screen->lastFailure().has_value() && !controller->busy(); });
         }},
        {"terms", [&](toolkit::Navigator *nav) { return new NembrixTermsScreen(terms, nav); }, {}},
        {"verify_code", [&](toolkit::Navigator *nav) { return verifyPage(QStringLiteral("code"), nav); }, {}},
        {"verify_link", [&](toolkit::Navigator *nav) { return verifyPage(QStringLiteral("link"), nav); }, {}},
    };
    // A default reply, so the refusal comes again however often the page is built and submitted
    // for comparison.
    service.setDefault("two-factor", FakeAccountsService::reply(422, QStringLiteral("invalid_code"), Json(),
                                                                std::nullopt, Json{{"code", {"That code is not right"}}}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Builds the case from nothing in whatever theme is current at the call, which lets the
        // same function make both the page that lives through a switch and the one built directly
        // in a theme. Its name hides the fixture's show, hence the qualified call at its end.
        const auto show = [&]() -> QWidget * {
            const toolkit::ThemeData theme = toolkit::Theme::current();
            makeHost(theme);
            open();
            if (c.page) {
                QWidget *page = c.page(nav());
                nav()->pushPage(page);
                // Gives the push time to settle before the step that types into or presses the new
                // page.
                testutil::pump(10ms);
                if (c.after) c.after(page);
            }
            AuthFlowFixture::show();
            return host.get();
        };
        const auto drop = [&] { host.reset(); };
        const testutil::ThemeSwitchPictures pictures =
            testutil::switchWhileShown(QStringLiteral("auth_") + QString::fromLatin1(c.name), show, drop);
        // No differing pixel is tolerated. These are expectations and not assertions, so a fault
        // in one direction still lets the other direction and the remaining pages be compared.
        EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
        EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
    }
}

// The frame shown while the service's settings load: its ring turns with the theme.
TEST_F(AuthPagesThemeSwitchTest, TheWaitingFrameFollowsASwitchWhileShown) {
    TestHttpReply slow = TestHttpReply::json(200, configJson);
    // Two rounds of 20 ms pumping take far less than these two seconds, so the flow stays on the
    // waiting frame throughout. The last assertion confirms it.
    slow.headDelay = 2s;
    service.enqueue("config", slow);
    open();
    show();
    ASSERT_EQ(flow->display(), NembrixAuthFlow::Display::waiting);
    auto *ring = flow->findChild<toolkit::BusySpinner *>(QStringLiteral("nembrix-auth-progress"));
    ASSERT_TRUE(ring);
    ring->setPhase(0.25);
    for (const bool dark : {true, false}) {
        toolkit::Theme::apply(dark ? AppTheme::dark() : AppTheme::light());
        testutil::pump(20ms);
        // The ring alone is grabbed, so the strongest ink found in the picture is its own colour
        // and no text or button can stand in for it. The expected colour is read from the theme
        // just applied.
        const QImage shot = ring->grab().toImage();
        EXPECT_PRED2(testutil::inkNear, testutil::strongestInk(shot, shot.rect()),
                     toolkit::Theme::current().colorScheme.primary)
            << (dark ? "dark" : "light");
    }
    ASSERT_EQ(flow->display(), NembrixAuthFlow::Display::waiting) << "still loading";
}
