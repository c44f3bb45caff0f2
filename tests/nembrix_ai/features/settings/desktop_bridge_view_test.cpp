// The desktop bridge's settings over a device service with stand-in collaborators.
#include "settings_screen_fixture.h"

#include "../../bridge/device_fakes.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/bridge/server_registry.h"
#include "nembrix_ai/features/settings/desktop_bridge_view.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "platform/file_selector_channel.h"
#include "platform/native_plugins.h"
#include "support/memory_key_value_store.h"
#include "toolkit/modal.h"
#include "toolkit/model_switch.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Runs a real DeviceService on fake collaborators, so the tests can read the page and the service
// side by side. A test works the page through its buttons and switches, waits on the service's
// state, then pumps briefly before it reads the labels.
class DesktopBridgeViewTest : public SettingsScreenFixture {
protected:
    std::shared_ptr<FakePairingApi> api = std::make_shared<FakePairingApi>();
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    // Keyed by the server's spec.key. The session factory hands this same state object to the
    // FakeSession it makes, so a test can still change how a server behaves after the service is
    // built, as long as it does so before the server starts.
    QHash<QString, std::shared_ptr<FakeSession::State>> sessions;
    std::unique_ptr<DeviceService> service;
    int probes = 0;
    // Read when a probe runs, so setting it affects the probes that follow and not an answer
    // already given.
    bool reachable = false;

    void SetUp() override {
        SettingsScreenFixture::SetUp();
        for (const BridgeServerSpec &spec : ServerRegistry::specs()) {
            auto state = std::make_shared<FakeSession::State>();
            // One tool per server, named after the first of its read tools. This is where the 1 in
            // bridgeServerRunning(1) comes from. The list of read tools must not be empty.
            state->tools = {McpTool{spec.readTools.first(), QString(), Json::object()}};
            sessions.insert(spec.key, state);
        }
        service = std::make_unique<DeviceService>(
            api, channel, std::make_shared<DeviceCredentials>(), store, QStringLiteral("acct"),
            QStringLiteral("Studio PC"), nullptr, [this](const BridgeServerSpec &spec) -> std::shared_ptr<McpSession> {
                return std::make_shared<FakeSession>(sessions.value(spec.key));
            });
        // An hour is far longer than the 5 s a test waits, so no repeated poll or heartbeat falls
        // inside a test. The first poll does not wait for the interval: the status test sees it
        // fail within its 5 s.
        service->pollInterval = 1h;
        service->heartbeatInterval = 1h;
        // Answers the same for whatever it is asked about, since the argument is ignored. The
        // counter goes up before the answer is returned, so a higher count alone does not mean the
        // service has the result yet.
        service->probe = [this](int) -> QCoro::Task<bool> {
            ++probes;
            co_return reachable;
        };
    }
    // The base class destroys the window first, while the service still exists, because the
    // widgets reach it through a plain pointer. The null check is for the test that disposes of
    // the service and resets it by itself.
    void TearDown() override {
        SettingsScreenFixture::TearDown();
        if (service) testutil::run(service->dispose());
    }

    // The settings page with the bridge section shown (wide).
    void openBridge() {
        makeWindow(QSize(1100, 900));
        // Must come before pushSettings(), so that the page finds the service when it is built.
        toolkit::Scope<DeviceService>::provide(window.get(), service.get());
        pushSettings();
        click(QStringLiteral("settings-nav-desktopBridge"));
        // A failed ASSERT leaves this helper but not the test that called it; the test runs on
        // with the failure recorded.
        ASSERT_TRUE(find("settings-page-desktopBridge"));
    }
    QString text(const QString &key) const {
        auto *label = find<QLabel>(key);
        return label ? label->text() : QStringLiteral("<none>");
    }
    // The label has to be on show: unlike text(), this has no fallback for a missing one.
    QColor colour(const QString &key) const { return find<QLabel>(key)->palette().color(QPalette::WindowText); }
};

} // namespace

