#include "nembrix_ai/features/desktop/hot_key_plugin_win.h"

#include "nembrix_ai/features/desktop/channel_hot_key_backend.h"
#include "nembrix_ai/features/desktop/windows_hot_key_backend_win.h"
#include "platform/native_plugins.h"

#include <QVariantMap>

#include <memory>

namespace {

struct HotKeyPlugin : platform::StreamHandler {
    WindowsHotKeyBackend backend;
    platform::EventSink sink;

    HotKeyPlugin() {
        backend.setPressedHandler([this] {
            if (sink.isActive()) sink.success(QVariant());
        });
    }
    void onListen(const QVariant&, const platform::EventSink& s) override { sink = s; }
    void onCancel(const QVariant&) override { sink = platform::EventSink(); }
};

QCoro::Task<platform::ChannelReply> handle(std::shared_ptr<HotKeyPlugin> plugin, QString method,
                                          QVariant arguments) {
    try {
        if (method == QLatin1String("register")) {
            const QString id = arguments.toMap().value(QStringLiteral("shortcut")).toString();
            const auto shortcut = quick_ask_shortcut::fromIdentifier(id);
            if (!shortcut)
                co_return platform::ChannelReply::failure(QStringLiteral("bad_arguments"),
                                                         QStringLiteral("unknown shortcut: ") + id);
            co_await plugin->backend.registerShortcut(*shortcut);
            co_return platform::ChannelReply::success();
        }
        if (method == QLatin1String("unregister")) {
            co_await plugin->backend.unregisterShortcut();
            co_return platform::ChannelReply::success();
        }
    } catch (const DesktopPlatformError& e) {
        co_return platform::ChannelReply::failure(e.code(), e.message().value_or(QString()));
    }
    co_return platform::ChannelReply::notImplemented();
}

} // namespace

void registerWindowsHotKeyPlugin(platform::PluginRegistrar& registrar) {
    auto plugin = std::make_shared<HotKeyPlugin>();
    registrar.setStreamHandler(ChannelHotKeyBackend::eventChannel, plugin);
    registrar.setMethodHandler(ChannelHotKeyBackend::methodChannel,
                               [plugin](const QString& method, const QVariant& arguments) {
                                   return handle(plugin, method, arguments);
                               });
}
