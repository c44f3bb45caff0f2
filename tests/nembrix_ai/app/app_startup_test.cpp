// The start-up order with fakes, the launch link before and after the UI, later links, and a
// keychain that cannot be read.
#include "nembrix_ai/app/app_startup.h"
#include "nembrix_ai/app/desktop_updater_setup.h"
#include "support/async_test_util.h"
#include "toolkit/async.h"
#include "support/memory_key_value_store.h"

#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Trace {
    QStringList steps;
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    AppStartup::LinkHandler later;
    std::chrono::milliseconds launchLinkDelay{0};
    QList<QUrl> launch;
    bool restoredBeforeUi = false;

    AppStartup startup() {
        AppStartup s;
        s.desktopUpdater = [this]() -> QCoro::Task<AppUpdater *> {
            steps << "updater begins";
            co_await toolkit::sleepFor(10ms); // the version request
            steps << "updater set up";
            co_return nullptr;
        };
        s.language = [this] {
            steps << "language asked";
            return std::optional<QString>("fi");
        };
        s.windowsDesktop = [this]() -> QCoro::Task<DesktopController *> {
            steps << "desktop";
            co_return nullptr;
        };
        s.makeServices = [this](DesktopController *desktop, AppServices::LanguageCallback language, AppUpdater *updater) {
            steps << "services";
            AppServicesOptions options;
            options.site = QStringLiteral("https://assistant.example.test");
            options.store = store;
            return std::make_unique<AppServices>(desktop, std::move(language), updater, options);
        };
        s.launchLinks = [this]() -> QCoro::Task<QList<QUrl>> {
            steps << "launch link asked";
            if (launchLinkDelay.count() > 0) {
                co_await toolkit::sleepFor(launchLinkDelay);
            }
            co_return launch;
        };
        s.subscribeLinks = [this](AppStartup::LinkHandler handler) {
            steps << "links subscribed";
            later = std::move(handler);
        };
        s.runUi = [this](AppServices &hub) {
            steps << "ui";
            restoredBeforeUi = hub.themeMode() == ThemeMode::dark;
        };
        return s;
    }
};

TEST(AppStartup, RunsItsStepsInOrderAndHandsLinksToTheHub) {
    for (const auto delay : {0ms, 50ms}) {
        SCOPED_TRACE(delay.count() ? "the launch link answers after the first frame" : "at once");
        Trace trace;
        trace.launchLinkDelay = delay;
        trace.launch = {QUrl("nembrix-ai://reset?token=launch")};
        trace.store->setValue(QString::fromLatin1(AppServices::themeModeKey), "dark");
        AppStartup startup = trace.startup();
        std::unique_ptr<AppServices> hub = testutil::run(startApplication(std::move(startup)));
        ASSERT_TRUE(hub);
        EXPECT_EQ(trace.steps, QStringList({"updater begins", "updater set up", "desktop", "services",
                                            "launch link asked", "links subscribed", "ui"}));
        EXPECT_TRUE(trace.restoredBeforeUi);
        // The language is read at every request, not once at start.
        EXPECT_EQ(hub->client().language()(), std::optional<QString>("fi"));

        ASSERT_TRUE(testutil::waitUntil([&] { return hub->passwordReset().has_value(); }));
        EXPECT_EQ(hub->passwordReset()->token, "launch");

        trace.later(QUrl("nembrix-ai://connections/done?server=mail&status=connected"));
        ASSERT_TRUE(hub->connectionReturn());
        EXPECT_EQ(hub->connectionReturn()->server, "mail");
        trace.later(QUrl("https://elsewhere.example/reset?token=x"));
        EXPECT_EQ(hub->passwordReset()->token, "launch");
    }
}

TEST(AppStartup, AKeychainThatCannotBeReadStartsSignedOutAndKeepsTheStoredValue) {
    Trace trace;
    trace.store->setValue(NembrixSession::storageKey(), "stored sign-in");
    trace.store->setBehaviour(MemoryKeyValueStore::Op::read, {.fail = true});
    AppStartup startup = trace.startup();
    std::unique_ptr<AppServices> hub = testutil::run(startApplication(std::move(startup)));
    ASSERT_TRUE(hub);
    EXPECT_FALSE(hub->session().credential());
    EXPECT_TRUE(trace.steps.contains("ui"));
    EXPECT_EQ(trace.store->value(NembrixSession::storageKey()), "stored sign-in");
}

} // namespace

TEST(DesktopUpdaterSetup, BuildNumberLabelManifestAndFolder) {
    struct Case {
        const char *build;
        qint64 parsed;
        const char *label;
    };
    const Case cases[] = {
        {"42", 42, "1.4.0+42"},
        {"0042", 42, "1.4.0+42"},
        {"abc", 0, "1.4.0+0"},
        {"", 0, "1.4.0+0"},
        {"4.2", 0, "1.4.0+0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        const DesktopUpdaterSetup setup =
            DesktopUpdaterSetup::from("1.4.0", QString::fromLatin1(c.build), QUrl("https://ai.example.test"));
        EXPECT_EQ(setup.currentBuild, c.parsed);
        EXPECT_EQ(setup.currentLabel, c.label);
        EXPECT_EQ(setup.manifest, QUrl("https://ai.example.test/downloads/desktop/macos/latest.json"));
        EXPECT_EQ(setup.platform, "macos");
    }
    EXPECT_EQ(DesktopUpdaterSetup::updatesFolder("/tmp"), "/tmp/Loomdesk updates");
}
