#pragma once
// The identifier of this installation, made once and kept in the key-value store.

#include "nembrix_kit/session/nembrix_key_value_store.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

class NembrixInstallId {
public:
    static QString defaultKey() { return QStringLiteral("nembrix.auth.device_id"); }

    explicit NembrixInstallId(std::shared_ptr<NembrixKeyValueStore> store, QString key = defaultKey());

    const QString &key() const { return key_; }

    // Every call of one object answers the same identifier; the store is read at most once.
    // Never fails: a store that cannot be used gives an identifier for this run only.
    QCoro::Task<QString> get();

    // "NembrixInstallId(<key>)"
    QString toString() const;

private:
    static QCoro::Task<QString> load(std::shared_ptr<NembrixKeyValueStore> store, QString key);

    std::shared_ptr<NembrixKeyValueStore> store_;
    QString key_;
    std::optional<QFuture<QString>> result_;
};
