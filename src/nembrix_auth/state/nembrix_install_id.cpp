#include "nembrix_auth/state/nembrix_install_id.h"

#include "nembrix_kit/api/nembrix_api_client.h"
#include "toolkit/async.h"

NembrixInstallId::NembrixInstallId(std::shared_ptr<NembrixKeyValueStore> store, QString key)
    : store_(std::move(store)), key_(std::move(key)) {}

QCoro::Task<QString> NembrixInstallId::get() {
    if (!result_) result_ = toolkit::share(load(store_, key_));
    const QFuture<QString> result = *result_;
    co_return co_await toolkit::awaitShared(result);
}

QCoro::Task<QString> NembrixInstallId::load(std::shared_ptr<NembrixKeyValueStore> store, QString key) {
    try {
        if (!store) co_return NembrixApiClient::newIdempotencyKey();
        const std::optional<QString> stored = co_await store->read(key);
        if (stored && !stored->isEmpty()) co_return *stored;
        const QString fresh = NembrixApiClient::newIdempotencyKey();
        co_await store->write(key, fresh);
        co_return fresh;
    } catch (...) {
        // Not stored: the next run tries the store again.
        co_return NembrixApiClient::newIdempotencyKey();
    }
}

QString NembrixInstallId::toString() const { return QStringLiteral("NembrixInstallId(") + key_ + QLatin1Char(')'); }
