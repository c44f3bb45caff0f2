#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// A text store by key; every operation may fail by throwing.
class NembrixKeyValueStore {
public:
    virtual ~NembrixKeyValueStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0; // "delete"
};
