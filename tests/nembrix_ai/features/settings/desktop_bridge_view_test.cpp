// The desktop bridge's settings over a device service with stand-in collaborators.
#include "settings_screen_fixture.h"

#include "../../bridge/device_fakes.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/bridge/server_registry.h"
#include "nembrix_ai/features/settings/desktop_bridge_view.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "support/memory_key_value_store.h"
#include "toolkit/modal.h"
#include "toolkit/model_switch.h"

#include <QLabel>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {

class DesktopBridgeViewTest : public SettingsScreenFixture {
protected:
    std::shared_ptr<FakePairingApi> api = std::make_shared<FakePairingApi>();
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    QHash<QString, std::shared_ptr<FakeSession::State>> sessions;
    std::unique_ptr<DeviceService> service;
    int probes = 0;
    bool reachable = false;

    void SetUp() override {
        SettingsScreenFixture::SetUp();
        for (const BridgeServerSpec &spec : ServerRegistry::specs()) {
            auto state = std::make_shared<FakeSession::State>();
            state->tools = {McpTool{spec.readTools.first(), QString(), Json::object()}};
            sessions.insert(spec.key, state);
        }
        service = std::make_unique<DeviceService>(
            api, channel, std::make_shared<DeviceCredentials>(), store, QStringLiteral("acct"),
            QStringLiteral("Studio PC"), nullptr, [this](const BridgeServerSpec &spec) -> std::shared_ptr<McpSession> {
                return std::make_shared<FakeSession>(sessions.value(spec.key));
            });
        service->pollInterval = 1h;
        service->heartbeatInterval = 1h;
        service->probe = [this](int) -> QCoro::Task<bool> {
            ++probes;
            co_return reachable;
        };
    }
    void TearDown() override {
        SettingsScreenFixture::TearDown();
        if (service) testutil::run(service->dispose());
    }

    // The settings page with the bridge section shown (wide).
    void openBridge() {
        makeWindow(QSize(1100, 900));
        toolkit::Scope<DeviceService>::provide(window.get(), service.get());
        pushSettings();
        click(QStringLiteral("settings-nav-desktopBridge"));
        ASSERT_TRUE(find("settings-page-desktopBridge"));
    }
    QString text(const QString &key) const {
        auto *label = find<QLabel>(key);
        return label ? label->text() : QStringLiteral("<none>");
    }
    QColor colour(const QString &key) const { return find<QLabel>(key)->palette().color(QPalette::WindowText); }
};

} // namespace

TEST_F(DesktopBridgeViewTest, NotPairedShowsThePairingAndTheSetupOnly) {
    openBridge();
    const AppStrings t = AppStrings::current();
    EXPECT_EQ(text("bridge-pairing"), t.bridgeNotPaired());
    EXPECT_FALSE(find("bridge-status"));
    auto *pair = find<QPushButton>(QStringLiteral("bridge-pair"));
    ASSERT_TRUE(pair);
    EXPECT_FALSE(pair->isEnabled()) << "not ready before the stored pairing is read";
    for (const BridgeServerSpec &spec : ServerRegistry::specs()) {
        EXPECT_FALSE(find(QStringLiteral("bridge-") + spec.key)) << spec.key.toStdString();
        EXPECT_TRUE(find(QStringLiteral("bridge-setup-") + spec.key)) << spec.key.toStdString();
    }
    EXPECT_TRUE(find("bridge-open-addon"));
    EXPECT_TRUE(find("bridge-open-rhino-plugin"));
    EXPECT_TRUE(find("bridge-open-sketchup-plugin"));

    testutil::run(service->restore());
    pair = find<QPushButton>(QStringLiteral("bridge-pair"));
    EXPECT_TRUE(pair->isEnabled());
    api->delay = 200ms;
    pair->click();
    testutil::pump(20ms);
    ASSERT_TRUE(service->busy());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("bridge-pair"))->isEnabled()) << "not while busy";
    ASSERT_TRUE(testutil::waitUntil([&] { return service->device().has_value() && !service->busy(); }, 5s));
    EXPECT_EQ(text("bridge-pairing"), t.bridgePairedAs(QStringLiteral("Studio PC")));
    EXPECT_EQ(text("bridge-status"), t.bridgeIdle());
    EXPECT_TRUE(find("bridge-unpair"));
    for (const BridgeServerSpec &spec : ServerRegistry::specs())
        EXPECT_TRUE(find(QStringLiteral("bridge-") + spec.key)) << spec.key.toStdString();
}

