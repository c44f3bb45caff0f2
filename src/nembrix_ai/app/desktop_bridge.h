#pragma once
// The desktop bridge as the entry point makes it: a device service over the hub's assistant
// interface, store and transport, restored at once. Only where the platform has a bridge.

#include "nembrix_ai/bridge/device_pairing_api.h"

#include <QPointer>

class AppServices;
class AssistantApi;
class DeviceService;
class QObject;

// Pairs and unpairs this computer through the signed-in user's assistant interface.
class AssistantDevicePairing : public DevicePairingApi {
public:
    explicit AssistantDevicePairing(AssistantApi &api);
    QCoro::Task<Json> registerDevice(QString name) override;
    QCoro::Task<> deleteDevice(QString id) override;

private:
    QPointer<AssistantApi> api_;
};

// The bridge of this computer, or null where the platform has none. `force` makes one anyway
// (tests of the wiring on other platforms). The service's restore has started when it returns.
DeviceService *makeDesktopBridge(AppServices &hub, bool force = false, QObject *parent = nullptr);
