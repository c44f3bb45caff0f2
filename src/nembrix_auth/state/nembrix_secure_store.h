#pragma once
// The key-value store over the user's keychain (the Secret Service on Linux).

#include "nembrix_kit/session/nembrix_key_value_store.h"

#include <QString>

#include <stdexcept>

// The keychain refused or could not be reached. Its text never holds the value.
class NembrixSecureStoreException : public std::runtime_error {
public:
    NembrixSecureStoreException(QString operation, QString key, int code, QString detail);
    QString operation; // "read", "write" or "delete"
    QString key;
    int code;          // QKeychain::Error
    QString detail;
};

// Stateless: every instance reaches the same items. A missing entry reads as no value; the
// plain-text fallback of the keychain library is never used.
class NembrixSecureStore : public NembrixKeyValueStore {
public:
    // The keychain service name under which every item is kept.
    static QString serviceName() { return QStringLiteral("Loomdesk"); }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
};