// The page is opened before restore() so that the state before the stored pairing is read can be
// seen at all. The other tests that need a paired or restored service do that first and open the
// page afterwards.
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
    // Looked up again instead of reusing the pointer from above, so the check is about the button
    // now on show even if the view has replaced it.
    pair = find<QPushButton>(QStringLiteral("bridge-pair"));
    EXPECT_TRUE(pair->isEnabled());
    // Holds the pairing open for 200 ms. The 20 ms pump below therefore ends in the middle of it,
    // when busy() and the disabled button can be checked.
    api->delay = 200ms;
    pair->click();
    testutil::pump(20ms);
    ASSERT_TRUE(service->busy());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("bridge-pair"))->isEnabled()) << "not while busy";
    // Waits for both: a device that is already set does not show that the service has stopped
    // being busy.
    ASSERT_TRUE(testutil::waitUntil([&] { return service->device().has_value() && !service->busy(); }, 5s));
    EXPECT_EQ(text("bridge-pairing"), t.bridgePairedAs(QStringLiteral("Studio PC")));
    EXPECT_EQ(text("bridge-status"), t.bridgeIdle());
    EXPECT_TRUE(find("bridge-unpair"));
    for (const BridgeServerSpec &spec : ServerRegistry::specs())
        EXPECT_TRUE(find(QStringLiteral("bridge-") + spec.key)) << spec.key.toStdString();
}

// Blender goes through the good path and Rhino through the failing one, on the same page, so the
// failure of one server is seen in its own row.
TEST_F(DesktopBridgeViewTest, ServerStatusReachabilityAndConnection) {
    testutil::run(service->restore());
    testutil::run(service->pair());
    // Put in place after pairing but before a server is switched on, so that the poll awaited
    // below fails as it would without a connection.
    channel->callsAnswer = []() -> QList<DeviceCall> { throw offlineFailure(); };
    // Kept as an exception_ptr and raised when the session starts. Its text, "no uv", has to come
    // through to the row's label, which is checked at the end.
    sessions.value(QStringLiteral("rhino"))->startFailure = std::make_exception_ptr(std::runtime_error("no uv"));
    openBridge();
    const AppStrings t = AppStrings::current();
    find<toolkit::ModelSwitch>(QStringLiteral("bridge-blender"))->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return service->statusOf("blender").state == BridgeServerState::running; }, 5s));
    // The wait above watches the service, not the label. The pump gives the view time to take over
    // the new state before its text is read; the same pair of steps recurs through these tests.
    testutil::pump(10ms);
    EXPECT_EQ(text("bridge-blender-server"), t.bridgeServerRunning(1));
    // Never probed: unreachable until a check says otherwise.
    EXPECT_EQ(text("bridge-blender-reachable"), t.bridgeBlenderUnreachable());
    // The service cannot be reached: the poll fails.
    ASSERT_TRUE(testutil::waitUntil([&] { return service->online() == false; }, 5s));
    testutil::pump(10ms);
    EXPECT_EQ(text("bridge-status"), t.bridgeDisconnected());
    reachable = true;
    // Taken before the click, so the wait asks for a new probe and not an earlier one. The second
    // half of the condition is needed too, because the count rises before the answer reaches the
    // service.
    const int before = probes;
    find<QPushButton>(QStringLiteral("bridge-blender-check"))->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return probes > before && service->reachable("blender") == true; }, 5s));
    testutil::pump(10ms);
    EXPECT_EQ(text("bridge-blender-reachable"), t.bridgeBlenderReachable());

    find<toolkit::ModelSwitch>(QStringLiteral("bridge-rhino"))->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return service->statusOf("rhino").state == BridgeServerState::failed; }, 5s));
    testutil::pump(10ms);
    // Formatting the message with an empty detail and trimming it leaves its fixed wording, which
    // serves as the prefix in whatever language is in force. The detail is then checked
    // separately.
    EXPECT_TRUE(text("bridge-rhino-server").startsWith(t.bridgeServerFailed(QString()).trimmed()));
    EXPECT_TRUE(text("bridge-rhino-server").contains(QStringLiteral("no uv")));
    EXPECT_EQ(colour("bridge-rhino-server"), toolkit::Theme::current().colorScheme.error);
}

