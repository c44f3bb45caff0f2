// Renders the connections page against the local fake service (every status, a row at work with a
// returned link's snack bar, and a failure over the list) to build/screenshots/ for people to look at.
#include "connection_json.h"
#include "nembrix_ai/features/connections/connection_directory.h"
#include "nembrix_ai/features/connections/connections_controller.h"
#include "nembrix_ai/features/connections/connections_screen.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/l10n/nembrix_auth_localizations.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "support/screenshot_page.h"
#include "support/signed_in_hub.h"
#include "toolkit/navigator.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"

#include <QVBoxLayout>

namespace {

using connectionstest::connection;

// Builds the connections page inside a bare navigator and hands it to a screenshot loop, which
// calls the lambdas below for its combinations of theme, language and size. Each round makes a new
// host, navigator and directory, pushes the page, waits for its list, brings it into the wanted
// state and tears it all down again. The signed-in environment and its fake service are shared by
// the rounds of a test, so a round must not leave a held request behind.
class ConnectionsScreenshotTest : public ::testing::Test {
protected:
    hubtest::SignedInHub env;
    std::unique_ptr<ConnectionDirectory> directory;
    std::unique_ptr<QWidget> host;
    toolkit::Navigator *nav = nullptr;
    QPointer<ConnectionsScreen> screen;

    void SetUp() override {
        // Chosen for what strains the layout: a name too long for 380 pixels, an empty name,
        // markup that must appear as text, and a row without a usable address.
        env.service.connections = Json::array({
            connection("studio", "Nembrix Studio", "active", "https://connect.example/studio"),
            connection("ledger", "Nembrix Ledger", "needs_reauth", "https://connect.example/ledger"),
            connection("atlas", "Nembrix Atlas with a name too long for a narrow window", "revoked",
                       "https://connect.example/atlas"),
            connection("forge", "", "not_connected", "https://connect.example/forge"),
            connection("plain", "<b>Plain</b>", "not_connected", "http://connect.example/plain"),
        });
    }
    void TearDown() override {
        host.reset();
        // The current strings are static state and would otherwise outlast this test.
        AppStrings::clearCurrent();
    }

    void shoot(const QString &stem, const std::function<void()> &act, QList<QSize> sizes = {QSize(1000, 700), QSize(380, 640)}) {
        screenshots::Loop loop;
        loop.sizes = std::move(sizes);
        loop.makeHost = [this](const toolkit::ThemeData &theme, const QString &language, QSize size) {
            host = screenshots::pageHost(theme, language, size, true);
            auto *column = new QVBoxLayout(host.get());
            column->setContentsMargins(0, 0, 0, 0);
            nav = new toolkit::Navigator(host.get());
            // An empty first page lies beneath, so the connections page appears as one that was
            // pushed.
            nav->setFirstPage(new QWidget);
            column->addWidget(nav);
            directory = std::make_unique<ConnectionDirectory>(env.api());
        };
        loop.setUp = [&] {
            host->show();
            screen = new ConnectionsScreen(*env.hub, directory.get());
            nav->pushPage(screen);
            ASSERT_TRUE(testutil::waitUntil([&] { return !screen->controller()->loading(); }));
            // Runs after the first list is in, so what it holds or scripts is not used up by that
            // load.
            act();
        };
        loop.target = [this] { return host.get(); };
        // The host goes first, because its page uses the directory. Then the held requests are let
        // go, as the busy shot leaves one, and the directory is disposed last.
        loop.resetHost = [this] {
            host.reset();
            while (env.service.heldCount() > 0) env.service.releaseHeld();
            directory->dispose();
            directory.reset();
        };
        screenshots::shootEach(stem, loop);
    }
};

TEST_F(ConnectionsScreenshotTest, ConnectionsPage) {
    shoot(QStringLiteral("connections"), [] {});
    shoot(QStringLiteral("connections_busy_returned"), [this] {
        env.hub->handleDeepLink(QUrl("nembrix-ai://connections/done?server=ledger&status=connected"));
        ASSERT_TRUE(testutil::waitUntil([&] { return toolkit::SnackBarHost::of(host.get())->currentBar() != nullptr; }));
        // Held only after the snack bar is up. The returning link reads the list itself, so an
        // earlier hold would catch that read and the bar would not appear.
        env.hold("GET", "/assistant/connections");
        // The page is passed as an argument and not captured: a coroutine keeps its parameters in
        // its own frame, while captures would die with the temporary lambda at the first
        // suspension.
        toolkit::fireAndForget([](QPointer<ConnectionsScreen> page) -> QCoro::Task<> {
            co_await page->controller()->connect(QStringLiteral("atlas"));
        }(screen));
        ASSERT_TRUE(testutil::waitUntil([&] { return env.service.heldCount() == 1; }));
    });
    shoot(QStringLiteral("connections_failed"), [this] {
        // Scripted inside the action because a scripted answer serves one request, and each round
        // needs its own.
        env.script("DELETE", "/assistant/connections/studio", 503);
        testutil::run(screen->controller()->disconnect(QStringLiteral("studio")));
    }, {QSize(1000, 700)});
}

} // namespace
