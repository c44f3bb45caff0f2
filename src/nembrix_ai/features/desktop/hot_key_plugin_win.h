#pragma once

namespace platform {
class PluginRegistrar;
}

// The native plugin that answers the hot-key channels of ChannelHotKeyBackend
// with the system's global hot keys.
inline constexpr char hotKeyPluginKey[] = "hot_key";
void registerWindowsHotKeyPlugin(platform::PluginRegistrar& registrar);