TEST_F(DesktopBridgeViewTest, ServerStatusReachabilityAndConnection) {
    testutil::run(service->restore());
    testutil::run(service->pair());
    channel->callsAnswer = []() -> QList<DeviceCall> { throw offlineFailure(); };
    sessions.value(QStringLiteral("rhino"))->startFailure = std::make_exception_ptr(std::runtime_error("no uv"));
    openBridge();
    const AppStrings t = AppStrings::current();
    find<toolkit::ModelSwitch>(QStringLiteral("bridge-blender"))->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return service->statusOf("blender").state == BridgeServerState::running; }, 5s));
    testutil::pump(10ms);
    EXPECT_EQ(text("bridge-blender-server"), t.bridgeServerRunning(1));
    // Never probed: unreachable until a check says otherwise.
    EXPECT_EQ(text("bridge-blender-reachable"), t.bridgeBlenderUnreachable());
    // The service cannot be reached: the poll fails.
    ASSERT_TRUE(testutil::waitUntil([&] { return service->online() == false; }, 5s));
    testutil::pump(10ms);
    EXPECT_EQ(text("bridge-status"), t.bridgeDisconnected());
    reachable = true;
    const int before = probes;
    find<QPushButton>(QStringLiteral("bridge-blender-check"))->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return probes > before && service->reachable("blender") == true; }, 5s));
    testutil::pump(10ms);
    EXPECT_EQ(text("bridge-blender-reachable"), t.bridgeBlenderReachable());

    find<toolkit::ModelSwitch>(QStringLiteral("bridge-rhino"))->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return service->statusOf("rhino").state == BridgeServerState::failed; }, 5s));
    testutil::pump(10ms);
    EXPECT_TRUE(text("bridge-rhino-server").startsWith(t.bridgeServerFailed(QString()).trimmed()));
    EXPECT_TRUE(text("bridge-rhino-server").contains(QStringLiteral("no uv")));
    EXPECT_EQ(colour("bridge-rhino-server"), toolkit::Theme::current().colorScheme.error);
}

TEST_F(DesktopBridgeViewTest, CodeExecutionNeedsAnExplicitYesToGoOnAndNothingToGoOff) {
    testutil::run(service->restore());
    testutil::run(service->pair());
    openBridge();
    auto toggle = [&] { return find<toolkit::ModelSwitch>(QStringLiteral("bridge-allow-code")); };
    ASSERT_TRUE(toggle());
    // Cancelled, then dismissed: still off.
    for (const bool dismiss : {false, true}) {
        toggle()->click();
        testutil::pump(10ms);
        toolkit::ModalOverlay *dialog = toolkit::ModalOverlay::topOf(window.get());
        ASSERT_TRUE(dialog);
        if (dismiss) dialog->close();
        else dialog->findChildren<QPushButton *>().first()->click();
        testutil::pump(10ms);
        EXPECT_FALSE(service->dangerousAllowed("blender"));
        EXPECT_FALSE(toggle()->isChecked());
    }
    toggle()->click();
    testutil::pump(10ms);
    auto *confirm = toolkit::ModalOverlay::topOf(window.get())->findChild<QPushButton *>(QStringLiteral("bridge-allow-code-confirm"));
    ASSERT_TRUE(confirm);
    confirm->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return service->dangerousAllowed("blender"); }, 5s));
    testutil::pump(10ms);
    EXPECT_TRUE(toggle()->isChecked());
    toggle()->click();
    testutil::pump(10ms);
    EXPECT_FALSE(toolkit::ModalOverlay::topOf(window.get())) << "off needs no confirmation";
    ASSERT_TRUE(testutil::waitUntil([&] { return !service->dangerousAllowed("blender"); }, 5s));
}

TEST_F(DesktopBridgeViewTest, WhenTheBridgeGoesAwayTheWideLayoutShowsTheAccount) {
    openBridge();
    EXPECT_EQ(screen->shownSection(), SettingsSection::desktopBridge);
    toolkit::Scope<DeviceService>::provide(window.get(), nullptr);
    testutil::run(service->dispose());
    service.reset();
    testutil::pump(10ms);
    EXPECT_TRUE(find("settings-page-account"));
    EXPECT_FALSE(find("settings-nav-desktopBridge"));
    EXPECT_EQ(screen->selected(), SettingsSection::desktopBridge) << "the selection itself stays";
}
