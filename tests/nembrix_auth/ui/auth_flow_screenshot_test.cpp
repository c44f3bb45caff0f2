// Renders the account flow's waiting frame and configuration-error view to
// build/screenshots/ for people to look at.
#include "auth_flow_fixture.h"

#include "nembrix_ai/app/loomdesk_mark.h"
#include "screenshot_loop.h"


// Supplies the screenshot loop with the steps for one picture: build a host, bring the flow to a
// given display, name the widget to capture and clean up.
class AuthFlowScreenshotTest : public AuthFlowFixture {
protected:
    void shoot(const QString &name, const std::function<void()> &script, NembrixAuthFlow::Display expected) {
        config.appMark = [](QWidget *parent) -> QWidget * { return new LoomdeskMark(40, QColor(Qt::white), parent); };
        screenshots::Loop loop;
        loop.sizes = {QSize(1000, 800), QSize(380, 600)};
        loop.makeHost = [this](const toolkit::ThemeData &theme, const QString &language, QSize size) {
            makeHost(theme, language, size);
            // The host fills its own background from the Window colour, so it has to be given the
            // theme's page colour.
            QPalette p = host->palette();
            p.setColor(QPalette::Window, theme.pageBackground);
            host->setPalette(p);
        };
        loop.setUp = [&] {
            // The script queues the configuration reply, so it must run before open() and the load
            // that follows.
            script();
            open();
            show();
            testutil::pump(std::chrono::milliseconds(20)); // the deferred load has started
            ASSERT_TRUE(testutil::waitUntil([&] { return flow->display() == expected; }));
            // A still frame of the ring rather than wherever its timer is.
            for (auto *spinner : flow->findChildren<toolkit::BusySpinner *>()) spinner->setPhase(0.3);
        };
        loop.target = [this] { return host.get(); };
        loop.resetHost = [this] {
            host.reset();
            // A delayed load outlives its host. If it were still running, the next flow would wait
            // for it instead of fetching the reply queued for its own picture.
            testutil::waitUntil([&] { return !controller->loadingConfig(); });
        };
        screenshots::shootEach(QStringLiteral("auth_flow_") + name, loop);
    }
};

TEST_F(AuthFlowScreenshotTest, WaitingFrameAndConfigurationError) {
    shoot(QStringLiteral("waiting"), [this] {
        TestHttpReply slow = FakeAccountsService::reply(503, QStringLiteral("unavailable"));
        // Far longer than the 10 ms and 20 ms pumps in show() and setUp, so the picture is taken
        // with the load still running.
        slow.headDelay = std::chrono::milliseconds(400);
        service.enqueue("config", slow);
    }, NembrixAuthFlow::Display::waiting);
    shoot(QStringLiteral("config_error"), [this] {
        service.enqueue("config", FakeAccountsService::reply(503, QStringLiteral("unavailable")));
    }, NembrixAuthFlow::Display::error);
}
