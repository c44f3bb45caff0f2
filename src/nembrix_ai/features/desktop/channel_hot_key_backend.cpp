#include "nembrix_ai/features/desktop/channel_hot_key_backend.h"

#include "platform/native_plugins.h"

#include <QStringList>
#include <QVariantMap>

namespace {

DesktopPlatformError toError(const platform::ChannelReply& reply) {
    using Status = platform::ChannelReply::Status;
    switch (reply.status) {
    case Status::noHandler:
        return DesktopPlatformError(QStringLiteral("unavailable"));
    case Status::notImplemented:
        return DesktopPlatformError(QStringLiteral("not_implemented"));
    default:
        break;
    }
    const QString message = reply.errorMessage.trimmed();
    return DesktopPlatformError(reply.errorCode.isEmpty() ? QStringLiteral("error") : reply.errorCode,
                                message.isEmpty() ? std::nullopt : std::optional<QString>(message));
}

QVariantMap argumentsOf(QuickAskShortcut shortcut) {
    const auto& info = quick_ask_shortcut::info(shortcut);
    QStringList modifiers;
    if (info.modifiers & quick_ask_shortcut::ctrl) modifiers << QStringLiteral("ctrl");
    if (info.modifiers & quick_ask_shortcut::alt) modifiers << QStringLiteral("alt");
    if (info.modifiers & quick_ask_shortcut::shift) modifiers << QStringLiteral("shift");
    return {{QStringLiteral("shortcut"), info.identifier},
            {QStringLiteral("modifiers"), modifiers},
            {QStringLiteral("key"), QStringLiteral("space")}};
}

} // namespace

ChannelHotKeyBackend::ChannelHotKeyBackend(platform::NativePluginRegistry* registry)
    : registry_(registry ? registry : &platform::NativePluginRegistry::instance()) {
    presses_ = platform::EventChannel(eventChannel, registry_).listen();
    QObject::connect(presses_.data(), &platform::EventSubscription::event, presses_.data(),
                     [this](const QVariant&) { firePressed(); });
}

ChannelHotKeyBackend::~ChannelHotKeyBackend() { delete presses_.data(); }

QCoro::Task<> ChannelHotKeyBackend::registerShortcut(QuickAskShortcut shortcut) {
    const platform::ChannelReply reply =
        co_await platform::MethodChannel(methodChannel, registry_).invokeMethod(QStringLiteral("register"),
                                                                               argumentsOf(shortcut));
    if (!reply.isSuccess()) throw toError(reply);
}

QCoro::Task<> ChannelHotKeyBackend::unregisterShortcut() {
    const platform::ChannelReply reply =
        co_await platform::MethodChannel(methodChannel, registry_).invokeMethod(QStringLiteral("unregister"));
    // Nothing to remove where nothing could be registered.
    if (!reply.isSuccess() && reply.isHandled()) throw toError(reply);
}
