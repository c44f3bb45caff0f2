#include "desktop_fakes.h"

#include "nembrix_ai/features/desktop/channel_hot_key_backend.h"
#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "platform/native_plugins.h"
#include "support/async_test_util.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace desktop_test;

namespace {

// A stand-in for the native hot-key plugin: answers as scripted, records calls,
// and pushes presses.
struct FakeHotKeyPlugin : platform::StreamHandler {
    QList<std::pair<QString, QVariant>> calls;
    platform::ChannelReply nextReply = platform::ChannelReply::success();
    platform::EventSink sink;

    void onListen(const QVariant&, const platform::EventSink& s) override { sink = s; }
    void onCancel(const QVariant&) override { sink = platform::EventSink(); }

    void install(platform::NativePluginRegistry& registry) {
        registry.registerPlugin(QStringLiteral("hot_key"), [this](platform::PluginRegistrar& r) {
            r.setStreamHandler(ChannelHotKeyBackend::eventChannel,
                               std::shared_ptr<platform::StreamHandler>(this, [](auto*) {}));
            r.setMethodHandler(ChannelHotKeyBackend::methodChannel,
                               [this](const QString& method, const QVariant& args) -> QCoro::Task<platform::ChannelReply> {
                                   calls.append({method, args});
                                   co_return std::exchange(nextReply, platform::ChannelReply::success());
                               });
        });
    }
};

TEST(ChannelHotKeyBackendTest, SendsTheShortcutAndReportsPresses) {
    platform::NativePluginRegistry registry;
    FakeHotKeyPlugin plugin;
    plugin.install(registry);
    ChannelHotKeyBackend backend(&registry);
    int presses = 0;
    backend.setPressedHandler([&] { ++presses; });

    testutil::run(backend.registerShortcut(QuickAskShortcut::ctrlShiftSpace));
    testutil::run(backend.unregisterShortcut());
    ASSERT_EQ(plugin.calls.size(), 2);
    EXPECT_EQ(plugin.calls[0].first, QStringLiteral("register"));
    const QVariantMap args = plugin.calls[0].second.toMap();
    EXPECT_EQ(args.value("shortcut").toString(), QStringLiteral("ctrl+shift+space"));
    EXPECT_EQ(args.value("modifiers").toStringList(), (QStringList{"ctrl", "shift"}));
    EXPECT_EQ(args.value("key").toString(), QStringLiteral("space"));
    EXPECT_EQ(plugin.calls[1].first, QStringLiteral("unregister"));

    ASSERT_TRUE(plugin.sink.isActive());
    plugin.sink.success(QVariant());
    plugin.sink.success(QVariant());
    EXPECT_TRUE(testutil::waitUntil([&] { return presses == 2; }));
}

TEST(ChannelHotKeyBackendTest, RefusalsReachTheControllerAsMessageOrCode) {
    struct Case {
        const char* name;
        platform::ChannelReply reply;
        QString shown;
    };
    const Case cases[] = {
        {"error with message", platform::ChannelReply::failure("1409", "Hot key is already registered."),
         QStringLiteral("Hot key is already registered.")},
        {"error with only a code", platform::ChannelReply::failure("1409"), QStringLiteral("1409")},
        {"method not implemented", platform::ChannelReply::notImplemented(), QStringLiteral("not_implemented")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::NativePluginRegistry registry;
        FakeHotKeyPlugin plugin;
        plugin.install(registry);
        auto log = std::make_shared<QStringList>();
        FakeStore store(log);
        store.values.insert(DesktopController::settingsKey, R"({"quickAskEnabled":true})");
        plugin.nextReply = c.reply;
        DesktopController controller(std::make_unique<ChannelHotKeyBackend>(&registry), &store);
        testutil::run(controller.restore());
        EXPECT_EQ(controller.hotKeyError(), c.shown);
    }
}

TEST(ChannelHotKeyBackendTest, WithoutThePluginTheShortcutIsUnavailableAndRemovalIsQuiet) {
    platform::NativePluginRegistry registry;
    ChannelHotKeyBackend backend(&registry);
    try {
        testutil::run(backend.registerShortcut(QuickAskShortcut::altSpace));
        FAIL() << "expected a refusal";
    } catch (const DesktopPlatformError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("unavailable"));
        EXPECT_FALSE(e.message());
    }
    EXPECT_NO_THROW(testutil::run(backend.unregisterShortcut()));
}

} // namespace
