#include "nembrix_ai/features/desktop/windows_desktop.h"

#include "nembrix_ai/features/desktop/channel_hot_key_backend.h"
#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/features/desktop/hot_key_plugin_win.h"
#include "nembrix_ai/features/desktop/system_tray.h"
#include "platform/native_plugins.h"

#include <QApplication>
#include <QPointer>

QCoro::Task<DesktopController*> windowsDesktop(NembrixKeyValueStore* store, QObject* parent) {
    // The program registers its plugins first; a start without it still gets the shortcut.
    auto& registry = platform::NativePluginRegistry::instance();
    if (!registry.hasMethodHandler(ChannelHotKeyBackend::methodChannel))
        registry.registerPlugin(QString::fromLatin1(hotKeyPluginKey), registerWindowsHotKeyPlugin);

    QPointer<DesktopController> controller = new DesktopController(
        std::make_unique<ChannelHotKeyBackend>(&registry), store, std::make_unique<SystemTray>(), parent);
    QObject::connect(controller, &DesktopController::quitRequested, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    co_await controller->restore();
    co_return controller.data();
}
