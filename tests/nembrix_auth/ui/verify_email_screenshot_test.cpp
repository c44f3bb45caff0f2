// Renders the verify-e-mail page (code view and link view) to build/screenshots/.
#include "auth_pages_fixture.h"
#include "manual_ticker.h"

#include "nembrix_auth/ui/nembrix_verify_email_screen.h"


using namespace std::chrono_literals;

class VerifyEmailScreenshotTest : public AuthPagesFixture {
protected:
    std::set<ManualTicker *> tickers;

    void TearDown() override { host.reset(); }

    NembrixVerifyEmailScreen *open(const NembrixAuthVerifyEmail &outcome) {
        nav->setFirstPage(new QWidget);
        NembrixVerifyEmailTiming timing;
        timing.clock = [] { return QDateTime(QDate(2026, 5, 1), QTime(12, 0)); };
        timing.makeTicker = [this] { return std::make_unique<ManualTicker>(tickers); };
        auto *page = new NembrixVerifyEmailScreen(outcome, 60s, nav, timing);
        nav->pushPage(page);
        return page;
    }

    void shoot(const QString &name, const QStringList &languages, const std::function<void()> &setUp) {
        shootEach(QStringLiteral("auth_") + name, [&] {
            setUp();
            show();
        }, {QSize(1000, 800), QSize(380, 640)}, languages);
    }

    static NembrixAuthVerifyEmail outcome(const QString &verification, const QString &email) {
        NembrixAuthVerifyEmail o;
        o.verification = verification;
        o.email = email;
        if (verification == QLatin1String("code")) o.verifyToken = QStringLiteral("vt-1");
        return o;
    }
};

TEST_F(VerifyEmailScreenshotTest, CodeAndLinkViews) {
    const QStringList en{QStringLiteral("en")};
    // The code view a while after opening: three digits typed, the countdown at 42 s.
    shoot(QStringLiteral("verify_code"), {QStringLiteral("en"), QStringLiteral("ar")}, [this] {
        open(outcome(QStringLiteral("code"), QStringLiteral("ada@example.com")));
        field("nembrix-auth-email-code")->setText(QStringLiteral("123"));
        ManualTicker::tickAll(tickers, 18);
    });
    // A wrong code: the failure with the attempts left, the field cleared.
    service.setDefault("verify-email/code", FakeAccountsService::reply(400, QStringLiteral("invalid_code"),
                                                                       Json{{"attempts_left", 2}}));
    shoot(QStringLiteral("verify_code_failed"), en, [this] {
        auto *page = open(outcome(QStringLiteral("code"), QStringLiteral("ada@example.com")));
        field("nembrix-auth-email-code")->setText(QStringLiteral("111111"));
        testutil::waitUntil([&] { return page->step()->error().has_value() && !controller->busy(); });
    });
    // The link view with a masked address: the field to type the address to mail.
    shoot(QStringLiteral("verify_link"), en, [this] { open(outcome(QStringLiteral("link"), QStringLiteral("a***@example.com"))); });
    // The link view right after the code step switched to a link: the note and the countdown.
    service.setDefault("verify-email/code", FakeAccountsService::reply(200, QStringLiteral("verify_email"),
                                                                       Json{{"verification", "link"}}));
    shoot(QStringLiteral("verify_link_sent"), en, [this] {
        auto *page = open(outcome(QStringLiteral("code"), QStringLiteral("ada@example.com")));
        field("nembrix-auth-email-code")->setText(QStringLiteral("123456"));
        testutil::waitUntil([&] { return page->showsLinkView() && !controller->busy(); });
        ManualTicker::tickAll(tickers, 5);
    });
}
