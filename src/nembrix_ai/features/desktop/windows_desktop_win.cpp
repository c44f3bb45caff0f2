#include "nembrix_ai/features/desktop/windows_desktop.h"

#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/features/desktop/system_tray.h"
#include "nembrix_ai/features/desktop/windows_hot_key_backend_win.h"

#include <QApplication>
#include <QPointer>

QCoro::Task<DesktopController*> windowsDesktop(NembrixKeyValueStore* store, QObject* parent) {
    QPointer<DesktopController> controller =
        new DesktopController(std::make_unique<WindowsHotKeyBackend>(), store, std::make_unique<SystemTray>(), parent);
    QObject::connect(controller, &DesktopController::quitRequested, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    co_await controller->restore();
    co_return controller.data();
}
