// The Loomdesk program: registers the native plugins, then runs the application library's entry point.
#include "nembrix_ai/main.h"
#include "platform/desktop_plugins.h"
#include "platform/native_plugins.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "nembrix_ai/features/desktop/hot_key_plugin_win.h"
#endif

int main(int argc, char **argv) {
    platform::NativePluginRegistry &registry = platform::NativePluginRegistry::instance();
    platform::registerDesktopPlugins(registry);
#ifdef Q_OS_WIN
    // The quick-ask key of the desktop window controller.
    registry.registerPlugin(QString::fromLatin1(hotKeyPluginKey), registerWindowsHotKeyPlugin);
#endif
    return nembrixAiMain(argc, argv);
}
