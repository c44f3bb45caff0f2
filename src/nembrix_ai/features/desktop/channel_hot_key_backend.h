#pragma once

#include "nembrix_ai/features/desktop/desktop_platform.h"

#include <QPointer>

#include <memory>

namespace platform {
class EventSubscription;
class NativePluginRegistry;
}

// The system-wide shortcut through the native plugin that answers the hot-key
// channels. A refusal of the plugin arrives as DesktopPlatformError with its
// code and message; a system without the plugin refuses with the code
// "unavailable".
class ChannelHotKeyBackend : public HotKeyBackend {
public:
    static inline const QString methodChannel = QStringLiteral("loomdesk/hot_key");
    // Pushes one event (no value) per press of the registered shortcut.
    static inline const QString eventChannel = QStringLiteral("loomdesk/hot_key/events");

    explicit ChannelHotKeyBackend(platform::NativePluginRegistry* registry = nullptr);
    ~ChannelHotKeyBackend() override;

    // Sends {"shortcut": identifier, "modifiers": ["ctrl", ...], "key": "space"}.
    QCoro::Task<> registerShortcut(QuickAskShortcut shortcut) override;
    QCoro::Task<> unregisterShortcut() override;

private:
    platform::NativePluginRegistry* registry_;
    QPointer<platform::EventSubscription> presses_;
};
