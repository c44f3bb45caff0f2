#include "nembrix_ai/bridge/bridge_lifecycle.h"

#include "nembrix_ai/bridge/device_service.h"
#include "toolkit/async.h"

#include <QVBoxLayout>

BridgeLifecycle::BridgeLifecycle(QWidget *child, DeviceService *service, AppLifecycle &lifecycle, QWidget *parent)
    : QWidget(parent), child_(child), service_(service) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child_) layout->addWidget(child_);
    // Read once: a service that appears later is not watched.
    if (service_) listener_ = lifecycle.listen([this] { return onExitRequested(); });
}

BridgeLifecycle::~BridgeLifecycle() = default;

QCoro::Task<AppExitResponse> BridgeLifecycle::onExitRequested() {
    QPointer<DeviceService> service = service_;
    const auto limit = stopLimit;
    if (service) {
        try {
            co_await toolkit::withDeadline(service->stop(), limit);
        } catch (...) {
            // A failed or overlong stop never refuses the exit.
        }
    }
    co_return AppExitResponse::exit;
}
