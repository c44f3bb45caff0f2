// Renders the account flow's waiting frame and configuration-error view to
// build/screenshots/ for people to look at.
#include "auth_flow_fixture.h"

#include "nembrix_ai/app/loomdesk_mark.h"

#include <QDir>

class AuthFlowScreenshotTest : public AuthFlowFixture {
protected:
    void shoot(const QString &name, const std::function<void()> &script, NembrixAuthFlow::Display expected) {
        const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        config.appMark = [](QWidget *parent) -> QWidget * { return new LoomdeskMark(40, QColor(Qt::white), parent); };
        for (bool dark : {false, true}) {
            for (const char *language : {"en", "ar"}) {
                for (QSize size : {QSize(1000, 800), QSize(380, 600)}) {
                    makeHost(dark ? AppTheme::dark() : AppTheme::light(), QString::fromLatin1(language), size);
                    QPalette p = host->palette();
                    p.setColor(QPalette::Window, (dark ? AppTheme::dark() : AppTheme::light()).pageBackground);
                    host->setPalette(p);
                    script();
                    open();
                    show();
                    testutil::pump(std::chrono::milliseconds(20)); // the deferred load has started
                    ASSERT_TRUE(testutil::waitUntil([&] { return flow->display() == expected; }));
                    // A still frame of the ring rather than wherever its timer is.
                    for (auto *spinner : flow->findChildren<toolkit::BusySpinner *>()) spinner->setPhase(0.3);
                    testutil::pump(std::chrono::milliseconds(30));
                    const QString file = QStringLiteral("%1/auth_flow_%2_%3_%4_%5x%6.png")
                                             .arg(dir, name, dark ? "dark" : "light", QString::fromLatin1(language))
                                             .arg(size.width())
                                             .arg(size.height());
                    EXPECT_TRUE(host->grab().save(file)) << file.toStdString();
                    host.reset();
                    testutil::waitUntil([&] { return !controller->loadingConfig(); });
                }
            }
        }
        toolkit::Theme::apply(AppTheme::light());
    }
};

TEST_F(AuthFlowScreenshotTest, WaitingFrameAndConfigurationError) {
    shoot(QStringLiteral("waiting"), [this] {
        TestHttpReply slow = FakeAccountsService::reply(503, QStringLiteral("unavailable"));
        slow.headDelay = std::chrono::milliseconds(400);
        service.enqueue("config", slow);
    }, NembrixAuthFlow::Display::waiting);
    shoot(QStringLiteral("config_error"), [this] {
        service.enqueue("config", FakeAccountsService::reply(503, QStringLiteral("unavailable")));
    }, NembrixAuthFlow::Display::error);
}