// The workspace guard sends the user here: the server's switch and the folders it may use, chosen
// in the system's folder dialog.
TEST_F(DesktopBridgeViewTest, LocalFilesAndTerminalTakeTheFoldersTheUserChooses) {
    QStringList answers; // what the folder dialog answers, in turn; empty: cancelled
    int asked = 0;
    auto &registry = platform::NativePluginRegistry::instance();
    const QString pluginKey = QStringLiteral("test_folder_dialog");
    // Takes the place of the system's folder dialog by answering on the same channel. The handler
    // refers to `answers` and `asked` by reference, so it must not stay registered after this test
    // has returned.
    registry.registerPlugin(pluginKey, [&](platform::PluginRegistrar &r) {
        r.setMethodHandler(platform::FileSelectorChannel::name,
                           [&](const QString &method, const QVariant &) -> QCoro::Task<platform::ChannelReply> {
                               if (method != QLatin1String("openDirectory"))
                                   co_return platform::ChannelReply::notImplemented();
                               // Counted before the reply is made, so that addFolder can also tell
                               // that a dialog was shown when it is cancelled and nothing else
                               // changes.
                               ++asked;
                               const QString next = answers.isEmpty() ? QString() : answers.takeFirst();
                               co_return platform::ChannelReply::success(next.isEmpty() ? QVariant() : QVariant(next));
                           });
    });
    // Unregisters on every way out, including an ASSERT that returns early. Locals are destroyed
    // in reverse order, so this runs before `answers` and `asked` are gone.
    struct Unregister {
        platform::NativePluginRegistry &registry;
        QString key;
        ~Unregister() { registry.unregisterPlugin(key); }
    } unregister{registry, pluginKey};

    // There is no pair() here: the files switch and the folder list work without a pairing.
    testutil::run(service->restore());
    openBridge();
    const AppStrings t = AppStrings::current();
    const QColor error = toolkit::Theme::current().colorScheme.error;
    EXPECT_EQ(text("bridge-workspaces"), t.bridgeWorkspaces());
    EXPECT_EQ(text("bridge-no-workspaces"), t.bridgeNoWorkspaces());
    EXPECT_NE(colour("bridge-no-workspaces"), error) << "nothing is missing while the server is off";

    find<toolkit::ModelSwitch>(QStringLiteral("bridge-files"))->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return service->filesEnabled(); }, 5s));
    testutil::pump(10ms);
    EXPECT_EQ(colour("bridge-no-workspaces"), error) << "on, but nothing is shared yet";

    // Queues one answer, presses the button and waits until the dialog has been asked. That moment
    // comes before the service has the answer, hence the longer pump. An empty QString makes a
    // list with one empty entry, which the handler turns into a null value, the same as a
    // cancelled dialog.
    const auto addFolder = [&](const QString &answer) {
        answers = {answer};
        const int before = asked;
        find<QPushButton>(QStringLiteral("bridge-add-folder"))->click();
        EXPECT_TRUE(testutil::waitUntil([&] { return asked > before; }, 5s));
        testutil::pump(20ms);
    };
    addFolder(QStringLiteral("C:\\Users\\ada\\Projects"));
    EXPECT_EQ(service->workspaces(), QStringList{QStringLiteral("C:\\Users\\ada\\Projects")});
    EXPECT_EQ(text("bridge-workspace-0"), QStringLiteral("C:\\Users\\ada\\Projects"));
    EXPECT_FALSE(find("bridge-no-workspaces"));

    addFolder(QStringLiteral("relative\\folder"));
    EXPECT_EQ(service->workspaces().size(), 1) << "only absolute folders of this PC";
    EXPECT_TRUE(text("bridge-folder-error").contains(QStringLiteral("relative"))) << text("bridge-folder-error").toStdString();

    // The same folder in lower case and with a trailing separator: neither difference makes it a
    // new entry, so the list stays at one.
    addFolder(QStringLiteral("c:\\users\\ada\\projects\\"));
    EXPECT_EQ(service->workspaces().size(), 1) << "a folder already listed is not added again";
    EXPECT_FALSE(find("bridge-folder-error")) << "the next choice clears the refusal";

    addFolder(QString());
    EXPECT_EQ(service->workspaces().size(), 1) << "a cancelled dialog adds nothing";

    // The 0 in the key is the folder's position in the list, not a lasting id.
    auto *remove = find<QToolButton>(QStringLiteral("bridge-remove-folder-0"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->toolTip(), t.bridgeRemoveFolder());
    remove->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return service->workspaces().isEmpty(); }, 5s));
    testutil::pump(10ms);
    EXPECT_TRUE(find("bridge-no-workspaces"));
    // Kept with the bridge's other settings.
    const std::optional<QString> stored = testutil::run(store->read(service->settingsKey()));
    // Looks at the stored text itself and not at what the service holds in memory. The folder list
    // is empty again by now, so this asks for the presence of the "files" key alone.
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(QStringLiteral("\"files\"")));
}

