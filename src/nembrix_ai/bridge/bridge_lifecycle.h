#pragma once
// Wraps the signed-in application. With a device service it holds the
// application's exit until the service has stopped, so that no tool server or
// command outlives the application; the wait is capped so the exit never hangs.

#include "toolkit/app_lifecycle.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

class DeviceService;

class BridgeLifecycle : public QWidget {
    Q_OBJECT
public:
    // `service` may be null (no bridge on this platform): then nothing is held.
    BridgeLifecycle(QWidget *child, DeviceService *service, AppLifecycle &lifecycle, QWidget *parent = nullptr);
    ~BridgeLifecycle() override;

    QWidget *child() const { return child_; }
    bool holdsExit() const { return listener_ != nullptr; }

    // The longest an exit waits for the bridge to stop.
    std::chrono::milliseconds stopLimit{std::chrono::seconds(10)};

private:
    QCoro::Task<AppExitResponse> onExitRequested();

    QWidget *child_;
    QPointer<DeviceService> service_;
    std::unique_ptr<AppLifecycle::Listener> listener_;
};
