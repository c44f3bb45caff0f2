// Renders the forgotten-password and reset-password pages to build/screenshots/ for people to look at.
#include "auth_pages_fixture.h"

#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_auth/ui/nembrix_forgot_password_screen.h"
#include "nembrix_auth/ui/nembrix_reset_password_screen.h"
#include "nembrix_auth/ui/nembrix_sign_in_screen.h"


// Brings the two pages into the states worth a picture and leaves the saving to shootEach. The
// function given to shoot runs with a prefilled sign-in page already at the bottom; it pushes its
// page and, for an outcome, submits and waits for it before the host is shown. It runs anew for
// every picture, so the replies are set as defaults that answer each submit, not queued one by
// one.
class ForgotResetScreenshotTest : public AuthPagesFixture {
protected:
    void shoot(const QString &name, const std::function<void()> &setUp) {
        // A factory, so that each host can have a mark of its own with its own parent; it is set
        // before the loop builds the hosts.
        config.appMark = [](QWidget *parent) -> QWidget * { return new LoomdeskMark(40, QColor(Qt::white), parent); };
        shootEach(QStringLiteral("auth_") + name, [&] {
            nav->setFirstPage(new NembrixSignInScreen(QStringLiteral("user@example.com"), nav));
            setUp();
            show();
        });
    }
    // Works for a page that has submit, lastFailure and done. The forgotten-password shots wait
    // for sent or lastFailure themselves.
    template <typename Page>
    void submitAndWait(Page *page) {
        page->submit();
        // Waits for an idle controller and a result, so the picture shows neither the running
        // state nor the untouched form.
        testutil::waitUntil([&] { return !controller->busy() && (page->lastFailure() || page->done()); });
    }
};

TEST_F(ForgotResetScreenshotTest, ForgotPage) {
    loadConfig();
    shoot(QStringLiteral("forgot"), [this] {
        nav->pushPage(new NembrixForgotPasswordScreen(QStringLiteral("user@example.com"), nav));
    });
    service.setDefault("forgot", FakeAccountsService::reply(200, QStringLiteral("ok")));
    shoot(QStringLiteral("forgot_sent"), [this] {
        auto *page = new NembrixForgotPasswordScreen(QStringLiteral("user@example.com"), nav);
        nav->pushPage(page);
        page->submit();
        testutil::waitUntil([&] { return page->sent(); });
    });
    // Replaces the default set for the shot before, so from here each submit is refused.
    service.setDefault("forgot", FakeAccountsService::reply(429, QStringLiteral("throttled"), Json(), std::nullopt,
                                                            Json{{"email", {"Too many requests for this address"}}}));
    shoot(QStringLiteral("forgot_failed"), [this] {
        auto *page = new NembrixForgotPasswordScreen(QStringLiteral("user@example.com"), nav);
        nav->pushPage(page);
        page->submit();
        testutil::waitUntil([&] { return page->lastFailure().has_value(); });
    });
}

TEST_F(ForgotResetScreenshotTest, ResetPage) {
    loadConfig();
    // From a link: no code field.
    shoot(QStringLiteral("reset_link"), [this] {
        nav->pushPage(new NembrixResetPasswordScreen(QStringLiteral("tok-1"), QStringLiteral("user@example.com"), nav));
    });
    // Without a token the code from the e-mail is asked for first.
    shoot(QStringLiteral("reset_code"),
          [this] { nav->pushPage(new NembrixResetPasswordScreen(std::nullopt, std::nullopt, nav)); });
    // The two shots above only show the form and send nothing, so the reply is first needed here.
    service.setDefault("reset", FakeAccountsService::reply(422, QStringLiteral("token_invalid"), Json(), std::nullopt,
                                                           Json{{"token", {"This code has expired"}}}));
    shoot(QStringLiteral("reset_failed"), [this] {
        auto *page = new NembrixResetPasswordScreen(std::nullopt, QStringLiteral("user@example.com"), nav);
        nav->pushPage(page);
        // Every field has to be valid, or the form check would stop the submit and no refusal
        // would arrive to be drawn.
        type("nembrix-auth-reset-token", "123456");
        type("nembrix-auth-password", "new password");
        type("nembrix-auth-password-confirm", "new password");
        submitAndWait(page);
    });
    service.setDefault("reset", FakeAccountsService::reply(200, QStringLiteral("ok")));
    shoot(QStringLiteral("reset_done"), [this] {
        auto *page = new NembrixResetPasswordScreen(QStringLiteral("tok-1"), QStringLiteral("user@example.com"), nav);
        nav->pushPage(page);
        // The token comes with the page, so there is no code field to fill and the two passwords
        // are enough.
        type("nembrix-auth-password", "new password");
        type("nembrix-auth-password-confirm", "new password");
        submitAndWait(page);
    });
}