TEST_F(DesktopBridgeViewTest, CodeExecutionNeedsAnExplicitYesToGoOnAndNothingToGoOff) {
    testutil::run(service->restore());
    testutil::run(service->pair());
    openBridge();
    // Finds the switch afresh at each use, so no step depends on the same widget surviving a
    // rebuild.
    auto toggle = [&] { return find<toolkit::ModelSwitch>(QStringLiteral("bridge-allow-code")); };
    ASSERT_TRUE(toggle());
    // Cancelled, then dismissed: still off.
    for (const bool dismiss : {false, true}) {
        toggle()->click();
        testutil::pump(10ms);
        toolkit::ModalOverlay *dialog = toolkit::ModalOverlay::topOf(window.get());
        ASSERT_TRUE(dialog);
        // The second round closes the overlay. The first round presses the first button found in
        // the dialog, which has to be the cancelling one; putting another button before it would
        // change what this round tests.
        if (dismiss) dialog->close();
        else dialog->findChildren<QPushButton *>().first()->click();
        testutil::pump(10ms);
        EXPECT_FALSE(service->dangerousAllowed("blender"));
        // Checked besides the service: a click that was not confirmed must not leave the switch
        // showing on.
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
    // Checked before waiting for the service, so a dialog that did open would be reported as such
    // and not as a timeout.
    EXPECT_FALSE(toolkit::ModalOverlay::topOf(window.get())) << "off needs no confirmation";
    ASSERT_TRUE(testutil::waitUntil([&] { return !service->dangerousAllowed("blender"); }, 5s));
}

TEST_F(DesktopBridgeViewTest, WhenTheBridgeGoesAwayTheWideLayoutShowsTheAccount) {
    openBridge();
    EXPECT_EQ(screen->shownSection(), SettingsSection::desktopBridge);
    // The page loses its pointer before the service is disposed of and destroyed; the other way
    // round it could still reach a dead object. The reset() below also makes TearDown skip its own
    // dispose.
    toolkit::Scope<DeviceService>::provide(window.get(), nullptr);
    testutil::run(service->dispose());
    service.reset();
    testutil::pump(10ms);
    EXPECT_TRUE(find("settings-page-account"));
    EXPECT_FALSE(find("settings-nav-desktopBridge"));
    EXPECT_EQ(screen->selected(), SettingsSection::desktopBridge) << "the selection itself stays";
}
