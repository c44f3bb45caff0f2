#include "nembrix_ai/app/desktop_bridge.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/bridge/device_channel.h"
#include "nembrix_ai/bridge/device_credentials.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/bridge/local_files_server.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/async.h"

AssistantDevicePairing::AssistantDevicePairing(AssistantApi &api) : api_(&api) {}

QCoro::Task<Json> AssistantDevicePairing::registerDevice(QString name) {
    if (!api_) throw NembrixTransportException(QStringLiteral("the assistant interface is gone"));
    Json answer = co_await api_->registerDevice(name);
    co_return answer;
}

QCoro::Task<> AssistantDevicePairing::deleteDevice(QString id) {
    if (!api_) throw NembrixTransportException(QStringLiteral("the assistant interface is gone"));
    co_await api_->deleteDevice(id);
}

DeviceService *makeDesktopBridge(AppServices &hub, bool force, QObject *parent) {
    if (!force && !deviceServiceSupported()) return nullptr;
    auto credentials = std::make_shared<DeviceCredentials>();
    auto channel = std::make_shared<DeviceChannel>(hub.site() + QStringLiteral("/api"), *credentials,
                                                   hub.client().transport(), hub.client().language());
    auto *service = new DeviceService(std::make_shared<AssistantDevicePairing>(hub.api()), std::move(channel),
                                      std::move(credentials), hub.store(), std::nullopt,
                                      DeviceService::defaultDeviceName(), std::make_shared<LocalFilesServer>(),
                                      DeviceService::defaultFactory(), parent);
    toolkit::fireAndForget(service->restore());
    return service;
}
