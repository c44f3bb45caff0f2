// Renders the two-factor and terms pages to build/screenshots/ for people to look at.
#include "auth_pages_fixture.h"

#include "nembrix_auth/ui/nembrix_sign_in_screen.h"
#include "nembrix_auth/ui/nembrix_terms_screen.h"
#include "nembrix_auth/ui/nembrix_two_factor_screen.h"


// Puts a two-factor or terms page on top of a sign-in page, optionally drives it into a later
// state, and passes that whole setup to shootEach under a name starting with auth_. Both tests
// load the configuration first and shoot the untouched page before the failed one. The failures
// come from submitting to the fake service, whose default reply has to be set before the shot that
// needs it.
class TwoFactorTermsScreenshotTest : public AuthPagesFixture {
protected:
    void shoot(const QString &name, const std::function<QWidget *()> &makePage,
               const std::function<void(QWidget *)> &after = {}) {
        shootEach(QStringLiteral("auth_") + name, [&] {
            nav->setFirstPage(new NembrixSignInScreen(std::nullopt, nav));
            QWidget *page = makePage();
            nav->pushPage(page);
            show();
            // Runs after show, so the callback acts on a page that is already on screen. The
            // default is an empty function, and calling that would throw, hence the test.
            if (after) after(page);
        });
    }
};

TEST_F(TwoFactorTermsScreenshotTest, TwoFactor) {
    loadConfig();
    NembrixAuthTwoFactorRequired mailed;
    mailed.challengeToken = QStringLiteral("ch-1");
    mailed.channels = {QStringLiteral("email")};
    mailed.destination = QStringLiteral("a***@example.com");
    shoot(QStringLiteral("two_factor"), [&] { return new NembrixTwoFactorScreen(mailed, nav); });
    // A wrong code: the failure above the field and the service's message under it.
    service.setDefault("two-factor", FakeAccountsService::reply(422, QStringLiteral("invalid_code"), Json(),
                                                                std::nullopt, Json{{"code", {"That code is not right"}}}));
    shoot(QStringLiteral("two_factor_failed"), [&] { return new NembrixTwoFactorScreen(mailed, nav); },
          [&](QWidget *page) {
              auto *screen = static_cast<NembrixTwoFactorScreen *>(page);
              type("nembrix-auth-code", "111111");
              screen->submit();
              // The reply arrives asynchronously. Waiting for the failure and for an idle
              // controller keeps the busy state out of the picture.
              testutil::waitUntil([&] { return screen->lastFailure().has_value() && !controller->busy(); });
          });
    NembrixAuthTwoFactorRequired app;
    app.challengeToken = QStringLiteral("ch-2");
    // This challenge has neither channels nor a destination. Switching to recovery sends no
    // request, so there is nothing to wait for.
    shoot(QStringLiteral("two_factor_recovery"), [&] { return new NembrixTwoFactorScreen(app, nav); },
          [](QWidget *page) { static_cast<NembrixTwoFactorScreen *>(page)->toggleRecovery(); });
}

TEST_F(TwoFactorTermsScreenshotTest, Terms) {
    loadConfig();
    NembrixAuthTermsRequired terms;
    terms.continueToken = QStringLiteral("continue-1");
    terms.otherProducts = {QStringLiteral("Nembrix Draw"), QStringLiteral("Nembrix Sheets"),
                           QStringLiteral("Nembrix Mail"), QStringLiteral("Nembrix Calendar")};
    shoot(QStringLiteral("terms"), [&] { return new NembrixTermsScreen(terms, nav); });
    service.setDefault("accept-terms", FakeAccountsService::reply(410, QStringLiteral("expired")));
    shoot(QStringLiteral("terms_expired"), [&] { return new NembrixTermsScreen(terms, nav); },
          [&](QWidget *page) {
              auto *screen = static_cast<NembrixTermsScreen *>(page);
              screen->accept();
              testutil::waitUntil([&] { return screen->lastFailure().has_value() && !controller->busy(); });
          });
}
