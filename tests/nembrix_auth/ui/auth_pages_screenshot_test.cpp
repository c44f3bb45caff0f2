// Renders the sign-in and register pages to build/screenshots/ for people to look at.
#include "auth_pages_fixture.h"

#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_auth/ui/nembrix_register_screen.h"
#include "nembrix_auth/ui/nembrix_sign_in_screen.h"


class AuthPagesScreenshotTest : public AuthPagesFixture {
protected:
    void shoot(const QString &name, const std::function<void()> &setUp) {
        // Set before makeHost runs for the first picture. The parent passed in owns the mark.
        config.appMark = [](QWidget *parent) -> QWidget * { return new LoomdeskMark(40, QColor(Qt::white), parent); };
        shootEach(QStringLiteral("auth_") + name, [&] {
            // The page is in place before the host is shown, so the picture has no empty
            // navigator.
            setUp();
            show();
        }, {QSize(1000, 800), QSize(380, 600)});
    }
};

TEST_F(AuthPagesScreenshotTest, SignInAndRegister) {
    loadConfig();
    shoot(QStringLiteral("sign_in"), [this] { nav->setFirstPage(new NembrixSignInScreen(std::nullopt, nav)); });
    shoot(QStringLiteral("register"), [this] {
        // Sign-in lies underneath, so register is drawn as a pushed page.
        nav->setFirstPage(new NembrixSignInScreen(std::nullopt, nav));
        nav->pushPage(new NembrixRegisterScreen(nav));
    });
    // A refused sign-in with its banner and field error.
    service.setDefault("login", FakeAccountsService::reply(401, QStringLiteral("invalid_credentials"), Json(),
                                                           std::nullopt, Json{{"password", {"Wrong password"}}}));
    // The refusal is the default reply and not a queued one because this setup submits anew for
    // each picture: two sizes in two languages make four submits per theme.
    shoot(QStringLiteral("sign_in_failed"), [this] {
        auto *page = new NembrixSignInScreen(std::nullopt, nav);
        nav->setFirstPage(page);
        type("nembrix-auth-email", "user@example.com");
        type("nembrix-auth-password", "secret");
        page->submit();
        // The host is shown after this wait, so the picture is taken with the failure already on
        // the page.
        testutil::waitUntil([&] { return page->lastFailure().has_value(); });
    });
}
